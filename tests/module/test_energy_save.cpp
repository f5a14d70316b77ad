// Energy saving on a LocalBoard, with real thermostat and LED dimmer
// records on the polling list: the state and its events and reports, the
// brightness percentage and its way to the dimmer of address 0, the
// set-point offsets written into the thermostats, and the cancel rules that
// switch saving off when the guest works against it.
#include <gtest/gtest.h>
#include <string.h>

#include <map>
#include <vector>

#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Drive/ZUK_Nor_Dev/energy_save.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kAddr = 7;
constexpr uint32_t kFirst = SRAM_Device_List_Start_Addr;
constexpr uint32_t kCells[] = {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                               SRAM_NORMAL_Device_List_Addr};
constexpr uint32_t kSetAt = offsetof(TemState_Struct, set_t), kModeAt = offsetof(TemState_Struct, mode);
constexpr uint32_t kReported = offsetof(RS485_TEMP_INFO, TemState), kCtrl = offsetof(RS485_TEMP_INFO, TemStateCtrl),
                   kCtrlLast = offsetof(RS485_TEMP_INFO, TemStateCtrlLast),
                   kCarbon = offsetof(RS485_TEMP_INFO, Carbon_Set_Temp);

uint16_t word(uint8_t mode, uint8_t content) { return static_cast<uint16_t>(content << 8 | mode); }

class EnergySave : public test_module::BoardTest {
protected:
    uint32_t dev = 0;
    std::map<uint8_t, uint32_t> therm;

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        start_flash();
        DevActionGlobal_Reset();
        for (uint32_t c : kCells) set_cell(c, kFirst);
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        set_cell(SRAM_Reset_Reason, 0);
        board_text("ZUK-N20");
    }
    // The polling list: thermostats of these addresses and, when dimmer_addr
    // is set, a four-channel dimmer; then the device with its loop count.
    void create(const std::vector<uint8_t> &thermostats, int dimmer_addr = -1, uint16_t loops = 1) {
        LOGICFILE_DEVICE_INFO e;
        if (dimmer_addr >= 0) {
            memset(&e, 0, sizeof e);
            e.type = DEV_RS485_PWM, e.addr = static_cast<uint8_t>(dimmer_addr), e.port = Polling_Port;
            e.version = LED_Protocol_E6LD, e.output_num = 4, e.baud = 9600;
            QEM_RS485_LED_For_Logic_Init(&e, nullptr, 0);
        }
        for (uint8_t a : thermostats) {
            memset(&e, 0, sizeof e);
            e.type = DEV_RS485_TEMP, e.addr = a, e.port = Polling_Port, e.version = TEMP_Protocol_U9;
            therm[a] = u32(SRAM_POLL_Device_List_Addr);
            QEM_RS485_TempFun_For_Logic_Init(&e, nullptr, 0);
            ASSERT_EQ(sram()[therm[a]], DEV_RS485_TEMP);
        }
        // The lists behind the polling list start where it ends.
        set_cell(SRAM_ACTIVE_Device_List_Addr, u32(SRAM_POLL_Device_List_Addr));
        set_cell(SRAM_NORMAL_Device_List_Addr, u32(SRAM_POLL_Device_List_Addr));
        memset(&e, 0, sizeof e);
        e.type = DEV_Carbon_Saved, e.addr = kAddr, e.version = 1, e.output_num = loops;
        dev = u32(SRAM_NORMAL_Device_List_Addr);
        ZUK_Nor_Dev_Carbon_For_Logic_Init(&e, nullptr, 0);
        ASSERT_EQ(sram()[dev], DEV_Carbon_Saved);
        ASSERT_TRUE(intact(dev));
        // The state it starts with is reported once, as a switch-off.
        pass();
        ASSERT_EQ(reports(), std::vector<uint16_t>{0x0201});
        ASSERT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_OFF), 1);
    }
    void board_text(const char *text) {
        memset(flash() + FLASH_Board_Revision_ADDRESS, 0xFF, 64);
        memcpy(flash() + FLASH_Board_Revision_ADDRESS, text, strlen(text) + 1);
    }
    void ctl(uint16_t w, uint16_t loop = 0) { QEM_Carbon_Control_State(0, 0, dev, loop, w); }
    void pass(int n = 1) {
        for (int i = 0; i < n; ++i) Dev_Carbon_Dis(dev);
    }
    NOR_CARBON_INFO info() {
        NOR_CARBON_INFO c;
        memcpy(&c, sram() + dev + Dev_Privately, sizeof c);
        return c;
    }
    // The device's room-state entries {loop, state} since the last call.
    std::vector<uint16_t> reports() {
        std::vector<uint16_t> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6) {
            EXPECT_EQ(sram_at(a, 4), (Bytes{DEV_Carbon_Saved, kAddr, 0, 0}));
            out.push_back(u16(a + 4));
        }
        set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        return out;
    }
    // The thermostat reports this mode and set point (its driver copies the
    // set point for saving too).
    void reported(uint8_t addr, uint8_t mode, uint8_t set) {
        uint8_t *p = sram() + therm.at(addr) + Dev_Privately;
        p[kReported + kModeAt] = mode;
        p[kReported + kSetAt] = set;
        p[kCarbon] = set;
        reseal(therm.at(addr));
    }
    uint8_t th(uint8_t addr, uint32_t off) { return sram()[therm.at(addr) + Dev_Privately + off]; }
    // Saving switched on and its event taken.
    void saving_on() {
        ctl(word(CARBON_MODE_STATE, CARBON_ON));
        pass();
        ASSERT_EQ(reports(), std::vector<uint16_t>{0x0101});
        ASSERT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_ON), 1);
    }
};

}  // namespace

