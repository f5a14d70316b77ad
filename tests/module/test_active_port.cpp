// The active-port engine on a LocalBoard: frames offered from record to
// record until one takes them, dropped (and logged) after every record
// refused them, send turns with their listening windows, the return to the
// device that had the turn, the jump of ZUK_Active_Set_List_Addr, the
// first record loaded at set-up, the mode tasks and the end of monitoring,
// and the SPI bytes the engine moves.
#include <gtest/gtest.h>

#include "tests/module/support/log_records.h"
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/test_devices.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"

namespace {

using board::EventKind;
using board::kMs;
using board::kSec;
using board::kUs;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 9600;
constexpr uint32_t kFirst = 0x300;  // behind one polling record at 0x100

// The test's own frame codec: [address, total length, payload...].
bool frame_complete(const Bytes &b) { return b.size() >= 2 && b.size() == b[1]; }
Bytes frame_from(uint8_t addr, uint8_t tag) { return Bytes{addr, 4, tag, static_cast<uint8_t>(addr ^ tag)}; }

// A device of the active list, played by a fake.
struct Dev {
    uint8_t bus_addr;
    uint16_t wait_ms = 0;
    bool callbacks = true;  // false: a record with no transport callbacks
    int sends = 0;          // send turns in which it sends a query, then silent
};

// What the engine did with the devices.
struct Offer {
    int dev;
    uint32_t ms;
    Bytes frame;
    uint16_t len;
    uint8_t result;
};
struct Turn {
    int dev;         // -1: not a record of the list
    uint32_t start;  // SysTick_1ms when the send turn began
    uint32_t stamp;  // SysTick_1ms when its window began: its end, or when its frame had left
    uint64_t t_ns;   // the same moment on the board's clock
    uint32_t send_wait;
    uint8_t sent;
    std::optional<uint32_t> window_end;  // SysTick_1ms of the step that ended the window
    bool on_line = false;                // its frame was still going out as the turn ended
};

class ActivePort : public test_module::BoardTest {
protected:
    test_wire::LocalWirePeer peer{board, 2, kBaud};
    std::vector<Dev> devs;
    std::vector<Offer> offers;
    std::vector<Turn> turns;
    std::vector<int> polls;  // devices whose polling_cf ran, in order
    std::map<uint8_t, uint64_t> spi_by_state;  // SRAM bytes of engine steps, by the state they ran in
    std::map<uint8_t, uint32_t> steps_by_state;
    uint64_t idle_empty_max = 0;  // SRAM bytes of the costliest idle step with an empty ring

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        test_dev::reset_all();
        Act485_Info = {};
        start_time_base();
        start_sram();
        start_flash();
        USART_INIT(2, kBaud);
        peer.complete = frame_complete;
    }
    void TearDown() override {
        test_dev::reset_all();
        Dbg_Switch = 0;
    }

    static uint32_t rec(int i) { return kFirst + SRAM_Device_List_Size * static_cast<uint32_t>(i); }
    int dev_of(uint32_t addr) const {
        for (size_t i = 0; i < devs.size(); ++i)
            if (rec(static_cast<int>(i)) == addr) return static_cast<int>(i);
        return -1;
    }

