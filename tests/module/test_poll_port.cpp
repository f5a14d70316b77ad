// The polling-port engine on a LocalBoard, with devices on the UART0 wire:
// send turns, reply windows waited out, resends, the baud change and its
// settle time, the visit order, the mode time-out, the loop-back test's
// counting and the SPI traffic of the engine.
#include <gtest/gtest.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"
#include "tests/module/support/wire_peer.h"

namespace {

using board::kMs;
using board::kSec;
using Bytes = std::vector<uint8_t>;

// The devices' line code, as the test's devices speak it:
// {kind, addr, n, payload[n], sum of the bytes before}. 0xA5 query, 0x5A reply.
constexpr uint8_t kQuery = 0xA5;
constexpr uint8_t kReply = 0x5A;

using test_dev::sum_frame;
bool whole(const Bytes &b) { return b.size() >= 3 && b.size() == size_t{b[2]} + 4u; }
struct Decoded {
    uint8_t kind, addr, seq;
};
std::optional<Decoded> decode(const Bytes &b) {
    if (!whole(b) || b[2] != 1) return std::nullopt;
    uint8_t s = 0;
    for (size_t i = 0; i + 1 < b.size(); ++i) s = static_cast<uint8_t>(s + b[i]);
    if (s != b.back()) return std::nullopt;
    return Decoded{b[0], b[1], b[3]};
}

// A send turn as its device saw it.
struct Turn {
    uint32_t entry_ms;     // SysTick_1ms when the turn began
    uint32_t stamp_ms;     // SysTick_1ms once the frame had left (the engine's send stamp)
    uint32_t change_tick;  // the engine's change_tick at the turn
    uint64_t t_ns;
};
struct Offer {
    uint32_t ms;
    uint16_t len;
    uint8_t result;
};

struct Dev {
    int fake = -1;
    uint8_t addr = 0;
    uint32_t record = 0;
    bool sends = true;                   // the send turn sends a query
    std::optional<uint8_t> verdict;      // processing result in place of the decoder's
    uint8_t seq = 0;
    std::vector<Turn> turns;
    std::vector<Offer> offers;
};

uint64_t sram_bytes(board::LocalBoard &b) { return b.control().bus_stats.sram_bytes; }

class PollPort : public test_module::BoardTest {
protected:
    Dev devs[8];
    int ndev = 0;
    uint64_t callback_sram = 0;  // SPI bytes the devices' own callbacks moved
    Dev *leaving = nullptr;      // whose last turn's frame is still going out

    void SetUp() override {
        Dbg_Switch = 0;
        test_dev::reset_all();
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
        start_time_base();
        start_sram();
        start_flash();
        USART_INIT(0, 9600);
        // Empty bus list: the polling list starts at the first slot.
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_Addr);
        ZUK_Poll_Port_Setup(SRAM_Device_List_Start_Addr);
    }
    void TearDown() override {
        test_dev::reset_all();
        g_pc_test = PC_TEST_FLAG_G{};
        g_pc_test.link_port = PC_TEST_Link_None;
    }

