// The PC test on the debug port and the active port.
#pragma once
#include <stdint.h>

// Takes one frame from a receive ring: the pseudo-device's record address,
// the frame's SRAM address and its length.
void ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
