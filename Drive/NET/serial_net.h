// RS-485 frames copied to the server while a port is in monitoring or
// passthrough mode, and the command that lends a port to a service tool.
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

// Baud codes of the passthrough frames: 1..7 for 9600 .. 115200; any other
// code is rate 0, any other rate code 0.
uint32_t UDP_Conversion_Baud(uint8_t code);
uint8_t UDP_Baud_Conversion_Data(uint32_t rate);

// Builds a frame of cmd and frame_no around n payload bytes in the shared
// frame buffer (payload may already lie there at byte 15) and sends it to
// ip:port. The library's result, 0 = sent; 1 when it does not fit.
uint8_t UDP_Send_Payload(uint8_t cmd, uint16_t frame_no, const uint8_t *payload, uint16_t n, const uint8_t *ip,
                         uint16_t port);
