// The scene engine on a LocalBoard: the scene task's visits and firing, the
// condition test, a fired scene's choice of primitive with the sleep and
// night-light states, scenes run by number and by address, scene states and
// indicators, and direct device and scene commands. Devices are records
// planted in the SRAM with fake callbacks; scenes are built from logic-file
// payloads and linked by the start-up passes. The primitives and the delay
// nodes' setter are the recording stand-ins.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/stand_in_prim_dly.h"
#include "tests/module/support/test_devices.h"

using namespace board;
using stand_in::Prim;

namespace {

constexpr uint32_t kDev0 = 0x100;
// Slots are spaced wider than the records planted in them, so a record can be replaced without
// moving its neighbours. dev_slot(3) is 0x100 + 3 * 0x200 = 0x700.
constexpr uint32_t kDevSlot = 0x200;
constexpr uint32_t dev_slot(uint32_t n) { return kDev0 + kDevSlot * n; }
constexpr uint32_t kPanel = dev_slot(0);     // 6/3, active list, logic fake 0
constexpr uint32_t kRelay = dev_slot(1);     // 1/0, host list, logic fake 1
constexpr uint32_t kServices = dev_slot(2);  // 4/0, logic fake 2
constexpr uint32_t kMusic = dev_slot(3);     // 21/1, logic fake 3
// Scenes land in these slots in the order they are added, counted from 0. The 0x400 stride leaves
// room for the 864-byte record, so scene_slot(1) is 0x400400.
constexpr uint32_t scene_slot(uint32_t n) { return 0x400000 + 0x400 * n; }

struct Out {
    uint8_t type, addr;
    uint16_t loop;  // 1-based, as in the file
    uint8_t way, content = 0, delay = 0, unit = 0;
};

// A scene as the logic file carries it.
struct Scene {
    uint8_t type = 6, addr = 3;
    // Keys count from 1 here but from 0 in the fixture, so key 1 is the one that press(0) latches.
    uint16_t key = 1, in_type = 1;
    uint64_t cond = 0;
    uint8_t kind = 1;
    uint16_t number = 1;
    std::vector<Out> outs;

    // Builds a 116-byte header followed by 8 bytes per output; two outputs give 132 bytes. Bytes
    // not written stay zero.
    std::vector<uint8_t> payload() const {
        std::vector<uint8_t> p(116 + 8 * outs.size(), 0);
        p[0] = type;
        p[1] = addr;
        // Only the low byte of the key and of the event code is stored, so a test must keep both
        // below 256.
        p[4] = static_cast<uint8_t>(key);
        p[6] = static_cast<uint8_t>(in_type);
        // The condition word goes in low byte first, filling bytes 8 to 15.
        for (int i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(cond >> (8 * i));
        p[48] = kind;
        const std::string name = "scene " + std::to_string(number);
        // No terminator is copied; the zero fill provides it. Even the longest name, 11
        // characters, ends well before the number at byte 81.
        memcpy(p.data() + 49, name.data(), name.size());
        p[81] = static_cast<uint8_t>(number);
        p[82] = static_cast<uint8_t>(number >> 8);
        p[115] = static_cast<uint8_t>(outs.size());
        for (size_t k = 0; k < outs.size(); ++k) {
            uint8_t *o = p.data() + 116 + 8 * k;
            o[0] = outs[k].type;
            o[1] = outs[k].addr;
            o[2] = static_cast<uint8_t>(outs[k].loop);
            o[4] = outs[k].way;
            o[5] = outs[k].content;
            o[6] = outs[k].delay;
            o[7] = outs[k].unit;
        }
        return p;
    }
};

// The value is shifted but not masked, so one too wide for its field would spill into the next
// field. Results for several fields can be joined with a bitwise or.
constexpr uint64_t cond(CondField f, uint64_t v) { return v << Cond_Shift(f); }

void room_set(CondField f, uint8_t v) { Cond_Set(DevActionGlobal.DevActionU64Cond, f, v); }
uint8_t room_get(CondField f) { return Cond_Get(DevActionGlobal.DevActionU64Cond, f); }

// Keeps the order of the calls but drops the mode; tests that care whether a close used mode 1 or
// 2 read prim_log() instead.
std::vector<std::pair<Prim, uint16_t>> prims() {
    std::vector<std::pair<Prim, uint16_t>> v;
    for (int i = 0; i < stand_in::log.prims; ++i) v.emplace_back(stand_in::log.prim[i].prim, stand_in::log.prim[i].scene_no);
    return v;
}

// One output call as a fake received it, with loops counted from 0. The input record and input
// loop are 0 when the call does not carry the key that caused it, as with indicators and direct
// commands.
struct OutCall {
    uint32_t in;
    uint16_t in_loop;
    uint32_t dev;
    uint16_t loop, word;
    bool operator==(const OutCall &) const = default;
};

class SceneEngine : public test_module::BoardTest {
protected:
    // Looking up a key that was never pressed creates it with code 0, which stands for no event.
    std::map<uint16_t, uint8_t> latched;  // panel key (0-based) -> event code
    std::vector<OutCall> outputs;         // every fake's output calls
    // Grows once per input call rather than once per visit, so it matches the visits only while a
    // panel has a single scene to ask about.
    std::vector<uint32_t> visited;        // input calls, by device record

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        memset(&BUS485_Info, 0, sizeof BUS485_Info);
        memset(&Poll485_Info, 0, sizeof Poll485_Info);
        memset(&Act485_Info, 0, sizeof Act485_Info);
        test_dev::reset_all();
        stand_in::reset();
        // All four list bounds start at the same address. Cells 0x8 and 0xC are moved below, so
        // that the panel lies before the first and the relay, services and music records lie
        // between the two.
        for (uint32_t c = 0; c < 16; c += 4) set_cell(c, kDev0);
        device(kPanel, 6, 3, 0, 50 + 273);
        device(kRelay, 1, 0, 1);
        device(kServices, 4, 0, 2);
        device(kMusic, 21, 1, 3);
        set_cell(0x8, dev_slot(1));
        set_cell(0xC, dev_slot(4));
        Act485_Info.device_num = 1;
        // Must match the number of records planted above, since the task's cursor Devi indexes
        // them; index 0 is the panel.
        DevActionGlobal.DevNum = 4;
        for (int i = 0; i < test_dev::kLogicFakes; ++i) {
            test_dev::logic_fake(i).output = [this](uint32_t in, uint16_t il, uint32_t d, uint16_t l, uint16_t w) {
                outputs.push_back({in, il, d, l, w});
            };
        }
        // Reading a key also consumes its event. Tests use this: an entry still set in latched
        // proves that the engine never asked for that key, while a zero shows that it did.
        test_dev::logic_fake(0).input = [this](uint32_t d, uint16_t key, uint16_t) -> uint8_t {
            visited.push_back(d);
            const uint8_t v = latched[key];
            latched[key] = 0;
            return v;
        };
        // Power is on by default, so a scene that asks for ELE_STATE_OFF is the usual way here to
        // get a condition that fails.
        room_set(CondField::EleState, ELE_STATE_ON);
    }
    void TearDown() override {
        Dbg_Switch = 0;
        stand_in::stop();
    }