TEST_F(EnergySave, TheStateRaisesOneEventAndOneReportPerChange) {
    create({});
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_OFF) << "off at creation";
    EXPECT_EQ(sram()[0xC01A], CARBON_OFF);
    pass(3);
    EXPECT_EQ(reports(), std::vector<uint16_t>{}) << "no change, no report";

    ctl(word(CARBON_MODE_STATE, CARBON_ON));
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON);
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_ON), 0) << "no event before the data task";
    pass(3);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x0101});
    EXPECT_EQ(sram()[0xC01A], CARBON_ON);
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 1, CARBON_ON), 0) << "a loop beyond the count";
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_OFF), 0);
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_ON), 1);
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_ON), 0) << "taken once";

    // Neither another content nor another loop changes anything.
    const Bytes before = sram_at(dev, 0x200);
    for (uint16_t w : {word(CARBON_MODE_STATE, 3), word(CARBON_MODE_STATE, 0), word(4, 1), word(0, 2)}) ctl(w);
    ctl(word(CARBON_MODE_STATE, CARBON_OFF), 1);
    EXPECT_EQ(sram_at(dev, 0x200), before);
    EXPECT_EQ(Carbon_Loop_State(dev, 1), 0);

    ctl(word(CARBON_MODE_STATE, CARBON_OFF));
    pass();
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x0201}) << "switched off by command: source 0";
    EXPECT_EQ(sram()[0xC01A], CARBON_OFF);
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_OFF), 1);
    EXPECT_TRUE(intact(dev));
}

// The percentage scales the brightness it finds; the dimmer of address 0
// is given the result on the two boards that take it, and its group control
// keeps it inside the room's limits. Seen here through an upper limit of 50.
TEST_F(EnergySave, APercentageScalesTheBrightnessAndReachesDimmerZeroOnTheNamedBoards) {
    struct Case {
        const char *board;
        bool passed;
    };
    for (const Case &c : {Case{"ZUK-N20", true}, Case{"ZUK-M6", true}, Case{"ZUK-M6X", false}, Case{"ZUK-N2", false},
                          Case{"", false}}) {
        SCOPED_TRACE(c.board);
        therm.clear();
        for (uint32_t cell : kCells) set_cell(cell, kFirst);
        board_text(c.board);
        create({}, 0);
        DevActionGlobal.DimGlobalValue = 80;
        DevActionGlobal.Dim_Upper_limit = 50;
        ctl(word(CARBON_MODE_PERCENT, 70));
        EXPECT_EQ(DevActionGlobal.DimGlobalValue, 56);
        EXPECT_EQ(info().DimValue, 56);
        pass();
        EXPECT_EQ(reports(), std::vector<uint16_t>{0x4602});
        EXPECT_EQ(DevActionGlobal.DimGlobalValue, c.passed ? 50 : 56);
        EXPECT_EQ(info().DimValue_Flag, 0);
        EXPECT_TRUE(intact(kFirst));
    }
}

