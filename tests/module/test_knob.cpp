// Rotary knobs on a LocalBoard: a knob created from its logic-file entry on
// the active port, served by the active engine, with the test's knob on the
// wire: turns in each display mode, the display items and their
// acknowledgements, a silent knob, and frames that must change nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <vector>

#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/knob.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/heap.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/wire_peer.h"
#include "tests/support/knob_peer.h"

namespace {

using board::kMs;
using test_knob::Bytes;

// Runs one knob through the whole path: create() makes its record and opens the engine and UART2,
// the engine's turns send pending display items, and the test's Knob answers over the wire. Turns
// go the other way: say() puts a frame on the wire, and the firmware moves it into the record and
// DevActionGlobal. Tests that care about later traffic call settle() first, since creation itself
// leaves items pending. The restart test sets the brightness and the reset reason before create(),
// as creation decides whether the brightness is kept.
constexpr uint32_t kBaud = 9600;
constexpr uint8_t kAddr = 9;
constexpr uint32_t kScratch = 0x700000;

class KnobTest : public test_module::BoardTest {
protected:
    test_knob::Knob knob{kAddr};
    std::optional<test_wire::LocalWirePeer> wire;
    // The first record created lands here, as SetUp points the device lists at this address.
    uint32_t rec = SRAM_Device_List_Start_Addr;
    uint32_t log_from = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        DevActionGlobal_Reset();
        // The backlight is lit only with room power on, and an upper limit of 0 would make the
        // knob's turns in global mode drive nothing.
        Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_ON);
        DevActionGlobal.Dim_Upper_limit = 100;
        Act485_Info = {};
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        for (uint32_t c : {SRAM_DevFault_Write_Addr, SRAM_DevFault_Read_Addr, SRAM_DevFault_Sent_Addr})
            set_cell(c, SRAM_DevFault_Ring_Start);
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        // With this reason creation sets the room's brightness to 100 instead of keeping the old
        // one.
        set_cell(SRAM_Reset_Reason, 0);
        wire.emplace(board, 2, kBaud);
        wire->complete = [](const Bytes &b) { return test_knob::frame_complete(b); };
        wire->answer = [this](const test_wire::Frame &f) { return knob.on_frame(f.bytes); };
        log_from = Get_Log_Current_Address();
    }
    void TearDown() override { Dbg_Switch = 0; }

    // The knob from its entry (mode, lower, upper as properties 0..2), then
    // the engine and UART2 as the start-up opens them.
    void create(uint8_t mode, uint8_t lower = 0, uint8_t upper = 0, uint8_t version = KNOB_Protocol_G2) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = Dev_Rs458_RotaryCtrl;
        e.addr = kAddr;
        e.port = Active_Port;
        e.baud = kBaud;
        e.version = version;
        e.priproperty[0] = mode;
        e.priproperty[1] = lower;
        e.priproperty[2] = upper;
        QEM_RS485_Rotary_Switch_For_Logic_Init(&e, nullptr, 0);
        // A fatal assertion ends create() alone; the test that called it goes on.
        ASSERT_EQ(Act485_Info.device_num, 1);
        // The list's end is read from its cell, which creation has just moved past the new record.
        ZUK_Active_Port_Setup(SRAM_Device_List_Start_Addr, u32(SRAM_ACTIVE_Device_List_Addr), 1);
        USART_INIT(2, kBaud);
    }
    static void pass() {
        UART2_RECEIVE();
        ZUK_ActivePort_ModeTask();
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    // The start-up items sent and acknowledged.
    void settle() {
        // Three items at 100 ms a turn fit well into 1.5 s. Clearing the lists afterwards lets a
        // test count only its own traffic; the values the knob shows stay as they are.
        run_for(1500 * kMs);
        knob.frames.clear();
        knob.acks = 0;
    }
    void say(const Bytes &f) {
        wire->send(f, board.now());
        // Eight characters at 9600 baud take about 8.3 ms, so 30 ms leaves room for the end of the
        // frame and its handling.
        run_for(30 * kMs);
    }
    RS485_SWI_INFO info() {
        RS485_SWI_INFO i;
        memcpy(&i, sram() + rec + Dev_Privately, sizeof i);
        return i;
    }
    uint8_t offer(const Bytes &f) {
        memcpy(sram() + kScratch, f.data(), f.size());
        // A direct write to sram() is followed by poked() with the same address and length; the
        // other direct writes here do so too.
        poked(kScratch, static_cast<uint32_t>(f.size()));
        return ZUKG2_Rs485_Rotary_Swi_Check(rec, kScratch, static_cast<uint16_t>(f.size()));
    }
    std::vector<Bytes> faults() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_DevFault_Ring_Start; a < u32(SRAM_DevFault_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
};

TEST(KnobPeerCodec, HandWorkedFrames) {
    test_knob::Knob k{9};
    // The last byte is the sum of the others: 9 + 9 + 5 + 1 + 2 + 50 = 76, which is 0x4C.
    EXPECT_EQ(k.turn_bright(50), (Bytes{9, 0x09, 0x05, 0x01, 0x02, 50, 0, 0x4C}));
    // Low byte first: 4000 is 0x0FA0, sent as A0 0F.
    EXPECT_EQ(k.turn_cct(4000), (Bytes{9, 0x09, 0x05, 0x04, 0x02, 0xA0, 0x0F, 0xCC}));
    EXPECT_TRUE(k.on_frame({9, 0x0C, 0x05, 0x01, 0x02, 100, 0x81}));
    EXPECT_EQ(k.backlight, true);
    // The right sum is 0x81, so the knob withholds its acknowledgement and notes a fault.
    EXPECT_FALSE(k.on_frame({9, 0x0C, 0x05, 0x01, 0x02, 100, 0x82}));
    EXPECT_EQ(k.faults, std::vector<std::string>{"sum"});
}

TEST_F(KnobTest, StartUpShowsBrightnessBacklightAndPagesOneItemATurnEachAcknowledged) {
    create(KNOB_MODE_GLOBAL, 0, 0);
    const RS485_SWI_INFO i0 = info();
    EXPECT_EQ(i0.RotaryBL, KNOB_BL_ON);
    EXPECT_EQ(i0.Rotary_PageEn, 9u);
    EXPECT_EQ(u16(rec + Dev_WaitTime), 100);
    run_for(1500 * kMs);
    // Colour temperature 0 matches the knob's: not sent.
    EXPECT_EQ(knob.frames, (std::vector<Bytes>{{kAddr, 0x0A, 0x05, 0x01, 100, 0, 0x7D},
                                               {kAddr, 0x0C, 0x05, 0x01, 0x02, 100, 0x81},
                                               {kAddr, 0x0D, 9, 0, 0, 0, 0x1F}}));
    EXPECT_EQ(knob.brightness, 100);
    EXPECT_EQ(knob.backlight, true);
    EXPECT_EQ(knob.pages, 9u);
    EXPECT_TRUE(knob.faults.empty());
    const RS485_SWI_INFO i = info();
    EXPECT_EQ(i.RotaryValue_Flag + i.RotaryBL_Flag + i.Rotary_PageFlag + i.RotaryCCTValue_Flag, 0);
    EXPECT_EQ(i.DevSendCnt, 0) << "each acknowledgement is a good reply";

    // The room goes to sleep, then loses power, then has both back.
    knob.frames.clear();
    DevActionGlobal.SleepMode_State = 1;
    run_for(300 * kMs);
    EXPECT_EQ(knob.frames, (std::vector<Bytes>{{kAddr, 0x0C, 0x05, 0x01, 0x02, 0, 0x1D}}));
    EXPECT_EQ(knob.backlight, false);
    DevActionGlobal.SleepMode_State = 0;
    // No pass runs between the end of sleep and the loss of power, so the engine does not see a
    // moment that would light the knob.
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_OFF);
    run_for(300 * kMs);
    EXPECT_EQ(knob.frames.size(), 1u) << "still dark: nothing to show";
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_ON);
    run_for(300 * kMs);
    EXPECT_EQ(knob.backlight, true);
    EXPECT_EQ(knob.frames.size(), 2u);
}

