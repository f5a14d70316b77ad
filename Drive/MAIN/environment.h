// Start-up of the unit's environment: why it restarted, the stored settings
// reconciled with the logic file, and the report rings reset.
#pragma once
#include <stdint.h>

extern uint32_t ProjectCode;
extern uint8_t Versions[4];   // bytes 0..2: configuration version; byte 3 stays 0
extern uint8_t MACAddr[6];

// SRAM_Reset_Reason values.
enum : uint32_t {
    RESET_REASON_SOFTWARE = 1,
    RESET_REASON_POWER_ON = 2,
    RESET_REASON_PIN = 3,
    RESET_REASON_WAKE = 4,
    RESET_REASON_WATCHDOG_KNOWN = 5,   // under a recognised launcher
    RESET_REASON_WATCHDOG_OTHER = 6,
    RESET_REASON_FLAG_ERROR = 7,
};

void Environment_Variable_Init(void);
// From the launcher's reset flags A and B and its version text (20 bytes).
uint32_t Reset_Reason_From_Flags(uint8_t flag_a, uint8_t flag_b, const char *launcher_text);