    // A record with fake `fake`'s logic slots (fake < 0: none).
    void device(uint32_t a, uint8_t type, uint8_t addr, int fake, uint16_t len = 60) {
        // The record is planted first, then copied out, given its callback slots and copied back.
        // That changes bytes the check value covers, so the record has to be resealed last.
        plant(a, type, addr, len);
        Device_Public_Information_G h;
        memcpy(&h, sram() + a, sizeof h);
        test_dev::set_logic_slots(h, fake);
        memcpy(sram() + a, &h, sizeof h);
        reseal(a);
    }
    void add(const Scene &s) {
        const std::vector<uint8_t> p = s.payload();
        Logic_DevAction_Add(p.data(), static_cast<uint16_t>(p.size()));
    }
    // Needed after the last add() and before any run. It may be called again when a test adds
    // scenes to those its SetUp has already linked.
    void link() {
        DevAction_ReuseFlag_Get();
        Expand_DevDly_Get();
    }
    // Returns a copy: changing it does not touch the SRAM until the test writes it back.
    DEV_ACTION_INFO scene(uint32_t n) {
        DEV_ACTION_INFO r;
        memcpy(&r, sram() + scene_slot(n), sizeof r);
        return r;
    }
    // One run of the scene task, 50 ms after the last.
    void run_task() {
        board.advance(DevAction_Task_Period_ms * kMs);
        ZUK_DevAction_Task();
    }
    // Points the cursor at record 0 before the run, so the panel is visited now, whatever record
    // the last run stopped at.
    void press(uint16_t key, uint8_t code = 1) {
        latched[key] = code;
        DevActionGlobal.Devi = 0;
        run_task();
    }
    std::vector<uint16_t> fired() {
        std::vector<uint16_t> v;
        for (auto &p : prims()) v.push_back(p.second);
        stand_in::reset();
        return v;
    }
};

// ---- scene task ----

TEST_F(SceneEngine, TaskVisitsOneInputDevicePerRunInListOrder) {
    // Ten records; key panels only at indices 2 and 7, each with a scene.
    for (uint32_t i = 0; i < 10; ++i) device(dev_slot(i), i == 2 || i == 7 ? 6 : 1, static_cast<uint8_t>(i), 0);
    // Both bounds move so that all ten records lie in one list, from 0x100 up to 0x1500.
    set_cell(0x8, dev_slot(0));
    set_cell(0xC, dev_slot(10));
    DevActionGlobal.DevNum = 10;
    Scene a;
    a.addr = 2;
    add(a);
    Scene b;
    b.addr = 7;
    b.number = 2;
    add(b);
    link();

    ZUK_DevAction_Task();  // less than 50 ms since the start: nothing
    EXPECT_TRUE(visited.empty());
    // Four runs give three input calls, so one run asks no device at all. The six records between
    // panels 2 and 7 and before 2 cost no runs of their own.
    for (int i = 0; i < 4; ++i) run_task();
    EXPECT_EQ(visited, (std::vector<uint32_t>{dev_slot(2), dev_slot(7), dev_slot(2)}));

    // A driver that latched an event points the cursor at itself.
    visited.clear();
    DevActionGlobal.Devi = 7;
    run_task();
    EXPECT_EQ(visited, std::vector<uint32_t>{dev_slot(7)});
}

TEST_F(SceneEngine, TaskPeriodHoldsAcrossTheCounterWrap) {
    Scene s;
    add(s);
    link();
    // With one device in the list the cursor has nowhere else to go, so the time between visits is
    // the task period itself.
    DevActionGlobal.DevNum = 1;  // the panel alone
    // This is 32 ms before the counter wraps. A run 50 ms later sees 0x12, and the unsigned
    // difference 0x12 - 0xFFFFFFE0 is still 50; a plain comparison of the two stamps would go
    // wrong.
    SysTick_1ms = 0xFFFFFFE0u;
    ZUK_DevAction_Task();
    const uint32_t start = SysTick_1ms;  // the run's stamp, taken when its visit ended
    ASSERT_EQ(visited.size(), 1u);
    // Looked at every millisecond: the next visit comes 50 ms later, past the wrap.
    uint32_t next = 0;
    // The limit of 60 steps ends the loop even if no second visit comes, and the assertion after
    // it then reports the failure.
    for (int i = 0; i < 60 && visited.size() == 1; ++i) {
        board.advance(1 * kMs);
        // Read before the task runs, so it holds the time at which the visit was allowed to start.
        next = SysTick_1ms;
        ZUK_DevAction_Task();
    }
    ASSERT_EQ(visited.size(), 2u);
    EXPECT_LT(next, 0x20u);
    EXPECT_EQ(next - start, 50u);
}

TEST_F(SceneEngine, SharedKeyFiresTheFirstSceneWhoseConditionsHold) {
    Scene off;
    off.cond = cond(CondField::EleState, ELE_STATE_OFF);
    off.number = 1;
    Scene on = off;
    on.cond = cond(CondField::EleState, ELE_STATE_ON);
    on.number = 2;
    add(off);
    add(on);
    link();
    // The firing below depends on this flag: a scene that shares its key must leave the event for
    // the next one when its conditions fail.
    ASSERT_EQ(scene(0).SceneReuseFlag, 1);

    // Power is on, so scene 1 fails its condition without taking the event and scene 2 gets it.
    press(0);
    EXPECT_EQ(fired(), std::vector<uint16_t>{2});
    EXPECT_EQ(latched[0], 0);  // consumed by the second scene only
    press(1);                  // another key: nothing
    EXPECT_TRUE(fired().empty());
}

TEST_F(SceneEngine, OwnKeyWhoseConditionsFailConsumesTheEventOrSwitchesPowerOn) {
    Scene s;
    s.cond = cond(CondField::EleState, ELE_STATE_OFF);
    add(s);
    Scene p = s;  // another key, with the power-on flag
    p.key = 2;
    p.number = 2;
    // The flag is no condition. It only changes what happens when the conditions fail, and here
    // they fail because the scene wants the power off.
    p.cond |= cond(CondField::EleCtrlFlag, 1);
    add(p);
    link();

    press(0);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(latched[0], 0);
    EXPECT_TRUE(outputs.empty());

    press(1);
    EXPECT_TRUE(fired().empty());
    // The press fires no scene but sends word 1 to loop 0 of the services record, with no input
    // named.
    EXPECT_EQ(outputs, (std::vector<OutCall>{{0, 0, kServices, 0, 1}}));
}

TEST_F(SceneEngine, MultiPressCyclesThroughItsGroupAndNeverReachesAnUnnumberedScene) {
    for (uint16_t k = 0; k < 3; ++k) {
        Scene m;
        m.kind = SCENE_EXCUTE_MULTI;
        m.number = static_cast<uint16_t>(11 + k);
        add(m);
    }
    // An ordinary scene on the same key whose conditions never hold.
    Scene plain;
    plain.number = 20;
    plain.cond = cond(CondField::EleState, ELE_STATE_OFF);
    add(plain);
    link();
    // Group members are numbered from 1 in the order they were added, so the third has number 3.
    ASSERT_EQ(scene(2).MultiNumber, 3);

    std::vector<uint16_t> got;
    // The press number is (code - 1) / 2: code 3 gives 1, 5 gives 2 and 7 gives 3, so the second 3
    // selects scene 11 again.
    for (uint8_t v : {3, 5, 7, 3}) {
        press(0, v);
        for (uint16_t n : fired()) got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{11, 12, 13, 11}));