// One row of the turn table. The room starts with a global brightness of 100, set by creation, and
// a loop maximum of 70, so those numbers in global and loop_max mean untouched.
struct Turn {
    const char *name;
    uint8_t mode, lower, upper;
    uint16_t dim_lower, dim_upper;  // the room's global limits
    uint16_t value;                 // the knob reports
    uint16_t shown;                 // RotaryValue[0] after it (0: unchanged)
    uint16_t global, loop_max;      // the room's after it
    bool event;
};
void PrintTo(const Turn &t, std::ostream *os) { *os << t.name; }

class KnobTurn : public KnobTest, public ::testing::WithParamInterface<Turn> {};

TEST_P(KnobTurn, TheBrightnessKnobDrivesWhatItsModeNames) {
    const Turn t = GetParam();
    DevActionGlobal.Dim_Lower_limit = static_cast<uint8_t>(t.dim_lower);
    DevActionGlobal.Dim_Upper_limit = static_cast<uint8_t>(t.dim_upper);
    DevActionGlobal.DimLoopLightMax = 70;
    create(t.mode, t.lower, t.upper);
    settle();
    const uint16_t before = info().RotaryValue[0];
    say(knob.turn_bright(t.value));
    const RS485_SWI_INFO i = info();
    EXPECT_EQ(i.RotaryValue[0], t.shown ? t.shown : before);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, t.global);
    EXPECT_EQ(DevActionGlobal.DimLoopLightMax, t.loop_max);
    EXPECT_EQ(i.DevReadBuf[KNOB_Event_Loop], t.event ? KNOB_EVENT_BRIGHT : 0);
    // The event is latched: a matching query returns 1 once and clears it.
    EXPECT_EQ(Dev_Rotary_InType_Get(rec, KNOB_Event_Loop, KNOB_EVENT_BRIGHT), t.event ? 1 : 0);
    EXPECT_EQ(Dev_Rotary_InType_Get(rec, KNOB_Event_Loop, KNOB_EVENT_BRIGHT), 0) << "consumed";
    // The knob shows its own value already: nothing goes back.
    run_for(500 * kMs);
    // This holds for raised values too: a knob reporting 10 with a lower limit of 20 leaves 20 in
    // the record, yet no frame follows.
    EXPECT_TRUE(knob.frames.empty()) << knob.frames.size();
}

