// The time base and the calendar clock: tick counters, BCD <-> Unix seconds,
// the clock task's once-a-second refresh and its minute stamp.
#include <gtest/gtest.h>
#include <time.h>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"
#include "Drive/RTC/rtc.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

// Takes the date from year down to second, while S_RTC stores the seconds first. Arguments are
// BCD, so 2024 is written 0x24.
S_RTC bcd(uint8_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
          uint8_t week = 0) {
    return S_RTC{second, minute, hour, week, day, month, year};
}

void expect_date(const S_RTC &got, const S_RTC &want) {
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
    EXPECT_EQ(got.week, want.week);
}

class Clock : public test_module::BoardTest {
protected:
    void SetUp() override {
        g_time_info = {};
        Net_RTC_Data = {};
        // The bus-module test reads this date back as its starting value, so the two must be
        // changed together.
        MCU_RTC_Data = bcd(0x24, 0x01, 0x01, 0, 0, 0);
        RTC_Raw_Data = {};
        server_info.sync_tick = 0;
        SysTick_1s = 0;
        SysTick_1ms = 0;
    }

    // Makes the clock task's private stamp equal ms, whatever it held:
    // two jumps half the range apart always pass its 1000 ms test.
    static void sync_task_at(uint32_t ms) {
        // If the first call comes too early to pass, the second is half the range later and does.
        // Either way the stamp is then ms - 2000, so the third call passes as well and leaves it
        // at ms. The calls are full task runs: they overwrite RTC_Raw_Data and may change the
        // minute stamp and the sync marker, so tests set those afterwards.
        const uint32_t a = ms - 2000u - 0x80000000u;
        SysTick_1ms = a;
        RTC_TASK();
        SysTick_1ms = a + 0x80000000u;
        RTC_TASK();
        SysTick_1ms = ms;
        RTC_TASK();
    }
};

TEST_F(Clock, SecondAdvancesOncePer10000Interrupts) {
    SysTick_Start(3199);  // 32 MHz / 3200: one interrupt per 100 us
    uint32_t changes = 0;
    uint32_t last_change = 0;
    uint32_t last_s = SysTick_1s;
    uint32_t last_ms = SysTick_1ms;
    uint32_t ms_steps = 0;
    for (uint32_t i = 1; i <= 35000; ++i) {
        const uint32_t before = SysTick_100us;
        // The argument is in nanoseconds, so each pass is one interrupt period and the whole loop
        // 3.5 seconds.
        board.advance(100'000);
        ASSERT_EQ(SysTick_100us - before, 1u) << "one interrupt per 100 us";
        if (SysTick_1ms != last_ms) {
            ASSERT_EQ(SysTick_1ms - last_ms, 1u);
            last_ms = SysTick_1ms;
            ++ms_steps;
        }
        if (SysTick_1s != last_s) {
            ASSERT_EQ(SysTick_1s - last_s, 1u);
            // The first change is not measured, because the divider may already be part of the way
            // through a second when the test starts. For the same reason three or four changes are
            // accepted below.
            if (changes > 0) EXPECT_EQ(i - last_change, 10000u);
            last_s = SysTick_1s;
            last_change = i;
            ++changes;
        }
    }
    EXPECT_EQ(ms_steps, 3500u);
    EXPECT_GE(changes, 3u);
    EXPECT_LE(changes, 4u);
}

TEST(RtcConversion, BcdDatesAndUnixSecondsConvertBothWays) {
    struct Case {
        S_RTC date;  // local, week as it converts back
        uint32_t unix;
    };
    // The dates are local time, eight hours ahead of UTC: 2000-01-01 08:00 local is 946684800,
    // midnight UTC. The last row shows that the end of 2099 still fits an unsigned 32-bit count.
    const Case cases[] = {
        {bcd(0x00, 0x01, 0x01, 0x08, 0x00, 0x00, 6), 946684800u},
        {bcd(0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 6), 946656000u},
        {bcd(0x00, 0x02, 0x29, 0x12, 0x34, 0x56, 2), 951798896u},  // 2000 is a leap year
        {bcd(0x24, 0x01, 0x01, 0x00, 0x00, 0x00, 1), 1704038400u},
        {bcd(0x24, 0x03, 0x01, 0x00, 0x00, 0x05, 5), 1709222405u},
        {bcd(0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 4), 4102415999u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unix);
        EXPECT_EQ(RTC_Conversion_To_Unix(&c.date), c.unix);
        S_RTC back{};
        Unix_Conversion_To_RTC(&back, c.unix);
        expect_date(back, c.date);
    }
}

TEST(RtcConversion, AgreesWithTheCalendarAcrossTheCentury) {
    // Every 86413 s (a day and a bit, so the time of day drifts) from 2000
    // to 2099, against the host's own UTC calendar.
    for (uint64_t t = 946656000u; t < 4102415999u; t += 86413u) {
        // Adding the 28800 seconds of the time zone first lets gmtime_r give local fields,
        // whatever zone the host is set to.
        const time_t local = static_cast<time_t>(t + 28800);
        struct tm tm {};
        gmtime_r(&local, &tm);
        S_RTC got{};
        Unix_Conversion_To_RTC(&got, static_cast<uint32_t>(t));
        // tm_year counts from 1900 and tm_mon from 0, hence minus 100 and plus 1 before the
        // conversion to BCD.
        const S_RTC want = bcd(DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_year - 100)),
                               DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_mon + 1)),
                               DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_mday)),
                               DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_hour)),
                               DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_min)),
                               DEV_Conversion_To_HEX(static_cast<uint8_t>(tm.tm_sec)),
                               static_cast<uint8_t>(tm.tm_wday));
        expect_date(got, want);
        ASSERT_EQ(RTC_Conversion_To_Unix(&got), t);
        // Stops at the first wrong date, since expect_date() does not end the test and a faulty
        // conversion could fail on thousands of steps.
        if (HasFailure()) break;
    }
}

