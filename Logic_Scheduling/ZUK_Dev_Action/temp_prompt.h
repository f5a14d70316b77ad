// The thermostats' voice prompts: one pending prompt at a time, staged as a
// play request in the bus music module's record when the module is free,
// dropped when that takes 3 s or more. Only the latest request counts.
#pragma once
#include <stdint.h>

// Prompt events, as the thermostat raises them.
enum : uint8_t {
    TEMP_PROMPT_COLD = 0,
    TEMP_PROMPT_HOT = 1,
    TEMP_PROMPT_WIND = 2,
    TEMP_PROMPT_LOW = 3,
    TEMP_PROMPT_MID = 4,
    TEMP_PROMPT_HIGH = 5,
    TEMP_PROMPT_ON = 6,
    TEMP_PROMPT_OFF = 7,
};
constexpr uint8_t TEMP_PROMPT_Event_Max = TEMP_PROMPT_OFF;

constexpr uint32_t TempPrompt_Scan_ms = 50;
constexpr uint32_t TempPrompt_Drop_ms = 3000;
// The music module the prompts play on, and the record it must have.
constexpr uint8_t TempPrompt_Music_Addr = 1;
constexpr uint8_t TempPrompt_Music_Protocol = 1;
constexpr uint8_t TempPrompt_Play_Fun = 8;  // play at once
constexpr uint8_t TempPrompt_Dir = 1;       // the prompt directory

struct MusicList_Struct {
    uint8_t EnFlag;            // 1 once a thermostat announces its changes
    uint8_t PlayIdnex;         // pending prompt number, 0 none
    uint32_t DevAddr;          // the music module's record, 0 none
    uint32_t scan_tick;        // SysTick_1ms at the task's last run
    uint32_t play_delay_tick;  // SysTick_1ms when the pending prompt was queued
};
extern MusicList_Struct PlayList;

// After the bus list is built: the list emptied, the music module found.
void TempPrompt_Fun_Init(void);
// Queues the prompt of an event (0..7; others are ignored), replacing one
// still pending.
void AddPrompt_ToList(uint8_t event);
// The super-loop task.
void TempPrompt_Fun_Task(void);
// The prompt number of an event, 0 for none.
uint8_t TempPrompt_Number(uint8_t event);