    // The lists as the start-up builds them: an empty bus list, one polling
    // record, then the active list; then the engine's set-up.
    void build(std::vector<Dev> d) {
        devs = std::move(d);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_BUS_Device_List_Addr);
        SRAM_Write_DW(SRAM_Device_List_Start_Addr, SRAM_POLL_Device_List_Addr);
        const Device_Public_Information_G poll =
            test_dev::make_head(DEV_RS485_CARD, 1, Polling_Port, kBaud, 0, 100, 1, -1);
        ASSERT_EQ(Add_POLL_Device_To_List2(&poll, nullptr, 0), DEV_ADD_OK);
        ASSERT_EQ(SRAM_Read_DW(SRAM_POLL_Device_List_Addr), kFirst);
        SRAM_Write_DW(kFirst, SRAM_ACTIVE_Device_List_Addr);
        const uint8_t priv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        for (size_t i = 0; i < devs.size(); ++i) {
            const int f = devs[i].callbacks ? static_cast<int>(i) : -1;
            const Device_Public_Information_G h =
                test_dev::make_head(DEV_RS485_SWT, devs[i].bus_addr, Active_Port, kBaud, 0, devs[i].wait_ms, 1, f);
            ASSERT_EQ(Add_ACT_Device_To_List2(&h, priv, sizeof priv), DEV_ADD_OK);
            if (f < 0) continue;
            test_dev::fake(f).polling = [this, i](uint32_t a) { return on_poll(static_cast<int>(i), a); };
            test_dev::fake(f).processing = [this, i](uint32_t a, uint32_t data, uint16_t len) {
                return on_offer(static_cast<int>(i), a, data, len);
            };
        }
        const uint32_t end = SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr);
        ASSERT_EQ(end, rec(static_cast<int>(devs.size())));
        ZUK_Active_Port_Setup(kFirst, end, static_cast<uint8_t>(devs.size()));
    }

    uint8_t on_poll(int i, uint32_t addr) {
        EXPECT_EQ(addr, rec(i));
        polls.push_back(i);
        if (devs[i].sends <= 0) return 0;
        devs[i].sends--;
        const Bytes q = frame_from(devs[i].bus_addr, 0x51);
        MCU485_SendString(2, q.data(), static_cast<uint16_t>(q.size()));
        return 1;
    }
    uint8_t on_offer(int i, uint32_t addr, uint32_t data, uint16_t len) {
        EXPECT_EQ(addr, rec(i));
        Bytes f(board.sram() + data, board.sram() + data + len);
        const uint8_t r = (len >= 1 && f[0] == devs[i].bus_addr) ? 0 : 1;
        offers.push_back({i, SysTick_1ms, f, len, r});
        return r;
    }

    bool ring_empty() const { return g_Uart[2].RX_Buffer_WriteAddr == g_Uart[2].RX_Buffer_ReadAddr; }

    // One super-loop pass as the unit runs it, with what the engine did.
    void pass() {
        // A frame still going out as its turn ended: the window counts from
        // the moment it has left.
        if (!turns.empty() && turns.back().on_line && !MCU485_Sending(2)) {
            turns.back().stamp = MCU485_Sent_Tick(2);
            turns.back().t_ns = board.now();
            turns.back().on_line = false;
        }
        const uint8_t state = Act485_Info.Act_Start;
        const uint32_t ms = SysTick_1ms;
        const bool empty = ring_empty();
        const uint64_t spi = board.control().bus_stats.sram_bytes;
        ZUK_ActivePort_ModeTask();
        spi_by_state[state] += board.control().bus_stats.sram_bytes - spi;
        steps_by_state[state]++;
        if (state == B_IDLE && empty && board.control().bus_stats.sram_bytes - spi > idle_empty_max)
            idle_empty_max = board.control().bus_stats.sram_bytes - spi;
        if (state == B_Send)
            turns.push_back({dev_of(Act485_Info.Last_list_addr), ms, SysTick_1ms, board.now(), Act485_Info.send_wait,
                             Act485_Info.Send_Flag, std::nullopt, MCU485_Sending(2) != 0});
        if (state == B_IDLE && empty && Act485_Info.Act_Start != B_IDLE && !turns.empty() && !turns.back().window_end)
            turns.back().window_end = ms;
        UART2_RECEIVE();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    template <typename Pred>
    bool run_until(Pred done, uint64_t max_ns) {
        const uint64_t end = board.now() + max_ns;
        while (!done()) {
            if (board.now() >= end) return false;
            pass();
        }
        return true;
    }

    // A frame straight into UART2's receive ring, as the receive task leaves it.
    void put_in_ring(uint16_t len_word, const Bytes &frame) {
        const uint32_t slot = g_Uart[2].RX_Buffer_WriteAddr;
        uint8_t *s = board.sram() + slot;
        s[0] = static_cast<uint8_t>(len_word);
        s[1] = static_cast<uint8_t>(len_word >> 8);
        memcpy(s + 2, frame.data(), frame.size());
        g_Uart[2].RX_Buffer_WriteAddr = Uart_Ring_Next(slot);
    }

    std::vector<int> offered_devs() const {
        std::vector<int> v;
        for (const Offer &o : offers) v.push_back(o.dev);
        return v;
    }
    std::vector<int> turn_devs() const {
        std::vector<int> v;
        for (const Turn &t : turns) v.push_back(t.dev);
        return v;
    }

    void debug_on() { BoardTest::debug_on(1u << DBG_BIT_DEVICE_STATUS); }

    // Event-log records written since from (their payloads).
    std::vector<Bytes> log_payloads(uint32_t from, uint8_t type) { return test_log::payloads(board.sram(), from, type); }
};

