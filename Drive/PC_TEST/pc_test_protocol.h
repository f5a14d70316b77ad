// The PC test's frames: long-form bus packets from 0x00 to 0x00 with device
// type 0xF2, answered on the line the last test frame came from.
#pragma once
#include <stdint.h>

// Longest request the entry takes, and the longest reply a handler builds.
constexpr uint16_t PC_TEST_FRAME_MAX = 255;

// Sends a finished frame on link_port (1 debug port, 2 active port).
// Returns 0 when sent, 0xF0 when no line is known yet.
uint8_t ZUK_PC_TEST_Send(const uint8_t *frame, uint16_t len);

// Builds and sends a reply or report: reply code, then data. keep_sn: the
// replies to 0x02, 0x03, 0x05, 0x06 (and a control test's acknowledgement)
// carry the sequence as the request set it; every other frame first advances
// it by 1. Returns as ZUK_PC_TEST_Send.
uint8_t ZUK_PC_TEST_Reply(uint8_t code, const uint8_t *data, uint16_t len, bool keep_sn);

// Every command handler takes the whole request (in RAM, checked by the
// entry: a valid packet of len bytes, len <= PC_TEST_FRAME_MAX) and builds
// and sends its own reply.
typedef void (*PC_Test_Handler)(const uint8_t *req, uint16_t len);
