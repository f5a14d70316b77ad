// The output primitives a fired scene runs: open, close, lights only, a
// knob's value, cancel the delays. Relay (type 1) and LED dimmer (type 24)
// outputs of one module are gathered and sent as one group control, so a
// module gets one command per scene; every other output goes to its device's
// single-loop callback. Callbacks only stage the new target in the record.
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

constexpr uint8_t EXPAND_MODULE_MAX = 30;  // modules of each kind per scene
constexpr uint8_t EXPAND_LOOP_MAX = 32;    // loops of a module

// One relay module of a scene, built per call in RAM.
struct EXPAND_TYPE_G {
    uint8_t Addr;                               // the module's device address
    uint32_t ExpandReadFlag;                    // bit j: loop j selected
    uint16_t ExpandReadState[EXPAND_LOOP_MAX];  // control word wanted per loop
};
// One dimmer module of a scene.
struct DIMM_TYPE_G {
    uint8_t Addr;
    uint32_t DimmReadFlag;
    uint16_t DimmReadState[EXPAND_LOOP_MAX];
};

// Fills the module tables (30 entries each, zeroed first). on_off 1: wanted
// word = the output's control word; 0: word 2 (off); other values: loops
// selected, words left 0.
void Expand_And_Dimm_Action_Get(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                DIMM_TYPE_G *dimm_type, uint8_t on_off);
// As above with on_off 2: the dimmer words from the scene's rotary input.
void Expand_And_Dimm_Action_Get2(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                 DIMM_TYPE_G *dimm_type, uint8_t on_off);

void DevAction_ExpandCtrl(DEV_ACTION_INFO *DevActionInfo);
// ModeCtrl 1: a toggle or a scene close; 2: the main switch or sleep.
void DevAction_ExpandClose(DEV_ACTION_INFO *DevActionInfo, uint8_t ModeCtrl);
void DevAction_ExpandLightOpen(DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandLightClose(DEV_ACTION_INFO *DevActionInfo);
// Also writes the new words into DevActionInfo's outputs.
void DevAction_RotaryCtrl(DEV_ACTION_INFO *DevActionInfo);
void DevAction_ExpandDlyClear(DEV_ACTION_INFO *DevActionInfo);
