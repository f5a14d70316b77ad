// UART ports on a LocalBoard: frames closed by the silent gap into the
// receive rings, ring and slot limits, the close racing the interrupt, the
// RS-485 senders with their direction lines and drain wait, the watchdog
// during long sends, the passthrough send ring and the baud change.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/DWG/dwg.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Platform/gpio.h"
#include "Platform/heap.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::Event;
using board::EventKind;
using board::InjectKind;
using board::Injection;
using board::kMs;
using board::kSec;
using board::kUs;

using Bytes = std::vector<uint8_t>;

uint64_t char_ns(uint32_t baud) { return 10 * kSec / baud; }

Bytes pattern(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

Bytes cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

void run_receive_task(uint8_t uart) {
    switch (uart) {
    case 0: UART0_RECEIVE(); break;
    case 1: UART1_RECEIVE(); break;
    case 2: UART2_RECEIVE(); break;
    default: UART3_RECEIVE(); break;
    }
}

class Usart : public test_module::BoardTest {
protected:
    void SetUp() override {
        Dbg_Switch = 0;
        BUS485_Info = {};
        Poll485_Info = {};
        Act485_Info = {};
        BUS485_Info.port_mode = Poll485_Info.port_mode = Act485_Info.port_mode = Port_Normal_Mode;
        start_time_base();
        start_sram();
    }

    // Bytes of a sender at baud; the first lands in the FIFO (end of its
    // stop bit) at first_ns, the others back to back. Returns when the last lands.
    uint64_t arrive(uint8_t uart, const Bytes &bytes, uint32_t baud, uint64_t first_ns) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            Injection in{};
            in.kind = InjectKind::RxByte;
            in.t_ns = first_ns + i * char_ns(baud);
            in.value = baud;
            in.unit = uart;
            in.a = bytes[i];
            board.inject(in);
        }
        return first_ns + (bytes.size() - 1) * char_ns(baud);
    }

    // The super-loop's receive task for one UART, every 20 us until t_ns.
    void loop_until(uint8_t uart, uint64_t t_ns) {
        while (board.now() < t_ns) {
            run_receive_task(uart);
            board.advance(20 * kUs);
        }
    }

    // The moment SysTick_1ms next steps (to the microsecond).
    uint64_t next_ms_edge() {
        const uint32_t ms = SysTick_1ms;
        while (SysTick_1ms == ms) board.advance(kUs);
        return board.now();
    }

    // The unread frames of a UART's receive ring, oldest first.
    std::vector<Bytes> ring(uint8_t uart) {
        std::vector<Bytes> out;
        const UART_t &u = g_Uart[uart];
        for (uint32_t a = u.RX_Buffer_ReadAddr; a != u.RX_Buffer_WriteAddr; a = Uart_Ring_Next(a)) {
            const uint8_t *slot = board.sram() + a;
            const uint16_t len = static_cast<uint16_t>(slot[0] | slot[1] << 8);
            out.emplace_back(slot + 2, slot + 2 + len);
            if (out.size() > 4) break;  // a corrupted pointer pair
        }
        return out;
    }

    std::vector<Event> tx_of(uint8_t uart) {
        std::vector<Event> out;
        for (const Event &e : board.events_of(EventKind::TxByte))
            if (e.unit == uart) out.push_back(e);
        return out;
    }
    static Bytes bytes_of(const std::vector<Event> &tx) {
        Bytes b;
        for (const Event &e : tx) b.push_back(e.a);
        return b;
    }
    std::vector<Event> pin_events(uint8_t port, uint8_t pin) {
        std::vector<Event> out;
        for (const Event &e : board.events_of(EventKind::Pin))
            if (e.unit == port && e.a == pin) out.push_back(e);
        return out;
    }
    std::string debug_text() {
        std::string s;
        for (const Event &e : tx_of(1)) s.push_back(static_cast<char>(e.a));
        return s;
    }
};

// ---- frame gap ----

struct GapCase {
    uint8_t uart;
    uint32_t baud;
    uint32_t gap_ms;
};
const GapCase kGaps[] = {
    {0, 9600, 10}, {2, 9600, 10},  {3, 9600, 10},   {0, 57600, 10},
    {0, 115200, 6}, {3, 115200, 6}, {1, 512000, 6}, {2, 2400, 10},
};

