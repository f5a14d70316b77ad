// Day/night time (type 47): a built-in host device that keeps TimeState of
// the room condition word up to date from the day hours the server sets in
// DevActionGlobal (DayStart..DayEnd, both whole hours, both ends counted as
// day). Without a valid clock the room counts as day; the range never wraps
// past midnight, so a start above the end is night all day.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The record's private part (record offset 50).
struct __attribute__((packed)) VIRTUALTIME_STRUCT {
    uint8_t DayStart;  // first hour of the day
    uint8_t DayEnd;    // the day ends at DayEnd:00:00
};
static_assert(sizeof(VIRTUALTIME_STRUCT) == 2);
static_assert(offsetof(VIRTUALTIME_STRUCT, DayStart) == 0 && offsetof(VIRTUALTIME_STRUCT, DayEnd) == 1);

constexpr uint8_t DEFAULT_DSTART = 6;
constexpr uint8_t DEFAULT_DEND = 18;
constexpr uint8_t VIRTUAL_TIME_ADDR = 1;

constexpr uint8_t TIME_NULL = 0;
constexpr uint8_t TIME_ALLDAY = 1;
constexpr uint8_t TIME_DAY = 2;
constexpr uint8_t TIME_NIGHT = 3;

// Creates the record (hours 6 and 18) on the host list and sets TimeState
// to day. DEV_ADD_OK when the record was added, else the registry's
// refusal; the caller counts an added record in NorDeviceNum.
uint8_t ZUK_Nor_Dev_VirtualTime_Default_Init(void);

// Dev_Data_Process, every 5 ms.
void Dev_VirtualTime_Dis(uint32_t DevAddr);
// No input events: always 0.
uint8_t Dev_VirtualTime_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Nothing to control.
void QEM_VirtualTime_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr,
                                   uint16_t DevOutputLoop, uint16_t start);
// Always 0.
uint16_t VirtualTime_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
