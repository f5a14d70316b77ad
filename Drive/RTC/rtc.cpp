#include "Drive/RTC/rtc.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/server_info.h"

S_RTC MCU_RTC_Data = {0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x24};  // 2024-01-01 00:00:00
S_RTC Net_RTC_Data = {};
S_RTC RTC_Raw_Data = {};
TIME_INFO_T g_time_info = {};
uint32_t Log_Time_ms = 0;

namespace {

uint32_t RTC_Tick = 0;  // SysTick_1ms at the last refresh
uint8_t r_minute = 0;   // BCD minute seen at the last refresh

// Calendar arithmetic of our own (proleptic Gregorian, days since
// 1970-01-01), so the result does not depend on a C library's time zone.
constexpr uint16_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint8_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool is_leap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Leap years in 1..y (y >= 0).
int32_t leaps_through(int32_t y) { return y / 4 - y / 100 + y / 400; }

// m 1..12, d may run past the month's end (counted on linearly).
int32_t days_from_civil(int32_t y, int32_t m, int32_t d) {
    int32_t days = 365 * (y - 1970) + (leaps_through(y - 1) - leaps_through(1969));
    days += kDaysBeforeMonth[m - 1];
    if (m > 2 && is_leap(y)) days += 1;
    return days + d - 1;
}

struct Civil {
    int32_t year;
    uint8_t month;  // 1..12
    uint8_t day;    // 1..31
};

Civil civil_from_days(uint32_t days) {
    int32_t y = 1970;
    for (;;) {
        const uint32_t len = is_leap(y) ? 366u : 365u;
        if (days < len) break;
        days -= len;
        ++y;
    }
    uint8_t m = 0;
    for (;; ++m) {
        const uint32_t len = kDaysInMonth[m] + ((m == 1 && is_leap(y)) ? 1u : 0u);
        if (days < len) break;
        days -= len;
    }
    return Civil{y, static_cast<uint8_t>(m + 1), static_cast<uint8_t>(days + 1)};
}

}  // namespace

uint8_t DEV_Conversion_To_HEX(uint8_t data) {
    return static_cast<uint8_t>(((data / 10) << 4) | (data % 10));
}

uint8_t HEX_Conversion_To_DEC(uint8_t data) {
    return static_cast<uint8_t>((data >> 4) * 10 + (data & 0x0F));
}

uint8_t RTC_DATA_Type_Cast_DEC(uint8_t data) { return HEX_Conversion_To_DEC(data); }

uint8_t RTC_TimeDate_Correct_Figure(uint8_t data) {
    return ((data & 0x0F) > 9 || data >= 0xA0) ? 1 : 0;
}

uint32_t RTC_Conversion_To_Unix(const S_RTC *rtc_time) {
    int32_t year = 2000 + HEX_Conversion_To_DEC(rtc_time->year);
    int32_t month = HEX_Conversion_To_DEC(rtc_time->month);
    int32_t day = HEX_Conversion_To_DEC(rtc_time->day);
    // Month 0 and day 0 (the all-zero date before the first server time)
    // count as 1, so the date derived from them stays a real date.
    if (month == 0) month = 1;
    if (day == 0) day = 1;
    // Months past 12 carry into the year, as a broken-down time does.
    year += (month - 1) / 12;
    month = (month - 1) % 12 + 1;

    // Modulo 2^32, as the u32 result of the broken-down time would be.
    const uint32_t days = static_cast<uint32_t>(days_from_civil(year, month, day));
    const uint32_t secs = days * 86400u + uint32_t{HEX_Conversion_To_DEC(rtc_time->hour)} * 3600u +
                          uint32_t{HEX_Conversion_To_DEC(rtc_time->minute)} * 60u +
                          HEX_Conversion_To_DEC(rtc_time->second);
    return secs - RTC_LOCAL_OFFSET_S;
}

void Unix_Conversion_To_RTC(S_RTC *rtc_time, uint32_t utc_tick) {
    // utc_tick + 8 h without overflowing 32 bits.
    uint32_t days = utc_tick / 86400;
    uint32_t rem = utc_tick % 86400 + RTC_LOCAL_OFFSET_S;
    if (rem >= 86400) {
        rem -= 86400;
        ++days;
    }
    const Civil c = civil_from_days(days);

    rtc_time->second = DEV_Conversion_To_HEX(static_cast<uint8_t>(rem % 60));
    rtc_time->minute = DEV_Conversion_To_HEX(static_cast<uint8_t>(rem / 60 % 60));
    rtc_time->hour = DEV_Conversion_To_HEX(static_cast<uint8_t>(rem / 3600));
    rtc_time->week = static_cast<uint8_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
    rtc_time->day = DEV_Conversion_To_HEX(c.day);
    rtc_time->month = DEV_Conversion_To_HEX(c.month);
    // Two digits only: keep the byte valid BCD outside 2000..2099 too.
    rtc_time->year = DEV_Conversion_To_HEX(static_cast<uint8_t>(c.year % 100));
}

uint8_t RTC_ReadDate(S_RTC *psRTC) {
    if (g_time_info.time_select == RTC_SELECT_MCU) {
        *psRTC = MCU_RTC_Data;
        return 0;
    }
    const uint32_t since = SysTick_1s - g_time_info.Mcu_GetTime_tick;
    Unix_Conversion_To_RTC(psRTC, RTC_Conversion_To_Unix(&Net_RTC_Data) + since);
    return 0;
}

uint8_t RTC_WriteDate(S_RTC SetRTC) {
    MCU_RTC_Data = SetRTC;
    return 0;
}

uint8_t NetRTC_WriteDate(S_RTC SetRTC) {
    Net_RTC_Data = SetRTC;
    g_time_info.Mcu_GetTime_tick = SysTick_1s;
    return 0;
}

void RTC_TASK(void) {
    const uint32_t now = SysTick_1ms;
    if (now - RTC_Tick < 1000) return;
    RTC_Tick = now;

    RTC_ReadDate(&RTC_Raw_Data);

    if (RTC_Raw_Data.minute != r_minute) {
        r_minute = RTC_Raw_Data.minute;
        Log_Time_ms = SysTick_1ms;
    }

    if (server_info.sync_tick == 1) server_info.sync_tick = 2;
}