// The gap is counted in whole SysTick_1ms steps from the moment the bytes
// were taken from the FIFO (here: the 7th byte's trigger), and must be
// exceeded: silence of gap ms keeps the frame open, gap + 1 ms closes it,
// wherever the last byte falls within its millisecond.
TEST_F(Usart, SilenceOfTheGapKeepsTheFrameOneMoreMillisecondClosesIt) {
    for (const GapCase &k : kGaps) {
        for (const uint64_t phase : {100 * kUs, 500 * kUs, 900 * kUs}) {
            for (const uint32_t pause_ms : {k.gap_ms, k.gap_ms + 1}) {
                SCOPED_TRACE(testing::Message() << "UART" << int(k.uart) << " " << k.baud << " phase "
                                                << phase / kUs << "us pause " << pause_ms << "ms");
                USART_INIT(k.uart, k.baud);
                EXPECT_EQ(g_Uart[k.uart].recvTimeout, k.gap_ms);
                const Bytes a = pattern(7, 0x10), b = pattern(7, 0x80);
                const uint64_t lead = (7 * char_ns(k.baud) / kMs + 2) * kMs;  // a starts in the future
                const uint64_t last_a = next_ms_edge() + lead + phase;
                arrive(k.uart, a, k.baud, last_a - 6 * char_ns(k.baud));
                const uint64_t last_b = arrive(k.uart, b, k.baud, last_a + pause_ms * kMs);
                loop_until(k.uart, last_b + 5 * char_ns(k.baud) + (k.gap_ms + 2) * kMs);

                const auto got = ring(k.uart);
                if (pause_ms > k.gap_ms) {
                    EXPECT_EQ(got, (std::vector<Bytes>{a, b}));
                } else if (k.uart == 3 && k.baud == 9600) {
                    // The bus port closes at once, with the byte that waits in its FIFO.
                    EXPECT_EQ(got, (std::vector<Bytes>{cat(a, {b[0]}), Bytes(b.begin() + 1, b.end())}));
                } else if (k.uart == 3) {
                    // At 115200 more of b may have landed: the close takes what the FIFO holds.
                    ASSERT_GE(got.size(), 1u);
                    ASSERT_LE(got.size(), 2u);
                    EXPECT_GT(got[0].size(), a.size());
                    EXPECT_EQ(got.size() == 1 ? got[0] : cat(got[0], got[1]), cat(a, b));
                } else {
                    EXPECT_EQ(got, (std::vector<Bytes>{cat(a, b)}));
                }
            }
        }
    }
}

// ---- rings and slots ----

TEST_F(Usart, RingKeepsThreeFramesAndCountsTheFourthItRefuses) {
    USART_INIT(3, 115200);
    uint64_t t = board.now() + kMs;
    std::vector<Bytes> sent;
    for (uint8_t i = 0; i < 4; ++i) {
        sent.push_back(pattern(5 + i, static_cast<uint8_t>(0x20 * i)));
        t = arrive(3, sent.back(), 115200, t) + 10 * kMs;
    }
    loop_until(3, t);
    EXPECT_EQ(ring(3), (std::vector<Bytes>{sent[0], sent[1], sent[2]}));
    EXPECT_EQ(g_Uart[3].RX_Drop_Full, 1);

    // The reader takes one; the next frame goes into the slot after the third.
    g_Uart[3].RX_Buffer_ReadAddr = Uart_Ring_Next(g_Uart[3].RX_Buffer_ReadAddr);
    const Bytes fifth = pattern(9, 0x55);
    loop_until(3, arrive(3, fifth, 115200, board.now() + kMs) + 10 * kMs);
    EXPECT_EQ(ring(3), (std::vector<Bytes>{sent[1], sent[2], fifth}));
    EXPECT_EQ(g_Uart[3].RX_Buffer_WriteAddr, SRAM_UART3_RecvBuffer_Start_Addr);  // wrapped after 0x16C00
    EXPECT_EQ(g_Uart[3].RX_Drop_Full, 1);
}