// Send turns in list order from the record after the first; a device that
// sent is listened to for its wait_time and then gets another turn (its
// driver decides about a resend); one that sent nothing, or has no polling
// callback, costs 5 ms. Each window ends at the first millisecond past it.
TEST_F(ActivePort, SendTurnsRotateWithTheirListeningWindows) {
    build({{0x11, 40, true, 1}, {0x22, 300}, {0x33, 300, false}});
    ASSERT_TRUE(run_until([&] { return turns.size() >= 7; }, 2 * kSec));

    const std::vector<int> order = {1, 2, 0, 0, 1, 2, 0};
    EXPECT_EQ(turn_devs(), order);
    const uint32_t windows[] = {5, 5, 40, 5, 5, 5, 5};
    for (size_t i = 0; i + 1 < turns.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(turns[i].send_wait, windows[i]);
        EXPECT_EQ(turns[i].sent, i == 2 ? 1 : 0);
        ASSERT_TRUE(turns[i].window_end.has_value());
        EXPECT_EQ(*turns[i].window_end - turns[i].stamp, windows[i] + 1);
        // The next turn follows the window's end within a millisecond.
        EXPECT_LE(turns[i + 1].start - *turns[i].window_end, 1u);
    }
    EXPECT_EQ(polls, (std::vector<int>{1, 0, 0, 1, 0}));  // the record without callbacks is never called
    // The query went out once, and its window opened when its last bit had left.
    ASSERT_EQ(peer.heard.size(), 1u);
    EXPECT_EQ(peer.heard[0].bytes, frame_from(0x11, 0x51));
    EXPECT_GE(turns[2].t_ns, peer.heard[0].t_end);
    EXPECT_LT(turns[2].t_ns - peer.heard[0].t_end, kMs);
    EXPECT_TRUE(offers.empty());
}

// The case the engine is built for: a panel speaks while the engine waits
// for a thermostat's reply. The frame goes round the list until the panel
// takes it, the engine returns to the thermostat and keeps listening in the
// window of its send turn; the thermostat's reply is taken and it gets the
// next send turn at once.
TEST_F(ActivePort, PanelFrameDuringAThermostatWindow) {
    build({{0x22, 200, true, 1}, {0x11}, {0x33}});
    test_wire::ScriptedWirePeer thermostat(
        board, 2, kBaud, {{frame_from(0x22, 0x51), frame_from(0x22, 0x61), 100 * kMs, "query, reply 100 ms later"}});
    // Wait for the thermostat's query, then let the panel speak 20 ms later.
    ASSERT_TRUE(run_until([&] { return !peer.heard.empty(); }, 2 * kSec));
    const Bytes panel = frame_from(0x33, 0x71);
    peer.send(panel, peer.heard[0].t_end + 20 * kMs);
    ASSERT_TRUE(run_until([&] { return offers.size() >= 4; }, 2 * kSec));
    run_for(2 * kMs);

    ASSERT_GE(turns.size(), 2u);
    const Turn query = turns[turns.size() - 2];
    EXPECT_EQ(query.dev, 0);
    EXPECT_EQ(query.send_wait, 200u);
    EXPECT_FALSE(query.window_end.has_value()) << "the reply came within the window";
    // Offered to the thermostat (current record), then round the list to the panel.
    ASSERT_EQ(offers.size(), 4u);
    EXPECT_EQ(offers[0].frame, panel);
    EXPECT_EQ(offered_devs(), (std::vector<int>{0, 1, 2, 0}));
    EXPECT_EQ(offers[2].result, 0);
    EXPECT_EQ(offers[3].frame, frame_from(0x22, 0x61));
    EXPECT_EQ(offers[3].result, 0);
    // Nobody got a send turn between the query and the reply; then the
    // thermostat's new turn came first.
    EXPECT_EQ(turns.back().dev, 0);
    EXPECT_LE(turns.back().start - offers[3].ms, 1u);
    EXPECT_EQ(polls, (std::vector<int>{1, 2, 0, 0}));
    EXPECT_TRUE(ring_empty());
}

