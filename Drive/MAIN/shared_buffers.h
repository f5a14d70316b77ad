// Large scratch buffers lent to main-loop users one at a time: each use runs
// to completion before the next begins, so nothing is held across tasks.
#pragma once
#include <stdint.h>

constexpr uint16_t GLOBAL_LARGE_BUFF_SIZE = 1100;
// The register block's load and save, the UDP frame builder and the PC
// test's replies.
extern uint8_t Global_Large_Buff[GLOBAL_LARGE_BUFF_SIZE];