// However long a frame grows past its slot, all of it is dropped and counted
// once (it used to start again at 1024, passing its tail on as a frame), and
// the next frame after the gap comes through whole.
TEST_F(Usart, SlotTakesUpTo1022BytesLongerFramesAreDroppedWhole) {
    for (const uint16_t len : {1022, 1023, 1024, 1025, 1030, 3000}) {
        SCOPED_TRACE(len);
        USART_INIT(1, 512000);
        Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
        board.clear_events();
        memset(board.sram() + SRAM_UART1_RecvBuffer_Start_Addr, 0xA5, SRAM_UART_Area_Size);
        const Bytes frame = pattern(len, static_cast<uint8_t>(len));
        loop_until(1, arrive(1, frame, 512000, board.now() + kMs) + 10 * kMs);
        if (len == 1022) {
            EXPECT_EQ(ring(1), std::vector<Bytes>{frame});
            EXPECT_EQ(g_Uart[1].RX_Drop_Long, 0);
            continue;
        }
        EXPECT_TRUE(ring(1).empty());
        EXPECT_EQ(g_Uart[1].RX_Drop_Long, 1);
        Uart1_Flush(0);
        EXPECT_NE(debug_text().find(std::to_string(len) + " bytes too long"), std::string::npos) << debug_text();
        const uint8_t *slot = board.sram() + SRAM_UART1_RecvBuffer_Start_Addr;
        EXPECT_EQ(slot[0], 0xA5) << "nothing written";
        EXPECT_EQ(slot[1], 0xA5);

        const Bytes next = pattern(40, 0x61);
        loop_until(1, arrive(1, next, 512000, board.now() + kMs) + 10 * kMs);
        EXPECT_EQ(ring(1), std::vector<Bytes>{next});
        EXPECT_EQ(g_Uart[1].RX_Drop_Long, 1);
        EXPECT_EQ(g_Uart[1].RX_Overrun + g_Uart[1].RX_Framing, 0);
    }
}

// Regression: the close used to clear recvFlag, write the SRAM and only then
// clear recvLen, so bytes that arrived during the write were thrown away.
TEST_F(Usart, BytesArrivingWhileAFrameIsWrittenToSramStartTheNextFrame) {
    constexpr uint32_t baud = 512000;
    USART_INIT(1, baud);
    const Bytes a = pattern(1000, 1), b = pattern(20, 0x77);
    board.advance(arrive(1, a, baud, board.now() + kMs) + kMs - board.now());
    // The close is due at the tick that makes the gap 7 ms; b starts landing
    // just after it, while the 1000 bytes go to the SRAM.
    const uint32_t due = g_Uart[1].recvIdleTiming + g_Uart[1].recvTimeout + 1;
    while (SysTick_1ms != due) board.advance(kUs);
    const uint64_t last_b = arrive(1, b, baud, board.now() + 40 * kUs);
    UART1_RECEIVE();
    ASSERT_GT(board.now(), last_b) << "b must land during the close";
    loop_until(1, board.now() + 10 * kMs);
    EXPECT_EQ(ring(1), (std::vector<Bytes>{a, b}));
}

// ---- senders ----

struct SenderCase {
    const char *name;
    void (*send)(const uint8_t *, uint16_t);
    uint8_t uart;
    uint32_t baud;
    int dir_pin;      // on port A; -1: none
    uint8_t port;     // send port id of a background sender; 0: the call blocks
};
const SenderCase kSenders[] = {
    {"port 1", [](const uint8_t *b, uint16_t l) { MCU485_SendString(1, b, l); }, 0, 9600, 10, 1},
    {"port 2", [](const uint8_t *b, uint16_t l) { MCU485_SendString(2, b, l); }, 2, 9600, 11, 2},
    {"port 3", [](const uint8_t *b, uint16_t l) { MCU485_SendString(3, b, l); }, 3, 115200, -1, 3},
    {"SendString_0", MCU485_SendString_0, 0, 9600, 10, 0},
    {"SendString_1", MCU485_SendString_1, 1, 512000, -1, 0},
    {"SendString_2", MCU485_SendString_2, 2, 9600, 11, 0},
};

