// RS-485 frames copied to the server while a port is in monitoring or
// passthrough mode.
#pragma once
#include <stdint.h>

// A frame the unit sends on port 1..3 (polling, active, bus) at baud.
// Returns 0 when it went out.
uint8_t Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len);
