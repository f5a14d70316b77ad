// Bytes hit on the wire, on a LocalBoard: the wire peer's own rule for the
// direction line, its byte faults both ways, and what the firmware makes of
// them: the receive-error counters of the UART driver and a polling-port
// device whose reply the frame check refuses and the engine asks again for.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"
#include "tests/module/support/wire_peer.h"

namespace {

using board::kMs;
using board::kSec;
using board::kUs;
using Bytes = std::vector<uint8_t>;

uint64_t char_ns(uint32_t baud) { return 10 * kSec / baud; }

// The devices' line code: {kind, addr, 1, seq, sum of the bytes before}.
constexpr uint8_t kQuery = 0xA5, kReply = 0x5A;
using test_dev::sum_frame;
bool whole(const Bytes &b) { return b.size() == 5; }
bool sound(const Bytes &b, uint8_t kind, uint8_t addr) {
    if (!whole(b) || b[0] != kind || b[1] != addr || b[2] != 1) return false;
    uint8_t s = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) s = static_cast<uint8_t>(s + b[i]);
    return s == b.back();
}

class WireFaults : public test_module::BoardTest {
protected:
    void SetUp() override {
        Dbg_Switch = 0;
        BUS485_Info = {};
        Poll485_Info = {};
        Act485_Info = {};
        BUS485_Info.port_mode = Poll485_Info.port_mode = Act485_Info.port_mode = Port_Normal_Mode;
        test_dev::reset_all();
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
        start_time_base();
        start_sram();
        start_flash();
    }
    void TearDown() override {
        test_dev::reset_all();
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
    }

    // The unread frames of a UART's receive ring, oldest first.
    std::vector<Bytes> ring(uint8_t uart) {
        std::vector<Bytes> out;
        const UART_t &u = g_Uart[uart];
        for (uint32_t a = u.RX_Buffer_ReadAddr; a != u.RX_Buffer_WriteAddr && out.size() < 4; a = Uart_Ring_Next(a)) {
            const uint8_t *slot = sram() + a;
            out.emplace_back(slot + 2, slot + 2 + (slot[0] | slot[1] << 8));
        }
        return out;
    }
};

// ---- the wire peer ----

// The peer hears by the wire's rule: a byte whose start bit left before the
// direction line rose never reached the wire, and what it hears can be hit.
TEST_F(WireFaults, PeerHearsByTheWireRuleAndCorruptsWhatItHears) {
    USART_INIT(0, 9600);
    test_wire::LocalWirePeer peer(board, 0, 9600);
    peer.complete = [](const Bytes &b) { return b.size() == 4; };
    const Bytes f = {0x11, 0x22, 0x33, 0x44};

    UART_WriteByte(0, 0x99);  // starts with the line low
    board.advance(100 * kUs);
    MCU485_SendString_0(f.data(), static_cast<uint16_t>(f.size()));
    board.advance(10 * kMs);
    ASSERT_EQ(peer.heard.size(), 1u);
    EXPECT_EQ(peer.heard[0].bytes, f) << "the byte sent before the line rose is not on the wire";

    peer.corrupt_unit_byte(1, 0xEE);
    peer.garble_unit_byte(3);
    MCU485_SendString_0(f.data(), static_cast<uint16_t>(f.size()));
    board.advance(10 * kMs);
    ASSERT_EQ(peer.heard.size(), 2u);
    EXPECT_EQ(peer.heard[1].bytes, (Bytes{0x11, 0xEE, 0x33, board::garbled_byte(0x44)}));
    EXPECT_EQ(peer.framing_errors, 1u);

    MCU485_SendString_0(f.data(), static_cast<uint16_t>(f.size()));
    board.advance(10 * kMs);
    ASSERT_EQ(peer.heard.size(), 3u);
    EXPECT_EQ(peer.heard[2].bytes, f) << "each fault hits one byte only";
}

// ---- the UART driver's receive-error counters ----

enum class Path { Interrupt, FrameClose, SendDrain };
struct CounterCase {
    const char *name;
    uint8_t uart;
    uint32_t baud;
    Path path;
};

void PrintTo(const CounterCase &c, std::ostream *os) { *os << c.name; }

