// The virtual room card on a LocalBoard, next to planted low-voltage input,
// key-panel and card-reader records: its windows and thresholds, both chains
// of condition groups with their judgment times and time-outs, its events
// with their room-state entries, and the mapped loops and windows kept
// inside their tables.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <array>
#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/virtual_card.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"

namespace {

constexpr uint32_t kLv = 0x100, kPanel = 0x300, kCard = 0x500, kRec = 0x700;
constexpr uint8_t kLvAddr = 1, kPanelAddr = 2, kCardAddr = 3, kAddr = 9;
constexpr uint32_t kPorts = 0x3D000, kToSomeone = 0x3D800, kToNoOne = 0x3DC00, kWin = 0x3E000;

struct PortCfg {
    uint8_t index;  // virtual port 1..11
    uint8_t type = VC_MAP_LVINPUT;
    uint8_t addr = kLvAddr;
    uint16_t loop = 1;  // from 1
    uint8_t trigger = 0, release = 0;
    uint8_t enable = 0;
    uint16_t window = 0;
    uint8_t unit = 1;
};

struct CondCfg {
    uint8_t exist, group;
    uint16_t time = 0;
    uint8_t unit = 1;
    std::array<uint8_t, 11> ports{};
    uint16_t timeout = 0;
    uint8_t timeout_unit = 1;
};

class VCard : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        plant(kLv, Dev_Host_LVinput, kLvAddr, 50 + 219);
        sram()[kLv + 50 + 85] = 1;  // the inputs have been seen
        reseal(kLv);
        plant(kPanel, DEV_RS485_SWT, kPanelAddr, 50 + 273);
        sram()[kPanel + Dev_Protocol] = 3;
        reseal(kPanel);
        plant(kCard, DEV_RS485_CARD, kCardAddr, 50 + 61);
        set_cell(SRAM_BUS_Device_List_Addr, kLv);
        set_cell(SRAM_POLL_Device_List_Addr, kLv);
        set_cell(SRAM_ACTIVE_Device_List_Addr, kRec);
        set_cell(SRAM_NORMAL_Device_List_Addr, kRec);
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
    }
    void port(int n, const PortCfg &c) {
        uint8_t *b = sram() + kPorts + 11 * n;
        b[0] = c.type;
        b[1] = c.addr;
        b[2] = static_cast<uint8_t>(c.loop);
        b[3] = static_cast<uint8_t>(c.loop >> 8);
        b[4] = c.trigger;
        b[5] = c.index;
        b[6] = c.enable;
        b[7] = static_cast<uint8_t>(c.window);
        b[8] = static_cast<uint8_t>(c.window >> 8);
        b[9] = c.unit;
        b[10] = c.release;
        DevActionGlobal.VC_PortNum = static_cast<uint8_t>(n + 1);
    }
    // A condition of the first chain (to someone) or the second.
    void cond(bool to_someone, int n, const CondCfg &c) {
        uint8_t *b = sram() + (to_someone ? kToSomeone : kToNoOne) + 25 * n;
        memset(b, 0, 25);
        b[0] = c.exist;
        b[1] = c.group;
        b[3] = static_cast<uint8_t>(c.time);
        b[4] = static_cast<uint8_t>(c.time >> 8);
        b[5] = c.unit;
        for (int i = 0; i < 11; ++i) b[6 + i] = c.ports[i];
        b[17] = static_cast<uint8_t>(c.timeout);
        b[18] = static_cast<uint8_t>(c.timeout >> 8);
        b[19] = c.timeout_unit;
        uint8_t &subset = to_someone ? DevActionGlobal.VC_ConNToSSubset : DevActionGlobal.VC_ConSToNSubset;
        uint8_t &groups = to_someone ? DevActionGlobal.VC_ConNToSGruop : DevActionGlobal.VC_ConSToNGruop;
        subset = static_cast<uint8_t>(n + 1);
        if (c.group > groups) groups = c.group;
    }
    void create() {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = DEV_Virtual_Card;
        e.addr = kAddr;
        ZUK_Nor_Dev_VirtualCard_For_Logic_Init(&e, nullptr, 0);
        ASSERT_TRUE(Dev_Record_Valid(kRec));
    }
    VIRTUALCARD_STRUCT card() {
        VIRTUALCARD_STRUCT v;
        memcpy(&v, sram() + kRec + 50, sizeof v);
        return v;
    }
    void lv(int loop, uint8_t level) {
        sram()[kLv + 50 + 56 + loop] = level;
        reseal(kLv);
    }
    // The data slot every 5 ms for ms of the unit's clock (its own SPI
    // transfers take time too).
    void run(uint32_t ms) {
        for (const uint32_t from = SysTick_1ms; SysTick_1ms - from < ms;) {
            board.advance(5 * board::kMs);
            Dev_VirtualCard_Dis(kRec);
            ASSERT_TRUE(intact(kRec));
        }
    }
    // Until the sampling pass that ends a window second has run.
    void to_second_end() {
        for (int i = 0; i < 400 && !(card().DetInfo.Det1sTime == 0 && card().PortTick != 0); ++i) run(5);
    }
    // n sampling passes: window seconds, which run a little longer than the clock's.
    void passes(int n) {
        for (int k = 0; k < n; ++k)
            for (const uint32_t t = card().PortTick; t == card().PortTick;) run(5);
    }
    void to_next_second() {
        for (const uint32_t s = SysTick_1s; s == SysTick_1s;) run(5);
    }
    void seconds(int n) { run(static_cast<uint32_t>(n) * 1000); }
    // Room-state entries queued, as {loop-less} states of the card's entries.
    std::vector<uint8_t> reported() {
        std::vector<uint8_t> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6) {
            EXPECT_EQ(sram()[a], DEV_Virtual_Card);
            EXPECT_EQ(sram()[a + 1], kAddr);
            out.push_back(sram()[a + 4]);
        }
        return out;
    }
    // Another case in the same test: the records and the scene state anew.
    void fresh() {
        DevActionGlobal = {};
        memset(sram() + kRec, 0, 0x200);
        memset(sram() + kToSomeone, 0, 0x800);
        poked(kRec, 0x200);
        SetUp();
    }
    bool pending(uint8_t event) { return (card().Action >> (event - 1) & 1) != 0; }
};