// The direction line is up before the first start bit and down soon after
// the last stop bit: within one drain round (100 us) where the call waits
// for it, within two SysTicks where the frame goes out in the background.
// A device frame leaves in the background: the call returns before its
// second byte starts, and the port reports it as sending until the line is
// down. The direct senders return only once it is down.
TEST_F(Usart, SendersFrameTheBytesWithTheirDirectionLine) {
    for (const SenderCase &k : kSenders) {
        SCOPED_TRACE(k.name);
        USART_INIT(k.uart, k.baud);
        board.clear_events();
        const Bytes frame = pattern(20, 0x31);
        k.send(frame.data(), static_cast<uint16_t>(frame.size()));
        const uint64_t returned = board.now();
        bool sending_seen_late = false;
        if (k.port) {
            EXPECT_EQ(MCU485_Sending(k.port), 1);
            while (MCU485_Sending(k.port) && board.now() < returned + kSec) board.advance(10 * kUs);
            sending_seen_late = true;
        }
        const uint64_t idle_at = board.now();
        board.advance(5 * char_ns(k.baud));

        const auto tx = tx_of(k.uart);
        ASSERT_EQ(bytes_of(tx), frame);
        const uint64_t slack = k.port ? 210 * kUs : 110 * kUs;
        if (k.port) {
            EXPECT_LT(returned, tx[1].t_ns);
            EXPECT_TRUE(sending_seen_late);
            EXPECT_GE(idle_at, tx.back().t_end_ns);
            EXPECT_LE(idle_at, tx.back().t_end_ns + slack);
            EXPECT_EQ(MCU485_Sent_Tick(k.port), static_cast<uint32_t>(idle_at / kMs)) << "stamped as it ended";
        } else {
            EXPECT_GE(returned, tx.back().t_end_ns);
            EXPECT_LE(returned, tx.back().t_end_ns + slack);
        }
        for (size_t i = 1; i < tx.size(); ++i) EXPECT_EQ(tx[i].t_ns, tx[i - 1].t_end_ns) << "byte " << i << " back to back";
        for (const int pin : {10, 11}) {
            const auto edges = pin_events(0, static_cast<uint8_t>(pin));
            if (pin != k.dir_pin) {
                EXPECT_TRUE(edges.empty()) << "PA" << pin;
                continue;
            }
            ASSERT_EQ(edges.size(), 2u);
            EXPECT_EQ(edges[0].b, 1);
            EXPECT_LE(edges[0].t_ns, tx.front().t_ns);
            EXPECT_EQ(edges[1].b, 0);
            EXPECT_GE(edges[1].t_ns, tx.back().t_end_ns);
            EXPECT_LE(edges[1].t_ns, tx.back().t_end_ns + slack);
        }
    }
}

// A device frame sent while the port's last one is still going out waits
// for it: each leaves whole, in order, with the direction line down between
// them. So does a direct send on the same UART, and a frame longer than the
// transmit buffer goes out before the call returns.
TEST_F(Usart, BackgroundFramesQueueBehindTheOneGoingOut) {
    USART_INIT(2, 9600);
    board.clear_events();
    const Bytes a = pattern(12, 0x10), b = pattern(5, 0x40), c = pattern(3, 0x60);
    MCU485_SendString(2, a.data(), static_cast<uint16_t>(a.size()));
    MCU485_SendString(2, b.data(), static_cast<uint16_t>(b.size()));
    const uint64_t b_returned = board.now();
    MCU485_SendString_2(c.data(), static_cast<uint16_t>(c.size()));
    const Bytes longer = pattern(UART_TxFrame_Max + 1, 0x70);
    MCU485_SendString(2, longer.data(), static_cast<uint16_t>(longer.size()));
    const uint64_t long_returned = board.now();
    EXPECT_EQ(MCU485_Sending(2), 0);

    const auto tx = tx_of(2);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    all.insert(all.end(), longer.begin(), longer.end());
    ASSERT_EQ(bytes_of(tx), all);
    EXPECT_GE(b_returned, tx[a.size() - 1].t_end_ns) << "the second waited for the first";
    EXPECT_LT(b_returned, tx[a.size()].t_ns + char_ns(9600));
    EXPECT_GE(long_returned, tx.back().t_end_ns) << "a long frame goes out before the call returns";
    const auto dir = pin_events(0, 11);
    ASSERT_EQ(dir.size(), 8u) << "up and down once a frame";
    size_t first = 0;
    for (const Bytes *f : {&a, &b, &c, &longer}) {
        const size_t last = first + f->size() - 1;
        const size_t k = 2 * static_cast<size_t>(f == &a ? 0 : f == &b ? 1 : f == &c ? 2 : 3);
        EXPECT_LE(dir[k].t_ns, tx[first].t_ns);
        EXPECT_GE(dir[k + 1].t_ns, tx[last].t_end_ns);
        first = last + 1;
    }
}

