// The production self-test of a bare board: after the PC test's 0x0F the
// unit runs only the watchdog, the clock and UART1, drives test pins on
// request, and ends 30 s after the last test frame in a watchdog reset.
#pragma once
#include <stdint.h>

// Silence that ends the self-test, ms.
constexpr uint32_t CORE_TEST_Timeout_ms = 30000;
// Longest test frame taken (the longest request, 0x0B, is 137 bytes).
constexpr uint16_t CORE_TEST_Frame_Max = 255;
constexpr uint8_t CORE_TEST_Reply_Len = 9;
// Highest fixture pin number.
constexpr uint8_t H7R_Test_Pin_Max = 40;

// The self-test loop; never returns (the watchdog ends it).
[[noreturn]] void ZUK_CORE_TEST_Process(void);
// Serves one frame from UART1's receive ring: 1 served, 0 ring empty.
uint8_t ZUK_H7R_TestData_Process(void);
// Checks and dispatches one test frame in RAM: 0 handled, 1 refused.
uint8_t ZUK_H7_TEST_DATA_Processing(const uint8_t *frame, uint16_t len);
// 0x0A in the self-test: drives the pin, replies 0x1A with 1 when the pin
// number was valid, 0 otherwise.
uint8_t TEST_GPIO_DATA_Processing(const uint8_t *frame, uint16_t len);
// Drives fixture pin `pin` high (status 1) or low: 0, or 0xF0 for pin 0 or
// above 40.
uint8_t H7R_Test_Gpio_Control(uint8_t pin, uint8_t status);
// 0x0F in the self-test: sequence + 1, reply 0x1F with 1.
uint8_t ZUK_PC_CORE_TEST_Only_Relay(void);
// The normal PC test's answer to 0x0A: reply 0x1A with 0.
uint8_t TEST_GPIO_Relay_Fail(void);
