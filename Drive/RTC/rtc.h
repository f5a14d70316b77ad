// The calendar clock. The unit has no clock chip: the current date is the
// bus IO module's clock (time_select 2) or the last server time plus the
// seconds counted since it arrived. Local time is fixed at UTC+8 in the
// Unix conversions.
#pragma once
#include <stddef.h>
#include <stdint.h>

// A date and time in BCD, one byte each. week: 0 = Sunday; year: 2000-based.
struct S_RTC {
    uint8_t second;
    uint8_t minute;
    uint8_t hour;
    uint8_t week;
    uint8_t day;
    uint8_t month;
    uint8_t year;
};
static_assert(sizeof(S_RTC) == 7);
static_assert(offsetof(S_RTC, second) == 0 && offsetof(S_RTC, minute) == 1 &&
              offsetof(S_RTC, hour) == 2 && offsetof(S_RTC, week) == 3 &&
              offsetof(S_RTC, day) == 4 && offsetof(S_RTC, month) == 5 &&
              offsetof(S_RTC, year) == 6);

struct TIME_INFO_T {
    uint8_t time_select;        // 2: follow MCU_RTC_Data; else server time + seconds since
    uint8_t vrio_rtc_cnt;       // bus IO module replies without a valid clock
    int16_t timezone;           // hours added to the server's time
    uint32_t Mcu_GetTime_tick;  // SysTick_1s when Net_RTC_Data was last written
};

constexpr uint8_t RTC_SELECT_MCU = 2;
constexpr uint32_t RTC_LOCAL_OFFSET_S = 28800;  // UTC+8

extern S_RTC MCU_RTC_Data;  // bus IO module / PC test clock
extern S_RTC Net_RTC_Data;  // last server time
extern S_RTC RTC_Raw_Data;  // current local date and time, refreshed once a second
extern TIME_INFO_T g_time_info;
extern uint32_t Log_Time_ms;  // SysTick_1ms when the clock task saw the minute change

void RTC_TASK(void);
uint8_t RTC_ReadDate(S_RTC *psRTC);
uint8_t RTC_WriteDate(S_RTC SetRTC);
uint8_t NetRTC_WriteDate(S_RTC SetRTC);

uint32_t RTC_Conversion_To_Unix(const S_RTC *rtc_time);
void Unix_Conversion_To_RTC(S_RTC *rtc_time, uint32_t utc_tick);

uint8_t DEV_Conversion_To_HEX(uint8_t data);   // 0..99 -> BCD
uint8_t HEX_Conversion_To_DEC(uint8_t data);   // BCD -> 0..99
uint8_t RTC_DATA_Type_Cast_DEC(uint8_t data);  // same as HEX_Conversion_To_DEC
uint8_t RTC_TimeDate_Correct_Figure(uint8_t data);  // 1: not a valid BCD byte