    Dev &add(uint8_t addr, uint32_t baud, uint8_t retry, uint16_t wait_ms, uint8_t port = Polling_Port) {
        Dev &d = devs[ndev];
        d.fake = ndev++;
        d.addr = addr;
        d.record = SRAM_Read_DW(SRAM_POLL_Device_List_Addr);
        const Device_Public_Information_G head =
            test_dev::make_head(DEV_RS485_TEMP, addr, port, baud, retry, wait_ms, 1, d.fake);
        const uint8_t priv[36] = {};
        EXPECT_EQ(Add_POLL_Device_To_List2(&head, priv, sizeof priv), 0);
        Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
        Dev *dp = &d;
        test_dev::fake(d.fake).polling = [this, dp](uint32_t rec) -> uint8_t {
            EXPECT_EQ(rec, dp->record);
            const uint64_t before = sram_bytes(board);
            Turn t{SysTick_1ms, 0, Poll485_Info.change_tick, board.now()};
            uint8_t sent = 0;
            if (dp->sends) {
                const Bytes f = sum_frame(kQuery, dp->addr, ++dp->seq);
                MCU485_SendString(Polling_Port, f.data(), static_cast<uint16_t>(f.size()));
                sent = 1;
            }
            t.stamp_ms = SysTick_1ms;
            dp->turns.push_back(t);
            if (MCU485_Sending(Polling_Port)) leaving = dp;  // stamped once it has left
            callback_sram += sram_bytes(board) - before;
            return sent;
        };
        test_dev::fake(d.fake).processing = [this, dp](uint32_t rec, uint32_t data_addr, uint16_t len) -> uint8_t {
            EXPECT_EQ(rec, dp->record);
            const uint64_t before = sram_bytes(board);
            Bytes b(len);
            if (len) SRAM_Read_Buff(b.data(), len, data_addr);
            const auto m = decode(b);
            uint8_t r = (m && m->kind == kReply && m->addr == dp->addr) ? 0 : 1;
            if (dp->verdict) r = *dp->verdict;
            dp->offers.push_back({SysTick_1ms, len, r});
            callback_sram += sram_bytes(board) - before;
            return r;
        };
        return d;
    }

    // The frame of a send turn leaves behind the super-loop's back; the
    // engine takes no step before it has, so the first pass after it notes
    // when it left.
    void note_frame_left() {
        if (leaving == nullptr || MCU485_Sending(Polling_Port)) return;
        leaving->turns.back().stamp_ms = MCU485_Sent_Tick(Polling_Port);
        leaving = nullptr;
    }
    void pass() {
        note_frame_left();
        ZUK_PollPort_ModeTask();
        UART0_RECEIVE();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    template <typename Pred>
    bool run_until(Pred done, uint64_t limit_ns) {
        const uint64_t end = board.now() + limit_ns;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
        }
        return true;
    }

    std::vector<uint32_t> bauds_after_start() {
        std::vector<uint32_t> v;
        for (const auto &e : board.events_of(board::EventKind::Baud))
            if (e.unit == 0) v.push_back(e.value);
        if (!v.empty()) v.erase(v.begin());  // USART_INIT's
        return v;
    }
};

// Frames of the test's code that one peer heard for a device.
size_t heard_for(const test_wire::LocalWirePeer &p, uint8_t addr) {
    size_t n = 0;
    for (const auto &f : p.heard) {
        const auto m = decode(f.bytes);
        if (m && m->kind == kQuery && m->addr == addr) ++n;
    }
    return n;
}

// ---- retries and reply windows ----

struct RetryCase {
    const char *name;
    int answer_from;    // 0: never; k: the k-th query and every later one
    bool wrong_addr;    // the answer names another device: refused with 1
    int verdict;        // -1: the decoder decides; else the driver's result
    size_t sends;       // queries to the device in its visit
};

void PrintTo(const RetryCase &c, std::ostream *os) { *os << c.name; }

class PollPortRetry : public PollPort, public ::testing::WithParamInterface<RetryCase> {};