// A frame whose transmitter stops half way (the UART held in reset) is
// waited for as long as its bytes and a drain wait take, then given up:
// the direction line goes down and the next frame goes out.
TEST_F(Usart, ABackgroundFrameThatNeverLeavesIsGivenUp) {
    Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
    USART_INIT(1, 512000);
    USART_INIT(0, 9600);
    board.clear_events();
    const Bytes a = pattern(20, 0x20), b = pattern(4, 0x50);
    MCU485_SendString(1, a.data(), static_cast<uint16_t>(a.size()));
    board.advance(3 * char_ns(9600));
    UART_SetResetBit(0, 1);
    const uint64_t t0 = board.now();
    UART_SetResetBit(0, 0);
    UART_FrameCfg(0);  // framed again, but nothing feeds the stopped frame
    MCU485_SendString(1, b.data(), static_cast<uint16_t>(b.size()));
    const uint64_t waited = board.now() - t0;
    EXPECT_GE(waited, 501 * 100 * kUs);
    EXPECT_LT(waited, (28 * 11 + 520) * 100 * kUs);
    Uart1_Flush(0);
    EXPECT_NE(debug_text().find("UART0 send stuck, frame given up"), std::string::npos);
    while (MCU485_Sending(1)) board.advance(10 * kUs);
    const auto tx = tx_of(0);
    ASSERT_GE(tx.size(), b.size());
    const Bytes sent = bytes_of(tx);
    EXPECT_EQ(Bytes(sent.end() - static_cast<long>(b.size()), sent.end()), b);
    const auto dir = pin_events(0, 10);
    ASSERT_EQ(dir.size(), 4u);
    EXPECT_EQ(dir[1].b, 0);
    EXPECT_LE(dir[1].t_ns, tx[tx.size() - b.size()].t_ns) << "down before the next frame";
}

// A rate change waits for the frame going out, which leaves whole at the
// rate it began at; characters are timed at the new rate after it.
TEST_F(Usart, RateChangeLetsTheFrameInHandLeaveFirst) {
    USART_INIT(0, 9600);
    board.clear_events();
    const Bytes a = pattern(10, 0x20), b = pattern(10, 0x30);
    MCU485_SendString(1, a.data(), static_cast<uint16_t>(a.size()));
    UART0_ChangeBaud(115200);
    MCU485_SendString(1, b.data(), static_cast<uint16_t>(b.size()));
    while (MCU485_Sending(1)) board.advance(10 * kUs);
    const uint64_t idle_at = board.now();
    const auto tx = tx_of(0);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    ASSERT_EQ(bytes_of(tx), all);
    for (size_t i = 0; i < tx.size(); ++i)
        EXPECT_EQ(tx[i].t_end_ns - tx[i].t_ns, char_ns(i < a.size() ? 9600 : 115200)) << "byte " << i;
    EXPECT_LE(idle_at, tx.back().t_end_ns + 210 * kUs) << "the direction line follows the new rate";
}

TEST_F(Usart, UnknownPortSendsNothing) {
    for (uint8_t n : {0, 2, 3}) USART_INIT(n, 9600);
    board.clear_events();
    const Bytes frame = pattern(4, 1);
    for (uint8_t id : {0, 4, 0xFF}) MCU485_SendString(id, frame.data(), 4);
    board.advance(10 * kMs);
    EXPECT_TRUE(board.events_of(EventKind::TxByte).empty());
    EXPECT_TRUE(board.events_of(EventKind::Pin).empty());
}

