// Handlers of the scene, virtual-card, colour-map and zone frames, called as
// the scan calls them, with payloads of exactly their length.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/uart.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_frames.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/logic_file_builder.h"

namespace {

using logic_test::Bytes;

// Calls the frame handlers directly, without a file or a scan. A handler reports through the
// counters in st and DevActionGlobal, the records it stores in external SRAM and the debug lines
// it prints, and the tests read all three.
class LogicFrames : public test_module::BoardTest {
protected:
    LOGICFILE_Content_Of_Statistical st{};
    uint8_t *const sram = board.sram();

    void SetUp() override {
        start_time_base();
        start_sram();
        // Tests count printed lines, so this debug bit must be on. The switch is global and is
        // cleared again in TearDown.
        debug_on(1u << DBG_BIT_LOGIC_STATUS);
        // The record counters are global and decide where the next record goes. Without the reset
        // a test would go on from the slots the test before it had filled.
        DevActionGlobal_Reset();
        // The areas as an earlier run or a power loss left them.
        memset(sram + 0x3D000, 0xA5, 0x4E000 - 0x3D000);
    }
    void TearDown() override { Dbg_Switch = 0; }

    using Handler = void (*)(uint32_t, LOGICFILE_Content_Of_Statistical *, const uint8_t *, uint16_t);
    void hand(Handler h, const Bytes &payload, uint32_t at = 0x90200) {
        // A copy of exactly the payload's length: a handler reading past it
        // is caught.
        std::vector<uint8_t> exact(payload);
        // An empty payload is passed as a null pointer with length 0, so handlers must look at the
        // length before reading.
        h(at, &st, exact.empty() ? nullptr : exact.data(), static_cast<uint16_t>(exact.size()));
    }