TEST(RtcConversion, ZeroMonthAndDayGiveARealDate) {
    // The all-zero server date before the first time sync: read as
    // 2000-01-01, so every field converts back to valid BCD.
    const S_RTC zero{};
    EXPECT_EQ(RTC_Conversion_To_Unix(&zero), 946656000u);
    S_RTC back{};
    // 3661 seconds are one hour, one minute and one second, so each time field must come back as
    // 01.
    Unix_Conversion_To_RTC(&back, RTC_Conversion_To_Unix(&zero) + 3661);
    expect_date(back, bcd(0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 6));
}

TEST(RtcConversion, BcdHelpers) {
    EXPECT_EQ(DEV_Conversion_To_HEX(59), 0x59);
    EXPECT_EQ(DEV_Conversion_To_HEX(0), 0x00);
    EXPECT_EQ(DEV_Conversion_To_HEX(99), 0x99);
    EXPECT_EQ(HEX_Conversion_To_DEC(0x59), 59);
    EXPECT_EQ(HEX_Conversion_To_DEC(0x99), 99);
    EXPECT_EQ(RTC_DATA_Type_Cast_DEC(0x59), 59);
    EXPECT_EQ(RTC_DATA_Type_Cast_DEC(0x07), 7);
    // A figure is invalid as soon as either half is above 9: 0x1A fails on the low half, 0xA0 on
    // the high one.
    struct {
        uint8_t data, invalid;
    } const figures[] = {{0x1A, 1}, {0xA0, 1}, {0xFF, 1}, {0x0F, 1}, {0x99, 0}, {0x00, 0}, {0x09, 0}};
    for (auto f : figures) EXPECT_EQ(RTC_TimeDate_Correct_Figure(f.data), f.invalid) << int{f.data};
}

TEST_F(Clock, ServerTimeReadLaterCountsTheSecondsSince) {
    // Across the leap day, and with the seconds counter wrapping meanwhile.
    for (uint32_t start : {100u, 0xFFFFFFF8u}) {
        SCOPED_TRACE(start);
        SysTick_1s = start;
        NetRTC_WriteDate(bcd(0x24, 0x02, 0x29, 0x23, 0x59, 0x50));
        EXPECT_EQ(g_time_info.Mcu_GetTime_tick, start);
        // From 0xFFFFFFF8 this gives 7, and only an unsigned difference still yields 15. Ten
        // seconds reach midnight and five more are left, so 23:59:50 on 29 February becomes
        // 00:00:05 on 1 March. The weekday was given as 0 and must come back as 5, worked out from
        // the date.
        SysTick_1s = start + 15;
        S_RTC now{};
        EXPECT_EQ(RTC_ReadDate(&now), 0);
        expect_date(now, bcd(0x24, 0x03, 0x01, 0x00, 0x00, 0x05, 5));
    }
}