// Out-of-range values are not treated alike. In global mode a value outside the room's limits is
// dropped: 5 under 10, or 50 with both limits 0. In the other two driving modes a value under the
// entry's lower limit is raised to it, 10 to 20, while for the loop maximum 90 over an upper limit
// of 80 is dropped. Own mode changes the record's value and the event but neither room value.
INSTANTIATE_TEST_SUITE_P(
    Modes, KnobTurn,
    ::testing::Values(Turn{"GlobalBelowLimit", KNOB_MODE_GLOBAL, 0, 0, 10, 100, 5, 0, 100, 70, false},
                      Turn{"GlobalInLimits", KNOB_MODE_GLOBAL, 0, 0, 10, 100, 50, 50, 50, 70, true},
                      Turn{"GlobalNoDimmerLimits", KNOB_MODE_GLOBAL, 0, 0, 0, 0, 50, 0, 100, 70, false},
                      Turn{"LoopMaxBelowLower", KNOB_MODE_LOOP_MAX, 20, 80, 0, 100, 10, 20, 100, 20, true},
                      Turn{"LoopMaxAboveUpper", KNOB_MODE_LOOP_MAX, 20, 80, 0, 100, 90, 0, 100, 70, false},
                      Turn{"LoopMaxInLimits", KNOB_MODE_LOOP_MAX, 20, 80, 0, 100, 60, 60, 100, 60, true},
                      Turn{"OwnInLimits", KNOB_MODE_OWN, 20, 80, 0, 100, 60, 60, 100, 70, true},
                      Turn{"OwnBelowLower", KNOB_MODE_OWN, 20, 80, 0, 100, 5, 20, 100, 70, true},
                      Turn{"OtherModeDrivesNothing", 3, 20, 80, 0, 100, 60, 0, 100, 70, false}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(KnobTest, ColourTemperatureTurnSetsTheRoomsValueAndLatchesItsEvent) {
    create(KNOB_MODE_GLOBAL);
    settle();
    DevActionGlobal.Devi = 0;
    say(knob.turn_cct(4000));
    EXPECT_EQ(DevActionGlobal.CCTValue, 4000);
    EXPECT_EQ(info().RotaryValue[3], 4000);
    EXPECT_EQ(info().DevReadBuf[KNOB_Event_Loop], KNOB_EVENT_CCT);
    EXPECT_EQ(DevActionGlobal.Devi, SRAM_Read_Byte(rec + Dev_Coord));
    // Asking for the other event returns 0 and leaves the latched one for the next query.
    EXPECT_EQ(Dev_Rotary_InType_Get(rec, KNOB_Event_Loop, KNOB_EVENT_BRIGHT), 0);
    EXPECT_EQ(Dev_Rotary_InType_Get(rec, KNOB_Event_Loop, KNOB_EVENT_CCT), 1);
    // A new room value from elsewhere goes to the display, acknowledged.
    DevActionGlobal.CCTValue = 3000;
    // Both values change before the next pass, so both items are pending together and the wire
    // shows which goes first.
    DevActionGlobal.DimGlobalValue = 40;
    run_for(500 * kMs);
    EXPECT_EQ(knob.cct, 3000);
    EXPECT_EQ(knob.brightness, 40);
    EXPECT_EQ(knob.items(), (std::vector<uint8_t>{test_knob::kBright, test_knob::kCct})) << "brightness first";
    EXPECT_EQ(info().RotaryCCTValue_Flag, 0);
}

TEST_F(KnobTest, ASilentKnobGetsItsItemsEveryTurnLosesOneEveryFifthSendAndAnAckBringsItBack) {
    knob.acknowledge = false;
    create(KNOB_MODE_GLOBAL);
    run_for(450 * kMs);  // five turns of 100 ms
    ASSERT_EQ(knob.frames.size(), 5u);
    for (const Bytes &f : knob.frames) EXPECT_EQ(f, (Bytes{kAddr, 0x0A, 0x05, 0x01, 100, 0, 0x7D}));
    RS485_SWI_INFO i = info();
    EXPECT_EQ(i.DevOffline, 1);
    // The fifth unanswered send does three things at once: the knob goes offline, the item being
    // sent is given up, and the count starts again so the next item gets its own five.
    EXPECT_EQ(i.RotaryValue_Flag, 0) << "the brightness item dropped";
    EXPECT_EQ(i.RotaryBL_Flag, 1);
    EXPECT_EQ(i.DevSendCnt, 0) << "counting again";
    // The last byte is 1 on going offline and 0 on coming back.
    EXPECT_EQ(faults(), (std::vector<Bytes>{{Dev_Rs458_RotaryCtrl, kAddr, 0, 0, 1, 1}}));
    EXPECT_EQ(Get_Rotary_Switch_Online_Status(rec), 2);
    run_for(500 * kMs);
    EXPECT_EQ(knob.frames[5][1], 0x0C) << "the backlight next";
    // The knob answers again: its acknowledgement is a good reply.
    knob.acknowledge = true;
    run_for(300 * kMs);
    i = info();
    EXPECT_EQ(i.DevOffline, 0);
    EXPECT_EQ(Get_Rotary_Switch_Online_Status(rec), 1);
    EXPECT_EQ(faults().back(), (Bytes{Dev_Rs458_RotaryCtrl, kAddr, 0, 0, 1, 0}));
    EXPECT_EQ(test_log::payloads(sram(), log_from, LOG_TYPE_DEVICE_ONLINE).size(), 2u);
}

TEST_F(KnobTest, NoHeapBufferSendsNothingAndKeepsTheItem) {
    create(KNOB_MODE_GLOBAL);
    // Takes the heap in 7-byte blocks, the length of the brightness frame, until no such block is
    // left.
    std::vector<void *> held;
    while (void *p = Heap_Malloc(7)) held.push_back(p);
    run_for(300 * kMs);
    EXPECT_TRUE(knob.frames.empty());
    EXPECT_EQ(info().RotaryValue_Flag, 1);
    // A turn without a buffer does not count as an unanswered send, so a full heap cannot take the
    // knob offline.
    EXPECT_EQ(info().DevSendCnt, 0);
    for (void *p : held) Heap_Free(p);
    run_for(300 * kMs);
    EXPECT_EQ(knob.brightness, 100);
}

TEST_F(KnobTest, AWarmRestartKeepsTheRestoredBrightnessAColdStartSets100) {
    DevActionGlobal.DimGlobalValue = 40;
    // The flag and the reset reason are set before create(), as creation is where the brightness
    // is kept or replaced.
    DevActionGlobal.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    set_cell(SRAM_Reset_Reason, 3);
    create(KNOB_MODE_GLOBAL);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 40);
    run_for(200 * kMs);
    EXPECT_EQ(knob.brightness, 40);

    DevActionGlobal.DimGlobalValue = 40;
    // The restored flag is still set, so it is the reason alone that makes creation go back to
    // 100.
    set_cell(SRAM_Reset_Reason, 2);  // power-on
    QEM_RS485_Rotary_Switch_For_Logic_Init(nullptr, nullptr, 0);
    LOGICFILE_DEVICE_INFO e{};
    // A second knob at another address serves to run creation again.
    e.type = Dev_Rs458_RotaryCtrl;
    e.addr = 10;
    e.port = Active_Port;
    e.version = KNOB_Protocol_G2;
    QEM_RS485_Rotary_Switch_For_Logic_Init(&e, nullptr, 0);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100);
}