    press(0, 9);  // press number 4: no scene carries it
    EXPECT_TRUE(fired().empty());
    // Code 1 gives press number 0, which is also what a scene outside the group carries. A bare
    // comparison of the two numbers would therefore match it.
    press(0, 1);  // press number 0: the unnumbered scene must not fire
    EXPECT_TRUE(fired().empty());
}

// A panel latches its press as code 1 and the group members expect that
// code: what makes them a multi-press group is the panel as their input
// device, not the event code.
TEST_F(SceneEngine, MultiPressGroupOnAPanelsPressCodeCycles) {
    for (uint16_t k = 0; k < 2; ++k) {
        Scene m;
        m.kind = SCENE_EXCUTE_MULTI;
        m.in_type = 1;
        m.number = static_cast<uint16_t>(31 + k);
        add(m);
    }
    link();
    std::vector<uint16_t> got;
    for (uint8_t v : {3, 5, 3}) {
        press(0, v);
        for (uint16_t n : fired()) got.push_back(n);
    }
    EXPECT_EQ(got, (std::vector<uint16_t>{31, 32, 31}));
}

TEST_F(SceneEngine, LockedSceneNeverFiresButItsIndicatorFollowsItsState) {
    Scene s;
    // The room's own flag is 0, so this condition cannot hold and the scene stays locked for the
    // whole test.
    s.cond = cond(CondField::DevActionOutFlag, 1);
    s.outs = {{6, 3, 2, 3}, {3, 9, 1, 1}};  // panel indicator key 2 follows; an output with no device
    s.outs.push_back({1, 0, 1, 1});         // relay loop 0 on
    add(s);
    link();
    // Answers 1 only for the exact question expected, loop bit 0 with word 1, so a wrong mask or
    // word shows up as state 2 in the checks below.
    test_dev::logic_fake(1).group_state = [](uint32_t, uint8_t type, uint32_t loops, uint8_t, uint16_t *w) -> uint16_t {
        return type == 1 && loops == 1 && w[0] == 1 ? 1 : 2;
    };

    press(0);
    EXPECT_TRUE(fired().empty());
    // The exact list also proves that the relay got nothing: the scene's state was computed and
    // shown without its outputs being run.
    EXPECT_EQ(outputs, (std::vector<OutCall>{{0, 0, kPanel, 1, 1}}));  // state 1, loop 1 (0-based)
    const DEV_ACTION_INFO r = scene(0);
    EXPECT_EQ(r.SceneState, 1);
    EXPECT_EQ(r.SceneStateLast, 1);
    uint8_t sum = 0;
    // A sound record's bytes add up to 0xFF modulo 256. Storing the state changes two bytes, so
    // the check value must have been renewed with them.
    for (int i = 0; i < 864; ++i) sum = static_cast<uint8_t>(sum + sram()[scene_slot(0) + i]);
    EXPECT_EQ(sum, 0xFF);

    // Unchanged state: no indicator, no write.
    outputs.clear();
    run_task();
    EXPECT_TRUE(outputs.empty());
}

TEST_F(SceneEngine, DamagedSceneIsSkipped) {
    Scene s;
    add(s);
    link();
    // Flipping one bit breaks the byte sum. The write goes straight into the memory array, past
    // the driver, so poked() has to report the range.
    sram()[scene_slot(0) + 100] ^= 1;
    poked(scene_slot(0) + 100, 1);
    press(0);
    EXPECT_TRUE(fired().empty());
    // The event is still latched, so the damaged scene was rejected before its key was read.
    EXPECT_EQ(latched[0], 1);
}

// A visit reads another device's scenes and its own scenes' checks only
// after something wrote them; writes through the driver must be seen.
TEST_F(SceneEngine, AVisitSeesEveryWriteIntoItsScenes) {
    Scene a;
    add(a);
    Scene b = a;
    b.key = 2;
    b.number = 2;
    add(b);
    link();
    // This first press makes the engine read the scenes and find them good. Without it the later
    // steps would not show that an earlier good result is dropped after a write.
    press(0);
    ASSERT_EQ(fired(), std::vector<uint16_t>{1});

    // Damaged after it was read whole and found good.
    SRAM_Write_Byte(static_cast<uint8_t>(sram()[scene_slot(0) + 100] ^ 1), scene_slot(0) + 100);
    press(0);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(latched[0], 1);

    // Moved to the relay, which is no input device: the panel's key 2 no longer fires it.
    DEV_ACTION_INFO r = scene(1);
    r.DevAddrIn = kRelay;
    // The check value must be zero while the bytes are summed. Its complement then brings the
    // total to 0xFF: a sum of 0x37 gives 0xC8, and 0x37 + 0xC8 = 0xFF.
    r.CheckVal = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof r; ++i) sum = static_cast<uint8_t>(sum + reinterpret_cast<uint8_t *>(&r)[i]);
    r.CheckVal = static_cast<uint8_t>(sum ^ 0xFF);
    SRAM_Write_Buff(reinterpret_cast<uint8_t *>(&r), sizeof r, scene_slot(1));
    press(1);
    EXPECT_TRUE(fired().empty());
    EXPECT_EQ(latched[1], 1);
}

