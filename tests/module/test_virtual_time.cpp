// Day/night time on a LocalBoard, called by the host-device polling as at
// run time: the record as created, TimeState before and after the server's
// day hours, with and without a valid clock, at the bounds, across
// midnight, the change line, and a damaged record.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Drive/ZUK_Nor_Dev/virtual_time.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::EventKind;
using board::kMs;
using board::kSec;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }
S_RTC at(int y, int mo, int d, int h, int mi, int s) {
    return S_RTC{bcd(s), bcd(mi), bcd(h), 0, bcd(d), bcd(mo), bcd(y - 2000)};
}

uint8_t time_state() { return Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::TimeState); }
const char *name(uint8_t s) { return s == TIME_DAY ? "day" : s == TIME_NIGHT ? "night" : "other"; }

class VirtualTime : public test_module::BoardTest {
protected:
    uint32_t rec = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        NorDevInfoGlobal = {};
        g_time_info = {};
        RTC_Raw_Data = {};
        // As the start-up leaves the cells with no logic file: nothing but the
        // built-in records before the host list (none here).
        for (uint32_t cell : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                              SRAM_NORMAL_Device_List_Addr})
            SRAM_Write_DW(SRAM_Device_List_Start_Addr, cell);
        Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::TimeState, TIME_NIGHT);
        rec = SRAM_Read_DW(SRAM_NORMAL_Device_List_Addr);
        ASSERT_EQ(ZUK_Nor_Dev_VirtualTime_Default_Init(), DEV_ADD_OK);
        NorDevInfoGlobal.NorDeviceNum = 1;
    }
    void TearDown() override {
        Dbg_Switch = 0;
        g_time_info = {};
    }

    Bytes priv() const { return Bytes(board_sram() + rec + Dev_Privately, board_sram() + rec + Dev_Privately + 2); }
    const uint8_t *board_sram() const { return const_cast<board::LocalBoard &>(board).sram(); }

    // The clock as the server sets it: its time, and bit 0 of TimeSyncFlag.
    static void server_time(const S_RTC &t) {
        NetRTC_WriteDate(t);
        DevActionGlobal.TimeSyncFlag |= 0x01;
        RTC_ReadDate(&RTC_Raw_Data);
    }
    static void hours(uint8_t start, uint8_t end) {
        DevActionGlobal.DayStart = start;
        DevActionGlobal.DayEnd = end;
    }
    // One round of the host devices.
    static void poll() { ZUK_Nor_Dev_Polling_Task(); }

    void pass() {
        RTC_TASK();
        ZUK_Nor_Dev_ModeTask();
        Platform_LoopPass();
    }

    void debug_on() {
        BoardTest::debug_on(1u << DBG_BIT_LOGIC_STATUS);
        board.clear_events();
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(VirtualTime, RecordAsCreated) {
    EXPECT_EQ(time_state(), TIME_DAY);
    EXPECT_TRUE(Dev_Record_Valid(rec));
    Device_Public_Information_G h;
    Dev_Head_Read(rec, &h);
    EXPECT_EQ(h.type, DEV_Virtual_Time);
    EXPECT_EQ(h.addr, 1);
    EXPECT_EQ(h.port, Host_Port);
    EXPECT_EQ(h.baud, 0u);
    EXPECT_EQ(h.retry_num, 0);
    EXPECT_EQ(h.wait_time, 0);
    EXPECT_EQ(h.Protocol, 0);
    EXPECT_EQ(h.data_len, 52);
    EXPECT_EQ(h.polling_cf, 0u);
    EXPECT_EQ(h.processing_cf, 0u);
    const Struct_Dev_Fun_Info f = h.DevFunInfo;
    EXPECT_EQ(f.Dev_Data_Process, uint32_t{DEV_CB_Dev_VirtualTime_Dis});
    EXPECT_EQ(f.Dev_Input_Type_Get, uint32_t{DEV_CB_Dev_VirtualTime_InType_Get});
    EXPECT_EQ(f.Dev_Output_Ctrl, uint32_t{DEV_CB_QEM_VirtualTime_Control_State});
    EXPECT_EQ(f.Dev_Output_Loop_State_Get, uint32_t{DEV_CB_VirtualTime_Loop_State});
    EXPECT_EQ(f.Dev_Output_Group_Ctrl, 0u);
    EXPECT_EQ(f.Dev_Output_Loop_Group_State_Get_ptr, 0u);
    EXPECT_EQ(priv(), (Bytes{6, 18}));
    EXPECT_EQ(Find_Device_List_Information(DEV_Virtual_Time, 1), rec);

    // The slots the scene engine calls: no input event, no loop state, and
    // a control that changes nothing.
    const Bytes before(board.sram() + rec, board.sram() + rec + 52);
    uint8_t in = 0xEE;
    ASSERT_TRUE(Dev_Call_InputTypeGet(f.Dev_Input_Type_Get, rec, 0, 1, &in));
    EXPECT_EQ(in, 0);
    uint16_t st = 0xEEEE;
    ASSERT_TRUE(Dev_Call_OutputLoopStateGet(f.Dev_Output_Loop_State_Get, rec, 0, &st));
    EXPECT_EQ(st, 0);
    ASSERT_TRUE(Dev_Call_OutputCtrl(f.Dev_Output_Ctrl, 0, 0, rec, 0, 1));
    EXPECT_EQ(Bytes(board.sram() + rec, board.sram() + rec + 52), before);
    EXPECT_EQ(time_state(), TIME_DAY);
}

TEST_F(VirtualTime, FullListRefusesTheRecord) {
    SRAM_Write_DW(SRAM_Device_List_Last_Slot + SRAM_Device_List_Size, SRAM_NORMAL_Device_List_Addr);
    EXPECT_NE(ZUK_Nor_Dev_VirtualTime_Default_Init(), DEV_ADD_OK);
}

// Before the server's hours the record takes the cleared 0 and 0 at its
// first call: with a valid clock the room is night all day but for
// midnight itself. Without a valid clock it is day.
TEST_F(VirtualTime, NightUntilTheServerSendsItsHours) {
    poll();
    EXPECT_EQ(priv(), (Bytes{0, 0}));
    EXPECT_TRUE(Dev_Record_Valid(rec));
    EXPECT_EQ(time_state(), TIME_DAY) << "no clock yet";

    struct Case {
        S_RTC t;
        uint8_t want;
    };
    for (const Case &c : {Case{at(2024, 5, 1, 0, 0, 0), TIME_DAY}, Case{at(2024, 5, 1, 0, 0, 1), TIME_NIGHT},
                          Case{at(2024, 5, 1, 6, 0, 0), TIME_NIGHT}, Case{at(2024, 5, 1, 12, 0, 0), TIME_NIGHT},
                          Case{at(2024, 5, 1, 23, 59, 59), TIME_NIGHT}}) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.t.hour) << ":" << int(c.t.minute) << ":"
                                        << int(c.t.second));
        server_time(c.t);
        poll();
        EXPECT_STREQ(name(time_state()), name(c.want));
    }
}