// A 480-byte frame takes 0.5 s at 9600. Started 0.1 s after the main loop's
// feed, it would outlast the watchdog's 0.54 s if nothing fed it meanwhile.
TEST_F(Usart, LongSendKeepsTheWatchdogFed) {
    USART_INIT(0, 9600);
    board.clear_events();
    const Bytes frame = pattern(480, 3);
    const auto reset = board.run_until_reset([&] {
        WDT_Init();
        board.advance(100 * kMs);
        MCU485_SendString(1, frame.data(), static_cast<uint16_t>(frame.size()));
    });
    EXPECT_FALSE(reset.has_value());
    EXPECT_EQ(bytes_of(tx_of(0)), frame);
}

// A transmitter that does not empty (one character at 100 baud lasts 100 ms)
// is waited for 501 rounds of 100 us, then the line is given back.
TEST_F(Usart, DrainWaitEndsAfter501Rounds) {
    USART_INIT(0, 100);
    board.clear_events();
    const uint8_t byte = 0x42;
    const uint64_t t0 = board.now();
    MCU485_SendString_0(&byte, 1);
    const uint64_t took = board.now() - t0;
    EXPECT_GE(took, 501 * 100 * kUs);
    EXPECT_LT(took, 53 * kMs);
    const auto dir = pin_events(0, 10);
    ASSERT_EQ(dir.size(), 2u);
    EXPECT_EQ(dir[1].b, 0);
    EXPECT_NE(UART_GetLSR(0) & RB_LSR_TX_ALL_EMP, RB_LSR_TX_ALL_EMP) << "still sending";
}

TEST_F(Usart, Uart1FlushWaitsForTheLastStopBitAtMost501Rounds) {
    for (const uint32_t baud : {512000u, 100u}) {
        SCOPED_TRACE(baud);
        USART_INIT(1, baud);
        board.clear_events();
        const Bytes text = pattern(6, 0x41);
        UART1_SendString(text.data(), static_cast<uint16_t>(text.size()));
        const uint64_t t0 = board.now();
        Uart1_Flush(0);
        if (baud == 512000) {
            const auto tx = tx_of(1);
            ASSERT_EQ(tx.size(), text.size());
            EXPECT_GE(board.now(), tx.back().t_end_ns);
            EXPECT_LE(board.now(), tx.back().t_end_ns + 110 * kUs);
        } else {
            EXPECT_GE(board.now() - t0, 500 * 100 * kUs);
            EXPECT_LT(board.now() - t0, 53 * kMs);
        }
    }
}

TEST_F(Usart, SendSramDataSendsFromTheSramThroughTheHeap) {
    USART_INIT(2, 9600);
    const Bytes frame = pattern(300, 9);
    memcpy(board.sram() + SRAM_UART2_SendBuffer_Start_Addr + 3, frame.data(), frame.size());
    const size_t free_before = Heap_FreeBytes();
    board.clear_events();
    MCU485_SendSRAMData(2, SRAM_UART2_SendBuffer_Start_Addr + 3, static_cast<uint16_t>(frame.size()));
    EXPECT_EQ(bytes_of(tx_of(2)), frame);
    EXPECT_EQ(Heap_FreeBytes(), free_before);
}

TEST_F(Usart, SendSramDataWithoutHeapSendsNothingAndSaysSo) {
    USART_INIT(1, 512000);
    USART_INIT(2, 9600);
    Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
    std::vector<void *> held;
    while (void *p = Heap_Malloc(Heap_LargestFree() ? Heap_LargestFree() : 1)) held.push_back(p);
    board.clear_events();
    MCU485_SendSRAMData(2, SRAM_UART2_SendBuffer_Start_Addr, 200);
    Uart1_Flush(0);
    for (void *p : held) Heap_Free(p);
    EXPECT_TRUE(tx_of(2).empty());
    EXPECT_TRUE(pin_events(0, 11).empty());
    EXPECT_NE(debug_text().find("no heap"), std::string::npos) << debug_text();
}