// A thermostat with retry_num 2 and a 100 ms window, then a second device.
// Every send is followed by the whole window (the next send or device
// starts in the first millisecond past it), a good reply included.
TEST_P(PollPortRetry, SendsAndWindows) {
    const RetryCase c = GetParam();
    Dev &a = add(5, 9600, 2, 100);
    Dev &b = add(6, 9600, 0, 50);
    if (c.verdict >= 0) a.verdict = static_cast<uint8_t>(c.verdict);

    test_wire::LocalWirePeer peer(board, 0, 9600);
    peer.complete = whole;
    peer.reply_delay_ns = 10 * kMs;
    int asked = 0;
    peer.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        const auto m = decode(f.bytes);
        if (!m || m->addr != a.addr) return std::nullopt;
        ++asked;
        if (c.answer_from == 0 || asked < c.answer_from) return std::nullopt;
        return sum_frame(kReply, c.wrong_addr ? 0x77 : a.addr, m->seq);
    };

    ASSERT_TRUE(run_until([&] { return !b.turns.empty(); }, 2 * kSec));
    ASSERT_EQ(a.turns.size(), c.sends);
    EXPECT_EQ(heard_for(peer, a.addr), c.sends);
    for (size_t k = 0; k + 1 < a.turns.size(); ++k)
        EXPECT_EQ(a.turns[k + 1].entry_ms, a.turns[k].stamp_ms + 101) << "send " << k + 2;
    EXPECT_EQ(b.turns[0].entry_ms, a.turns.back().stamp_ms + 101);
    // On the wire: each query of the visit starts 100..102 ms after the previous one ended.
    for (size_t k = 0; k + 1 < peer.heard.size() && k + 1 < c.sends; ++k) {
        const uint64_t gap = peer.heard[k + 1].t_start - peer.heard[k].t_end;
        EXPECT_GT(gap, 100 * kMs);
        EXPECT_LT(gap, 102 * kMs);
    }
    // Every reply reached the device being served, and only within its window.
    const size_t replies = c.answer_from == 0 ? 0 : c.sends - static_cast<size_t>(c.answer_from) + 1;
    EXPECT_EQ(a.offers.size(), replies);
    EXPECT_TRUE(b.offers.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PollPortRetry,
                         ::testing::Values(RetryCase{"Silent", 0, false, -1, 3},
                                           RetryCase{"AnswersFirst", 1, false, -1, 1},
                                           RetryCase{"AnswersSecond", 2, false, -1, 2},
                                           RetryCase{"AnswersThird", 3, false, -1, 3},
                                           RetryCase{"RefusedWithOne", 1, true, -1, 3},
                                           RetryCase{"RefusedWithErrorCode", 1, false, 2, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

// A reply taken 10 ms into a 100 ms window: the bus stays with the device
// until 100 ms after the send.
TEST_F(PollPort, GoodReplyKeepsTheWholeWindow) {
    Dev &a = add(1, 9600, 3, 100);
    Dev &b = add(2, 9600, 0, 30);
    test_wire::LocalWirePeer peer(board, 0, 9600);
    peer.complete = whole;
    peer.reply_delay_ns = 1 * kMs;
    peer.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        const auto m = decode(f.bytes);
        if (!m || m->addr != a.addr) return std::nullopt;
        return sum_frame(kReply, a.addr, m->seq);
    };
    ASSERT_TRUE(run_until([&] { return !b.turns.empty(); }, kSec));
    ASSERT_EQ(a.turns.size(), 1u);
    ASSERT_EQ(a.offers.size(), 1u);
    EXPECT_EQ(a.offers[0].result, 0);
    EXPECT_LT(a.offers[0].ms, a.turns[0].stamp_ms + 30);
    EXPECT_EQ(b.turns[0].entry_ms, a.turns[0].stamp_ms + 101);
}

// ---- baud rates ----

// A device at 19200 after one at 9600: UART0 is reprogrammed, nothing is
// sent for 11 ms, the device at that rate hears its query whole and its
// answer at that rate is taken; the next visit of the first goes back to 9600.
TEST_F(PollPort, DeviceAtAnotherBaud) {
    Dev &a = add(1, 9600, 0, 40);
    Dev &b = add(2, 19200, 0, 40);
    test_wire::LocalWirePeer at9600(board, 0, 9600), at19200(board, 0, 19200);
    at9600.complete = at19200.complete = whole;
    at9600.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        const auto m = decode(f.bytes);
        if (!m || m->addr != a.addr) return std::nullopt;
        return sum_frame(kReply, a.addr, m->seq);
    };
    at19200.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        const auto m = decode(f.bytes);
        if (!m || m->addr != b.addr) return std::nullopt;
        return sum_frame(kReply, b.addr, m->seq);
    };
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 2; }, kSec));
    ASSERT_TRUE(run_until([] { return !MCU485_Sending(Polling_Port); }, kSec));  // the second query out

    EXPECT_EQ(bauds_after_start(), (std::vector<uint32_t>{19200, 9600}));
    std::vector<uint64_t> changes;
    for (const auto &e : board.events_of(board::EventKind::Baud))
        if (e.unit == 0) changes.push_back(e.t_ns);
    ASSERT_EQ(changes.size(), 3u);
    ASSERT_EQ(b.turns.size(), 1u);
    EXPECT_EQ(b.turns[0].entry_ms, b.turns[0].change_tick + 11);
    EXPECT_GT(b.turns[0].t_ns, changes[1] + 10 * kMs);
    EXPECT_LT(b.turns[0].t_ns, changes[1] + 12 * kMs);
    EXPECT_EQ(a.turns[1].entry_ms, a.turns[1].change_tick + 11);
    EXPECT_GT(a.turns[1].t_ns, changes[2] + 10 * kMs);

    EXPECT_EQ(heard_for(at19200, b.addr), 1u);
    EXPECT_EQ(heard_for(at9600, b.addr), 0u);
    EXPECT_EQ(heard_for(at9600, a.addr), 2u);
    EXPECT_EQ(heard_for(at19200, a.addr), 0u);
    ASSERT_EQ(b.offers.size(), 1u);
    EXPECT_EQ(b.offers[0].result, 0);
    ASSERT_EQ(a.offers.size(), 1u);  // the second visit's reply is not in yet
    EXPECT_EQ(Poll485_Info.baud, 9600u);
}