// ---- the window arithmetic ----

TEST(VCardWindow, LengthIsClampedForEveryUnit) {
    struct Case {
        uint16_t time;
        uint8_t unit;
        uint16_t n;
    };
    for (const Case &c : {Case{60, 1, 60}, Case{43200, 1, 43200}, Case{50000, 1, 43200}, Case{2, 2, 120},
                          Case{721, 2, 43200}, Case{1, 3, 3600}, Case{13, 3, 43200}, Case{100, 0, 100},
                          Case{60000, 9, 43200}})
        EXPECT_EQ(VCard_Window_Length(c.time, c.unit), c.n) << c.time << " unit " << int(c.unit);
    EXPECT_EQ(VCard_Condition_Seconds(2, 3), 7200u);
    EXPECT_EQ(VCard_Condition_Seconds(2, 2), 120u);
    EXPECT_EQ(VCard_Condition_Seconds(2, 7), 2u);
}

TEST_F(VCard, AFillCoversWholeBlocksAndNeverLeavesItsWindow) {
    memset(sram() + kWin, 0x5A, 3 * 6144);
    memset(sram() + 0x4D000, 0x5A, 16);
    poked(kWin, 3 * 6144);
    DetWin_WriteData(0, 0xFF, 257);
    EXPECT_EQ(sram()[kWin + 511], 0xFF);
    EXPECT_EQ(sram()[kWin + 512], 0x5A);
    DetWin_WriteData(1, 0x00, 60000);
    EXPECT_EQ(sram()[kWin + 2 * 6144 - 1], 0x00);
    EXPECT_EQ(sram()[kWin + 2 * 6144], 0x5A) << "the next window is untouched";
    DetWin_WriteData(9, 0x00, 6144);
    EXPECT_EQ(sram()[0x4D000], 0x5A) << "the property block is untouched";
    DetWin_WriteData(10, 0x00, 10);
    DetWin_WriteData(2, 0x00, 0);
    EXPECT_EQ(sram()[kWin + 2 * 6144], 0x5A);
}