TEST_F(KnobTest, AProtocolOneKnobHasNoTransportAndAnotherPortMakesNoRecord) {
    create(KNOB_MODE_GLOBAL, 0, 0, 1);
    // Without these two callbacks the knob is neither polled nor listened to, while its output
    // control stays.
    EXPECT_EQ(u32(rec + Dev_Polling_CF), 0u);
    EXPECT_EQ(u32(rec + Dev_Processing_CF), 0u);
    EXPECT_EQ(u32(rec + Dev_Output_Ctrl_0), uint32_t{DEV_CB_Dev_Rotary_Output_Ctrl});
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100);
    LOGICFILE_DEVICE_INFO e{};
    e.type = Dev_Rs458_RotaryCtrl;
    e.port = Bus_port;
    e.version = KNOB_Protocol_G2;
    const uint32_t end = u32(SRAM_ACTIVE_Device_List_Addr);
    QEM_RS485_Rotary_Switch_For_Logic_Init(&e, nullptr, 0);
    EXPECT_EQ(u32(SRAM_ACTIVE_Device_List_Addr), end);
    EXPECT_EQ(u32(SRAM_BUS_Device_List_Addr), SRAM_Device_List_Start_Addr);
    EXPECT_EQ(Dev_Rotary_Loop_State(rec, 0), 0) << "no outputs";
}