// A record rate of 0 or one no device uses never reaches the UART: such a
// device is served at the port's 9600.
TEST_F(PollPort, UnusableRecordBaudServedAt9600) {
    Dev &x = add(1, 19200, 0, 20);
    Dev &zero = add(2, 0, 0, 20);
    Dev &odd = add(3, 12345, 0, 20);
    test_wire::LocalWirePeer at9600(board, 0, 9600);
    at9600.complete = whole;
    ASSERT_TRUE(run_until([&] { return x.turns.size() == 2; }, kSec));
    EXPECT_EQ(bauds_after_start(), (std::vector<uint32_t>{19200, 9600, 19200}));
    EXPECT_EQ(heard_for(at9600, zero.addr), 1u);
    EXPECT_EQ(heard_for(at9600, odd.addr), 1u);
    // The change back to 9600 for the zero-rate record settles like any other.
    ASSERT_EQ(zero.turns.size(), 1u);
    EXPECT_EQ(zero.turns[0].entry_ms, zero.turns[0].change_tick + 11);
    // Already at 9600: no change, no settle time.
    ASSERT_EQ(odd.turns.size(), 1u);
    EXPECT_LE(odd.turns[0].entry_ms, zero.turns[0].stamp_ms + 22);
}

// ---- the rotation ----

