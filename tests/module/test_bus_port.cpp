// The bus-port engine on a LocalBoard, with devices that answer on UART3:
// reply windows and resends, the idle gap after a good reply, the baud change
// with its wake-up exchange, the pause the bus IO module asks for, the end of
// monitoring mode, the records it skips, the rates it refuses and the SPI
// traffic of its passes.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"
#include "tests/module/support/wire_peer.h"

namespace {

using board::Event;
using board::EventKind;
using board::kMs;
using board::kSec;
using board::kUs;
using test_wire::Frame;
using test_wire::LocalWirePeer;
using Bytes = std::vector<uint8_t>;

// The test devices' own codec: A5 addr cmd n payload[n] sum, the sum being
// the 8-bit sum of every byte before it.
constexpr uint8_t kSync = 0xA5;
constexpr uint8_t kQuery = 0x01;
constexpr uint8_t kReply = 0x81;

Bytes encode(uint8_t addr, uint8_t cmd, const Bytes &payload = {}) {
    Bytes f = {kSync, addr, cmd, static_cast<uint8_t>(payload.size())};
    f.insert(f.end(), payload.begin(), payload.end());
    uint8_t sum = 0;
    for (uint8_t b : f) sum = static_cast<uint8_t>(sum + b);
    f.push_back(sum);
    return f;
}

bool whole(const Bytes &b) { return b.size() >= 5 && b[0] == kSync && b.size() == 5u + b[3]; }

bool valid(const Bytes &b) {
    if (!whole(b)) return false;
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) sum = static_cast<uint8_t>(sum + b[i]);
    return sum == b.back();
}

// A wait of c ms ends at the first step at which strictly more than c ms
// have passed: on the engine's millisecond counter, c + 1 after its stamp
// (a pass and the steps that follow it take far less than a millisecond).
#define EXPECT_WAIT(from_tick, to_tick, c_ms) EXPECT_EQ(uint32_t((to_tick) - (from_tick)), uint32_t(c_ms) + 1)

// A send turn the engine gave a device.
struct Turn {
    int dev;
    uint64_t start;        // entry of polling_cf
    uint64_t end;          // the frame's last stop bit on the wire; 0 while it goes out
    uint8_t state;         // BUS_Start during the turn
    uint32_t start_tick;   // SysTick_1ms at entry
    uint32_t tick;         // MCU485_Sent_Tick once the frame has left: the engine's send stamp
    uint32_t change_tick;  // the engine's, at entry
};

// A frame the engine offered a device.
struct Offer {
    int dev;
    uint64_t at;
    uint32_t tick;  // SysTick_1ms: the engine's stamp of a taken reply
    uint16_t len;
    uint8_t result;
};

struct DevCfg {
    uint8_t addr = 0;
    uint8_t refuse = 1;  // processing_cf's answer to a frame that is not its reply
    std::function<void()> on_take;
};

