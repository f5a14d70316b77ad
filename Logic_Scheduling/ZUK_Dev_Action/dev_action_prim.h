// The scene output primitives: open, close, light open, light close, rotary
// and cancelling the delayed outputs. Relay (type 1) and LED dimmer (type 24)
// outputs of one module are gathered and sent as one group control.
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

// Modules one call gathers, of each kind.
constexpr uint8_t DevAction_Module_Max = 30;
constexpr uint8_t DevAction_Module_Loops = 32;

// Per-call RAM tables (not stored).
struct EXPAND_TYPE_G {
    uint8_t Addr;             // the relay module's device address
    uint32_t ExpandReadFlag;  // bit j: loop j selected
    uint16_t ExpandReadState[DevAction_Module_Loops];  // wanted control word per loop
};
struct DIMM_TYPE_G {
    uint8_t Addr;
    uint32_t DimmReadFlag;
    uint16_t DimmReadState[DevAction_Module_Loops];
};

// Fills the 30-entry tables from the scene's outputs. on_off 1: each loop's
// wanted word is its output's control word; 0: word 2 (off); other values:
// loops selected, words left 0.
void Expand_And_Dimm_Action_Get(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                DIMM_TYPE_G *dimm_type, uint8_t on_off);
// As above (on_off 2), the dimmer words taken from the scene's rotary input.
void Expand_And_Dimm_Action_Get2(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                 DIMM_TYPE_G *dimm_type, uint8_t on_off);

void DevAction_ExpandCtrl(DEV_ACTION_INFO *DevActionInfo);
// ModeCtrl 1: toggle or scene close; 2: main switch and sleep.
void DevAction_ExpandClose(DEV_ACTION_INFO *DevActionInfo, uint8_t ModeCtrl);
void DevAction_ExpandLightOpen(DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandLightClose(DEV_ACTION_INFO *DevActionInfo);
// Writes the new words into the RAM copy's outputs.
void DevAction_RotaryCtrl(DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandDlyClear(DEV_ACTION_INFO *DevActionInfo);