// ---- passthrough send ring ----

TEST_F(Usart, SendRingSlotLayoutAndPortIds) {
    struct Case {
        uint8_t id;
        uint8_t uart;
        uint32_t area;
    } cases[] = {{0, 0, SRAM_UART0_SendBuffer_Start_Addr},
                 {1, 0, SRAM_UART0_SendBuffer_Start_Addr},
                 {2, 2, SRAM_UART2_SendBuffer_Start_Addr},
                 {3, 3, SRAM_UART3_SendBuffer_Start_Addr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.id));
        for (uint8_t n : {0, 2, 3}) USART_INIT(n, 9600);
        const Bytes frame = pattern(300, k.id);
        EXPECT_EQ(Write_Uart_SendBuff(k.id, 7, frame.data(), static_cast<uint16_t>(frame.size())), 0);
        const uint8_t *slot = board.sram() + k.area;
        EXPECT_EQ(slot[0] | slot[1] << 8, 300);
        EXPECT_EQ(slot[2], 7);
        EXPECT_EQ(Bytes(slot + 3, slot + 303), frame);
        EXPECT_EQ(g_Uart[k.uart].TX_Buffer_WriteAddr, k.area + UART_BUFFER_SIZE);
        EXPECT_EQ(g_Uart[k.uart].TX_Buffer_ReadAddr, k.area);
    }
    const uint8_t b = 1;
    EXPECT_NE(Write_Uart_SendBuff(4, 1, &b, 1), 0);
}

TEST_F(Usart, SendRingRefusesOversizeFramesAndAFourthUnsentFrame) {
    USART_INIT(0, 9600);
    UART_t &u = g_Uart[0];
    const Bytes big = pattern(1022, 1);
    EXPECT_NE(Write_Uart_SendBuff(1, 5, big.data(), 1022), 0);
    EXPECT_EQ(u.TX_Drop_Long, 1);
    EXPECT_EQ(u.TX_Buffer_WriteAddr, SRAM_UART0_SendBuffer_Start_Addr);
    EXPECT_EQ(Write_Uart_SendBuff(1, 5, big.data(), 1021), 0) << "1021 fills the slot exactly";
    EXPECT_EQ(Write_Uart_SendBuff(1, 5, big.data(), 10), 0);
    EXPECT_EQ(Write_Uart_SendBuff(1, 5, big.data(), 10), 0);
    const uint32_t third_end = u.TX_Buffer_WriteAddr;
    EXPECT_NE(Write_Uart_SendBuff(1, 5, big.data(), 10), 0);
    EXPECT_EQ(u.TX_Drop_Full, 1);
    EXPECT_EQ(u.TX_Buffer_WriteAddr, third_end);
    const uint8_t *first = board.sram() + SRAM_UART0_SendBuffer_Start_Addr;
    EXPECT_EQ(first[0] | first[1] << 8, 1021);
    EXPECT_EQ(Bytes(first + 3, first + 3 + 1021), Bytes(big.begin(), big.begin() + 1021));

    u.TX_Buffer_ReadAddr = Uart_Ring_Next(u.TX_Buffer_ReadAddr);  // one sent
    EXPECT_EQ(Write_Uart_SendBuff(1, 5, big.data(), 10), 0);
    EXPECT_EQ(u.TX_Buffer_WriteAddr, SRAM_UART0_SendBuffer_Start_Addr);
}

// ---- baud change ----