class BusPort : public test_module::BoardTest {
protected:
    std::vector<std::unique_ptr<LocalWirePeer>> peers;
    std::vector<Turn> turns;
    std::vector<Offer> offers;
    DevCfg cfg[test_dev::kFakes];
    uint8_t devices = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        test_dev::reset_all();
        for (DevCfg &c : cfg) c = DevCfg{};
        turns.clear();
        offers.clear();
        devices = 0;
        BUS485_Info = {};
        Poll485_Info = {};
        Act485_Info = {};
        Poll485_Info.port_mode = Act485_Info.port_mode = Port_Normal_Mode;
        // As the unit starts.
        start_time_base();
        start_sram();
        start_flash();
        USART_INIT(3, 115200);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);  // empty bus list
        board.clear_events();
    }

    void TearDown() override {
        Dbg_Switch = 0;
        while (!peers.empty()) peers.pop_back();  // each restores the hook it found
        test_dev::reset_all();
    }

    // A bus record served by fake i: every turn sends a query to addr; a
    // valid reply from addr is taken, anything else refused with cfg.refuse.
    uint32_t add_device(int i, uint8_t addr, uint32_t baud, uint8_t retry, uint16_t wait_ms,
                        uint16_t priv_len = 0, uint8_t port = Bus_port) {
        cfg[i].addr = addr;
        test_dev::fake(i).polling = [this, i](uint32_t) {
            Turn t{i, board.now(), 0, BUS485_Info.BUS_Start, SysTick_1ms, 0, BUS485_Info.change_tick};
            const Bytes f = encode(cfg[i].addr, kQuery);
            MCU485_SendString(3, f.data(), static_cast<uint16_t>(f.size()));
            turns.push_back(t);  // end and tick once the frame has left (note_sent)
            return uint8_t{1};
        };
        test_dev::fake(i).processing = [this, i](uint32_t, uint32_t data, uint16_t len) {
            const Bytes f(board.sram() + data, board.sram() + data + len);
            const bool mine = valid(f) && f[1] == cfg[i].addr && f[2] == kReply;
            const uint8_t r = mine ? 0 : cfg[i].refuse;
            offers.push_back({i, board.now(), SysTick_1ms, len, r});
            if (mine && cfg[i].on_take) cfg[i].on_take();
            return r;
        };
        const Device_Public_Information_G head =
            test_dev::make_head(DEV_RS485_PWM, addr, port, baud, retry, wait_ms, 0, i);
        const Bytes priv(priv_len, 0x3C);
        const uint32_t at = Dev_List_End(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
        EXPECT_EQ(Add_BUS_Device_To_List2(&head, priv.data(), priv_len), 0);
        ++devices;
        return at;
    }

    void start() { ZUK_Bus_Port_Setup(devices); }

    // A device on UART3 listening at baud; it answers queries to the
    // addresses it serves when answer_nth(n) says so, n counting from 1 the
    // queries it heard for that address.
    LocalWirePeer &peer(uint32_t baud, std::function<bool(uint8_t addr, int n)> answer_nth = nullptr) {
        peers.push_back(std::make_unique<LocalWirePeer>(board, 3, baud));
        LocalWirePeer &p = *peers.back();
        p.complete = [](const Bytes &b) { return valid(b); };
        auto counts = std::make_shared<std::vector<int>>(256, 0);
        p.answer = [counts, answer_nth](const Frame &f) -> std::optional<Bytes> {
            if (f.bytes[2] != kQuery) return std::nullopt;
            const int n = ++(*counts)[f.bytes[1]];
            if (answer_nth && !answer_nth(f.bytes[1], n)) return std::nullopt;
            return encode(f.bytes[1], kReply, {0x00});
        };
        return p;
    }

    // The send goes out behind the engine's back: a turn is over when its
    // frame has left, stamped as the engine stamps it.
    void note_sent() {
        if (turns.empty() || turns.back().end != 0 || MCU485_Sending(3)) return;
        Turn &t = turns.back();
        t.tick = MCU485_Sent_Tick(3);
        for (const Event &e : board.events_of(EventKind::TxByte))
            if (e.unit == 3 && e.t_ns >= t.start && e.t_end_ns > t.end) t.end = e.t_end_ns;
    }
    void pass() {
        note_sent();
        ZUK_BUS485Port_ModeTask();
        UART3_RECEIVE();
        Platform_LoopPass();
        note_sent();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    bool run_until(const std::function<bool()> &done, uint64_t limit_ns) {
        const uint64_t end = board.now() + limit_ns;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
        }
        return true;
    }
    // Until the n-th turn's frame has left.
    bool run_turns(size_t n, uint64_t limit_ns = 5 * kSec) {
        return run_until([&] { return turns.size() >= n && turns[n - 1].end != 0; }, limit_ns);
    }

    std::vector<Turn> turns_of(int dev) const {
        std::vector<Turn> out;
        for (const Turn &t : turns)
            if (t.dev == dev) out.push_back(t);
        return out;
    }
    std::vector<Offer> takes() const {
        std::vector<Offer> out;
        for (const Offer &o : offers)
            if (o.result == 0) out.push_back(o);
        return out;
    }
    std::vector<Event> bauds() const {
        std::vector<Event> out;
        for (const Event &e : board.events_of(EventKind::Baud))
            if (e.unit == 3) out.push_back(e);
        return out;
    }
    size_t tx_between(uint64_t from, uint64_t to) const {
        size_t n = 0;
        for (const Event &e : board.events_of(EventKind::TxByte))
            if (e.unit == 3 && e.t_ns > from && e.t_ns < to) ++n;
        return n;
    }

    // Puts a frame straight into UART3's receive ring, as its receive task would.
    void ring_put(uint16_t len_word, const Bytes &bytes) {
        UART_t &u = g_Uart[3];
        uint8_t *slot = board.sram() + u.RX_Buffer_WriteAddr;
        slot[0] = static_cast<uint8_t>(len_word);
        slot[1] = static_cast<uint8_t>(len_word >> 8);
        memcpy(slot + 2, bytes.data(), bytes.size());
        u.RX_Buffer_WriteAddr = Uart_Ring_Next(u.RX_Buffer_WriteAddr);
    }
    bool ring_empty() const { return g_Uart[3].RX_Buffer_ReadAddr == g_Uart[3].RX_Buffer_WriteAddr; }
};