class WireFaultsCounters : public WireFaults, public ::testing::WithParamInterface<CounterCase> {
protected:
    void run_receive() {
        switch (GetParam().uart) {
        case 0: UART0_RECEIVE(); break;
        case 1: UART1_RECEIVE(); break;
        case 2: UART2_RECEIVE(); break;
        default: UART3_RECEIVE(); break;
        }
    }
    void loop_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) {
            run_receive();
            board.advance(20 * kUs);
        }
    }
};

// A garbled byte is counted once as a framing error and stays in its frame
// (as garbage, for the frame checks to refuse), wherever the line status
// that reports it is read: in the receive interrupt, by the frame close (the
// interrupt masked), or by a send's drain wait. The frame after is clean.
TEST_P(WireFaultsCounters, GarbledByteCountsOneFramingError) {
    const CounterCase &c = GetParam();
    USART_INIT(c.uart, c.baud);
    test_wire::LocalWirePeer peer(board, c.uart, c.baud);
    const IRQn_Type irq = c.uart == 0 ? IRQn_UART0 : c.uart == 1 ? IRQn_UART1 : c.uart == 2 ? IRQn_UART2 : IRQn_UART3;
    const Bytes f = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    const uint64_t c_ns = char_ns(c.baud);

    if (c.path == Path::Interrupt) {
        peer.garble_peer_byte(4);
        peer.send(f, board.now());
    } else {
        // Seven bytes the interrupt takes (the trigger), then the garbled
        // eighth while the interrupt is held off.
        peer.send(Bytes(f.begin(), f.begin() + 7), board.now());
        board.advance(8 * c_ns);
        ASSERT_EQ(g_Uart[c.uart].recvLen, 7);
        IRQ_Disable(irq);
        peer.garble_peer_byte(0);
        peer.send({f[7]}, board.now());
        board.advance(2 * c_ns);
        ASSERT_EQ(UART_RxFifoCount(c.uart), 1);
        if (c.path == Path::SendDrain) {
            const uint8_t b = 0x5A;
            // UART3 waits for its drain only with a frame longer than the
            // transmit buffer takes; a shorter one leaves in the background.
            const Bytes longer(UART_TxFrame_Max + 1, b);
            if (c.uart == 1) MCU485_SendString_1(&b, 1);
            else MCU485_SendString(3, longer.data(), static_cast<uint16_t>(longer.size()));
            EXPECT_EQ(g_Uart[c.uart].RX_Framing, 1) << "counted by the drain wait";
        }
        // Otherwise the close, masked, finds it with the eighth byte.
    }
    loop_for(30 * kMs);
    IRQ_Enable(irq);
    loop_for(30 * kMs);

    Bytes want = c.path == Path::Interrupt ? f : Bytes(f.begin(), f.begin() + 8);
    want[c.path == Path::Interrupt ? 4 : 7] ^= 0xFF;
    EXPECT_EQ(ring(c.uart), std::vector<Bytes>{want});
    EXPECT_EQ(g_Uart[c.uart].RX_Framing, 1);
    EXPECT_EQ(g_Uart[c.uart].RX_Overrun, 0);

    peer.send(f, board.now());
    loop_for(30 * kMs);
    ASSERT_EQ(ring(c.uart).size(), 2u);
    EXPECT_EQ(ring(c.uart)[1], f);
    EXPECT_EQ(g_Uart[c.uart].RX_Framing, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, WireFaultsCounters,
                         ::testing::Values(CounterCase{"Uart0Interrupt", 0, 9600, Path::Interrupt},
                                           CounterCase{"Uart1Interrupt", 1, 512000, Path::Interrupt},
                                           CounterCase{"Uart2Interrupt", 2, 9600, Path::Interrupt},
                                           CounterCase{"Uart3Interrupt", 3, 115200, Path::Interrupt},
                                           CounterCase{"Uart0FrameClose", 0, 9600, Path::FrameClose},
                                           CounterCase{"Uart3FrameClose", 3, 115200, Path::FrameClose},
                                           CounterCase{"Uart1SendDrain", 1, 512000, Path::SendDrain},
                                           CounterCase{"Uart3SendDrain", 3, 115200, Path::SendDrain}),
                         [](const auto &info) { return std::string(info.param.name); });

// Bytes that find the FIFO full are lost; the line status reports the
// overrun once until it is read, and the driver counts that report. The
// frame keeps the eight bytes the FIFO held and is not cut short.
TEST_F(WireFaults, OverrunLosesTheBytesAndCountsOnce) {
    USART_INIT(3, 115200);
    test_wire::LocalWirePeer peer(board, 3, 115200);
    Bytes f(12);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x40 + i);
    IRQ_Disable(IRQn_UART3);  // held off for the whole frame
    peer.send(f, board.now());
    board.advance(13 * char_ns(115200));
    IRQ_Enable(IRQn_UART3);
    for (int i = 0; i < 1000; ++i) {
        UART3_RECEIVE();
        board.advance(20 * kUs);
    }
    EXPECT_EQ(ring(3), std::vector<Bytes>{Bytes(f.begin(), f.begin() + 8)});
    EXPECT_EQ(g_Uart[3].RX_Overrun, 1);
    EXPECT_EQ(g_Uart[3].RX_Framing, 0);
}