TEST_F(Usart, BaudChangeKeepsRingsAndDirectionLineAndSetsTheGap) {
    struct Case {
        uint8_t uart;
        void (*change)(uint32_t);
        uint32_t area;
    } cases[] = {{0, UART0_ChangeBaud, SRAM_UART0_RecvBuffer_Start_Addr},
                 {2, UART2_ChangeBaud, SRAM_UART2_RecvBuffer_Start_Addr},
                 {3, UART3_ChangeBaud, SRAM_UART3_RecvBuffer_Start_Addr}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.uart));
        USART_INIT(k.uart, 9600);
        const Bytes first = pattern(5, 1), second = pattern(6, 2);
        loop_until(k.uart, arrive(k.uart, first, 9600, board.now() + kMs) + 20 * kMs);
        g_Uart[k.uart].RX_Buffer_ReadAddr = Uart_Ring_Next(g_Uart[k.uart].RX_Buffer_ReadAddr);
        const uint8_t frame = 0x5A;
        Write_Uart_SendBuff(k.uart == 0 ? 1 : k.uart, 1, &frame, 1);
        board.clear_events();

        k.change(115200);
        EXPECT_EQ(g_Uart[k.uart].recvTimeout, 6u);
        EXPECT_EQ(g_Uart[k.uart].RX_Buffer_WriteAddr, k.area + UART_BUFFER_SIZE);
        EXPECT_EQ(g_Uart[k.uart].RX_Buffer_ReadAddr, k.area + UART_BUFFER_SIZE);
        EXPECT_EQ(g_Uart[k.uart].TX_Buffer_WriteAddr, k.area + SRAM_UART_Area_Size + UART_BUFFER_SIZE);
        const auto baud = board.events_of(EventKind::Baud);
        ASSERT_EQ(baud.size(), 1u);
        EXPECT_EQ(baud[0].unit, k.uart);
        EXPECT_EQ(baud[0].value, 115200u);
        EXPECT_TRUE(pin_events(0, 10).empty());
        EXPECT_TRUE(pin_events(0, 11).empty());

        // The port now hears 115200, into the next slot.
        loop_until(k.uart, arrive(k.uart, second, 115200, board.now() + kMs) + 10 * kMs);
        EXPECT_EQ(ring(k.uart), std::vector<Bytes>{second});

        k.change(57600);
        EXPECT_EQ(g_Uart[k.uart].recvTimeout, 10u);
    }
}

TEST_F(Usart, RecvTimeoutByRate) {
    UART_t u{};
    for (const auto &[baud, gap] : std::vector<std::pair<uint32_t, uint32_t>>{
             {115200, 6}, {512000, 6}, {9600, 10}, {57600, 10}, {2400, 10}, {19200, 10}, {0, 10}}) {
        Set_Uart_recvTimeout(&u, baud);
        EXPECT_EQ(u.recvTimeout, gap) << baud;
    }
}

TEST_F(Usart, InitSetsPinsAndDirectionLinesAndIgnoresOtherUarts) {
    struct Pin {
        uint8_t port, pin;  // port 0 = A, 1 = B
    };
    struct Case {
        uint8_t uart;
        Pin tx, rx;
        int dir;  // PA pin, -1 none
    } cases[] = {{0, {1, 7}, {1, 4}, 10}, {1, {0, 9}, {0, 8}, -1}, {2, {1, 23}, {1, 22}, 11}, {3, {0, 5}, {0, 4}, -1}};
    board.clear_events();
    USART_INIT(4, 9600);
    EXPECT_TRUE(board.events().empty());
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.uart));
        board.clear_events();
        USART_INIT(k.uart, 9600);
        const auto tx = pin_events(k.tx.port, k.tx.pin);
        ASSERT_FALSE(tx.empty());
        EXPECT_EQ(tx.back().value, GPIO_ModeOut_PP_5mA);
        EXPECT_EQ(tx.back().b, 1) << "TX idles high";
        const auto rx = pin_events(k.rx.port, k.rx.pin);
        ASSERT_FALSE(rx.empty());
        EXPECT_EQ(rx.back().value, GPIO_ModeIN_PU);
        if (k.dir >= 0) {
            const auto dir = pin_events(0, static_cast<uint8_t>(k.dir));
            ASSERT_FALSE(dir.empty());
            EXPECT_EQ(dir.back().value, GPIO_ModeOut_PP_5mA);
            EXPECT_EQ(dir.back().b, 0) << "receive";
        }
        const Bytes frame = pattern(3, k.uart);
        loop_until(k.uart, arrive(k.uart, frame, 9600, board.now() + kMs) + 20 * kMs);
        EXPECT_EQ(ring(k.uart), std::vector<Bytes>{frame});
    }
}

}  // namespace