// Which clocks count as valid: server time (TimeSyncFlag bit 0) or the bus
// IO module's clock (time_select 2); bit 1 alone does not. Noon with the
// hours 0 and 0 tells them apart.
TEST_F(VirtualTime, ClockValidity) {
    struct Case {
        const char *what;
        uint8_t sync;
        uint8_t select;
        uint8_t want;
    };
    const Case cases[] = {
        {"no clock", 0x00, 0, TIME_DAY},
        {"clock for the bus IO module only", 0x02, 0, TIME_DAY},
        {"server time", 0x01, 0, TIME_NIGHT},
        {"bus IO module's clock", 0x00, RTC_SELECT_MCU, TIME_NIGHT},
        {"other clock select", 0x00, 1, TIME_DAY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::TimeState, c.want == TIME_DAY ? TIME_NIGHT : TIME_DAY);
        DevActionGlobal.TimeSyncFlag = c.sync;
        g_time_info.time_select = c.select;
        RTC_Raw_Data = at(2024, 5, 1, 12, 0, 0);
        poll();
        EXPECT_STREQ(name(time_state()), name(c.want));
    }
}

// The bounds: both whole hours count as day; the range never wraps past
// midnight. The same results from the bus IO module's clock.
TEST_F(VirtualTime, DayHoursAndTheirBounds) {
    struct Case {
        uint8_t start, end;
        int h, m, s;
        uint8_t want;
    };
    const Case cases[] = {
        {6, 18, 5, 59, 59, TIME_NIGHT}, {6, 18, 6, 0, 0, TIME_DAY},    {6, 18, 12, 30, 0, TIME_DAY},
        {6, 18, 18, 0, 0, TIME_DAY},    {6, 18, 18, 0, 1, TIME_NIGHT}, {6, 18, 0, 0, 0, TIME_NIGHT},
        {20, 6, 21, 0, 0, TIME_NIGHT},  {20, 6, 3, 0, 0, TIME_NIGHT},  {20, 6, 20, 0, 0, TIME_NIGHT},
        {20, 6, 12, 0, 0, TIME_NIGHT},  {7, 7, 7, 0, 0, TIME_DAY},     {7, 7, 7, 0, 1, TIME_NIGHT},
        {0, 23, 0, 0, 0, TIME_DAY},     {0, 23, 23, 0, 0, TIME_DAY},   {0, 23, 23, 0, 1, TIME_NIGHT},
    };
    for (uint8_t select : {uint8_t{0}, RTC_SELECT_MCU}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << (select ? "module clock " : "server time ") << int(c.start) << ".."
                                            << int(c.end) << " at " << c.h << ":" << c.m << ":" << c.s);
            hours(c.start, c.end);
            if (select == RTC_SELECT_MCU) {
                DevActionGlobal.TimeSyncFlag = 0;
                g_time_info.time_select = RTC_SELECT_MCU;
                RTC_WriteDate(at(2024, 2, 29, c.h, c.m, c.s));
                RTC_ReadDate(&RTC_Raw_Data);
            } else {
                g_time_info.time_select = 0;
                server_time(at(2024, 2, 29, c.h, c.m, c.s));
            }
            poll();
            EXPECT_STREQ(name(time_state()), name(c.want));
            EXPECT_EQ(priv(), (Bytes{c.start, c.end}));
            EXPECT_TRUE(Dev_Record_Valid(rec));
        }
    }
}