// ---- a polling-port device ----

// A thermostat with two resends: its reply is refused by the device's frame
// check when a byte of it is hit on the wire, or never comes when the query
// is hit, and the engine asks again; the clean answer to the next query is
// taken.
struct HitCase {
    const char *name;
    bool on_query;  // else on the reply
    bool garble;
    size_t index;
};

void PrintTo(const HitCase &c, std::ostream *os) { *os << c.name; }

class WireFaultsPoll : public WireFaults, public ::testing::WithParamInterface<HitCase> {};

TEST_P(WireFaultsPoll, HitFrameIsRefusedAndAskedAgain) {
    const HitCase &c = GetParam();
    USART_INIT(0, 9600);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
    SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_Addr);
    ZUK_Poll_Port_Setup(SRAM_Device_List_Start_Addr);
    constexpr uint8_t kAddr = 5;
    const Device_Public_Information_G head = test_dev::make_head(DEV_RS485_TEMP, kAddr, Polling_Port, 9600, 2, 100, 1, 0);
    const uint8_t priv[36] = {};
    ASSERT_EQ(Add_POLL_Device_To_List2(&head, priv, sizeof priv), 0);
    Poll485_Info.device_num = 1;

    uint8_t seq = 0;
    int sends = 0;
    std::vector<uint8_t> results;
    test_dev::fake(0).polling = [&](uint32_t) -> uint8_t {
        const Bytes q = sum_frame(kQuery, kAddr, ++seq);
        MCU485_SendString(1, q.data(), static_cast<uint16_t>(q.size()));
        ++sends;
        return 1;
    };
    test_dev::fake(0).processing = [&](uint32_t, uint32_t data_addr, uint16_t len) -> uint8_t {
        Bytes b(len);
        if (len) SRAM_Read_Buff(b.data(), len, data_addr);
        results.push_back(sound(b, kReply, kAddr) ? 0 : 1);
        return results.back();
    };

    test_wire::LocalWirePeer peer(board, 0, 9600);
    peer.complete = whole;
    peer.reply_delay_ns = 5 * kMs;
    peer.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        if (!sound(f.bytes, kQuery, kAddr)) return std::nullopt;  // a hit query is not ours
        return sum_frame(kReply, kAddr, f.bytes[3]);
    };
    if (c.on_query) {
        if (c.garble) peer.garble_unit_byte(c.index);
        else peer.corrupt_unit_byte(c.index, 0x00);
    } else {
        if (c.garble) peer.garble_peer_byte(c.index);
        else peer.corrupt_peer_byte(c.index, 0x00);
    }

    const uint64_t end = board.now() + 2 * kSec;
    while (board.now() < end && !(results.size() && results.back() == 0)) {
        ZUK_PollPort_ModeTask();
        UART0_RECEIVE();
        Platform_LoopPass();
    }
    EXPECT_EQ(sends, 2) << "asked again once";
    EXPECT_EQ(results, c.on_query ? std::vector<uint8_t>{0} : (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(peer.heard.size(), 2u);
    EXPECT_EQ(peer.framing_errors, c.on_query && c.garble ? 1u : 0u);
    EXPECT_EQ(g_Uart[0].RX_Framing, !c.on_query && c.garble ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Hits, WireFaultsPoll,
                         ::testing::Values(HitCase{"ReplyByteReplaced", false, false, 3},
                                           HitCase{"ReplyByteGarbled", false, true, 1},
                                           HitCase{"ReplyCheckGarbled", false, true, 4},
                                           HitCase{"QueryByteReplaced", true, false, 1},
                                           HitCase{"QueryByteGarbled", true, true, 4}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