// The return to the device that had the turn keeps its window where its
// send turn put it: with no reply, the window ends on time and the same
// device gets the next turn.
TEST_F(ActivePort, ForeignFrameLeavesTheSendersWindowAsItWas) {
    build({{0x22, 100, true, 1}, {0x11}, {0x33}});
    ASSERT_TRUE(run_until([&] { return !peer.heard.empty(); }, 2 * kSec));
    peer.send(frame_from(0x33, 0x72), peer.heard[0].t_end + 20 * kMs);
    ASSERT_TRUE(run_until([&] { return turns.size() >= 2 && turns.back().dev == 0 && !turns.back().sent; }, 2 * kSec));
    EXPECT_EQ(offered_devs(), (std::vector<int>{0, 1, 2}));
    const Turn &query = turns[turns.size() - 2];
    EXPECT_EQ(query.dev, 0);
    ASSERT_TRUE(query.window_end.has_value());
    EXPECT_EQ(*query.window_end - query.stamp, 101u);
    EXPECT_EQ(Act485_Info.Send_Flag, 0);
}

// A frame no record takes is offered to each record once, in list order
// from the current one, then dropped with a log record; service goes on.
TEST_F(ActivePort, FrameNobodyTakesIsDroppedAfterDeviceNumRefusals) {
    build({{0x11}, {0x22}, {0x33}});
    run_for(3 * kMs);
    debug_on();
    board.clear_events();
    const uint32_t log_from = Get_Log_Current_Address();
    const Bytes stray = frame_from(0x7E, 0x01);
    peer.send(stray, board.now());
    ASSERT_TRUE(run_until([&] { return offers.size() >= 3 && ring_empty(); }, kSec));
    const size_t polls_at_drop = polls.size();
    run_for(30 * kMs);

    ASSERT_EQ(offers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(offers[i].frame, stray);
        EXPECT_EQ(offers[i].dev, (offers[0].dev + static_cast<int>(i)) % 3);
    }
    const std::vector<Bytes> logged = log_payloads(log_from, LOG_TYPE_DEVICE_COMM);
    ASSERT_EQ(logged.size(), 1u);
    Bytes want = {LOG_DEV_COMM_CONTROL_REPLY, 2, 0x80, 0x25, 0, 0};
    want.insert(want.end(), stray.begin(), stray.end());
    EXPECT_EQ(logged[0], want);
    const std::string text = debug_text();
    EXPECT_NE(text.find("Data parsing failed :3"), std::string::npos) << text;
    EXPECT_NE(text.find("wipe cache partition:3"), std::string::npos) << text;
    EXPECT_GT(polls.size(), polls_at_drop);
    EXPECT_EQ(Act485_Info.process_num, 0);
}

// The length a slot holds: what the devices are offered and what is logged.
// A length beyond the slot (the SRAM outlives resets) is cut to the slot.
TEST_F(ActivePort, DroppedFramesAreLoggedOnlyBelow1022Bytes) {
    struct Case {
        uint16_t len_word;
        uint16_t offered;
        bool logged;
    } cases[] = {{5, 5, true}, {1021, 1021, true}, {1022, 1022, false}, {1023, 1022, false}, {0xFFFF, 1022, false}};
    build({{0x11}, {0x22}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.len_word);
        offers.clear();
        const uint32_t log_from = Get_Log_Current_Address();
        Bytes f(c.offered);
        for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(0x80 + i);
        put_in_ring(c.len_word, f);
        ASSERT_TRUE(run_until([&] { return ring_empty(); }, kSec));
        ASSERT_EQ(offers.size(), 2u);
        EXPECT_EQ(offers[0].len, c.offered);
        EXPECT_EQ(offers[1].len, c.offered);
        EXPECT_EQ(log_payloads(log_from, LOG_TYPE_DEVICE_COMM).size(), c.logged ? 1u : 0u);
    }
}

