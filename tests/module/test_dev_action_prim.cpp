// The scene output primitives against fake devices: relay and dimmer outputs
// of one module become one group call, single outputs go to their device's
// callback with the words of each primitive's table, undelayed outputs
// cancel the delay pending on their loop, delayed ones arm or disarm their
// node, and a knob's value reaches a rotary scene's outputs.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_prim.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"

namespace {

// Each test builds a scene in RAM and device records in the board's SRAM, runs one primitive, and
// compares what the fakes recorded with the expected calls. A record must be written by device()
// before out() can point at it, because out() stores the record's address and normally links a
// delay node to it. Calls of the group slot collect in one list and calls of the single slot in
// another, and both grow until a test clears them. Delayed outputs make no call at once, so their
// effect is read back from their nodes in SRAM.
constexpr uint32_t kNode0 = 0x4F8000;
constexpr uint32_t kNodeLen = 17;

// Bit n of loops selects loop n, and words[n] is the word for it. All 32 words are kept, so a test
// can index by loop number without looking at num.
struct GroupCall {
    uint32_t in_rec;
    uint16_t in_loop;
    uint32_t rec;
    uint32_t loops;
    uint8_t num;
    std::vector<uint16_t> words;
};
struct SingleCall {
    uint32_t in_rec;
    uint16_t in_loop;
    uint32_t rec;
    uint16_t loop;
    uint16_t word;
    // Lets a test compare whole vectors of calls, so a missing, extra or reordered call fails as
    // well as a wrong word.
    bool operator==(const SingleCall &) const = default;
};

class Prim : public test_module::BoardTest {
protected:
    std::vector<GroupCall> groups;
    std::vector<SingleCall> singles;
    DEV_ACTION_INFO scene{};

    void SetUp() override {
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        test_dev::reset_all();
    }
    // The fakes outlive a test while their callbacks hold a pointer to this fixture, so they are
    // reset before it is destroyed.
    void TearDown() override { test_dev::reset_all(); }

    // Records lie 0x200 bytes apart, leaving room behind each head for device data: slot 0 is
    // 0x100, slot 3 is 0x700.
    static uint32_t slot(int i) { return 0x100 + 0x200 * i; }

    // A device record at slot i whose output slots are fake i's.
    uint32_t device(int i, uint8_t type, uint8_t addr, uint8_t protocol = 0) {
        Device_Public_Information_G h = test_dev::make_head(type, addr, Active_Port, 9600, 3, 100, protocol, -1);
        Struct_Dev_Fun_Info f = h.DevFunInfo;
        // Handle 1 of fake i ends in its output callback and handle 3 in its group callback, so a
        // test sees which of the two ways a primitive took.
        f.Dev_Output_Ctrl = test_dev::logic_handle(i, 1);
        f.Dev_Output_Group_Ctrl = test_dev::logic_handle(i, 3);
        h.DevFunInfo = f;
        const uint32_t at = slot(i);
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, at);
        test_dev::logic_fake(i).group = [this](uint32_t in, uint16_t il, uint32_t rec, uint32_t loops,
                                                     uint8_t num, const uint16_t *w) {
            // The words are copied during the call because the array belongs to the caller. It
            // must have 32 readable entries.
            groups.push_back({in, il, rec, loops, num, std::vector<uint16_t>(w, w + 32)});
        };
        test_dev::logic_fake(i).output = [this](uint32_t in, uint16_t il, uint32_t rec, uint16_t loop, uint16_t w) {
            singles.push_back({in, il, rec, loop, w});
        };
        return at;
    }

    // An output to rec (0-based loop, way, content, delay), with the node of
    // its target and loop when it has one.
    void out(uint8_t type, uint8_t addr, uint16_t loop, uint16_t word, uint32_t rec, uint8_t delay = 0,
             uint8_t unit = 0, bool node = true) {
        Dev_Action_Output o{};
        o.DevType = type;
        o.DevAddr = addr;
        o.DevOutputLoop = loop;
        o.DevCtrlState = word;
        o.DelayCont = delay;
        o.DelayWeight = unit;
        o.DevActionOutAddr = rec;
        // A record address of 0 stands for a target that was not found; such an output gets node
        // address 0, meaning no node.
        o.DevDlyAddr = node && rec ? Add_DevDly_To_List(type, rec, loop) : 0;
        // Outputs are appended in call order, so the k-th call of out() is DevActionOutput[k]. The
        // array's capacity is not checked here; a test has to stay within it.
        scene.DevActionOutput[scene.DevCtrlNum++] = o;
    }