TEST_F(SceneEngine, AChangedStateWritesTheWholeRecordBack) {
    Scene s;
    s.cond = cond(CondField::DevActionOutFlag, 1);  // never fires: only its state moves
    s.outs = {{1, 0, 1, 1}};
    add(s);
    link();
    uint16_t state = 1;
    test_dev::logic_fake(1).group_state = [&](uint32_t, uint8_t, uint32_t, uint8_t, uint16_t *) { return state; };
    // Bytes behind the outputs in use, which every write-back must keep.
    DEV_ACTION_INFO r = scene(0);
    uint8_t *b = reinterpret_cast<uint8_t *>(&r);
    // Outputs start at byte 64 and take 16 bytes each, so the one in use ends at byte 79 and this
    // pattern lies far behind it. Byte 700 gets 0xBC, the low byte of its index.
    for (int i = 700; i < 864; ++i) b[i] = static_cast<uint8_t>(i);
    r.CheckVal = 0;
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof r; ++i) sum = static_cast<uint8_t>(sum + b[i]);
    r.CheckVal = static_cast<uint8_t>(sum ^ 0xFF);
    // Goes through the driver with a renewed check value, so the engine sees the change and still
    // accepts the record.
    SRAM_Write_Buff(b, sizeof r, scene_slot(0));

    press(0);
    ASSERT_EQ(scene(0).SceneStateLast, 1);
    // Taken after the first state change, so it already holds state 1 and serves as the reference
    // for both runs that follow.
    std::vector<uint8_t> want = sram_at(scene_slot(0), 864);
    DevActionGlobal.Devi = 0;
    run_task();  // unchanged: nothing written
    EXPECT_EQ(sram_at(scene_slot(0), 864), want);
    state = 2;
    DevActionGlobal.Devi = 0;
    run_task();
    want[DevAction_SceneState] = 2;
    want[DevAction_SceneStateLast] = 2;
    const std::vector<uint8_t> got = sram_at(scene_slot(0), 864);
    // The check byte is copied from the result because its value follows from the others; the sum
    // at the end verifies it. Apart from it, only the two state bytes may differ.
    want[DevAction_CheckVal] = got[DevAction_CheckVal];
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i]) << "byte " << i;
    sum = 0;
    for (uint8_t v : got) sum = static_cast<uint8_t>(sum + v);
    EXPECT_EQ(sum, 0xFF);
}

// A fired scene goes back as far as it changed (its state and check bytes
// here), the slot ending as a whole write would leave it; a slot written
// while the scene ran goes back whole, over what was written.
TEST_F(SceneEngine, AFiredSceneWritesBackWhatChanged) {
    Scene s;
    s.outs = {{1, 0, 1, 1}};
    add(s);
    link();
    uint16_t state = 1;
    bool poke = false;
    test_dev::logic_fake(1).group_state = [&](uint32_t, uint8_t, uint32_t, uint8_t, uint16_t *) {
        if (poke) SRAM_Write_Byte(0x5A, scene_slot(0) + DevAction_Name + 3);
        return state;
    };
    DevActionGlobal.Devi = 0;
    run_task();  // read whole and checked, state 1 written back
    ASSERT_EQ(scene(0).SceneStateLast, 1);
    for (bool p : {false, true}) {
        SCOPED_TRACE(p ? "written while it ran" : "as read");
        poke = p;
        state = static_cast<uint16_t>(3 - state);
        std::vector<uint8_t> want = sram_at(scene_slot(0), DevAction_Record_Len);
        const uint64_t before = board.control().bus_stats.sram_bytes;
        press(0);
        const uint64_t bytes = board.control().bus_stats.sram_bytes - before;
        EXPECT_EQ(fired().size(), 1u);
        const std::vector<uint8_t> got = sram_at(scene_slot(0), DevAction_Record_Len);
        want[DevAction_SceneState] = want[DevAction_SceneStateLast] = static_cast<uint8_t>(state);
        want[DevAction_CheckVal] = got[DevAction_CheckVal];
        EXPECT_EQ(got, want);
        uint8_t sum = 0;
        for (uint8_t v : got) sum = static_cast<uint8_t>(sum + v);
        EXPECT_EQ(sum, 0xFF);
        // The visit reads the record whole (the rest for the outputs); the
        // write-back is a dozen bytes, or the whole record again.
        if (p) EXPECT_GT(bytes, 2u * DevAction_Record_Len);
        else EXPECT_LT(bytes, DevAction_Record_Len + 150u);
    }
}

// Visits after the first read a scene's input fields and outputs in use
// only, and a state change writes back just the state and check bytes; the
// name is read along while the logic channel prints, for its lines. What
// the SRAM holds afterwards is what a whole read and write would leave.
TEST_F(SceneEngine, LaterVisitsReadAndWriteOnlyWhatTheyUse) {
    Scene s;
    s.cond = cond(CondField::DevActionOutFlag, 1);  // never fires: only its state moves
    s.outs = {{1, 0, 1, 1}, {1, 0, 2, 1}};
    add(s);
    link();
    uint16_t state = 1;
    test_dev::logic_fake(1).group_state = [&](uint32_t, uint8_t, uint32_t, uint8_t, uint16_t *) { return state; };
    DevActionGlobal.Devi = 0;
    run_task();  // the first visit: read whole, checked, state 1 written back
    ASSERT_EQ(scene(0).SceneStateLast, 1);
    auto scene_bytes = [&](auto &&visit) {
        const BusStats before = board.control().bus_stats;
        visit();
        return board.control().bus_stats.sram_bytes - before.sram_bytes;
    };
    const uint64_t quiet = scene_bytes([&] {
        DevActionGlobal.Devi = 0;
        run_task();
    });
    state = 2;
    const uint64_t changed = scene_bytes([&] {
        DevActionGlobal.Devi = 0;
        run_task();
    });
    // A visit reads the panel's head and the scene's 30 head bytes and two
    // outputs (with the record reads of the fakes); a whole record is 864.
    EXPECT_LT(quiet, 200u);
    EXPECT_LT(changed, quiet + 100u) << "the state write-back is a dozen bytes (and the indicators' reads)";
    const DEV_ACTION_INFO r = scene(0);
    EXPECT_EQ(r.SceneState, 2);
    EXPECT_EQ(r.SceneStateLast, 2);
    uint8_t sum = 0;
    for (size_t i = 0; i < sizeof r; ++i) sum = static_cast<uint8_t>(sum + reinterpret_cast<const uint8_t *>(&r)[i]);
    EXPECT_EQ(sum, 0xFF);

    debug_on(1u << DBG_BIT_LOGIC_STATUS);
    state = 1;
    DevActionGlobal.Devi = 0;
    run_task();
    const std::vector<std::string> lines = debug_lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "场景状态改变 场景名:scene 1 状态:1");
}