// ---- reply windows and resends ----

TEST_F(BusPort, ReplyWindowsAndResends) {
    enum Peer { Silent, OtherAddress, SecondSend };
    struct Case {
        const char *name;
        uint8_t retry;
        uint16_t wait_ms;
        Peer peer;
        uint8_t refuse;
        size_t sends;  // turns of device 0 before device 1 gets its own
        bool good;     // the last send was answered
    } cases[] = {
        {"silent, no resend", 0, 30, Silent, 1, 1, false},
        {"silent, two resends", 2, 30, Silent, 1, 3, false},
        {"silent, short window", 3, 5, Silent, 1, 4, false},
        // A refusal with 1 counts as no reply.
        {"refused with 1", 2, 40, OtherAddress, 1, 3, false},
        // A driver's error code: no resend.
        {"refused with 2", 2, 40, OtherAddress, 2, 1, false},
        {"answered on the second send", 2, 30, SecondSend, 1, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        add_device(0, 0x11, 115200, c.retry, c.wait_ms);
        add_device(1, 0x22, 115200, 0, 30);
        cfg[0].refuse = c.refuse;
        LocalWirePeer &p = peer(115200, [&](uint8_t addr, int n) {
            if (addr != 0x11) return true;
            return c.peer == SecondSend && n == 2;
        });
        if (c.peer == OtherAddress) {
            // Device 0's queries draw a reply from 0x33, which it refuses.
            p.answer = [](const Frame &f) -> std::optional<Bytes> {
                if (f.bytes[1] == 0x11) return encode(0x33, kReply, {0x00});
                return encode(f.bytes[1], kReply, {0x00});
            };
        }
        start();
        ASSERT_TRUE(run_until([&] { return !turns_of(1).empty(); }, 2 * kSec));

        const std::vector<Turn> t0 = turns_of(0);
        ASSERT_EQ(t0.size(), c.sends);
        for (size_t k = 1; k < t0.size(); ++k) {
            EXPECT_EQ(t0[k].state, B_Retry);
            EXPECT_WAIT(t0[k - 1].tick, t0[k].start_tick, c.wait_ms);  // a whole window each
        }
        const Turn next = turns_of(1).front();
        if (c.good) {
            ASSERT_FALSE(takes().empty());
            EXPECT_WAIT(takes().front().tick, next.start_tick, ZUK_BUS485_WaitLdle_Time);
        } else {
            EXPECT_WAIT(t0.back().tick, next.start_tick, c.wait_ms);
            EXPECT_TRUE(takes().empty());
        }
        if (c.peer == OtherAddress) {
            // Every refused reply was offered once and dropped from the ring.
            EXPECT_EQ(offers.size(), c.sends);
            EXPECT_TRUE(ring_empty());
        }
    }
}

TEST_F(BusPort, GoodReplyFreesTheBusAfterTwentyMsNotAtTheWindowsEnd) {
    add_device(0, 0x11, 115200, 2, 100);
    add_device(1, 0x22, 115200, 2, 100);
    LocalWirePeer &p = peer(115200);
    p.reply_delay_ns = 5 * kMs;
    start();
    ASSERT_TRUE(run_turns(3));
    ASSERT_GE(takes().size(), 2u);
    // Each device sent once, and its successor came 21 ms after its reply.
    EXPECT_EQ(turns[0].dev, 0);
    EXPECT_EQ(turns[1].dev, 1);
    EXPECT_EQ(turns[2].dev, 0);  // the list wraps
    for (int k = 0; k < 2; ++k) {
        EXPECT_WAIT(takes()[k].tick, turns[k + 1].start_tick, ZUK_BUS485_WaitLdle_Time);
        EXPECT_LT(turns[k + 1].start - turns[k].end, 100 * kMs);
        EXPECT_EQ(tx_between(takes()[k].at, turns[k + 1].start), 0u);  // the bus is idle meanwhile
    }
}

// ---- baud change ----

TEST_F(BusPort, BaudChangeSettlesWakesTheDeviceThenSendsAfterAGap) {
    struct Case {
        const char *name;
        bool wake_answered;
    } cases[] = {{"wake-up answered", true}, {"wake-up unanswered", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        constexpr uint16_t kWait = 50;
        add_device(0, 0x11, 115200, 0, 30);
        add_device(1, 0x22, 9600, 0, kWait);
        LocalWirePeer &fast = peer(115200);
        LocalWirePeer &slow = peer(9600, [&](uint8_t, int n) { return n > 1 || c.wake_answered; });
        start();
        const uint64_t t0 = board.now();
        // A, B's wake-up, B's real send, A's wake-up, A's real send.
        ASSERT_TRUE(run_turns(5));
        const std::vector<Event> b = bauds();
        ASSERT_GE(b.size(), 2u);
        EXPECT_EQ(b[0].value, 9600u);
        EXPECT_EQ(b[1].value, 115200u);
        EXPECT_GT(b[0].t_ns, t0);

        EXPECT_EQ(turns[0].dev, 0);
        EXPECT_EQ(turns[0].state, B_Polling);  // no change needed
        const Turn &wake = turns[1], &real = turns[2];
        EXPECT_EQ(wake.dev, 1);
        EXPECT_EQ(wake.state, Baud_Wait);  // drivers can tell the wake-up exchange
        EXPECT_EQ(real.dev, 1);
        EXPECT_EQ(real.state, B_Send);
        EXPECT_WAIT(wake.change_tick, wake.start_tick, ZUK_BUS485_ChangeBaudWaitTime);
        EXPECT_GT(wake.start - b[0].t_ns, ZUK_BUS485_ChangeBaudWaitTime * kMs);
        EXPECT_LT(wake.start - b[0].t_ns, (ZUK_BUS485_ChangeBaudWaitTime + 2) * kMs);
        if (c.wake_answered) {
            const Offer take = takes()[1];
            EXPECT_EQ(take.dev, 1);
            EXPECT_LT(take.at, real.start);
            EXPECT_WAIT(take.tick, real.start_tick, ZUK_BUS485_ChangeBaudSendWaitTime);
        } else {
            // The whole window, then the gap.
            EXPECT_WAIT(wake.tick, real.start_tick, kWait + 1 + ZUK_BUS485_ChangeBaudSendWaitTime);
        }
        EXPECT_EQ(turns[3].dev, 0);
        EXPECT_EQ(turns[3].state, Baud_Wait);
        EXPECT_WAIT(turns[3].change_tick, turns[3].start_tick, ZUK_BUS485_ChangeBaudWaitTime);
        EXPECT_EQ(turns[4].state, B_Send);

        // Each peer heard, intact, exactly the frames sent at its rate.
        ASSERT_EQ(slow.heard.size(), 2u);
        for (const Frame &f : slow.heard) {
            EXPECT_EQ(f.baud, 9600u);
            EXPECT_EQ(f.bytes, encode(0x22, kQuery));
        }
        EXPECT_GE(slow.heard[0].t_start, wake.start);
        EXPECT_LE(slow.heard[0].t_end, wake.end);
        EXPECT_GE(slow.heard[1].t_start, real.start);
        EXPECT_LE(slow.heard[1].t_end, real.end);
        ASSERT_GE(fast.heard.size(), 3u);
        for (const Frame &f : fast.heard) EXPECT_EQ(f.bytes, encode(0x11, kQuery));
        EXPECT_EQ(BUS485_Info.prog_baud, 115200u);
    }
}

TEST_F(BusPort, LostRealReplyAfterABaudChangeIsResent) {
    add_device(0, 0x11, 115200, 0, 30);
    add_device(1, 0x22, 9600, 1, 50);
    peer(115200);
    const Bytes query = encode(0x22, kQuery), reply = encode(0x22, kReply, {0x00});
    test_wire::ScriptedWirePeer slow(board, 3, 9600,
                                     {{query, reply, 2 * kMs, "the wake-up, answered"},
                                      {query, {}, 0, "the real send, missed"},
                                      {query, reply, 2 * kMs, "the resend, answered"}});
    start();
    ASSERT_TRUE(run_until([&] { return turns_of(1).size() >= 3 && takes().size() >= 3; }, 2 * kSec));
    const std::vector<Turn> b = turns_of(1);
    EXPECT_EQ(b[0].state, Baud_Wait);
    EXPECT_EQ(b[1].state, B_Send);
    EXPECT_EQ(b[2].state, B_Retry);
    EXPECT_WAIT(b[1].tick, b[2].start_tick, 50);
    EXPECT_EQ(takes()[2].dev, 1);
    EXPECT_GT(takes()[2].at, b[2].end);
}

TEST_F(BusPort, UnusableRecordRateKeepsThePortDefault) {
    struct Case {
        const char *name;
        uint32_t baud;
    } cases[] = {{"rate 0", 0}, {"rate 12345", 12345}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        add_device(0, 0x11, c.baud, 0, 30);
        add_device(1, 0x22, 9600, 0, 30);
        peer(115200);
        peer(9600);
        start();
        // The first visit stays at 115200; after the 9600 device it comes back to 115200.
        ASSERT_TRUE(run_until([&] { return turns_of(0).size() >= 3; }, 2 * kSec));
        run_for(15 * kMs);
        const std::vector<Event> b = bauds();
        ASSERT_EQ(b.size(), 2u);
        EXPECT_EQ(b[0].value, 9600u);
        EXPECT_EQ(b[1].value, 115200u);
        const std::vector<Turn> a = turns_of(0);
        EXPECT_EQ(a[0].state, B_Polling);
        EXPECT_EQ(a[1].state, Baud_Wait);
        EXPECT_EQ(a[2].state, B_Send);
        ASSERT_FALSE(takes().empty());
        EXPECT_EQ(takes().back().dev, 0);  // served at 115200
        EXPECT_GT(takes().back().at, a[2].end);
    }
}

TEST_F(BusPort, UnusableRecordRateIsReported) {
    add_device(0, 0x11, 0, 0, 30);
    start();
    UART1_BaudRateCfg(512000);
    UART_FrameCfg(1);
    Dbg_Switch = 1u << DBG_BIT_DEVICE_STATUS;
    ASSERT_TRUE(run_turns(1));
    Dbg_Switch = 0;
    board.advance(5 * kMs);
    std::string out;
    { const std::vector<uint8_t> sent = board.sent_bytes(1); out.insert(out.end(), sent.begin(), sent.end()); }
    EXPECT_NE(out.find("ZUK_BUS_dev baud 0 not supported:00000100, 115200 used"), std::string::npos) << out;
    EXPECT_TRUE(bauds().empty());
}

TEST_F(BusPort, DecidesOnTheProgrammedRateNotTheReportedOne) {
    add_device(0, 0x11, 115200, 0, 30);
    peer(115200);
    start();
    BUS485_Info.baud = 9600;  // as the server's mode command leaves it, UART3 untouched
    ASSERT_TRUE(run_turns(2));
    EXPECT_TRUE(bauds().empty());
    EXPECT_EQ(turns[0].state, B_Polling);
    EXPECT_EQ(turns[1].state, B_Polling);
    EXPECT_GE(takes().size(), 1u);
    EXPECT_EQ(BUS485_Info.baud, 9600u);
}

// ---- pause ----

TEST_F(BusPort, PauseAfterTheAcknowledgedPowerOff) {
    add_device(0, 0x11, 115200, 0, 40);
    peer(115200);
    bool armed = false;
    cfg[0].on_take = [&] {
        if (armed) return;
        armed = true;
        BUS485_Info.Bus_Stop_Flag = 1;
        BUS485_Info.Bus_Stop_Time = 600;
    };
    start();
    ASSERT_TRUE(run_turns(2));
    const Offer take = takes().front();
    EXPECT_WAIT(take.tick, turns[1].start_tick, 1000u);
    EXPECT_EQ(tx_between(take.at, turns[1].start), 0u);
    EXPECT_EQ(BUS485_Info.Bus_Stop_Flag, 0);
    EXPECT_EQ(BUS485_Info.Bus_Stop_Time, 1000u);
    // Once over, back to the 20 ms gap.
    ASSERT_TRUE(run_turns(3));
    EXPECT_WAIT(takes()[1].tick, turns[2].start_tick, ZUK_BUS485_WaitLdle_Time);
}

TEST_F(BusPort, ReplyTakenAsTheWindowRunsOutGoesOnAtOnce) {
    constexpr uint16_t kWait = 10;
    add_device(0, 0x11, 115200, 3, kWait);
    cfg[0].on_take = [] {
        BUS485_Info.Bus_Stop_Flag = 1;
        BUS485_Info.Bus_Stop_Time = 600;
    };
    start();
    ASSERT_TRUE(run_turns(1));
    const uint32_t stamp = turns[0].tick;
    ASSERT_TRUE(run_until([&] { return SysTick_1ms - stamp == kWait; }, 2 * kWait * kMs));
    ASSERT_EQ(BUS485_Info.BUS_Start, Wait_Reply);
    while (SysTick_1ms - stamp == kWait) board.advance(kUs);
    ring_put(5, encode(0x11, kReply));
    pass();
    ASSERT_EQ(takes().size(), 1u);
    EXPECT_EQ(BUS485_Info.BUS_Start, B_Retry);
    EXPECT_EQ(BUS485_Info.Retry_Flag, 0);
    EXPECT_EQ(BUS485_Info.Bus_Stop_Flag, 0);
    ASSERT_TRUE(run_turns(2));
    // No resend, no 20 ms gap, no pause: the next exchange starts.
    EXPECT_EQ(turns[1].state, B_Polling);
    EXPECT_LT(turns[1].start - takes()[0].at, kMs);
}

// ---- modes ----

TEST_F(BusPort, MonitoringEndsAfterItsTimeEvenWithAnEmptyList) {
    for (uint8_t n : {0, 1}) {
        SCOPED_TRACE(n);
        TearDown();
        SetUp();
        if (n) add_device(0, 0x11, 115200, 0, 30);
        peer(115200);
        start();
        BUS485_Info.port_mode = Port_Monitoring_mode;
        BUS485_Info.mode_outtime = 2;
        BUS485_Info.mode_tick = SysTick_1s;
        const uint32_t s0 = SysTick_1s;
        const uint64_t t0 = board.now();
        ASSERT_TRUE(run_until([] { return BUS485_Info.port_mode == Port_Normal_Mode; }, 4 * kSec));
        EXPECT_EQ(SysTick_1s - s0, 3u);  // the first step past 2 s
        EXPECT_GT(board.now() - t0, 2 * kSec);
        EXPECT_EQ(BUS485_Info.mode_tick, SysTick_1s);
        EXPECT_EQ(turns.empty(), n == 0);
    }
}

TEST_F(BusPort, PassthroughSuspendsTheEngineWhereItIs) {
    add_device(0, 0x11, 115200, 0, 30);
    peer(115200);
    start();
    ASSERT_TRUE(run_turns(1));
    const uint8_t state = BUS485_Info.BUS_Start;
    BUS485_Info.port_mode = Port_Passthrough_mode;
    BUS485_Info.mode_outtime = 10;
    BUS485_Info.mode_tick = SysTick_1s;
    run_for(2500 * kMs);
    EXPECT_EQ(turns.size(), 1u);
    EXPECT_EQ(BUS485_Info.BUS_Start, state);
    EXPECT_EQ(BUS485_Info.port_mode, Port_Passthrough_mode);
    BUS485_Info.port_mode = Port_Normal_Mode;
    ASSERT_TRUE(run_turns(2, 100 * kMs));
}

// ---- records ----

TEST_F(BusPort, RotationSkipsForeignAndDamagedRecordsAndWraps) {
    add_device(0, 0x11, 115200, 0, 30);
    add_device(1, 0x22, 115200, 0, 30, 0, Polling_Port);  // not a bus record
    const uint32_t damaged = add_device(2, 0x33, 115200, 0, 30, 20);
    add_device(3, 0x44, 115200, 0, 30);
    board.sram()[damaged + Dev_Privately + 3] ^= 0x01;
    peer(115200);
    start();
    ASSERT_TRUE(run_turns(4));
    ASSERT_EQ(turns.size(), 4u);
    EXPECT_EQ(turns[0].dev, 0);
    EXPECT_EQ(turns[1].dev, 3);
    EXPECT_EQ(turns[2].dev, 0);
    EXPECT_EQ(turns[3].dev, 3);
    EXPECT_EQ(takes().size(), 3u);
}

TEST_F(BusPort, NothingWithAnEmptyList) {
    start();
    const uint64_t spi = board.control().bus_stats.sram_bytes;
    run_for(50 * kMs);
    EXPECT_EQ(board.control().bus_stats.sram_bytes, spi);
    EXPECT_EQ(BUS485_Info.BUS_Start, B_IDLE);
    EXPECT_TRUE(board.events_of(EventKind::TxByte).empty());
}

TEST_F(BusPort, OverlongSlotLengthIsCutToTheSlot) {
    add_device(0, 0x11, 115200, 0, 30);
    start();
    ASSERT_TRUE(run_turns(1));
    ASSERT_EQ(BUS485_Info.BUS_Start, Wait_Reply);
    ring_put(1023, encode(0x11, kReply));
    pass();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].len, UART_RecvFrame_Max);
    EXPECT_TRUE(ring_empty());
}