    Struct_Dev_Dly node(uint32_t at) {
        Struct_Dev_Dly d;
        // Nodes are 17 bytes long and so not aligned, hence the byte copy. The result is a
        // snapshot: read the node again after each primitive.
        memcpy(&d, sram() + at, sizeof d);
        return d;
    }
    Struct_Dev_Dly node_of(int k) {
        const Dev_Action_Output o = scene.DevActionOutput[k];
        return node(o.DevDlyAddr);
    }
};

TEST_F(Prim, OutputsOfOneModuleLeaveAsOneGroupCallThroughTheFirstOutputsRecord) {
    const uint32_t relay = device(0, 1, 5);
    const uint32_t relay2 = device(1, 1, 6);
    const uint32_t dimmer = device(2, 24, 5);  // same address, other kind: a module of its own
    // Every loop gets a different word, 0x0100 to 0x010B, so a word that lands in the wrong place
    // is noticed.
    for (uint16_t l = 0; l < 12; ++l) out(1, 5, l, static_cast<uint16_t>(0x0100 + l), relay);
    out(24, 5, 3, 0x6401, dimmer);
    out(1, 6, 0, 0x0001, relay2);
    out(1, 5, 2, 0x0002, relay);   // the same loop again: the later word wins
    out(1, 5, 40, 0x0001, relay);  // beyond 32 loops: not sent
    DevAction_ExpandCtrl(&scene);

    // The calls leave in the order in which their modules first appear in the scene, not sorted by
    // type or address.
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].rec, relay);
    EXPECT_EQ(groups[0].loops, 0xFFFu);
    EXPECT_EQ(groups[0].num, 32);
    // Also shows that loop 40 is dropped and not wrapped: 40 modulo 32 is 8, and words[8] would
    // then be 0x0001 instead of 0x0108.
    for (uint16_t l = 0; l < 12; ++l) EXPECT_EQ(groups[0].words[l], l == 2 ? 0x0002 : 0x0100 + l) << l;
    EXPECT_EQ(groups[1].rec, dimmer);
    EXPECT_EQ(groups[1].loops, 1u << 3);
    EXPECT_EQ(groups[1].words[3], 0x6401);
    EXPECT_EQ(groups[2].rec, relay2);
    EXPECT_EQ(groups[2].loops, 1u);
    EXPECT_TRUE(singles.empty());
}

TEST_F(Prim, OpenSendsWithTheScenesInputAndCloseWithout) {
    const uint32_t relay = device(0, 1, 5);
    const uint32_t lv = device(1, 3, 2);
    // Only the number is passed through to the callbacks; no record is written at 0x700.
    scene.DevAddrIn = 0x700;
    scene.inAddr = 4;
    out(1, 5, 0, 0x0001, relay);
    out(3, 2, 1, 0x0001, lv);
    DevAction_ExpandCtrl(&scene);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].in_rec, 0x700u);
    EXPECT_EQ(groups[0].in_loop, 4);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0x700, 4, lv, 1, 0x0001}}));

    groups.clear();
    singles.clear();
    DevAction_ExpandClose(&scene, 1);
    ASSERT_EQ(groups.size(), 1u);
    // Only the group call loses the input on close, going out with record 0. The single output
    // below still carries 0x700 and loop 4.
    EXPECT_EQ(groups[0].in_rec, 0u);
    EXPECT_EQ(groups[0].words[0], 2);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0x700, 4, lv, 1, 2}}));
}