TEST_F(Clock, BusModuleClockDoesNotAdvanceBetweenWrites) {
    // With this selection RTC_ReadDate() returns the date last written as it stands. The 100
    // seconds added below must not show in it.
    g_time_info.time_select = 2;
    S_RTC now{};
    RTC_ReadDate(&now);
    expect_date(now, bcd(0x24, 0x01, 0x01, 0, 0, 0, 0));  // the reset value

    const S_RTC set = bcd(0x25, 0x06, 0x15, 0x10, 0x20, 0x30, 0);
    EXPECT_EQ(RTC_WriteDate(set), 0);
    SysTick_1s = SysTick_1s + 100;
    RTC_ReadDate(&now);
    expect_date(now, set);

    const S_RTC next = bcd(0x25, 0x06, 0x15, 0x10, 0x21, 0x00, 0);
    RTC_WriteDate(next);
    RTC_ReadDate(&now);
    expect_date(now, next);
}

TEST_F(Clock, TaskRefreshesOnceASecond) {
    SysTick_Start(3199);
    NetRTC_WriteDate(bcd(0x24, 0x05, 0x10, 0x12, 0x00, 0x00));
    // Puts the task's stamp at the present, so the first refresh falls a full second into the loop
    // and 3500 ms hold exactly three.
    sync_task_at(SysTick_1ms);

    std::vector<uint32_t> refreshed_at;
    S_RTC last{};
    for (int ms = 0; ms < 3500; ++ms) {
        // 0xEE is no BCD year, so a refresh is sure to replace it.
        RTC_Raw_Data.year = 0xEE;  // overwritten by a refresh
        board.advance(1'000'000);
        RTC_TASK();
        if (RTC_Raw_Data.year != 0xEE) {
            refreshed_at.push_back(uint32_t{SysTick_1ms});
            last = RTC_Raw_Data;
        }
    }
    ASSERT_EQ(refreshed_at.size(), 3u);
    EXPECT_EQ(refreshed_at[1] - refreshed_at[0], 1000u);
    EXPECT_EQ(refreshed_at[2] - refreshed_at[1], 1000u);
    EXPECT_EQ(last.year, 0x24);
    EXPECT_EQ(last.hour, 0x12);
    EXPECT_EQ(last.second, 0x03);
}

TEST_F(Clock, TaskPeriodAndMinuteStampSurviveCounterWrap) {
    // t0 + 5000 is therefore 904 after the wrap. The seconds counter starts two below its own wrap
    // and reaches 0 at the same step.
    const uint32_t t0 = 0xFFFFF000u;  // 4096 ms before the wrap
    SysTick_1s = 0xFFFFFFFEu;
    NetRTC_WriteDate(bcd(0x24, 0x05, 0x10, 0x12, 0x00, 0x58));
    sync_task_at(t0);
    EXPECT_EQ(RTC_Raw_Data.second, 0x58);
    // Set only now because the task runs in sync_task_at() may stamp it. The odd value makes any
    // later stamp visible.
    Log_Time_ms = 0x12345678;

    SysTick_1ms = t0 + 999;
    SysTick_1s = SysTick_1s + 1;  // 12:00:59
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.second, 0x58) << "not yet a second since the last refresh";
    SysTick_1ms = t0 + 1000;
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.second, 0x59);
    EXPECT_EQ(Log_Time_ms, 0x12345678u) << "same minute: no stamp";

    // Both counters wrap here.
    SysTick_1ms = t0 + 5000;
    SysTick_1s = SysTick_1s + 1;  // 12:01:00
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.minute, 0x01);
    // The stamp is the millisecond count at the refresh that first sees the new minute. The
    // refresh a second later, still in 12:01, must leave it alone.
    EXPECT_EQ(Log_Time_ms, t0 + 5000);

    SysTick_1ms = t0 + 5999;
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.second, 0x00);
    SysTick_1ms = t0 + 6000;
    SysTick_1s = SysTick_1s + 1;
    RTC_TASK();
    EXPECT_EQ(RTC_Raw_Data.second, 0x01);
    EXPECT_EQ(Log_Time_ms, t0 + 5000);
}

TEST_F(Clock, TaskMovesTheServerSyncMarkerFromOneToTwoOnly) {
    uint32_t t = 50'000;
    sync_task_at(t);
    // Only a marker of 1 moves on, and only when the task's second is up; 0, 2 and 3 stay as they
    // are.
    struct {
        uint8_t before, after;
    } const marks[] = {{0, 0}, {1, 2}, {2, 2}, {3, 3}};
    for (auto m : marks) {
        server_info.sync_tick = m.before & 3;
        SysTick_1ms = t + 500;
        RTC_TASK();
        EXPECT_EQ(server_info.sync_tick, m.before) << "untouched before the period";
        // Steps on by exactly one period, so each row starts with the task's stamp at t, and the
        // check at t + 500 falls inside the period.
        t += 1000;
        SysTick_1ms = t;
        RTC_TASK();
        EXPECT_EQ(server_info.sync_tick, m.after) << int{m.before};
    }
}

}  // namespace