// A quiet visit of a checked scene reads (and checks) its head and the
// outputs in use, not the zero rest of the slot; a press still fires the
// whole scene.
TEST_F(SceneEngine, QuietVisitOfACheckedSceneReadsWhatIsInUse) {
    Scene m;
    m.kind = SCENE_EXCUTE_MULTI;
    m.number = 7;
    for (uint16_t k = 1; k <= 8; ++k) m.outs.push_back({1, 0, k, 1});
    add(m);
    link();
    DevActionGlobal.Devi = 0;
    run_task();  // read whole and checked
    const BusStats before = board.control().bus_stats;
    DevActionGlobal.Devi = 0;
    run_task();
    const uint64_t read = board.control().bus_stats.sram_bytes - before.sram_bytes;
    EXPECT_GE(read, DevAction_Head_Len + 8u * DevAction_Output_Len) << "the outputs in use are checked too";
    EXPECT_LT(read, DevAction_Record_Len) << "not the rest of the slot";
    press(0);
    EXPECT_EQ(fired(), std::vector<uint16_t>{7});
}

// ---- condition test ----

TEST_F(SceneEngine, FailedConditionsAreNamedOnTheirOwnDebugChannel) {
    Scene s;
    s.cond = cond(CondField::EleState, ELE_STATE_OFF);
    add(s);
    link();
    // SetUp switched all debug output off, so with this one channel on, the single failed field
    // must give exactly one line.
    debug_on(1u << DBG_BIT_CONDITION);
    press(0);
    EXPECT_EQ(debug_lines(), std::vector<std::string>{"取电未判断通过"});
}

TEST_F(SceneEngine, ConditionsAreEqualityOfEachSetField) {
    struct Case {
        uint64_t scene;
        uint8_t want;
    };
    room_set(CondField::RoomState, ROOM_STATE_RENTED);
    room_set(CondField::TimeState, TIME_STATE_NIGHT);
    room_set(CondField::DoorState, 5);
    // A field left at 0 in the scene is not compared, which is why an empty condition word passes
    // in a rented room at night. The last case sets only fields outside the test and passes
    // although the room holds other values.
    const Case cases[] = {
        {0, 1},
        {cond(CondField::RoomState, ROOM_STATE_RENTED) | cond(CondField::TimeState, TIME_STATE_NIGHT), 1},
        {cond(CondField::TimeState, TIME_STATE_DAY), 0},
        {cond(CondField::DoorState, 4), 0},  // 4 & 5 != 0: not a mask
        {cond(CondField::SosState, 1), 0},
        {cond(CondField::DevActionOutFlag, 1), 0},
        // not part of the test
        {cond(CondField::EleCtrlFlag, 1) | cond(CondField::WarningState, 3) | cond(CondField::BacklightState, 2) |
             cond(CondField::NeightFlag, 1) | cond(CondField::NeightState, 2),
         1},
    };
    for (const Case &c : cases) {
        DEV_ACTION_INFO r{};
        Dev_Action_U64Cond w;
        Cond_Store(w, c.scene);
        r.DevActionU64Cond = w;
        EXPECT_EQ(ZUK_DevAction_Cond_Judge(&r), c.want) << std::hex << c.scene;
    }
}

// ---- a fired scene ----

struct PrimOf {
    Prim prim;
    uint16_t no;
    uint8_t mode = 0;
    bool operator==(const PrimOf &) const = default;
};
// Like prims() but with the mode, which tells a toggle's close (1) from a close with mode 2.
std::vector<PrimOf> prim_log() {
    std::vector<PrimOf> v;
    for (int i = 0; i < stand_in::log.prims; ++i)
        v.push_back({stand_in::log.prim[i].prim, stand_in::log.prim[i].scene_no, stand_in::log.prim[i].mode});
    return v;
}

// Adds a sleep scene numbered 4 in slot 0, so a test's own first scene usually goes to slot 1. The
// night-light cases need it, because they light or dim the sleep scene and not the one that fired.
class SceneOutput : public SceneEngine {
protected:
    void SetUp() override {
        SceneEngine::SetUp();
        Scene sleep;
        sleep.kind = SCENE_EXCUTE_SLEEP;
        sleep.number = 4;
        add(sleep);
        link();
        ASSERT_EQ(DevActionGlobal.SleepActionNo, 4);
    }
};

