// The warm-restart record: nine values of the global scene state kept in the
// external SRAM (which survives every reset but a power loss), rewritten when
// one of them changes and restored at start-up before any device is created.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Stored at SRAM_PowerOn_ParaInfo (memory_map.h). Little-endian.
struct __attribute__((packed)) SRAM_PowerOn_ParaInfo_t {
    uint8_t flag;              // POWERON_PARA_FLAG
    uint8_t len;               // POWERON_PARA_LEN
    uint8_t check;             // makes the 14 bytes sum to 0xFF
    uint8_t EleState;          // room power
    uint16_t DimGlobalValue;
    uint16_t CCTValue;
    uint8_t SleepMode_State;
    uint8_t SleepLight_State;
    uint8_t Person_Detected;
    uint8_t CardState;
    uint8_t Rs485CardType;
    uint8_t NeightState;       // night state in the low 2 bits
};
static_assert(sizeof(SRAM_PowerOn_ParaInfo_t) == 14);
static_assert(offsetof(SRAM_PowerOn_ParaInfo_t, flag) == 0 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, len) == 1 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, check) == 2 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, EleState) == 3 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, DimGlobalValue) == 4 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, CCTValue) == 6 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, SleepMode_State) == 8 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, SleepLight_State) == 9 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, Person_Detected) == 10 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, CardState) == 11 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, Rs485CardType) == 12 &&
              offsetof(SRAM_PowerOn_ParaInfo_t, NeightState) == 13);

constexpr uint8_t POWERON_PARA_FLAG = 0xA8;
constexpr uint8_t POWERON_PARA_LEN = sizeof(SRAM_PowerOn_ParaInfo_t);
constexpr uint8_t POWERON_PARA_SUM = 0xFF;
constexpr uint32_t POWERON_PARA_SAVE_PERIOD_MS = 2000;

// Super-loop task: at most every 2 s, writes the record when one of the nine
// values differs from what was last saved.
void LOG_Save_Global_Parameters(void);

// Once at start-up, after DevActionGlobal_Reset. 0: restored (sram_save_flag
// set); 1: no valid record, the start-up defaults were set.
uint8_t SRAM_PowerOn_Restore_ParaInfo(void);

// Reset reasons (SRAM_Reset_Reason) that keep the room's state: software,
// reset pin, watchdog.
constexpr bool Reset_Reason_Is_Warm(uint32_t reason) {
    return reason == 1 || reason == 3 || reason == 5;
}

// For device initialisers: take over the restored state only when this is
// true (record restored and a warm reset reason).
bool Warm_Restart_Is_Warm(void);