// The window of a port of 2040 s: bit N lies in byte 256, past N / 8 + 1
// bytes, so a full window must reach it.
TEST_F(VCard, AFullWindowHoldsItsLastBit) {
    port(0, {.index = 2, .enable = 1, .window = 2040});
    create();
    DevActionGlobal.People_Flag = 1;
    run(10);
    EXPECT_EQ(card().ExistState, VC_SOMEONE);
    EXPECT_EQ(sram()[kWin + 256], 0xFF) << "port 2's window is the first";
}

// 60 s windows: the trigger threshold of 50 % met by 30 active seconds and
// missed by 29; the release threshold of 50 % met after 30 idle seconds.
TEST_F(VCard, WindowThresholdsJustMetAndJustMissed) {
    struct Case {
        bool towards_someone;
        int seconds;
        bool flips;
    };
    for (const Case &c : {Case{true, 29, false}, Case{true, 30, true}, Case{false, 29, false}, Case{false, 30, true}}) {
        SCOPED_TRACE(testing::Message() << (c.towards_someone ? "trigger " : "release ") << c.seconds);
        fresh();
        port(0, {.index = 2, .trigger = 50, .release = 50, .enable = 1, .window = 60});
        lv(0, 2);
        create();
        run(10);
        to_second_end();
        if (!c.towards_someone) {
            DevActionGlobal.People_Flag = 1;
            run(5);
            set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        }
        lv(0, c.towards_someone ? 1 : 2);
        passes(10 * c.seconds);
        lv(0, c.towards_someone ? 2 : 1);
        run(300);  // what was queued in the last pass
        const VIRTUALCARD_STRUCT v = card();
        // A change of state refills the window.
        const int left = c.flips ? (c.towards_someone ? 60 : 0) : (c.towards_someone ? c.seconds : 60 - c.seconds);
        EXPECT_EQ(v.DetInfo.DetWinTrigger[1], left);
        const uint8_t expect = c.towards_someone == c.flips ? VC_SOMEONE : VC_NOONE;
        EXPECT_EQ(v.ExistState, expect);
        EXPECT_EQ(DevActionGlobal.Person_Detected, expect);
        const uint8_t event = c.towards_someone ? VC_EventID_RadarPersonDetected : VC_EventID_RadarPersonLeft;
        EXPECT_EQ(pending(event), c.flips);
        if (c.flips) EXPECT_EQ(sram()[0xC018], event);
        // Event 5 goes to the power-change block and the log, not the ring.
        EXPECT_EQ(reported(), c.flips && c.towards_someone ? std::vector<uint8_t>{4} : std::vector<uint8_t>{});
    }
}

// Three active samples in one second and two in the next: the second
// second is active, as the count carries over.
TEST_F(VCard, ActiveSamplesCarryOverToTheNextSecond) {
    port(0, {.index = 2, .enable = 1, .window = 60});
    lv(0, 2);
    create();
    run(10);
    to_second_end();
    for (int active : {3, 2}) {
        lv(0, 1);
        passes(active);
        lv(0, 2);
        to_second_end();
    }
    EXPECT_EQ(card().DetInfo.DetWinTrigger[1], 1);
}

// A window of no length has no share: never NaN, and it meets neither rule.
TEST_F(VCard, AWindowOfNoLengthHasNoShare) {
    port(0, {.index = 2, .trigger = 50, .release = 50, .enable = 1, .window = 0});
    lv(0, 1);
    create();
    seconds(5);
    VIRTUALCARD_STRUCT v = card();
    EXPECT_FALSE(isnan(v.ActThreshold[1]));
    EXPECT_EQ(v.ExistState, VC_NOONE);
    DevActionGlobal.People_Flag = 1;
    lv(0, 2);
    seconds(5);
    v = card();
    EXPECT_FALSE(isnan(v.ActThreshold[1]));
    EXPECT_EQ(v.ExistState, VC_SOMEONE) << "an empty window of no length does not empty the room";
}

// ---- the chains ----