// ZUK_Active_Set_List_Addr: the named record is served at the next step,
// ahead of the rotation and of the running 5 ms window.
TEST_F(ActivePort, SetListAddrJumpsTheQueue) {
    build({{0x11}, {0x22}, {0x33}, {0x44}});
    ASSERT_TRUE(run_until([&] { return !turns.empty(); }, kSec));
    ASSERT_EQ(turns[0].dev, 1);
    ZUK_Active_Set_List_Addr(rec(3));
    ASSERT_TRUE(run_until([&] { return turns.size() >= 3; }, kSec));
    EXPECT_EQ(turn_devs(), (std::vector<int>{1, 3, 0}));
    EXPECT_LT(turns[1].t_ns - turns[0].t_ns, kMs);
    EXPECT_EQ(Act485_Info.list_read_addr, 0u);
}

// A frame goes from record to record in one step until one takes it or all
// refused it; a record failing its check ends the step, so only there is a
// refused frame pending between steps.
TEST_F(ActivePort, RefusedFrameReachesItsOwnerInOneStep) {
    struct Case {
        uint8_t addr;
        std::vector<int> offered;
        uint8_t state_after;
    } cases[] = {{0x11, {0}, Read_Dev}, {0x33, {0, 1, 2}, Read_Dev}, {0x44, {0, 1, 2, 3}, Read_Dev},
                 {0x7E, {0, 1, 2, 3}, B_IDLE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.addr);
        build({{0x11}, {0x22}, {0x33}, {0x44}});
        offers.clear();
        put_in_ring(4, frame_from(c.addr, 0x06));
        pass();
        EXPECT_EQ(offered_devs(), c.offered);
        EXPECT_TRUE(ring_empty());
        EXPECT_EQ(Act485_Info.Act_Start, c.state_after);
        EXPECT_EQ(Act485_Info.process_num, 0);
    }
}

// A callback that reads the ring on (and refuses) ends the round: the
// records after it are not offered a slot that no longer holds the frame.
TEST_F(ActivePort, RoundEndsWhenACallbackReadsTheRingOn) {
    build({{0x11}, {0x22}, {0x33}});
    test_dev::fake(0).processing = [this](uint32_t a, uint32_t data, uint16_t len) {
        g_Uart[2].RX_Buffer_ReadAddr = g_Uart[2].RX_Buffer_WriteAddr;
        on_offer(0, a, data, len);
        return uint8_t{1};
    };
    put_in_ring(4, frame_from(0x33, 0x07));
    pass();
    EXPECT_EQ(offered_devs(), (std::vector<int>{0}));
    run_for(20 * kMs);
    EXPECT_EQ(offered_devs(), (std::vector<int>{0}));
    EXPECT_FALSE(turns.empty()) << "service goes on";
}

// With a refused frame held up at a bad record, the record named by
// ZUK_Active_Set_List_Addr is offered it next instead of a send turn.
TEST_F(ActivePort, SetListAddrWhileARefusedFrameIsPending) {
    build({{0x11}, {0x22}, {0x33}, {0x44}});
    board.sram()[rec(1) + Dev_Check] ^= 0x5A;
    put_in_ring(4, frame_from(0x7E, 0x02));
    pass();
    ASSERT_EQ(offered_devs(), (std::vector<int>{0}));
    ASSERT_EQ(Act485_Info.Act_Start, Change_Dev);
    ZUK_Active_Set_List_Addr(rec(3));
    ASSERT_TRUE(run_until([&] { return ring_empty(); }, kSec));
    EXPECT_EQ(offered_devs(), (std::vector<int>{0, 3, 0, 2}));
    EXPECT_TRUE(turns.empty()) << "no send turn while the frame was pending";
}