// What close sends for the outputs whose word depends on the close mode.
TEST_F(Prim, CloseWordsByTypeAndMode) {
    // sent is wider than a word, so -1 cannot be mistaken for a 16-bit value.
    struct Case {
        uint8_t type;
        uint16_t word;
        uint8_t mode;
        int sent;  // -1: nothing
    };
    // In mode 2 the configured word goes out unchanged, while in mode 1 type and word decide: type
    // 5 turns 0x0001 into 6 and 21 into 23, but sends nothing for 6.
    const Case cases[] = {
        {5, 0x0001, 1, 6},      {5, 0x0001, 2, 0x0001}, {5, 21, 1, 23},  {5, 6, 1, -1},
        {4, 0x0001, 1, 2},      {4, 0x0005, 1, -1},     {4, 0x0005, 2, 5}, {53, 0x0001, 1, 0x0301},
        {13, 0x3204, 1, 6},     {13, 0x0003, 1, -1},    {13, 0x0003, 2, 3},
        {21, 0x0004, 1, 0x0004}, {21, 0x0010, 1, 0x0020}, {21, 0x0003, 1, -1}, {21, 0x0003, 2, 3},
        {7, 0x0001, 1, -1},
    };
    for (const Case &c : cases) {
        scene = DEV_ACTION_INFO{};
        singles.clear();
        // Empties the node list, so each case links its output as the first node again. The record
        // in slot 0 is overwritten with the new type in the same way.
        DevActionGlobal.DevDlyNum = 0;
        const uint32_t rec = device(0, c.type, 1);
        out(c.type, 1, 0, c.word, rec);
        DevAction_ExpandClose(&scene, c.mode);
        if (c.sent < 0) {
            EXPECT_TRUE(singles.empty()) << int(c.type) << " " << c.word;
        } else {
            // Must be an ASSERT, since the next line indexes singles[0]; a failure here ends the
            // remaining cases too.
            ASSERT_EQ(singles.size(), 1u) << int(c.type) << " " << c.word;
            EXPECT_EQ(singles[0].word, c.sent) << int(c.type) << " " << c.word;
        }
    }
}

// Word 0x0004 is held back on open only; the close table above expects it to be sent in mode 1.
TEST_F(Prim, MusicOfKindFourIsSkippedOnOpenAndAWarningSceneOnlyInItsState) {
    const uint32_t music = device(0, 21, 1);
    out(21, 1, 0, 0x0004, music);
    DevAction_ExpandCtrl(&scene);
    EXPECT_TRUE(singles.empty());

    scene = DEV_ACTION_INFO{};
    out(21, 1, 0, 0x0001, music);
    // The condition is filled in a local copy and assigned whole. The scene asks for state 2,
    // which the global condition does not hold until it is set below, so the first run stays
    // silent.
    Dev_Action_U64Cond c{};
    Cond_Set(c, CondField::WarningState, 2);
    scene.DevActionU64Cond = c;
    DevAction_ExpandCtrl(&scene);
    EXPECT_TRUE(singles.empty());
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::WarningState, 2);
    DevAction_ExpandCtrl(&scene);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0, 0, music, 0, 0x0001}}));
}

TEST_F(Prim, LightPrimitivesTouchOnlyLights) {
    const uint32_t relay = device(0, 1, 5);
    const uint32_t svc = device(1, 4, 1);
    const uint32_t zone = device(2, 48, 1);
    out(1, 5, 0, 0x0001, relay);
    out(4, 1, 0, 0x0001, svc);
    out(48, 1, 0, 0x3201, zone);
    DevAction_ExpandLightOpen(&scene);
    // The one group call is the relay's; type 4 shows up in neither list.
    EXPECT_EQ(groups.size(), 1u);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0, 0, zone, 0, 0x3201}}));
    singles.clear();
    DevAction_ExpandLightClose(&scene);
    // Closing replaces the configured 0x3201 by 18, and type 4 stays silent here as well.
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0, 0, zone, 0, 18}}));
}