// The first chain's judgment time, counted in seconds of the clock: the
// pattern begins just after a second starts and is met when the clock has
// advanced by the judgment time, not half a second sooner; one group, so
// meeting it makes the room occupied with event 1.
TEST_F(VCard, FirstChainJudgmentTime) {
    struct Case {
        uint16_t time;
        uint8_t unit;
        uint32_t held_ms;
        bool met;
    };
    for (const Case &c : {Case{5, 1, 4500, false}, Case{5, 1, 5000, true}, Case{1, 2, 59500, false},
                          Case{1, 2, 60000, true}}) {
        SCOPED_TRACE(testing::Message() << c.time << " unit " << int(c.unit) << " held " << c.held_ms);
        fresh();
        port(0, {.index = 3});
        lv(0, 2);
        CondCfg g{.exist = 1, .group = 1, .time = c.time, .unit = c.unit};
        g.ports[2] = VC_PORT_ACTIVE;
        cond(true, 0, g);
        create();
        run(10);
        to_next_second();
        lv(0, 1);
        run(c.held_ms);
        EXPECT_EQ(card().ExistState, c.met ? VC_SOMEONE : VC_NOONE);
        EXPECT_EQ(pending(VC_EventID_DoorSensor), c.met);
        EXPECT_EQ(reported(), c.met ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
    }
}

// An edge is seen only by the call that sampled it: judgment time 0 meets
// it, 1 s never does.
TEST_F(VCard, AnEdgeConditionNeedsJudgmentTimeZero) {
    for (uint16_t time : {0, 1}) {
        SCOPED_TRACE(time);
        fresh();
        port(0, {.index = 3});
        lv(0, 2);
        CondCfg g{.exist = 1, .group = 1, .time = time};
        g.ports[2] = VC_PORT_RISING;
        cond(true, 0, g);
        create();
        run(300);
        lv(0, 1);
        seconds(3);
        EXPECT_EQ(card().ExistState, time == 0 ? VC_SOMEONE : VC_NOONE);
    }
}

// Door then motion: group 1 (door open) then group 2 (motion) within its
// time-out; too late, the chain falls back to group 1.
TEST_F(VCard, FirstChainGroupsInOrderWithinTheirTimeOut) {
    for (int late : {0, 1}) {
        SCOPED_TRACE(late);
        fresh();
        port(0, {.index = 2, .loop = 1});
        port(1, {.index = 3, .loop = 2});
        lv(0, 2);
        lv(1, 2);
        CondCfg door{.exist = 1, .group = 1};
        door.ports[1] = VC_PORT_ACTIVE;
        cond(true, 0, door);
        CondCfg motion{.exist = 1, .group = 2, .time = 2, .timeout = 10};
        motion.ports[2] = VC_PORT_ACTIVE;
        cond(true, 1, motion);
        create();
        run(10);
        lv(0, 1);
        run(500);
        lv(0, 2);
        run(500);
        EXPECT_EQ(card().ConGroupIndx, 2);
        seconds(late ? 11 : 2);
        lv(1, 1);
        seconds(4);
        const VIRTUALCARD_STRUCT v = card();
        EXPECT_EQ(v.ExistState, late ? VC_NOONE : VC_SOMEONE);
        EXPECT_EQ(v.ConGroupIndx, late ? 1 : 3) << "someone rests at the second chain's first group";
    }
}

struct LeaveCase {
    bool card_in;
    uint8_t exist;     // kind of the second chain's second group
    uint16_t timeout;  // of that group
    std::vector<uint8_t> events;
    uint8_t state;  // afterwards
};

class VCardLeave : public VCard, public testing::WithParamInterface<LeaveCase> {};

// Someone (by a key press), no first chain, so the second chain starts at
// group 1: the door opening (its edge) is a brief leave; then group 2,
// door closed and no motion for 60 s. Met: the room is empty with event 2
// (a card in the reader on port 0) or 3, after event 7 for leaving the brief
// leave for a group of another kind; a time-out first: event 11, 9 or 10 by
// the group's kind, and the chain back at its first group.
TEST_P(VCardLeave, SecondChain) {
    const LeaveCase &c = GetParam();
    port(0, {.index = 1, .type = VC_MAP_CARD, .addr = kCardAddr});
    port(1, {.index = 2, .loop = 1});  // door
    port(2, {.index = 3, .loop = 2});  // motion
    lv(0, 2);
    lv(1, 2);
    sram()[kCard + 50 + 40] = c.card_in ? 1 : 2;
    reseal(kCard);
    CondCfg brief{.exist = VC_CONDGROUP_BrieflyLeaving_Type, .group = 1};
    brief.ports[1] = VC_PORT_RISING;
    cond(false, 0, brief);
    CondCfg gone{.exist = c.exist, .group = 2, .time = 60, .timeout = c.timeout};
    gone.ports[1] = VC_PORT_IDLE;
    gone.ports[2] = VC_PORT_IDLE;
    cond(false, 1, gone);
    create();
    DevActionGlobal.People_Flag = 1;
    run(10);
    ASSERT_EQ(card().ExistState, VC_SOMEONE);
    set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
    lv(0, 1);
    run(500);
    lv(0, 2);
    run(500);
    ASSERT_EQ(card().ConGroupIndx, 2);
    seconds(c.timeout > 60 ? 58 : 27);
    EXPECT_EQ(card().ExistState, VC_SOMEONE) << "within the judgment time and the time-out";
    EXPECT_EQ(card().ConGroupIndx, 2);
    seconds(4);
    EXPECT_EQ(card().ExistState, c.state);
    EXPECT_EQ(DevActionGlobal.Person_Detected, c.state);
    EXPECT_EQ(card().ConGroupIndx, 1);
    EXPECT_EQ(reported(), c.events);
    for (uint8_t e : c.events) {
        EXPECT_EQ(Dev_VirtualCard_InType_Get(kRec, 0, e), 1) << int(e);
        EXPECT_EQ(Dev_VirtualCard_InType_Get(kRec, 0, e), 0) << "taken once";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VCardLeave,
    testing::Values(LeaveCase{true, VC_CONDGROUP_NoOne_Type, 120, {7, 2}, VC_NOONE},
                    LeaveCase{false, VC_CONDGROUP_NoOne_Type, 120, {7, 3}, VC_NOONE},
                    LeaveCase{false, VC_CONDGROUP_NoOne_Type, 30, {7, 11}, VC_SOMEONE},
                    LeaveCase{false, VC_CONDGROUP_BrieflyLeaving_Type, 30, {9}, VC_SOMEONE},
                    LeaveCase{false, VC_CONDGROUP_LongTermLeaving_Type, 30, {7, 10}, VC_SOMEONE}));

// ---- mapped loops, panels, control and start ----

// Loops beyond the mapped device's table (HPort_Loop 0 wraps to 0xFFFF)
// leave the port as it is, and write nothing into other records.
TEST_F(VCard, LoopsBeyondTheMappedTableLeaveThePortUnchanged) {
    port(0, {.index = 2, .loop = 0});
    port(1, {.index = 3, .loop = 21});
    port(2, {.index = 4, .type = VC_MAP_PANEL, .addr = kPanelAddr, .loop = 33});
    port(3, {.index = 5, .type = VC_MAP_PANEL, .addr = kPanelAddr, .loop = 32});  // the last key
    memset(sram() + kLv + 50 + 56, 1, 20);
    memset(sram() + kLv + 50 + 76, 1, 143);
    reseal(kLv);
    memset(sram() + kPanel + 50 + 68, 1, 200);
    reseal(kPanel);
    const std::vector<uint8_t> before = sram_at(kLv, kRec - kLv);
    create();
    seconds(5);
    const VIRTUALCARD_STRUCT v = card();
    EXPECT_EQ(v.PortState[1], 0);
    EXPECT_EQ(v.PortState[2], 0);
    EXPECT_EQ(v.PortState[3], 0);
    EXPECT_EQ(v.PortState[4], VC_PORT_IDLE) << "key 32 pressed and taken as released";
    std::vector<uint8_t> after = sram_at(kLv, kRec - kLv);
    after[kPanel - kLv + 7] = before[kPanel - kLv + 7];
    after[kPanel - kLv + 50 + 68 + 31] = 1;
    EXPECT_EQ(after, before) << "only key 32 of the panel was written";
}

// A click on a panel key: active at the first sample, released by the unit
// when the second has advanced by 3, the panel's key state set to released.
TEST_F(VCard, APanelClickIsReleasedAfterThreeSeconds) {
    port(0, {.index = 2, .type = VC_MAP_PANEL, .addr = kPanelAddr, .loop = 4});
    create();
    run(10);
    sram()[kPanel + 50 + 68 + 3] = 1;
    reseal(kPanel);
    run(200);
    EXPECT_EQ(card().PortState[1], VC_PORT_ACTIVE);
    seconds(1);
    EXPECT_EQ(card().PortState[1], VC_PORT_ACTIVE);
    seconds(3);
    EXPECT_EQ(card().PortState[1], VC_PORT_IDLE);
    EXPECT_EQ(sram()[kPanel + 50 + 68 + 3], 2);
    EXPECT_TRUE(intact(kPanel));
}

TEST_F(VCard, ControlModeThreeSetsThePortsUpAgain) {
    port(0, {.index = 2, .enable = 1, .window = 60});
    create();
    run(10);
    for (uint16_t content : {0xF1, 0xF0}) {
        ZUK_VirtualCard_Control_State(0, 0, kRec, 0, static_cast<uint16_t>(content << 8 | 3));
        EXPECT_EQ(card().PortInit_Flag, content == 0xF0 ? 0 : 1);
    }
    ZUK_VirtualCard_Control_State(0, 0, 0, 0, 3);
    run(10);
    EXPECT_EQ(card().PortInit_Flag, 1);
}

// A key press makes the room occupied from either state; with no ports and
// no conditions nothing else ever changes it.
TEST_F(VCard, AKeyPressOccupiesTheRoomForGood) {
    create();
    seconds(2);
    EXPECT_EQ(card().ExistState, VC_NOONE);
    EXPECT_EQ(reported(), std::vector<uint8_t>{});
    DevActionGlobal.People_Flag = 1;
    run(10);
    EXPECT_EQ(DevActionGlobal.People_Flag, 0);
    EXPECT_EQ(DevActionGlobal.Person_Detected, VC_SOMEONE);
    seconds(60);
    EXPECT_EQ(card().ExistState, VC_SOMEONE);
    EXPECT_EQ(reported(), std::vector<uint8_t>{6});
}

// A low-voltage input device that has not started holds the set-up back,
// and with it everything else.
TEST_F(VCard, AnUnstartedInputDeviceHoldsTheSetUp) {
    sram()[kLv + 50 + 85] = 0;
    reseal(kLv);
    port(0, {.index = 2});
    create();
    DevActionGlobal.People_Flag = 1;
    run(100);
    EXPECT_EQ(card().PortInit_Flag, 0);
    EXPECT_EQ(card().ExistState, VC_NOONE);
    sram()[kLv + 50 + 85] = 1;
    reseal(kLv);
    run(10);
    EXPECT_EQ(card().PortInit_Flag, 1);
    EXPECT_EQ(card().ExistState, VC_SOMEONE);
}

// A warm restart in the someone state keeps the room occupied and waits at
// the second chain's first group; a cold start is always no one.
TEST_F(VCard, AWarmRestartKeepsTheOccupiedRoom) {
    for (bool warm : {true, false}) {
        SCOPED_TRACE(warm);
        fresh();
        DevActionGlobal.VC_ConNToSGruop = 2;
        DevActionGlobal.sram_save_flag = warm ? SRAM_SAVE_FLAG_RESTORED : 0;
        DevActionGlobal.Person_Detected = VC_SOMEONE;
        DevActionGlobal.CardState = 1;
        SRAM_Write_DW(1, SRAM_Reset_Reason);
        create();
        run(10);
        const VIRTUALCARD_STRUCT v = card();
        EXPECT_EQ(v.ExistState, warm ? VC_SOMEONE : VC_NOONE);
        EXPECT_EQ(v.ConGroupIndx, warm ? 3 : 1);
        EXPECT_EQ(v.CardState, warm ? VC_PORT_ACTIVE : VC_PORT_IDLE);
        EXPECT_EQ(DevActionGlobal.Person_Detected, warm ? VC_SOMEONE : VC_NOONE);
        EXPECT_EQ(reported(), std::vector<uint8_t>{}) << "a restart raises no event";
    }
}

// Between samples the slot reads nothing when nothing changed.
TEST_F(VCard, AQuietSlotLeavesTheBusAlone) {
    port(0, {.index = 2, .enable = 1, .window = 60});
    create();
    seconds(2);
    to_second_end();
    run(5);
    const uint64_t before = board.control().bus_stats.sram_bytes;
    run(60);  // within one sample period
    EXPECT_LT(board.control().bus_stats.sram_bytes - before, 400u) << "at most one record read";
}

}  // namespace
