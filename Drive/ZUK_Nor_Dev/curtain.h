// The dry-contact curtain (type 5, host list): open, close, stop and reverse
// commands become a safe sequence of states, a change of direction always
// through a stop with the new travel a second later. It drives no output:
// each state change is an input event for scenes (1 open, 2 close, 6 stop)
// and a room-state entry. The loop argument is not used.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t CURTAIN_OPEN = 1;
constexpr uint8_t CURTAIN_CLOSE = 2;
constexpr uint8_t CURTAIN_REVERSE = 4;
constexpr uint8_t CURTAIN_STOP = 6;
constexpr uint8_t CURTAIN_DELAY_OPEN = 21;   // 0x15
constexpr uint8_t CURTAIN_DELAY_CLOSE = 22;  // 0x16
constexpr uint32_t CURTAIN_DELAY_MS = 1000;

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_CURTAIN_INFO {
    uint8_t DevCurtainState;           // 1 opening, 2 closing, 6 stopped, 0 never set
    uint8_t DevCurtainStateLast;       // as the data task last saw it
    uint8_t DevCurtainStateNext;       // direction of the last travel
    uint8_t DevCurtainAction;          // pending input event, 0 none
    uint8_t DevCurtainDelayFlag;       // 1 once the delayed travel has started
    uint8_t DevCurtainDelayLastState;  // last command: 21, 22, 6 or 4
    uint8_t DevCurtainDelayState;      // pending delayed travel: 21, 22, 0 none
    uint32_t DevCurtainDelayTime;      // ms before the travel: 1000 or 0
    uint32_t DevCurtainDelayTick;      // ms counter at the last command, start or taken stop event
};
static_assert(sizeof(NOR_CURTAIN_INFO) == 15);
static_assert(offsetof(NOR_CURTAIN_INFO, DevCurtainDelayState) == 6);
static_assert(offsetof(NOR_CURTAIN_INFO, DevCurtainDelayTime) == 7);
static_assert(offsetof(NOR_CURTAIN_INFO, DevCurtainDelayTick) == 11);

void ZUK_Nor_Dev_Curtain_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// Dev_Output_Ctrl: the low byte is the command (1 open, 2 close, 6 stop, 4 reverse).
void QEM_Curtain_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                               uint16_t start);
// Dev_Output_Loop_State_Get: 1 or 2 while a delayed open or close is pending or
// running, else the state; 0 for no record.
uint16_t Curtain_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// Dev_Input_Type_Get: 1 (and the event consumed) for a pending event of type 1, 2 or 6.
uint8_t Dev_Curtain_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Data_Process, every 5 ms: starts the delayed travel, reports the changes.
void Dev_Curtain_Dis(uint32_t DevAddr);
