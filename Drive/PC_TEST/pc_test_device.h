// The PC test's pseudo-device: a record of type 0xF2, address 0xFC on the
// active list, through which test frames on the active port reach the PC
// test in the active engine's rotation.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Private part, at record offset 50. Packed: copy it whole, never point
// into it.
struct __attribute__((packed)) PC_TEST_DEVICE_INFO {
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevSendSN;   // sequence of the last accepted test frame (low 4 bits)
    uint8_t test_flag;   // test running, as g_pc_test.test_flag
    uint32_t test_time;  // ms the input or control test lasts
    uint32_t test_tick;  // SysTick_1ms when it started
    uint8_t send_flag;
};
static_assert(sizeof(PC_TEST_DEVICE_INFO) == 13);
static_assert(offsetof(PC_TEST_DEVICE_INFO, DevSendSN) == 2 && offsetof(PC_TEST_DEVICE_INFO, test_flag) == 3 &&
              offsetof(PC_TEST_DEVICE_INFO, test_time) == 4 && offsetof(PC_TEST_DEVICE_INFO, test_tick) == 8 &&
              offsetof(PC_TEST_DEVICE_INFO, send_flag) == 12);

constexpr uint32_t PC_TEST_DEV_Baud = 115200;
constexpr uint8_t PC_TEST_DEV_Retry = 4;
constexpr uint16_t PC_TEST_DEV_WaitTime = 500;  // ms

// Builds the record (zeroed private part) and appends it to the active
// list; nothing goes to the PC until a test frame names the line. Returns
// the add's status (DEV_ADD_OK when the record exists). The caller counts it.
uint8_t ZUK_PC_DEVICE_TEST_Init(void);