// The clock running over midnight (and a month's end) in the super-loop:
// TimeState follows each second as the clock task refreshes it.
TEST_F(VirtualTime, AcrossMidnight) {
    struct Case {
        const char *what;
        uint8_t start, end;
        std::vector<uint8_t> want;  // at 23:59:58, 23:59:59, 00:00:00, 00:00:01
    };
    const uint8_t D = TIME_DAY, N = TIME_NIGHT;
    const Case cases[] = {
        {"6..18", 6, 18, {N, N, N, N}},
        {"0..6", 0, 6, {N, N, D, D}},
        {"before the server's hours (0..0)", 0, 0, {N, N, D, N}},
        {"20..23", 20, 23, {N, N, N, N}},
        {"18..24: the day runs to midnight", 18, 24, {D, D, N, N}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hours(c.start, c.end);
        server_time(at(2024, 3, 31, 23, 59, 58));
        // TimeState once the host devices had their round after each
        // refresh of the clock.
        std::vector<uint8_t> seen;
        uint8_t last_second = 0xFF;
        const uint64_t end = board.now() + 4500 * kMs;
        while (board.now() < end && seen.size() < 4) {
            if (RTC_Raw_Data.second != last_second) {
                last_second = RTC_Raw_Data.second;
                const uint64_t t = board.now() + 6 * kMs;
                while (board.now() < t) pass(), board.advance(kMs);
                seen.push_back(time_state());
            }
            pass();
            board.advance(kMs);
        }
        EXPECT_EQ(seen, c.want);
        EXPECT_EQ(last_second, bcd(1)) << "a second was skipped";
        EXPECT_EQ(RTC_Raw_Data.month, bcd(4));
        EXPECT_EQ(RTC_Raw_Data.day, bcd(1));
    }
}

// New hours from the server take effect at the host devices' next round,
// within 5 ms, and the change is printed once.
TEST_F(VirtualTime, NewHoursTakeEffectAtOnce) {
    hours(6, 18);
    server_time(at(2024, 5, 1, 7, 30, 0));
    for (int i = 0; i < 10; ++i) pass(), board.advance(kMs);
    ASSERT_EQ(time_state(), TIME_DAY);

    debug_on();
    hours(8, 20);
    const uint32_t from = SysTick_1ms;
    while (time_state() != TIME_NIGHT && SysTick_1ms - from < 50) pass();
    EXPECT_EQ(time_state(), TIME_NIGHT);
    EXPECT_LE(SysTick_1ms - from, 5u);
    EXPECT_EQ(priv(), (Bytes{8, 20}));
    for (int i = 0; i < 100; ++i) pass(), board.advance(kMs);
    const std::string text = debug_text();
    EXPECT_EQ(count(text, "白天时间范围发生变化  起始时间:8  结束时间:20"), 1u) << text;
    EXPECT_EQ(count(text, "白天时间范围发生变化"), 1u) << text;
}

// The day hours are read from the record once and again only after a write
// into it: damage the watch is told of is seen at the next pass.
TEST_F(VirtualTime, TheRecordIsReadAgainOnlyAfterAWriteIntoIt) {
    hours(6, 18);
    server_time(at(2024, 5, 1, 3, 0, 0));
    poll();
    ASSERT_EQ(time_state(), TIME_NIGHT);
    const uint64_t before = board.control().bus_stats.sram_bytes;
    poll();
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before);
    board.sram()[rec + Dev_Privately] = 2;  // DayStart, under a stale check byte
    SRAM_Watch_Written(rec + Dev_Privately, 1);
    hours(8, 20);
    poll();
    EXPECT_EQ(priv(), (Bytes{2, 18})) << "left alone, not written with the new hours";
    EXPECT_FALSE(Dev_Record_Valid(rec));
}

// A record damaged in the SRAM is neither used nor written back with a
// fresh check byte.
TEST_F(VirtualTime, DamagedRecordIsLeftAlone) {
    hours(6, 18);
    server_time(at(2024, 5, 1, 3, 0, 0));
    board.sram()[rec + Dev_Privately] = 2;  // DayStart, under a stale check byte
    const Bytes before(board.sram() + rec, board.sram() + rec + 52);
    poll();
    EXPECT_EQ(Bytes(board.sram() + rec, board.sram() + rec + 52), before);
    EXPECT_EQ(time_state(), TIME_DAY);
    EXPECT_FALSE(Dev_Record_Valid(rec));
}

}  // namespace