// An address that is no record of the active list is ignored: the polling
// record before the list, the list's end, a misaligned address, 0, and an
// address past the record area.
TEST_F(ActivePort, SetListAddrIgnoresAddressesOutsideTheActiveList) {
    build({{0x11}, {0x22}, {0x33}});
    ASSERT_TRUE(run_until([&] { return !turns.empty(); }, kSec));
    const uint32_t bad[] = {0, SRAM_Device_List_Start_Addr, rec(3), rec(1) + 4, 0x9F00, 0x14000};
    for (uint32_t a : bad) {
        SCOPED_TRACE(a);
        const ZUK_ACTIVE_Manage_G before = Act485_Info;
        ZUK_Active_Set_List_Addr(a);
        EXPECT_EQ(Act485_Info.list_read_addr, before.list_read_addr);
        EXPECT_EQ(Act485_Info.Act_Start, before.Act_Start);
    }
    ASSERT_TRUE(run_until([&] { return turns.size() >= 4; }, kSec));
    EXPECT_EQ(turn_devs(), (std::vector<int>{1, 2, 0, 1}));
}

// A frame that is waiting at the first step (the panels power up with the
// unit) is offered to the first record, whose callbacks set-up loaded.
TEST_F(ActivePort, FirstFrameAfterSetupReachesTheFirstRecord) {
    build({{0x11}, {0x22}, {0x33}});
    EXPECT_EQ(Act485_Info.Last_list_addr, kFirst);
    EXPECT_EQ(Act485_Info.n_processing_cf, test_dev::processing_handle(0));
    EXPECT_EQ(Act485_Info.baud, kBaud);
    EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
    const uint32_t log_from = Get_Log_Current_Address();
    put_in_ring(4, frame_from(0x11, 0x03));
    pass();
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].dev, 0);
    EXPECT_EQ(offers[0].result, 0);
    EXPECT_TRUE(ring_empty());
    run_for(20 * kMs);
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_TRUE(log_payloads(log_from, LOG_TYPE_DEVICE_COMM).empty());
    EXPECT_FALSE(turns.empty()) << "service goes on";
}

// A send turn that cannot call a polling callback sent nothing: after a
// device that did send, the flag it left must not give the callback-less
// record that device's long window and a second turn.
TEST_F(ActivePort, TurnWithoutPollingCallbackClearsAStaleSendFlag) {
    build({{0x11, 300, true, 1}, {0x22, 300, false}, {0x33}});
    ASSERT_TRUE(run_until([&] { return !turns.empty() && turns.back().sent; }, kSec));
    ASSERT_EQ(turns.back().dev, 0);
    ZUK_Active_Set_List_Addr(rec(1));
    ASSERT_TRUE(run_until([&] { return turns.back().dev == 2; }, kSec));
    // The callback-less record once, with the short window; then the next.
    EXPECT_EQ(turn_devs(), (std::vector<int>{1, 2, 0, 1, 2}));
    const Turn &t = turns[3];
    EXPECT_EQ(t.sent, 0);
    EXPECT_EQ(t.send_wait, 5u);
    EXPECT_EQ(*t.window_end - t.stamp, 6u);
}

// A pending frame that someone else took from the ring (the passthrough
// task reads it too) leaves no mark that would stop every send turn.
TEST_F(ActivePort, RingEmptiedByAnotherReaderEndsThePendingFrame) {
    build({{0x11}, {0x22}, {0x33}});
    board.sram()[rec(1) + Dev_Check] ^= 0x5A;  // holds the frame up after the first refusal
    put_in_ring(4, frame_from(0x7E, 0x04));
    pass();
    ASSERT_EQ(offers.size(), 1u);
    g_Uart[2].RX_Buffer_ReadAddr = g_Uart[2].RX_Buffer_WriteAddr;
    const size_t before = turns.size();
    run_for(30 * kMs);
    EXPECT_EQ(offers.size(), 1u);
    EXPECT_GE(turns.size(), before + 3);
}

