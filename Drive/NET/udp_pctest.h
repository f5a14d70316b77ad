// The PC test over UDP: the device-state list and the device tests, with
// their replies and reports of command 0xD3 to the PC that started them.
#pragma once
#include <stdint.h>

// Carries out the control command of a control test (the request's frame).
void Udp_Internal_PC_Testing_DataDeal(const uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
// A reply of command 0xD3 numbered pack_frame: the data, then one zero byte.
uint8_t Udp_Internal_PC_Testing_Reply(const uint8_t *reply_data, uint16_t reply_len, uint16_t pack_frame,
                                      const uint8_t *ip, uint16_t port);
