// The host (virtual) devices: their count and the task that gives each of
// them its periodic turn.
#pragma once
#include <stdint.h>

struct ZUK_NORDEV_Manage_G {
    uint8_t NorDeviceNum;  // host records created (counted while they are added)
    uint8_t NorDevicei;
};
extern ZUK_NORDEV_Manage_G NorDevInfoGlobal;

// Period of the host devices' turns, ms.
constexpr uint32_t ZUK_NOR_DEV_PERIOD_MS = 5;

// Once per super-loop pass: a polling pass when at least 5 ms have passed
// since the last one.
void ZUK_Nor_Dev_ModeTask(void);
// One pass: Dev_Data_Process of every valid host record.
void ZUK_Nor_Dev_Polling_Task(void);
