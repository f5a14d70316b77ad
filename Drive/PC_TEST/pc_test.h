// The PC test on the debug port and the active port.
#pragma once
#include <stdint.h>

// Takes one frame from a receive ring: the pseudo-device's record address,
// the frame's SRAM address and its length.
void ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len);

// The loop-back test pattern: 00 01 .. 09.
constexpr uint16_t ZUK_PC_TEST_TOUR_DataLen = 10;

// 0 when the frame of len bytes at SRAM data_addr begins with the pattern,
// else 0xF0. A shorter frame never matches: the slot's bytes past its end
// are left over from an older frame.
uint8_t ZUK_PC_TEST_TOUR_DATACheck(uint32_t data_addr, uint16_t len);