// A record that fails its check is skipped with a debug line, and the frame
// count still ends at device_num refusals.
TEST_F(ActivePort, RecordFailingItsCheckIsSkipped) {
    build({{0x11}, {0x22}, {0x33}});
    board.sram()[rec(1) + Dev_Check] ^= 0x5A;
    debug_on();
    ASSERT_TRUE(run_until([&] { return turns.size() >= 3; }, kSec));
    EXPECT_EQ(turn_devs(), (std::vector<int>{2, 0, 2}));
    char line[64];
    snprintf(line, sizeof line, "ZUK_ActivePort_Task - Read_Dev Fail: %08X", rec(1));
    EXPECT_NE(debug_text().find(line), std::string::npos);
    put_in_ring(4, frame_from(0x7E, 0x05));
    ASSERT_TRUE(run_until([&] { return ring_empty(); }, kSec));
    EXPECT_EQ(offers.size(), 3u);
    EXPECT_EQ(std::count(polls.begin(), polls.end(), 1), 0);
}

// A record loaded once is known valid and then only its wait time and
// callback slots are read: a change made by the registry's write rule is in
// use at its next turn, and a write that breaks its check makes it fail.
TEST_F(ActivePort, WriteIntoALoadedRecordIsSeenAtItsNextTurn) {
    build({{0x11, 50}, {0x22, 50}});
    // The window of device 0's send turn once device 1 had one, so that the
    // engine loads its record again; none when it gets no turn.
    auto next_wait_of_0 = [&]() -> std::optional<uint32_t> {
        const size_t from = turns.size();
        if (!run_until([&] { return turns.size() > from && turns.back().dev == 1; }, kSec)) return std::nullopt;
        devs[0].sends = 1;
        if (!run_until([&] { return turns.back().dev == 0 && turns.back().sent == 1; }, kSec)) return std::nullopt;
        return turns.back().send_wait;
    };
    EXPECT_EQ(next_wait_of_0(), 50u);
    EXPECT_EQ(next_wait_of_0(), 50u);
    ASSERT_TRUE(Dev_Record_Known_Valid(rec(0)));

    const uint8_t w70[2] = {70, 0};
    Dev_Record_Write(rec(0), Dev_WaitTime, w70, sizeof w70);
    EXPECT_EQ(next_wait_of_0(), 70u);
    EXPECT_EQ(next_wait_of_0(), 70u);

    SRAM_Write_Word(90, rec(0) + Dev_WaitTime);  // the check byte left as it was
    EXPECT_EQ(next_wait_of_0(), std::nullopt);
}

// The mode task runs the engine in normal and monitoring mode only.
TEST_F(ActivePort, ModeTaskRunsTheEngineInNormalAndMonitoringMode) {
    struct Case {
        uint8_t mode;
        bool runs;
        bool takes;  // the frame leaves the ring: to a record, or uploaded in passthrough
    } cases[] = {{0, false, false},
                 {Port_Normal_Mode, true, true},
                 {Port_Passthrough_mode, false, true},
                 {Port_Monitoring_mode, true, true},
                 {7, false, false}};
    build({{0x11}, {0x22}});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        Act485_Info.port_mode = c.mode;
        Act485_Info.mode_tick = SysTick_1s;
        Act485_Info.mode_outtime = 100;
        put_in_ring(4, frame_from(0x22, 0x06));
        offers.clear();
        turns.clear();
        run_for(20 * kMs);
        EXPECT_EQ(!offers.empty(), c.runs);
        EXPECT_EQ(!turns.empty(), c.runs);
        EXPECT_EQ(ring_empty(), c.takes);
        g_Uart[2].RX_Buffer_ReadAddr = g_Uart[2].RX_Buffer_WriteAddr;
        EXPECT_EQ(Act485_Info.port_mode, c.mode);
    }
}