TEST_F(SceneOutput, KindStateAndNightLightChooseThePrimitive) {
    // The engine writes 0 or 1 here, so a 9 that survives proves the sleep mode was left alone.
    constexpr uint8_t kUntouched = 9;
    struct Case {
        uint8_t kind;
        bool panel, room_light, scene_light;
        uint8_t neight, scene_state;
        std::vector<PrimOf> want;
        uint8_t neight_after, sleep_after;
    };
    const Prim O = Prim::Open, C = Prim::Close, LO = Prim::LightOpen, LC = Prim::LightClose;
    // Night state 1 is asleep and 2 is night light on. In the third row an opening scene finds the
    // light on, so scene 4's lights are closed first, then scene 7 opens and the state returns to
    // 0. A toggle scene (kind 2) closes from state 1, opens from state 2 and does nothing from
    // state 0.
    const Case cases[] = {
        {1, true, false, false, 0, 0, {{O, 7}}, 0, 0},
        {1, true, true, true, 1, 0, {{LO, 4}}, 2, 0},  // asleep: the night light instead of the scene
        {1, true, true, true, 2, 0, {{LC, 4}, {O, 7}}, 0, kUntouched},
        {1, true, true, true, 3, 0, {}, 3, kUntouched},
        {11, false, true, false, 1, 0, {{O, 7}}, 1, kUntouched},  // scene not night-light related
        {2, true, false, false, 0, 0, {}, 0, 0},                   // state never computed
        {2, true, false, false, 0, 1, {{C, 7, 1}}, 0, 0},
        {2, false, false, false, 0, 2, {{O, 7}}, 0, kUntouched},
        {2, true, true, true, 1, 1, {{LO, 4}}, 2, 0},
        {2, true, true, true, 2, 2, {{LC, 4}, {O, 7}}, 0, kUntouched},
        {5, true, false, false, 0, 2, {{LO, 7}}, 0, 0},
        {5, true, false, false, 0, 1, {{C, 7, 2}}, 0, 0},
        {6, true, true, true, 0, 0, {{O, 7}}, 1, 1},
        {6, false, true, true, 0, 0, {{O, 7}}, 0, kUntouched},
        {6, true, false, false, 0, 0, {{O, 7}}, 0, 1},
        {6, true, true, true, 1, 0, {{LO, 4}}, 2, 0},
        {12, true, true, true, 0, 0, {{Prim::Rotary, 7}}, 0, kUntouched},
        {12, true, true, true, 2, 0, {{LC, 4}, {Prim::Rotary, 7}}, 0, kUntouched},
        {4, true, true, false, 0, 0, {{C, 7, 2}}, 1, 1},  // going to sleep
        {4, true, true, false, 2, 0, {{C, 7, 2}}, 1, 1},
        {4, true, true, false, 1, 0, {{LO, 7}}, 2, 0},  // the sleep key again: its own lights
        {4, true, false, false, 0, 0, {{O, 7}}, 0, 1},   // no night light: as configured
        {14, true, true, true, 1, 0, {{O, 7}}, 1, kUntouched},
        {3, true, false, false, 0, 1, {}, 0, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " neight " << int(c.neight) << " state "
                                        << int(c.scene_state) << " panel " << c.panel << " light " << c.room_light
                                        << c.scene_light);
        // The rows share the log and the global state, so both are set afresh before each one.
        stand_in::reset();
        room_set(CondField::NeightFlag, c.room_light);
        room_set(CondField::NeightState, c.neight);
        DevActionGlobal.SleepMode_State = kUntouched;
        DEV_ACTION_INFO r{};
        // Differs from the sleep scene's number 4, so the log shows which of the two scenes a
        // primitive was given.
        r.ActionNo = 7;
        r.SceneExcute = c.kind;
        r.SceneState = c.scene_state;
        r.DevType = c.panel ? 6 : 2;
        Dev_Action_U64Cond w{};
        Cond_Set(w, CondField::NeightFlag, c.scene_light);
        r.DevActionU64Cond = w;
        DevAction_Output(&r);
        EXPECT_EQ(prim_log(), c.want);
        EXPECT_EQ(room_get(CondField::NeightState), c.neight_after);
        // The last state must follow the current one in each row, including those where the night
        // state does not change.
        EXPECT_EQ(DevActionGlobal.Last_NeightState, c.neight_after);
        EXPECT_EQ(DevActionGlobal.SleepMode_State, c.sleep_after);
    }
}

TEST_F(SceneOutput, RunByNumberFindsTheSceneCancelsItsReferenceAndClearsServerCtrl) {
    Scene s;
    s.number = 5;
    s.key = 3;
    add(s);
    link();
    // Plants a delay node that refers to the scene, so that the run by number below has something
    // to cancel.
    const uint32_t ref = Add_DevDly_To_List(0, scene_slot(1), 5);
    ASSERT_NE(ref, 0u);

    DevActionGlobal.ServerCtrl = 1;
    // Number 99 matches nothing and 0 is not a scene number, yet the server flag must still be
    // cleared, or a later local run would be taken for a server's.
    DevAction_No_Ctrl(99, 1, 1);  // no such scene
    DevAction_No_Ctrl(0, 1, 1);
    EXPECT_TRUE(prim_log().empty());
    EXPECT_EQ(DevActionGlobal.ServerCtrl, 0);

    DevAction_No_Ctrl(5, 1, 1);
    DevAction_No_Ctrl(5, 1, 2);
    DevAction_No_Ctrl(5, 1, 0);
    DevAction_No_Ctrl(5, 2, 1);
    DevAction_No_Ctrl(5, 2, 2);
    // Command 7 is unknown for the lights and leaves no entry, so seven calls give six primitives.
    DevAction_No_Ctrl(5, 2, 7);
    DevAction_No_Ctrl(4, 1, 2);  // the sleep number closes with mode 2
    EXPECT_EQ(prim_log(), (std::vector<PrimOf>{{Prim::Open, 5}, {Prim::Close, 5, 1}, {Prim::DlyClear, 5},
                                               {Prim::LightOpen, 5}, {Prim::LightClose, 5}, {Prim::Close, 4, 2}}));
    ASSERT_GE(stand_in::log.dlys, 1);
    // The first delay call must be the cancelling one: the scene's own node with flag, word, count
    // and unit all zero.
    const stand_in::DlyCall d = stand_in::log.dly[0];
    EXPECT_EQ(std::make_tuple(d.node, d.flag, d.word, d.count, d.unit, d.blink),
              std::make_tuple(ref, uint8_t{0}, uint16_t{0}, uint8_t{0}, uint8_t{0}, uint8_t{0}));
}

TEST_F(SceneOutput, NumberFourClosesWithModeTwoWhateverItsKind) {
    // A file whose scene 4 is an ordinary scene and whose sleep scene is 6.
    DevActionGlobal_Reset();
    // The reset clears the device count as well, so it has to be restored before the scene is
    // added.
    DevActionGlobal.DevNum = 4;
    Scene four;
    four.number = 4;
    add(four);
    link();
    DevAction_No_Ctrl(4, 1, 2);
    EXPECT_EQ(prim_log(), (std::vector<PrimOf>{{Prim::Close, 4, 2}}));
}

TEST_F(SceneOutput, RunAtAnAddressRefusesOutsideTheSceneAreaAndAlwaysDimsSceneFour) {
    Scene s;
    s.number = 5;
    s.key = 3;
    add(s);
    link();
    room_set(CondField::NeightFlag, 1);
    // The first address is one slot below the scene area and the second lies beyond it; neither
    // may reach a primitive.
    DevAction_DevAddr_Ctrl(0x3FFC00, 1, 1, 1);
    DevAction_DevAddr_Ctrl(0x4F0000, 1, 1, 1);
    EXPECT_TRUE(prim_log().empty());

    DevAction_DevAddr_Ctrl(scene_slot(1), 1, 1, 1);
    // The same arguments open scene 5 one line above. For scene 4 they close its lights instead
    // and mark the room as asleep.
    DevAction_DevAddr_Ctrl(scene_slot(0), 1, 1, 1);  // scene 4: light close, and asleep
    EXPECT_EQ(prim_log(), (std::vector<PrimOf>{{Prim::Open, 5}, {Prim::LightClose, 4}}));
    EXPECT_EQ(room_get(CondField::NeightState), NEIGHT_STATE_ASLEEP);
}

// ---- scene state and indicators ----