TEST_F(EnergySave, PercentagesCompoundAndOnlyANewOneIsReported) {
    create({}, 0);
    DevActionGlobal.DimGlobalValue = 80;
    ctl(word(CARBON_MODE_PERCENT, 101));
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 80) << "above 100: nothing";
    ctl(word(CARBON_MODE_PERCENT, 50));
    pass();
    ctl(word(CARBON_MODE_PERCENT, 50));
    pass();
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 20);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x3202}) << "the same percentage again is not reported";
    ctl(word(CARBON_MODE_PERCENT, 0));
    pass();
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 0);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x0002});
}

// Fault: the brightness was handed to "the dimmer of address 0" whether
// there is one or not, and record 0 is the list cells.
TEST_F(EnergySave, WithoutADimmerOfAddressZeroThePercentageTouchesNoOtherRecord) {
    create({1}, 3);
    const Bytes cells = sram_at(0, kFirst), first = sram_at(kFirst, 0x200);
    DevActionGlobal.DimGlobalValue = 100;
    ctl(word(CARBON_MODE_PERCENT, 40));
    pass();
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 40);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x2802});
    EXPECT_EQ(sram_at(0, kFirst), cells);
    EXPECT_EQ(sram_at(kFirst, 0x200), first) << "the dimmer of address 3 is left alone";
}

// Each slot n is the thermostat of address n; the offset applies to what
// that thermostat reports, by its mode.
TEST_F(EnergySave, OffsetsRaiseCoolingAndLowerHeatingSetPoints) {
    struct Case {
        uint8_t mode, set, offset;
        uint8_t set_temp;  // the slot's SetTemp after
        int sent;          // the thermostat's new target, -1 none
        const char *what;
    };
    const Case cases[] = {
        {TEMP_COLD, 24, 2, 26, 26, "cooling raised"},
        {TEMP_COLD, 30, 2, 32, 0, "cooling up to 32, in the thermostat's terms 0"},
        {TEMP_COLD, 30, 3, 0, -1, "cooling beyond 32"},
        {TEMP_COLD, 0, 1, 0, -1, "cooling at 32"},
        {TEMP_HOT, 17, 2, 0, -1, "heating below 16"},
        {TEMP_HOT, 20, 4, 16, 16, "heating just down to 16"},
        {TEMP_HOT, 0, 4, 28, 28, "heating from 32"},
        {TEMP_WIND, 24, 2, 0, -1, "fan only"},
    };
    std::vector<uint8_t> addrs;
    for (uint8_t i = 0; i < std::size(cases); ++i) addrs.push_back(static_cast<uint8_t>(i + 1));
    create(addrs);
    for (uint8_t i = 0; i < std::size(cases); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.what);
        const uint8_t a = static_cast<uint8_t>(i + 1);
        reported(a, c.mode, c.set);
        const Bytes before = sram_at(therm[a], 0x200);
        ctl(word(CARBON_MODE_OFFSET, static_cast<uint8_t>(a << 4 | c.offset)));
        pass();
        EXPECT_EQ(reports(), std::vector<uint16_t>{static_cast<uint16_t>(c.offset << 8 | 3)});
        EXPECT_EQ(info().TempInf[i].SetTemp, c.set_temp);
        EXPECT_EQ(info().TempInfFlag[i], 0);
        if (c.sent < 0) {
            EXPECT_EQ(sram_at(therm[a], 0x200), before) << "the thermostat is left alone";
            continue;
        }
        EXPECT_EQ(th(a, kCtrl + kSetAt), c.sent);
        EXPECT_EQ(th(a, kCtrlLast + kSetAt), c.set) << "so that its driver sends the new point";
        EXPECT_EQ(th(a, kCarbon), c.sent);
        EXPECT_EQ(th(a, kReported + kSetAt), c.set);
        EXPECT_TRUE(intact(therm[a]));
    }
    // The same offset again is applied again but not reported again; a slot
    // with no thermostat is reported all the same.
    reported(1, TEMP_COLD, 25);
    ctl(word(CARBON_MODE_OFFSET, 0x12));
    ctl(word(CARBON_MODE_OFFSET, 0xF5));
    pass();
    EXPECT_EQ(th(1, kCtrl + kSetAt), 27);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x0503});
    EXPECT_EQ(info().TempInf[14].SetTemp, 0);
}