// Frames that are not what a knob sends change nothing: not the record, not
// the room, not the log.
TEST_F(KnobTest, MalformedAndForeignFramesAreRefusedAndChangeNothing) {
    DevActionGlobal.Dim_Upper_limit = 100;
    create(KNOB_MODE_GLOBAL);
    settle();
    auto seal = [](Bytes f) { return test_knob::sealed(std::move(f)); };
    const std::vector<std::pair<const char *, Bytes>> bad = {
        {"turned, 5 bytes", seal({kAddr, 0x09, 0x05, 0x01})},
        {"turned, 7 bytes", seal({kAddr, 0x09, 0x05, 0x01, 0x02, 50})},
        {"turned, 9 bytes", seal({kAddr, 0x09, 0x05, 0x01, 0x02, 50, 0, 0})},
        {"turned, byte 2 not 5", seal({kAddr, 0x09, 0x04, 0x01, 0x02, 50, 0})},
        {"turned, byte 4 not 2", seal({kAddr, 0x09, 0x05, 0x01, 0x03, 50, 0})},
        {"turned, knob 2", seal({kAddr, 0x09, 0x05, 0x02, 0x02, 50, 0})},
        {"bad sum", {kAddr, 0x09, 0x05, 0x01, 0x02, 50, 0, 0x4B}},
        {"too long", seal({kAddr, 0x09, 0x05, 0x01, 0x02, 50, 0, 0, 0, 0})},
        {"too short", seal({kAddr, 0x0C, 0x05})},
        {"command 08", seal({kAddr, 0x08, 0x05, 0x01, 0x02, 50, 0})},
        {"command 0E", seal({kAddr, 0x0E, 0x05, 0x01, 0x02})},
        {"value ack, sub-address 2", seal({kAddr, 0x0A, 0x05, 0x02, 0x02})},
        {"another address", seal({kAddr + 1, 0x09, 0x05, 0x01, 0x02, 50, 0})},
    };
    // Pending items an ack would clear.
    SRAM_Write_Byte(1, rec + Dev_Privately + offsetof(RS485_SWI_INFO, RotaryValue_Flag));
    SRAM_Write_Byte(1, rec + Dev_Privately + offsetof(RS485_SWI_INFO, RotaryBL_Flag));
    reseal(rec);
    const std::vector<uint8_t> record = sram_at(rec, 512);
    const ZUK_DevAction_Manage_G room = DevActionGlobal;
    const uint32_t log_at = Get_Log_Current_Address();
    for (const auto &[what, f] : bad) {
        EXPECT_EQ(offer(f), 1) << what;
        EXPECT_EQ(sram_at(rec, 512), record) << what;
        EXPECT_EQ(memcmp(&room, &DevActionGlobal, sizeof room), 0) << what;
        EXPECT_EQ(Get_Log_Current_Address(), log_at) << what;
    }
    // A damaged record is not the knob's to rewrite: a good frame is refused.
    sram()[rec + Dev_Privately + 200] ^= 0x01;
    poked(rec + Dev_Privately + 200, 1);
    const std::vector<uint8_t> damaged = sram_at(rec, 512);
    EXPECT_EQ(offer(knob.turn_bright(50)), 1);
    EXPECT_EQ(sram_at(rec, 512), damaged);
    EXPECT_EQ(ZUKG2_Rotary_SwitchCycleDis(rec), 0);
    EXPECT_EQ(sram_at(rec, 512), damaged);
    sram()[rec + Dev_Privately + 200] ^= 0x01;
    poked(rec + Dev_Privately + 200, 1);
    // The good forms are taken.
    EXPECT_EQ(offer(seal({kAddr, 0x0C, 0x05, 0x01, 0x02, 0})), 0);
    EXPECT_EQ(info().RotaryBL_Flag, 0);
    EXPECT_EQ(info().RotaryValue_Flag, 1);
    EXPECT_EQ(offer(seal({kAddr, 0x0A, 0x05, 0x01})), 0);
    EXPECT_EQ(info().RotaryValue_Flag, 0);
    EXPECT_EQ(offer(knob.turn_bright(50)), 0);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 50);
}

}  // namespace
