// RS-485 frames copied to the server while a port is in monitoring or
// passthrough mode.
#pragma once
#include <stdint.h>

// A frame the unit sends on port 1..3 (polling, active, bus) at baud.
// Returns 0 when it went out.
uint8_t Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len);
// A frame the unit received, where it lies in a receive ring: data_addr is
// the slot (u16 length, then the bytes). Returns 0 when it went out.
uint8_t Udp_Internal_SeriaNet_Uploading(uint8_t port, uint32_t baud, uint32_t data_addr);
// Tells the server that a passthrough frame got no answer.
uint8_t Udp_Internal_SeriaNet_Response_Timeout(void);