// Fault: slot 0 (high nibble 0) was written to TempInf[-1], over the
// percentage last reported and the pending-percentage flag.
TEST_F(EnergySave, AnOffsetForSlotZeroOrOfZeroDegreesChangesNothing) {
    create({1});
    reported(1, TEMP_COLD, 24);
    const Bytes before = sram_at(dev, 0x200), therm_before = sram_at(therm[1], 0x200);
    for (uint8_t content : {0x05, 0x0F, 0x10}) ctl(word(CARBON_MODE_OFFSET, content));
    pass(2);
    EXPECT_EQ(sram_at(dev, 0x200), before);
    EXPECT_EQ(sram_at(therm[1], 0x200), therm_before);
    EXPECT_EQ(reports(), std::vector<uint16_t>{});
}

// A pass that changed nothing and looked at nothing but its record is not
// read again until the record is written; with saving on each pass looks at
// the room's brightness and the thermostats, so it reads again.
TEST_F(EnergySave, IdlePassesReadNothingUntilTheRecordIsWritten) {
    create({1});
    pass();
    uint64_t before = board.control().bus_stats.sram_bytes;
    pass(3);
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before);
    saving_on();
    before = board.control().bus_stats.sram_bytes;
    pass();
    EXPECT_GT(board.control().bus_stats.sram_bytes, before);
}

TEST_F(EnergySave, RaisingTheBrightnessSwitchesSavingOffAndSaysWhy) {
    create({}, 0);
    DevActionGlobal.DimGlobalValue = 80;
    ctl(word(CARBON_MODE_PERCENT, 70));
    pass();
    reports();
    saving_on();
    DevActionGlobal.DimGlobalValue = 50;  // lowered: more saving
    pass(5);
    DevActionGlobal.DimGlobalValue = 56;
    pass(5);
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON);
    DevActionGlobal.DimGlobalValue = 60;
    pass();
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_OFF);
    EXPECT_EQ(info().CloseSource, CARBON_CLOSE_BRIGHTNESS);
    pass();
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x1201});
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_OFF), 1);
    EXPECT_EQ(sram()[0xC01A], CARBON_OFF);
    // Switched on again: the source is cleared.
    saving_on();
    EXPECT_EQ(info().CloseSource, CARBON_CLOSE_COMMAND);
}

TEST_F(EnergySave, ASetPointMovedAgainstSavingSwitchesItOffOnceTheThermostatHasIt) {
    create({1, 2});
    reported(1, TEMP_COLD, 24);
    reported(2, TEMP_HOT, 22);
    ctl(word(CARBON_MODE_OFFSET, 0x12));
    ctl(word(CARBON_MODE_OFFSET, 0x23));
    pass();
    reports();
    saving_on();
    pass(5);
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON) << "the new points are not yet reported back";
    reported(1, TEMP_COLD, 26);
    reported(2, TEMP_HOT, 19);
    pass(5);
    reported(1, TEMP_COLD, 28);  // raised: more saving
    reported(2, TEMP_HOT, 17);   // lowered: more saving
    pass(5);
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON);

    reported(2, TEMP_HOT, 20);
    pass();
    EXPECT_EQ(info().CloseSource, CARBON_CLOSE_SET_POINT);
    pass();
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x2201});

    saving_on();
    reported(2, TEMP_HOT, 19);
    pass(3);
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON);
    reported(1, TEMP_COLD, 24);  // the guest lowers the cooling point from 26
    pass(2);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x2201});
    EXPECT_EQ(Dev_Carbon_InType_Get(dev, 0, CARBON_OFF), 1);
}

// Fault: the cancel rule also ran on slots where saving applied nothing
// (SetTemp 0): an unset slot names address 0, and a heating thermostat there
// always reads as "raised", so saving went off as soon as it went on.
TEST_F(EnergySave, SlotsWithoutAnAppliedSetPointNeverSwitchSavingOff) {
    create({0, 1});
    reported(0, TEMP_HOT, 22);
    reported(1, TEMP_HOT, 17);
    ctl(word(CARBON_MODE_OFFSET, 0x12));  // below 16: nothing applied
    pass();
    ASSERT_EQ(reports(), std::vector<uint16_t>{0x0203});
    ASSERT_EQ(info().TempInf[0].SetTemp, 0);
    saving_on();
    reported(1, TEMP_HOT, 25);
    pass(20);
    EXPECT_EQ(Carbon_Loop_State(dev, 0), CARBON_ON);
    EXPECT_EQ(reports(), std::vector<uint16_t>{});
}