// Records in list order, round robin. A record on another port or with a bad
// check byte is passed over, a device with nothing to send costs no window,
// and the rotation wraps at the polling end, never reaching the active list.
TEST_F(PollPort, VisitOrder) {
    Dev &a = add(1, 9600, 0, 20);
    Dev &other_port = add(2, 9600, 0, 20, Active_Port);
    Dev &damaged = add(3, 9600, 0, 20);
    Dev &quiet = add(4, 9600, 0, 20);
    Dev &e = add(5, 9600, 0, 20);
    quiet.sends = false;
    board.sram()[damaged.record + Dev_Privately + 3] ^= 0x40;
    // An active record right behind the polling list.
    SRAM_Write_DW(SRAM_Read_DW(SRAM_POLL_Device_List_Addr), SRAM_ACTIVE_Device_List_Addr);
    Dev &active = devs[ndev];
    active.fake = ndev++;
    active.addr = 9;
    const Device_Public_Information_G h = test_dev::make_head(DEV_RS485_SWT, 9, Polling_Port, 9600, 0, 20, 1, active.fake);
    const uint8_t priv[36] = {};
    ASSERT_EQ(Add_ACT_Device_To_List2(&h, priv, sizeof priv), 0);
    bool active_called = false;
    test_dev::fake(active.fake).polling = [&](uint32_t) -> uint8_t {
        active_called = true;
        return 0;
    };

    std::vector<uint8_t> order;
    for (Dev *d : {&a, &other_port, &damaged, &quiet, &e}) {
        auto inner = test_dev::fake(d->fake).polling;
        test_dev::fake(d->fake).polling = [&order, d, inner](uint32_t rec) {
            order.push_back(d->addr);
            return inner(rec);
        };
    }
    ASSERT_TRUE(run_until([&] { return order.size() == 9; }, kSec));
    EXPECT_EQ(order, (std::vector<uint8_t>{1, 4, 5, 1, 4, 5, 1, 4, 5}));
    EXPECT_FALSE(active_called);
    // Passing over two records and a silent turn costs well under a millisecond each.
    EXPECT_LE(e.turns[0].entry_ms, quiet.turns[0].entry_ms + 1);
    EXPECT_GE(quiet.turns[0].entry_ms, a.turns[0].stamp_ms + 21);
    EXPECT_LE(quiet.turns[0].entry_ms, a.turns[0].stamp_ms + 22);
}

// ---- modes ----

struct ModeCase {
    const char *name;
    bool with_device;
};
void PrintTo(const ModeCase &c, std::ostream *os) { *os << c.name; }

class PollPortMode : public PollPort, public ::testing::WithParamInterface<ModeCase> {};

// Monitoring with mode_outtime 2 ends in the first pass more than 2 s after
// the last refresh, with or without records on the port. An empty port is
// also taken back from the rate the server set.
TEST_P(PollPortMode, MonitoringTimesOut) {
    Dev *d = GetParam().with_device ? &add(1, 9600, 0, 50) : nullptr;
    Poll485_Info.port_mode = Port_Monitoring_mode;
    Poll485_Info.mode_outtime = 2;
    Poll485_Info.mode_tick = SysTick_1s;
    Poll485_Info.baud = 19200;
    UART0_ChangeBaud(19200);
    const uint32_t set_at = SysTick_1s;
    ASSERT_TRUE(run_until([] { return Poll485_Info.port_mode == Port_Normal_Mode; }, 5 * kSec));
    EXPECT_EQ(SysTick_1s, set_at + 3);
    EXPECT_EQ(Poll485_Info.mode_tick, set_at + 3);
    EXPECT_EQ(Poll485_Info.baud, 9600u);
    EXPECT_EQ(bauds_after_start(), (std::vector<uint32_t>{19200, 9600}));
    if (d) {
        EXPECT_GE(d->turns.size(), 40u);  // served throughout, at 9600
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PollPortMode,
                         ::testing::Values(ModeCase{"EmptyPort", false}, ModeCase{"WithDevice", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Passthrough suspends the engine where it stands; it resumes from there,
// its window long over, and moves on at once.
TEST_F(PollPort, PassthroughSuspendsAndResumes) {
    Dev &a = add(1, 9600, 1, 50);
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 1; }, kSec));
    Poll485_Info.port_mode = Port_Passthrough_mode;
    Poll485_Info.mode_outtime = 100;
    Poll485_Info.mode_tick = SysTick_1s;
    run_for(300 * kMs);
    EXPECT_EQ(a.turns.size(), 1u);
    EXPECT_EQ(Poll485_Info.POLL_Start, Wait_Reply);
    Poll485_Info.port_mode = Port_Normal_Mode;
    const uint32_t back = SysTick_1ms;
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 2; }, kSec));
    EXPECT_LE(a.turns[1].entry_ms, back + 1);  // the resend left from before
}

// With no record the engine touches nothing.
TEST_F(PollPort, EmptyListDoesNothing) {
    const uint64_t before = sram_bytes(board);
    run_for(200 * kMs);
    EXPECT_EQ(sram_bytes(board), before);
    EXPECT_EQ(Poll485_Info.POLL_Start, B_IDLE);
}

