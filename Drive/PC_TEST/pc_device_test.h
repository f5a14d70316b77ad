// The PC test's device tests, shared by the serial lines and UDP: the
// control commands of a control test, the reports, the loop-back test.
#pragma once
#include <stdint.h>

// Bus IO module controls of a control test: relays (2 bits each, four to a
// byte, at most six bytes) or digital outputs (two bytes). v != 0 of each
// relay goes to the high-voltage relay device; direct: also straight to the
// module. cmd other than relays or outputs: nothing.
void PC_Test_N4IO_Control(uint32_t dev, uint8_t cmd, const uint8_t *para, uint16_t n, bool direct);
// Runs the 6-byte control command {type, addr, loop u16, control u16}.
void PC_Test_Ctrl(uint8_t type, uint8_t loop, uint8_t way, uint8_t content);

// One send turn of the loop-back test. Returns 1 when a pattern went out.
uint8_t ZUK_PC_TEST_TOUR_Step(void);
// The loop-back result frame on link_port: 0, or 0xF0 with no line.
uint8_t ZUK_PC_TEST_TOUR_ACKSend(uint8_t ack_data);

// Control-test commands of the bus IO module and the devices.
constexpr uint8_t PC_TEST_Ctrl_Relay = 0x21;
constexpr uint8_t PC_TEST_Ctrl_Do = 0x23;
constexpr uint8_t PC_TEST_Ctrl_MusicClose = 0x28;
constexpr uint8_t PC_TEST_Ctrl_Play = 0x22;
constexpr uint8_t PC_TEST_Ctrl_Dim = 0x21;
constexpr uint8_t PC_TEST_Report_Code = 0x17;
constexpr uint8_t PC_TEST_Tour_Count = 100;
constexpr uint32_t PC_TEST_Tour_Gap_ms = 60;
