// The server protocol's UDP frame and the dispatcher of the main socket.
#pragma once
#include <stdint.h>

// One datagram of the main socket that begins 0xAA 0x55; ip: the sender, 4 bytes.
void Udp_Internal_Analysis(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