TEST_F(Prim, AnUndelayedOutputCancelsTheDelayPendingOnItsLoopBeforeStaging) {
    const uint32_t relay = device(0, 1, 5);
    // Linked before out() names the same type, record and loop, so out() gets this node back
    // instead of a new one.
    const uint32_t at = Add_DevDly_To_List(1, relay, 2);
    DevDly_InfoSet(at, 1, 0x0001, Dev_Dly_Value{5, DEV_DLY_UNIT_S}, 0);  // armed by another scene
    ASSERT_EQ(node(at).DlyExcuteFlag, 1);
    // Starts at a value the flag never takes, so a group callback that is not called fails the
    // test as well.
    uint8_t flag_when_staged = 0xFF;
    // Replaces the recorder set by device(), so groups stays empty here. Byte 12 of the node is
    // its execute flag, read while the call is running: a flag cleared only afterwards would still
    // read 1.
    test_dev::logic_fake(0).group = [&](uint32_t, uint16_t, uint32_t, uint32_t, uint8_t, const uint16_t *) {
        flag_when_staged = sram()[at + 12];
    };
    out(1, 5, 2, 0x0002, relay);
    EXPECT_EQ(scene.DevActionOutput[0].DevDlyAddr, at);  // shared
    DevAction_ExpandCtrl(&scene);
    EXPECT_EQ(flag_when_staged, 0);
    EXPECT_FALSE(DevDly_Armed_Is(0));
}

TEST_F(Prim, DelayedOutputsArmOrDisarmTheirNodesByPrimitive) {
    const uint32_t relay = device(0, 1, 5);
    const uint32_t zone = device(1, 48, 1);
    out(1, 5, 0, 0x0001, relay, 3, DEV_DLY_UNIT_S);
    out(48, 1, 0, 0x3201, zone, 10, DEV_DLY_UNIT_MIN);
    // The test never advances the clock, so due times can be compared exactly: 3 s gives t0 + 3000
    // and 10 min gives t0 + 600000.
    const uint32_t t0 = SysTick_1ms;
    DevAction_ExpandCtrl(&scene);
    EXPECT_TRUE(groups.empty());  // delayed relays are not grouped
    EXPECT_TRUE(singles.empty());
    EXPECT_EQ(node_of(0).DlyExcuteFlag, 1);
    EXPECT_EQ(node_of(0).DlyExcuteTime, t0 + 3000);
    EXPECT_EQ(node_of(0).DevOutputType, 0x0001);
    EXPECT_EQ(node_of(1).DlyExcuteTime, t0 + 600000);

    DevAction_ExpandClose(&scene, 1);
    EXPECT_EQ(node_of(0).DlyExcuteFlag, 0);
    EXPECT_EQ(node_of(1).DlyExcuteFlag, 0);

    DevAction_ExpandLightOpen(&scene);  // arms the relay, not type 48
    EXPECT_EQ(node_of(0).DlyExcuteFlag, 1);
    EXPECT_EQ(node_of(1).DlyExcuteFlag, 0);

    // Disarms the relay's node first, so that the arming by the light close below is visible.
    DevAction_ExpandDlyClear(&scene);
    EXPECT_EQ(node_of(0).DlyExcuteFlag, 0);
    DevAction_ExpandLightClose(&scene);  // arms every delayed output
    EXPECT_EQ(node_of(0).DlyExcuteFlag, 1);
    EXPECT_EQ(node_of(1).DlyExcuteFlag, 1);
}

// 31 relay modules: the first 30 are sent once each, the 31st not at all,
// and the search never looks past the 30th entry (the sanitizer watches).
TEST_F(Prim, ModulesBeyondTheThirtiethAreNotSent) {
    const uint32_t relay = device(0, 1, 1);
    // All 31 modules share one record and differ only in address, which shows that grouping goes
    // by address. No nodes are linked, since the same type, record and loop would give them all
    // the same one.
    for (uint8_t a = 1; a <= 31; ++a) out(1, a, 0, 0x0001, relay, 0, 0, false);
    out(1, 31, 1, 0x0001, relay, 0, 0, false);
    DevAction_ExpandCtrl(&scene);
    EXPECT_EQ(groups.size(), 30u);
}

TEST_F(Prim, AModuleAtAddressZeroAfterAnotherGetsItsOwnEntry) {
    const uint32_t a = device(0, 1, 4);
    const uint32_t b = device(1, 1, 0);
    out(1, 4, 0, 0x0001, a);
    out(1, 0, 1, 0x0001, b);
    DevAction_ExpandCtrl(&scene);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[1].rec, b);
    // Address 0 counts as a real module: its loop 1 gives mask 2 in a call of its own and is not
    // merged into the call for module 4.
    EXPECT_EQ(groups[1].loops, 2u);
}