// ---- the ring ----

// A slot whose length word is past what a slot holds (the SRAM keeps any
// value across resets) reaches the device cut to the slot's 1022 bytes.
TEST_F(PollPort, SlotLengthClamped) {
    Dev &a = add(1, 9600, 0, 100);
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 1; }, kSec));
    UART_t &u = g_Uart[0];
    SRAM_Write_Word(0xFFFF, u.RX_Buffer_WriteAddr);
    u.RX_Buffer_WriteAddr = Uart_Ring_Next(u.RX_Buffer_WriteAddr);
    ASSERT_TRUE(run_until([&] { return !a.offers.empty(); }, 10 * kMs));
    EXPECT_EQ(a.offers[0].len, UART_RecvFrame_Max);
    EXPECT_EQ(u.RX_Buffer_ReadAddr, u.RX_Buffer_WriteAddr);
}

// ---- the PC loop-back test ----

// While the loop-back test runs the devices get no turns; each frame on
// UART0 that begins with 00 01 .. 09 counts one success, anything else
// (a short frame over the pattern's old bytes included) counts nothing, and
// every frame leaves the ring.
TEST_F(PollPort, LoopBackCounting) {
    Dev &a = add(1, 9600, 0, 50);
    test_wire::LocalWirePeer rig(board, 0, 9600);
    const Bytes pattern{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const UART_t &u = g_Uart[0];

    struct Step {
        uint8_t flag;
        Bytes frame;
        bool stale_pattern;  // the slot already holds the pattern from before
        uint8_t succ_after;
    };
    Bytes longer = pattern;
    longer.push_back(0x55);
    const Step steps[] = {
        {PC_TEST_Tour, pattern, false, 1},
        {PC_TEST_Tour, {0, 1, 2}, true, 1},
        {PC_TEST_Tour, {0, 1, 2, 3, 4, 5, 6, 7, 8, 8}, false, 1},
        {PC_TEST_UDP_Tour, longer, false, 2},
        {PC_TEST_UDP_Tour, pattern, false, 3},
    };
    for (const Step &s : steps) {
        g_pc_test.test_flag = s.flag;
        if (s.stale_pattern) SRAM_Write_Buff(pattern.data(), 10, u.RX_Buffer_WriteAddr + 2);
        rig.send(s.frame, board.now());
        run_for(40 * kMs);
        EXPECT_EQ(g_pc_test.tour_succ, s.succ_after) << "frame of " << s.frame.size();
        EXPECT_EQ(u.RX_Buffer_ReadAddr, u.RX_Buffer_WriteAddr);
    }
    EXPECT_TRUE(a.turns.empty());
    g_pc_test.test_flag = PC_TEST_None;
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 1; }, 10 * kMs));
}

// ---- SPI traffic ----

