// The PC test on the debug port and the active port: the protocol entry of
// the pseudo-device, the text commands, the command table and the timed tests.
#pragma once
#include <stdint.h>

// Command bytes (byte 7 of a request).
constexpr uint8_t ZUK_PC_TEST_SearchMCU_CMD = 0x01;
constexpr uint8_t ZUK_PC_TEST_SyncTime_CMD = 0x02;
constexpr uint8_t ZUK_PC_TEST_QueryTime_CMD = 0x03;
constexpr uint8_t ZUK_PC_TEST_ReadRegister_CMD = 0x05;
constexpr uint8_t ZUK_PC_TEST_WriteRegister_CMD = 0x06;
constexpr uint8_t ZUK_PC_TEST_StartTesting_CMD = 0x07;
constexpr uint8_t ZUK_PC_SET_DEBUG_CMD = 0x09;
constexpr uint8_t ZUK_PC_TEST_GPIO_CMD = 0x0A;
constexpr uint8_t ZUK_PC_SET_MCU_Revision_CMD = 0x0B;
constexpr uint8_t ZUK_PC_READ_MCU_Revision_CMD = 0x0C;
constexpr uint8_t ZUK_PC_SET_MQTT_CMD = 0x0D;
constexpr uint8_t ZUK_PC_READ_MQTT_CMD = 0x0E;
constexpr uint8_t ZUK_PC_CORE_TEST_CMD = 0x0F;
constexpr uint8_t ZUK_PC_READ_RCU_Data_CMD = 0x10;
constexpr uint8_t ZUK_PC_READ_Device_Data_CMD = 0x21;
constexpr uint8_t ZUK_PC_READ_RCU_VERSION_CMD = 0x22;

// Word the launcher reads at SRAM_Launcher_JumpWord after "Jump:1": it then
// stays in its boot mode for a serial upgrade.
constexpr uint16_t PC_TEST_Jump_HandOff = 0xBBC1;

// Durations of the timed tests, ms.
constexpr uint32_t PC_TEST_Input_Minute = 60000;
constexpr uint32_t PC_TEST_Control_Time = 120000;

// The protocol entry: processing callback of the pseudo-device at dev_addr,
// and called for every frame on the debug port. The frame of len bytes lies
// at SRAM data_addr (a receive-ring slot). Returns 0 when it took the frame
// (a test frame or the loop-back pattern), 1 when it is no PC-test packet.
uint8_t ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len);

// Send turn of the pseudo-device: ends the input and control tests once
// their time has passed, and runs the loop-back test. Returns 1 only when it
// sent a loop-back pattern.
uint8_t ZUK_PC_DEVICE_TEST_Cycle_Call(uint32_t dev_addr);

// The control test's command, from the request of len bytes at SRAM
// data_addr; 0xF0 when the named device does not exist.
uint8_t ZUK_PC_Testing_DataDeal(uint32_t data_addr, uint16_t len);
// Reports of the device tests on link_port (0, or 0xF0 with no line):
// data_len bytes (at most 41) from the SRAM at data_addr, or from RAM; and a
// report to the test PC over UDP.
uint8_t ZUK_PC_Testing_Data_Reported(uint8_t type, uint8_t dev_type, uint8_t dev_addr, uint32_t data_addr,
                                     uint8_t data_len);
uint8_t ZUK_PC_Testing_Data_Reported2(uint8_t type, uint8_t dev_type, uint8_t dev_addr, const uint8_t *data_buff,
                                      uint8_t data_len);
uint8_t Udp_Internal_PC_Testing_Reported(const uint8_t *reply_data, uint16_t reply_len, const uint8_t *ip,
                                         uint16_t port);

// The loop-back test pattern: 00 01 .. 09.
constexpr uint16_t ZUK_PC_TEST_TOUR_DataLen = 10;

// 0 when the frame of len bytes at SRAM data_addr begins with the pattern,
// else 0xF0. A shorter frame never matches: the slot's bytes past its end
// are left over from an older frame.
uint8_t ZUK_PC_TEST_TOUR_DATACheck(uint32_t data_addr, uint16_t len);