    size_t count(const std::string &start) {
        size_t n = 0;
        // True when the line begins with the text; the rest of the line may differ.
        for (const auto &l : debug_lines()) n += l.rfind(start, 0) == 0;
        return n;
    }
};

// ---- scenes ----

TEST_F(LogicFrames, ASceneTooShortForItsOutputsIsDropped) {
    logic_test::Scene s;
    s.in_type = 6;
    s.in_addr = 3;
    s.number = 42;
    s.outputs.resize(3, logic_test::Output{24, 1, 1, 1, 50, 0, 0});
    const Bytes full = s.payload();
    ASSERT_EQ(full.size(), 140u);

    // One byte short of the 140 that three outputs need. The message gives the needed length first
    // and then the actual one.
    hand(Logic_FrameType_DeviceAction_TempProcessing, Bytes(full.begin(), full.end() - 1));
    EXPECT_EQ(count("输出动作数长度不对:140 - 139"), 1u);
    for (size_t len : {size_t{0}, size_t{20}, size_t{115}})  // not even the head
        hand(Logic_FrameType_DeviceAction_TempProcessing, Bytes(full.begin(), full.begin() + len));
    // One scene cut to 139 bytes and three shorter ones. The counter in st goes up before the
    // length is judged, while DevActionNum counts stored scenes alone, so the two may differ.
    EXPECT_EQ(st.active_num, 4) << "every scene frame counts";
    EXPECT_EQ(DevActionGlobal.DevActionNum, 0);

    hand(Logic_FrameType_DeviceAction_TempProcessing, full);
    EXPECT_EQ(st.active_num, 5);
    ASSERT_EQ(DevActionGlobal.DevActionNum, 1);
    // The number is stored low byte first.
    EXPECT_EQ(sram[0x400000] | sram[0x400001] << 8, 42) << "the record holds the scene number";
}

TEST_F(LogicFrames, ASceneNamesItsInputTypeAndPrintsItsNameWithinItsWidth) {
    logic_test::Scene s;
    s.in_type = 6;
    s.name = std::string(32, 'N');  // no terminator; the number follows
    // Both bytes of 0x4141 are the letter A. A print that ran past the 32-byte name would show
    // them after the last N, and the comparison with the whole line would fail.
    s.number = 0x4141;
    hand(Logic_FrameType_DeviceAction_TempProcessing, s.payload());
    // A type without a name is printed as unknown and the scene is still handled.
    s.in_type = 200;
    hand(Logic_FrameType_DeviceAction_TempProcessing, s.payload());
    const auto l = debug_lines();
    auto present = [&](const std::string &t) { return std::find(l.begin(), l.end(), t) != l.end(); };
    EXPECT_TRUE(present("设备类型:6 - DEV_RS485_SWT"));
    EXPECT_TRUE(present("设备类型:200 - 未知设备"));
    EXPECT_TRUE(present("动作别名:" + std::string(32, 'N')));
}

// ---- virtual card: ports ----

TEST_F(LogicFrames, ElevenPortsAreStoredAndTheTwelfthIsRefused) {
    // One more than the table holds. Each port has its own address, index and threshold, so a
    // record in the wrong slot is noticed below.
    for (uint8_t i = 0; i < 12; ++i) {
        logic_test::VcPort p;
        p.addr = i;
        p.index = static_cast<uint8_t>(i + 1);
        p.trigger_thres = 0x70 + i;
        hand(Logic_FrameType_VCPortInfor_TempProcessing, p.payload());
    }
    EXPECT_EQ(DevActionGlobal.VC_PortNum, 11);
    for (uint8_t i = 0; i < 11; ++i) {
        logic_test::VcPort p;
        p.addr = i;
        p.index = static_cast<uint8_t>(i + 1);
        p.trigger_thres = 0x70 + i;
        EXPECT_EQ(sram_at(0x3D000 + 11 * i, 11), p.payload()) << int{i};
    }
    // Eleven records of 11 bytes end at offset 121, where the twelfth would have begun. The fill
    // byte there shows that the refusal came before any write.
    EXPECT_EQ(sram[0x3D000 + 121], 0xA5) << "nothing behind the eleventh";
    EXPECT_EQ(count("无卡取电映射端口超过数量上限: 11"), 1u);
}

TEST_F(LogicFrames, AShortPortRecordIsStoredZeroPadded) {
    hand(Logic_FrameType_VCPortInfor_TempProcessing, {6, 9, 2, 0});
    // The seven missing bytes are written as zeros. Left alone they would keep the 0xA5 of the old
    // SRAM content and be taken for settings.
    EXPECT_EQ(sram_at(0x3D000, 11), (Bytes{6, 9, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sram[0x3D000 + 11], 0xA5);
}

// ---- virtual card: conditions ----

TEST_F(LogicFrames, EachConditionListHoldsFortyRecordsWithinItsArea) {
    // The area right behind the second list, kept for comparison after both lists have been
    // overfilled.
    const Bytes detect_window = sram_at(0x3E000, 64);
    auto add = [&](uint8_t flag, int subset) {
        logic_test::VcCondition c;
        // The flag in the first byte picks the list: 1 goes to the one at 0x3D800, and 2, 3 and 4
        // go to the one at 0x3DC00.
        c.exist = flag;
        c.group = 1;
        c.subset = static_cast<uint8_t>(subset);
        hand(Logic_FrameType_VCCondition_TempProcessing, c.payload());
    };
    // The second list first: an overflow of the first would show in it.
    Dbg_Switch = 0;
    for (int i = 0; i < 40; ++i) add(2, i);
    for (int i = 0; i < 40; ++i) add(1, i);
    Dbg_Switch = 1u << DBG_BIT_LOGIC_STATUS;
    for (uint8_t flag : {1, 2, 3, 4}) add(flag, 40);  // 2, 3 and 4 share the second list

    // The limit of 40 comes close to what the space allows. The lists start 1024 bytes apart: 40
    // records of 25 bytes take 1000, and a 41st would end at 1025, one byte into its neighbour.
    EXPECT_EQ(DevActionGlobal.VC_ConNToSSubset, 40);
    EXPECT_EQ(DevActionGlobal.VC_ConSToNSubset, 40);
    EXPECT_EQ(count("无卡取电 无人至有人条件超过数量上限"), 1u);
    EXPECT_EQ(count("无卡取电 有人至无人条件超过数量上限"), 3u);

    // The first list ends before the second, the second before the window.
    EXPECT_EQ(sram[0x3D800 + 39 * 25 + 2], 39);
    // That one byte would be the flag of this record, which is why it is checked here.
    EXPECT_EQ(sram[0x3DC00], 2) << "the second list's first record is its own";
    EXPECT_EQ(sram[0x3DC00 + 2], 0);
    EXPECT_EQ(sram[0x3DC00 + 39 * 25], 2);
    EXPECT_EQ(sram[0x3DC00 + 39 * 25 + 2], 39);
    EXPECT_EQ(sram_at(0x3E000, 64), detect_window);
}

TEST_F(LogicFrames, AConditionIsTwentyFiveBytesWhateverThePayloadLength) {
    logic_test::VcCondition c;
    c.exist = 2;
    c.group = 4;
    c.ports[10] = 3;
    c.timeout_unit = 2;
    const Bytes tool = c.payload();  // the 20 configured bytes
    hand(Logic_FrameType_VCCondition_TempProcessing, tool);
    // The record is 25 bytes although the configured part has 20. The last five must be cleared,
    // or the stale 0xA5 fill would become their starting value.
    Bytes want = tool;
    want.resize(25, 0);  // run-time fields start at zero
    EXPECT_EQ(sram_at(0x3DC00, 25), want);

    // 1525 is the largest frame, 1536 bytes, less the 11-byte shell. The record is cut at 25
    // bytes, so here its last five come from the payload and are not zero.
    c.extra = Bytes(1525 - 20, 0x77);  // as long as a frame allows
    const Bytes longest = c.payload();
    hand(Logic_FrameType_VCCondition_TempProcessing, longest);
    EXPECT_EQ(sram_at(0x3DC00 + 25, 25), Bytes(longest.begin(), longest.begin() + 25));
    EXPECT_EQ(sram[0x3DC00 + 50], 0xA5) << "only the record";

    // Flag 1 goes to the other list, so this record lands in that list's first slot and not behind
    // the two above.
    hand(Logic_FrameType_VCCondition_TempProcessing, {1});  // the flag alone
    Bytes one(25, 0);
    one[0] = 1;
    EXPECT_EQ(sram_at(0x3D800, 25), one);
}

TEST_F(LogicFrames, TheHighestGroupIgnoresGroupsBeyondTenAndOtherFlagsStoreNothing) {
    struct Step {
        uint8_t flag, group;
        uint8_t nton, ntong, ston, stong;  // counters after the step
    } const steps[] = {
        {1, 3, 1, 3, 0, 0},  {1, 2, 2, 3, 0, 0},   {1, 11, 3, 3, 0, 0},  // group 11 is stored, not highest
        {1, 10, 4, 10, 0, 0}, {3, 5, 4, 10, 1, 5}, {4, 12, 4, 10, 2, 5},
        {0, 9, 4, 10, 2, 5},  {5, 9, 4, 10, 2, 5}, {255, 1, 4, 10, 2, 5},
    };
    // The counters carry over from step to step. Group 2 after group 3 leaves the highest at 3,
    // group 10 raises it, and groups 11 and 12 add a record without raising it.
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::Message() << "flag " << int{s.flag} << " group " << int{s.group});
        logic_test::VcCondition c;
        c.exist = s.flag;
        c.group = s.group;
        hand(Logic_FrameType_VCCondition_TempProcessing, c.payload());
        EXPECT_EQ(DevActionGlobal.VC_ConNToSSubset, s.nton);
        EXPECT_EQ(DevActionGlobal.VC_ConNToSGruop, s.ntong);
        EXPECT_EQ(DevActionGlobal.VC_ConSToNSubset, s.ston);
        EXPECT_EQ(DevActionGlobal.VC_ConSToNGruop, s.stong);
    }
    EXPECT_EQ(sram[0x3D800 + 2 * 25 + 1], 11);
    // Four records were accepted in the first list and two in the second, so the next slot of each
    // must still hold the fill. Flags 0, 5 and 255 wrote nothing.
    EXPECT_EQ(sram[0x3D800 + 4 * 25], 0xA5);
    EXPECT_EQ(sram[0x3DC00 + 2 * 25], 0xA5);
}

// ---- virtual card: properties ----

TEST_F(LogicFrames, APropertyBlockNeedsADetectionTimeOfTenHoursAtMost) {
    // The limit is the same span in each unit: 36000 seconds, 600 minutes or 10 hours. Units 0 and
    // 4 are refused even with a time of 0 or 1, while a time of 0 in a valid unit is stored.
    struct Case {
        uint8_t unit;
        uint16_t time;
        bool stored;
    } const cases[] = {
        {1, 36000, true}, {1, 36001, false}, {2, 600, true}, {2, 601, false}, {3, 10, true},
        {3, 11, false},   {0, 0, false},     {4, 1, false},  {1, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "unit " << int{c.unit} << " time " << c.time);
        // Filled again for each case, so a block stored by an earlier case cannot pass for one
        // stored by this case.
        memset(sram + 0x4D000, 0xA5, 16);
        forget_debug_lines();
        logic_test::VcProperty p;
        p.window_unit = c.unit;
        p.window_time = c.time;
        p.key_enable = 1;
        hand(Logic_FrameType_VCProperty_TempProcessing, p.payload());
        EXPECT_EQ(sram_at(0x4D000, 8) == p.payload(), c.stored);
        EXPECT_EQ(count("无卡取电检测时间超过上限"), c.stored ? 0u : 1u);
    }
}

TEST_F(LogicFrames, APropertyBlockIsStoredWholeOnlyBelowOneKilobyte) {
    logic_test::VcProperty p;
    p.window_time = 60;
    // 8 bytes of properties and 1015 of filler make 1023, the longest block that is stored.
    p.extra = Bytes(1023 - 8, 0x3C);
    hand(Logic_FrameType_VCProperty_TempProcessing, p.payload());
    EXPECT_EQ(sram_at(0x4D000, 1023), p.payload());
    EXPECT_EQ(sram[0x4D000 + 1023], 0xA5);

    memset(sram + 0x4D000, 0xA5, 1024);
    // One byte more and the block is dropped whole. It is not cut to fit, so the area keeps its
    // earlier content.
    p.extra.push_back(0x3C);  // 1024 bytes
    hand(Logic_FrameType_VCProperty_TempProcessing, p.payload());
    EXPECT_EQ(sram_at(0x4D000, 1024), Bytes(1024, 0xA5));

    hand(Logic_FrameType_VCProperty_TempProcessing, {});  // unit 0: refused, nothing read
    EXPECT_EQ(sram_at(0x4D000, 8), Bytes(8, 0xA5));
}

// ---- colour map and zones ----

TEST_F(LogicFrames, TheLastColourMapAndTheFirstFiveZonesAreRemembered) {
    // What is remembered is the frame's flash address, not the payload. A later map replaces an
    // earlier one without its content being looked at.
    hand(Logic_FrameType_ColorTempMap_TempProcessing, {5, 2}, 0x90300);
    hand(Logic_FrameType_ColorTempMap_TempProcessing, {}, 0x90480);  // even an empty one
    EXPECT_EQ(st.ColorTemp_Map_Addr, 0x90480u);

    // Six zones for five slots. The sixth must not be stored, as it would be written past the end
    // of the address array.
    for (uint32_t i = 0; i < 6; ++i) hand(Logic_FrameType_ZoneControl_TempProcessing, {7, 1}, 0x91000 + 0x40 * i);
    ASSERT_EQ(st.ZoneControl_bind_num, 5);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(st.ZoneControl_Map_Addr[i], 0x91000 + 0x40 * i) << i;
    EXPECT_EQ(count("区域控制 设备地址:7"), 5u) << "the sixth prints nothing";
}

}  // namespace