// ---- SPI traffic ----

TEST_F(BusPort, SpiBytesPerIdlePassAndPerExchange) {
    constexpr uint16_t kPrivate = 100;
    uint64_t per_exchange[2] = {};
    const uint16_t windows[2] = {20, 200};
    for (int w = 0; w < 2; ++w) {
        TearDown();
        SetUp();
        add_device(0, 0x11, 115200, 0, windows[w], kPrivate);
        peer(115200);
        start();
        // Idle passes: waiting for the reply, then in the gap after it.
        ASSERT_TRUE(run_turns(2));
        ASSERT_EQ(BUS485_Info.BUS_Start, Wait_Reply);
        uint64_t before = board.control().bus_stats.sram_bytes;
        pass();
        const uint64_t idle_waiting = board.control().bus_stats.sram_bytes - before;
        ASSERT_TRUE(run_until([] { return BUS485_Info.BUS_Start == B_Wait; }, kSec));
        before = board.control().bus_stats.sram_bytes;
        pass();
        const uint64_t idle_gap = board.control().bus_stats.sram_bytes - before;
        EXPECT_EQ(idle_waiting, 0u);
        EXPECT_EQ(idle_gap, 0u);

        // One exchange: turn to turn, the reply's trip through the ring included.
        ASSERT_TRUE(run_turns(3));
        before = board.control().bus_stats.sram_bytes;
        const uint64_t flash_before = board.control().bus_stats.flash_bytes;
        ASSERT_TRUE(run_turns(4));
        per_exchange[w] = board.control().bus_stats.sram_bytes - before;
        EXPECT_EQ(board.control().bus_stats.flash_bytes, flash_before);
        RecordProperty(w ? "spi_bytes_per_exchange_window_200ms" : "spi_bytes_per_exchange_window_20ms",
                       std::to_string(per_exchange[w]));
        printf("bus engine SPI: idle pass %llu B; exchange (record of %u B, %u ms window) %llu B\n",
               static_cast<unsigned long long>(idle_waiting), 50u + kPrivate, windows[w],
               static_cast<unsigned long long>(per_exchange[w]));
    }
    RecordProperty("spi_bytes_per_idle_pass", "0");
    // The window's length costs no SPI traffic.
    EXPECT_EQ(per_exchange[0], per_exchange[1]);
}

}  // namespace