// What one exchange costs on the SPI bus: the head, the record check, the
// list cells and the reply's length word. A pass that only waits costs nothing.
TEST_F(PollPort, SpiBytes) {
    Dev &a = add(1, 9600, 0, 60);
    test_wire::LocalWirePeer peer(board, 0, 9600);
    peer.complete = whole;
    peer.answer = [&](const test_wire::Frame &f) -> std::optional<Bytes> {
        const auto m = decode(f.bytes);
        if (!m) return std::nullopt;
        return sum_frame(kReply, m->addr, m->seq);
    };
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 1; }, kSec));

    uint64_t engine = 0, receive = 0, idle_passes = 0, idle_bytes = 0;
    callback_sram = 0;
    const size_t first = a.turns.size();
    while (a.turns.size() < first + 10) {
        const uint8_t state = Poll485_Info.POLL_Start;
        const bool ring_empty = g_Uart[0].RX_Buffer_WriteAddr == g_Uart[0].RX_Buffer_ReadAddr;
        const uint64_t cb0 = callback_sram, b0 = sram_bytes(board);
        ZUK_PollPort_ModeTask();
        const uint64_t b1 = sram_bytes(board);
        UART0_RECEIVE();
        receive += sram_bytes(board) - b1;
        Platform_LoopPass();
        const uint64_t own = (b1 - b0) - (callback_sram - cb0);
        engine += own;
        if ((state == Wait_Reply || state == B_Wait) && ring_empty) {
            ++idle_passes;
            idle_bytes += own;
        }
    }
    const double per_exchange = static_cast<double>(engine) / 10;
    const double per_reply = static_cast<double>(receive) / 10;
    ASSERT_GT(idle_passes, 1000u);
    EXPECT_EQ(idle_bytes, 0u);
    EXPECT_EQ(a.offers.size(), 10u);
    RecordProperty("sram_bytes_per_idle_pass", "0");
    RecordProperty("sram_bytes_engine_per_exchange", std::to_string(per_exchange));
    RecordProperty("sram_bytes_receive_task_per_reply", std::to_string(per_reply));
    printf("polling port: %.0f SRAM bytes per idle pass (%llu passes), %.1f per exchange by the engine, "
           "%.1f per reply by the receive task, %.1f per exchange by the device's callbacks\n",
           static_cast<double>(idle_bytes) / static_cast<double>(idle_passes),
           static_cast<unsigned long long>(idle_passes), per_exchange, per_reply,
           static_cast<double>(callback_sram) / 10);
    // The reply's length word alone: the head, the record's check and the
    // list cells are known from the first exchange while nothing writes them.
    EXPECT_LE(per_exchange, 12.0);
}

// The engine serves a list of one from the head it read, as long as nothing
// writes into the record's slot: a change made through the SRAM driver, by
// another module or by the record's own driver in its send turn, is seen at
// the next exchange, and a record damaged so is skipped at once.
TEST_F(PollPort, ARecordChangedSinceItsLastExchangeIsReadAgain) {
    Dev &a = add(1, 9600, 0, 20);
    auto inner = test_dev::fake(a.fake).polling;
    bool lengthen = false;
    test_dev::fake(a.fake).polling = [&, inner](uint32_t rec) {
        if (lengthen) {  // the driver rewrites its own head in its turn
            lengthen = false;
            const uint8_t wait[2] = {60, 0};
            Dev_Record_Write(rec, Dev_WaitTime, wait, sizeof wait);
        }
        return inner(rec);
    };
    // From the end of one send to the next turn: the window and one tick.
    auto gap_ms = [&](size_t i) { return a.turns[i].entry_ms - a.turns[i - 1].stamp_ms; };
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 3; }, kSec));
    EXPECT_EQ(gap_ms(2), 21u);

    lengthen = true;
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 6; }, kSec));
    EXPECT_EQ(gap_ms(4), 21u) << "the window of the turn that changed it";
    EXPECT_EQ(gap_ms(5), 61u);

    // Another module moves the record to 19200.
    const uint8_t baud[4] = {0x00, 0x4B, 0, 0};  // 19200
    Dev_Record_Write(a.record, Dev_baud, baud, sizeof baud);
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 7; }, kSec));
    EXPECT_EQ(bauds_after_start(), std::vector<uint32_t>{19200});

    // Damaged through the driver: no more turns; mended, they go on.
    SRAM_Write_Byte(0xEE, a.record + Dev_Privately + 5);
    run_for(300 * kMs);
    EXPECT_EQ(a.turns.size(), 7u);
    reseal(a.record);
    ASSERT_TRUE(run_until([&] { return a.turns.size() == 8; }, kSec));

    // A test's own bytes, told to the write watch as any writer must.
    board.sram()[a.record + Dev_Retrynum] = 1;
    reseal(a.record);
    const size_t n = a.turns.size();
    ASSERT_TRUE(run_until([&] { return a.turns.size() == n + 4; }, kSec));
    EXPECT_EQ(gap_ms(n + 1), 61u) << "a resend";
    EXPECT_EQ(gap_ms(n + 2), 61u) << "then the next visit";
}

}  // namespace