TEST_F(SceneEngine, StateIsOneOnlyWhenEveryCheckedOutputIsAsSet) {
    Scene s;
    s.kind = SCENE_EXCUTE_TOGGLE;
    // Relay loops 1 and 3 become bits 0 and 2 of one mask, 0b101, with words 1 and 2 at indices 0
    // and 2. Index 1 stays 0 because the scene does not use that loop.
    s.outs = {{1, 0, 1, 1}, {1, 0, 3, 2}, {6, 3, 2, 1}, {6, 3, 3, 2, 0, 5, 2}};  // the last delayed: not checked
    add(s);
    link();
    uint16_t group = 1, key = 1;
    std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint16_t>>> asked;
    test_dev::logic_fake(1).group_state = [&](uint32_t d, uint8_t type, uint32_t loops, uint8_t n, uint16_t *w) {
        // The words are copied because the pointer belongs to the caller and is only good during
        // the call.
        asked.emplace_back(d, loops, std::vector<uint16_t>(w, w + 3));
        EXPECT_EQ(type, 1);
        EXPECT_EQ(n, 32);
        return group;
    };
    // Loops other than 1 answer 7, which equals no expected word. If the delayed output on loop 2
    // were checked after all, the state would turn to 2.
    test_dev::logic_fake(0).loop_state = [&](uint32_t, uint16_t loop) -> uint16_t { return loop == 1 ? key : 7; };

    DEV_ACTION_INFO r = scene(0);
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 1);
    EXPECT_EQ(asked, (decltype(asked){{kRelay, 0b101, {1, 0, 2}}}));  // one call for the module
    group = 2;
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 2);
    group = 1;
    // The relay matches again and only the panel's loop differs, so a single wrong output of
    // either sort is enough for state 2.
    key = 2;
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 2);
}

TEST_F(SceneEngine, MainSwitchIsOnWhenAnyModuleReportsOn) {
    Scene s;
    s.kind = SCENE_EXCUTE_MAIN_SWITCH;
    s.outs = {{1, 0, 1, 1}};
    add(s);
    link();
    uint16_t on = 1;
    test_dev::logic_fake(1).group_state = [&](uint32_t, uint8_t type, uint32_t, uint8_t, uint16_t *) -> uint16_t {
        // Other question types get 0, so state 1 can come only from the type 2 question that a
        // main switch asks.
        return type == 2 ? on : 0;
    };
    DEV_ACTION_INFO r = scene(0);
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 1);
    on = 2;
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 2);
}

TEST_F(SceneOutput, ALightSwitchedOnWhileAsleepEndsSleepMode) {
    // The sleep scene (slot 0) gets a relay output.
    DevActionGlobal_Reset();
    DevActionGlobal.DevNum = 4;
    // Empties the slot the base SetUp filled, so the new sleep scene with its relay output is the
    // one found there.
    for (uint32_t a = scene_slot(0); a < scene_slot(1); a += 4) set_cell(a, 0);
    Scene sleep;
    sleep.kind = SCENE_EXCUTE_SLEEP;
    sleep.number = 4;
    // Loop 2 is set to be off. State 1 for this scene therefore means that the lights are off as
    // sleep wants them.
    sleep.outs = {{1, 0, 2, 2}};
    add(sleep);
    link();
    room_set(CondField::NeightFlag, 1);
    room_set(CondField::NeightState, NEIGHT_STATE_ASLEEP);
    DevActionGlobal.CardInFlag = 1;
    uint16_t relay = 2;
    test_dev::logic_fake(1).loop_state = [&](uint32_t, uint16_t loop) -> uint16_t { return loop == 1 ? relay : 0; };

    DEV_ACTION_INFO r = scene(0);
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 1);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1);

    relay = 1;  // on by hand
    // The relay now reads 1 where the scene wants 2. That mismatch alone gives state 2 and undoes
    // the sleep mode, the card flag and the night state together.
    DevAction_State_Get(&r);
    EXPECT_EQ(r.SceneState, 2);
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 0);
    EXPECT_EQ(room_get(CondField::NeightState), NEIGHT_STATE_NORMAL);
}

TEST_F(SceneEngine, IndicatorsFollowBlinkAndStopBlinking) {
    Scene s;
    s.in_type = 2;
    // The first output follows the state, the second blinks with count 5 and unit 1, and the third
    // is a curtain. The relay output is an ordinary one and must get no indicator call.
    s.outs = {{6, 3, 1, 3}, {6, 3, 2, 14, 0, 5, 1}, {5, 0, 1, 3}, {1, 0, 1, 1}};
    add(s);
    // The curtain is added after the four standard records, so the end of the list has to move
    // behind it.
    device(dev_slot(4), 5, 0, 4);
    set_cell(0xC, dev_slot(5));
    link();
    DEV_ACTION_INFO r = scene(0);
    const Dev_Action_Output blink = r.DevActionOutput[1];
    // The blink is driven by a delay node, which link() must have assigned; the later checks
    // compare against this address.
    ASSERT_NE(blink.DevDlyAddr, 0u);

    r.SceneState = 1;
    DevAction_IndicateCtrl(&r);
    // The blink runs at full content, as the file's way 14 is stored; it
    // starts lit, then the node toggles it. The curtain takes the key's event.
    EXPECT_EQ(outputs,
              (std::vector<OutCall>{{0, 0, kPanel, 0, 1}, {0, 0, kPanel, 1, 0x6401}, {0, 0, dev_slot(4), 0, 2}}));
    ASSERT_EQ(stand_in::log.dlys, 1);
    const stand_in::DlyCall on = stand_in::log.dly[0];
    // In 0x6404 the high byte 0x64 is the content, 100, and the low byte is the node's toggling
    // way. The indicator itself was sent 0x6401 to start lit.
    EXPECT_EQ(std::make_tuple(on.node, on.flag, on.word, on.count, on.unit, on.blink),
              std::make_tuple(blink.DevDlyAddr, uint8_t{1}, uint16_t{0x6404}, uint8_t{5}, uint8_t{1}, uint8_t{1}));

    outputs.clear();
    stand_in::reset();
    r.SceneState = 2;
    DevAction_IndicateCtrl(&r);
    EXPECT_EQ(outputs, (std::vector<OutCall>{{0, 0, kPanel, 0, 2}}));
    ASSERT_EQ(stand_in::log.dlys, 1);
    const stand_in::DlyCall off = stand_in::log.dly[0];
    // Stopping puts the stored way back into the node: 0x640E is content 100 with way 14. The key
    // gets no output call of its own from this step.
    EXPECT_EQ(std::make_tuple(off.node, off.flag, off.word, off.blink),
              std::make_tuple(blink.DevDlyAddr, uint8_t{1}, uint16_t{0x640E}, uint8_t{2}));
}

// ---- direct control ----