TEST_F(Prim, ATargetMissingAtLinkTimeIsSkipped) {
    // This relay matches the first output's type and address, yet it is not called: the primitives
    // go by the stored record address, which is 0, and do not search again.
    device(0, 1, 5);
    out(1, 5, 0, 0x0001, 0);
    out(3, 2, 0, 0x0001, 0);
    DevAction_ExpandCtrl(&scene);
    EXPECT_TRUE(groups.empty());
    EXPECT_TRUE(singles.empty());
}

// The input device occupies slot 0, so the targets of these tests start at slot 1.
class Rotary : public Prim {
protected:
    uint32_t input = 0;
    // The scene's input device first in the active list.
    void input_device(uint8_t type, uint8_t protocol) {
        Act485_Info.device_num = 1;
        input = device(0, type, 9, protocol);
        scene.DevType = type;
        scene.DevAddr = 9;
        scene.DevAddrIn = input;
    }
};

TEST_F(Rotary, TheKnobsValueBecomesTheContentOfDimmerAndLightOutputs) {
    input_device(37, 0);
    // The low byte of the first value, 0x42, becomes the high byte of the word above way 1:
    // 0x4201. The fourth value, 0x37, goes to way 3 of type 52 as 0x3703.
    const uint16_t values[5] = {0x0142, 0, 0, 0x0037, 0};
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(values), sizeof values, input + 50 + 243);
    const uint32_t dimmer = device(1, 24, 3);
    const uint32_t relay = device(2, 1, 5);
    const uint32_t zone = device(3, 48, 1);
    const uint32_t cct = device(4, 52, 1);
    out(24, 3, 0, 0x0001, dimmer);
    out(24, 3, 1, 0x0001, dimmer);
    out(1, 5, 0, 0x0001, relay);  // relays are not sent
    out(48, 1, 0, 0x0001, zone);
    out(52, 1, 0, 0x0003, cct);   // way 3: the colour temperature value
    out(52, 1, 1, 0x0009, cct);   // another way: 0
    DevAction_RotaryCtrl(&scene);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].rec, dimmer);
    EXPECT_EQ(groups[0].in_rec, input);
    EXPECT_EQ(groups[0].words[0], 0x4201);
    EXPECT_EQ(groups[0].words[1], 0x4201);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{input, 0, zone, 0, 0x4201},
                                                {input, 0, cct, 0, 0x3703},
                                                {input, 0, cct, 1, 0x0009}}));
    // The scene itself is changed, so a later run starts from the new word and no longer from the
    // configured one.
    EXPECT_EQ(scene.DevActionOutput[3].DevCtrlState, 0x4201);  // the RAM copy follows
}

// A dimmer as the input gives its received byte of the scene's input loop;
// a loop beyond its 32 bytes keeps the configured word.
TEST_F(Rotary, ADimmerInputGivesItsByteOfTheInputLoopWithinItsBuffer) {
    input_device(24, 3);
    // Byte 5 of the buffer belongs to input loop 5, so 0x55 above way 1 gives 0x5501.
    sram()[input + 50 + 196 + 5] = 0x55;
    const uint32_t dimmer = device(1, 24, 3);
    out(24, 3, 0, 0x1101, dimmer);
    scene.inAddr = 5;
    DevAction_RotaryCtrl(&scene);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].words[0], 0x5501);

    groups.clear();
    // The first run left 0x5501 in the scene; without restoring the word, the second check could
    // not tell a kept word from a stale one.
    scene.DevActionOutput[0].DevCtrlState = 0x1101;
    scene.inAddr = 40;
    DevAction_RotaryCtrl(&scene);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].words[0], 0x1101);
}

TEST_F(Rotary, WithoutItsInputDeviceTheConfiguredWordsGo) {
    const uint32_t dimmer = device(1, 24, 3);
    const uint32_t zone = device(2, 48, 1);
    // The scene names an input that no record matches, and its input address stays 0. The outputs
    // are still sent, with input record 0 and their own words.
    scene.DevType = 37;
    scene.DevAddr = 9;
    out(24, 3, 0, 0x1101, dimmer);
    out(48, 1, 0, 0x2201, zone);
    DevAction_RotaryCtrl(&scene);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].words[0], 0x1101);
    EXPECT_EQ(singles, (std::vector<SingleCall>{{0, 0, zone, 0, 0x2201}}));
}

}  // namespace