// Monitoring ends at the first step more than mode_outtime seconds after the
// last refresh, with devices or without, and UART2 goes back to 9600 when
// the mode had set another rate.
TEST_F(ActivePort, MonitoringEndsAfterItsTimeAndTheRateReturns) {
    struct Case {
        int devices;
        uint32_t rate;
    } cases[] = {{0, 9600}, {0, 19200}, {2, 9600}, {2, 19200}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.devices << " devices at " << c.rate);
        std::vector<Dev> d;
        for (int i = 0; i < c.devices; ++i) d.push_back({static_cast<uint8_t>(0x11 + i)});
        build(d);
        turns.clear();
        if (c.rate != kBaud) UART2_ChangeBaud(c.rate);
        Act485_Info.baud = c.rate;
        Act485_Info.port_mode = Port_Monitoring_mode;
        Act485_Info.mode_outtime = 20;
        Act485_Info.mode_tick = SysTick_1s - 20;
        board.clear_events();
        // Still on within the 20th second, off at the first step of the 21st.
        const uint32_t s = SysTick_1s;
        ASSERT_TRUE(run_until([&] { return Act485_Info.port_mode != Port_Monitoring_mode; }, 1100 * kMs));
        EXPECT_EQ(SysTick_1s, s + 1);
        EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
        EXPECT_EQ(Act485_Info.mode_tick, SysTick_1s);
        EXPECT_EQ(Act485_Info.baud, kBaud);
        std::vector<uint32_t> programmed;
        for (const board::Event &e : board.events_of(EventKind::Baud))
            if (e.unit == 2) programmed.push_back(e.value);
        EXPECT_EQ(programmed, c.rate == kBaud ? std::vector<uint32_t>{} : std::vector<uint32_t>{kBaud});
        EXPECT_EQ(turns.empty(), c.devices == 0);
        devs.clear();
        test_dev::reset_all();
    }
}

// SPI bytes the engine moves (the devices' own aside): an idle pass inside
// a listening window, and one whole exchange: the change of record, its
// send turn, its window and the reply offered and taken.
TEST_F(ActivePort, SpiBytesPerIdlePassAndPerExchange) {
    build({{0x11, 50, true, 1}, {0x22, 50, true, 1}});
    test_wire::ScriptedWirePeer devices(board, 2, kBaud,
                                        {{frame_from(0x22, 0x51), frame_from(0x22, 0x62), 5 * kMs, "record 1"},
                                         {frame_from(0x11, 0x51), frame_from(0x11, 0x62), 5 * kMs, "record 0"}});
    // Record 1's exchange, its second (silent) turn and 5 ms; then record 0's.
    ASSERT_TRUE(run_until([&] { return offers.size() == 1; }, kSec));
    ASSERT_TRUE(run_until([&] { return Act485_Info.Act_Start == Change_Dev; }, kSec));
    spi_by_state.clear();
    steps_by_state.clear();
    idle_empty_max = 0;
    ASSERT_TRUE(run_until([&] { return offers.size() == 2; }, kSec));
    ASSERT_EQ(offers[1].dev, 0);
    EXPECT_EQ(offers[1].result, 0);

    uint64_t exchange = 0;
    for (const auto &[state, bytes] : spi_by_state) exchange += bytes;
    EXPECT_EQ(steps_by_state[Change_Dev], 1u);
    EXPECT_EQ(steps_by_state[B_Send], 1u);
    EXPECT_GT(steps_by_state[B_IDLE], 1000u);  // the reply's wait, in 10 us passes
    EXPECT_EQ(idle_empty_max, 0u);  // the ring's pointers are in RAM
    // The record's head and the reply's length: the list cells and the
    // record's check are known while nothing writes them.
    EXPECT_LE(exchange, 64u);
    RecordProperty("spi_bytes_idle_pass", static_cast<int>(idle_empty_max));
    RecordProperty("spi_bytes_exchange", static_cast<int>(exchange));
    RecordProperty("spi_bytes_change_of_record", static_cast<int>(spi_by_state[Change_Dev]));
    printf("active port SPI bytes: idle pass %llu, exchange %llu (change of record %llu, %u idle passes)\n",
           static_cast<unsigned long long>(idle_empty_max), static_cast<unsigned long long>(exchange),
           static_cast<unsigned long long>(spi_by_state[Change_Dev]), steps_by_state[B_IDLE]);
}

}  // namespace