TEST_F(SceneOutput, DeviceCommandsReachTheTargetsOutputOrAreRefused) {
    device(dev_slot(4), 6, 4, -1);  // a panel without callbacks
    set_cell(0xC, dev_slot(5));
    struct Case {
        std::vector<uint8_t> cmd;
        uint8_t want;
        std::vector<OutCall> calls;
    };
    // A command is exactly six bytes: type, address, loop from 0, then the word from byte 4.
    // Result 1 means that the target was found, even if it has no callback to run; an unknown
    // address or a length of 5 or 7 gives 2.
    const Case cases[] = {
        {{6, 3, 1, 0, 1, 0}, 1, {{0, 0, kPanel, 1, 1}}},
        {{1, 0, 40, 0, 2, 0}, 1, {{0, 0, kRelay, 40, 2}}},  // the loop is the driver's to bound
        {{6, 4, 1, 0, 1, 0}, 1, {}},
        {{21, 1, 0, 0, 0x20, 0}, 1, {}},  // music from the server: nothing
        {{6, 9, 1, 0, 1, 0}, 2, {}},
        {{6, 3, 1, 0, 1}, 2, {}},
        {{6, 3, 1, 0, 1, 0, 0}, 2, {}},
    };
    for (const Case &c : cases) {
        outputs.clear();
        std::vector<uint8_t> p = c.cmd;
        // The buffer is padded to 16 bytes while the length passed stays that of the command, so
        // only the length check can turn the short one down.
        p.resize(16);
        EXPECT_EQ(DevActionCtrl(p.data(), static_cast<uint8_t>(c.cmd.size())), c.want) << int(c.cmd[1]);
        EXPECT_EQ(outputs, c.calls) << int(c.cmd[1]);
    }
}

TEST_F(SceneOutput, SceneOutputsThroughDevAddrCtrKeepTheirInputDelayAndWarningRules) {
    Scene s;
    s.number = 5;
    s.key = 2;
    s.cond = cond(CondField::WarningState, 2);
    s.outs = {{6, 3, 1, 1}, {6, 3, 2, 1, 0, 3, 2}, {21, 1, 1, 0x13}};
    add(s);
    link();
    DEV_ACTION_INFO r = scene(1);
    uint8_t out[3][16];
    // Takes the outputs in their stored form, 16 bytes each from byte 64, because DevAddrCtr works
    // on that form and not on the file's 8-byte one.
    memcpy(out, sram() + scene_slot(1) + 64, sizeof out);

    // An undelayed output names the key that caused it: the panel's record and loop 1, which is
    // key 2 counted from 0.
    EXPECT_EQ(DevAddrCtr(&r, out[0], 16), 1);
    EXPECT_EQ(DevAddrCtr(&r, out[1], 16), 1);  // delayed: armed, not sent
    EXPECT_EQ(DevAddrCtr(&r, out[2], 16), 1);  // warning state differs: skipped
    room_set(CondField::WarningState, 2);
    // The same output is sent once the room's warning state equals the scene's. Unlike in the
    // condition test, a difference here holds back this one output, not the scene.
    EXPECT_EQ(DevAddrCtr(&r, out[2], 16), 1);
    EXPECT_EQ(outputs, (std::vector<OutCall>{{kPanel, 1, kPanel, 0, 1}, {0, 0, kMusic, 0, 0x13}}));
    const Dev_Action_Output delayed = r.DevActionOutput[1];
    bool armed = false;
    // Searches the whole log instead of one position, since other delay calls may have been
    // recorded before the one that arms this output.
    for (int i = 0; i < stand_in::log.dlys; ++i) {
        const stand_in::DlyCall d = stand_in::log.dly[i];
        if (d.node == delayed.DevDlyAddr && d.flag == 1 && d.count == 3 && d.unit == 2 && d.word == 1) armed = true;
    }
    EXPECT_TRUE(armed);
    EXPECT_EQ(DevAddrCtr(&r, out[0], 15), 2);
    // The target address in the stored form is left zero, so type and address alone do not make an
    // output valid.
    uint8_t none[16] = {6, 3, 0, 0, 1};
    EXPECT_EQ(DevAddrCtr(&r, none, 16), 2);  // no target record
}

TEST_F(SceneOutput, SceneCommandsRunByNumberAndSetOrClearSleep) {
    Scene s;
    s.number = 5;
    s.key = 2;
    add(s);
    link();
    room_set(CondField::NeightFlag, 1);

    uint8_t sleep[6] = {0, 0, 4, 0, 1, 0};
    // Type 0 and address 0 make it a scene command, with the number in byte 2 and the action in
    // byte 4. It returns 2 although the scene runs, so 2 does not mean failure here.
    EXPECT_EQ(DevActionCtrl(sleep, 6), 2);
    EXPECT_EQ(sleep[4], 2);  // the sleep scene is only ever closed from outside
    EXPECT_EQ(prim_log(), (std::vector<PrimOf>{{Prim::Close, 4, 2}}));
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 1);
    EXPECT_EQ(room_get(CondField::NeightState), NEIGHT_STATE_ASLEEP);
    EXPECT_EQ(DevActionGlobal.ServerCtrl, 0);

    stand_in::reset();
    uint8_t open[6] = {0, 0, 5, 0, 1, 0};
    EXPECT_EQ(DevActionCtrl(open, 6), 2);
    // Opening another scene from outside ends the sleep mode and resets the night state without
    // any night-light step.
    EXPECT_EQ(prim_log(), (std::vector<PrimOf>{{Prim::Open, 5}}));
    EXPECT_EQ(DevActionGlobal.SleepMode_State, 0);
    EXPECT_EQ(room_get(CondField::NeightState), NEIGHT_STATE_NORMAL);

    // A command naming no scene leaves nothing behind for a later local run.
    uint8_t none[6] = {0, 0, 77, 0, 1, 0};
    EXPECT_EQ(DevActionCtrl(none, 6), 2);
    EXPECT_EQ(DevActionGlobal.ServerCtrl, 0);
    // Puts the room back to sleep, so the local run below has to choose between its own
    // night-light handling and the server's.
    room_set(CondField::NeightState, NEIGHT_STATE_ASLEEP);
    DevActionGlobal.SleepMode_State = 1;
    DEV_ACTION_INFO r{};
    r.SceneExcute = SCENE_EXCUTE_OPEN;
    r.DevType = 6;
    Dev_Action_U64Cond w{};
    Cond_Set(w, CondField::NeightFlag, 1);
    r.DevActionU64Cond = w;
    DevAction_Output(&r);  // the night light by number: no server sleep handling
    // A server flag left over from the unknown scene number would have given NEIGHT_STATE_NORMAL
    // here, as it did for scene 5 above.
    EXPECT_EQ(room_get(CondField::NeightState), NEIGHT_STATE_NIGHT_LIGHT);
}

}  // namespace
