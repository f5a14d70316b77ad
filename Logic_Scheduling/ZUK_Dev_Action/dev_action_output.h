// Running a fired scene: which primitive its kind, its state and the room's
// night light choose; the sleep and night-light states; running a scene by
// number or by record address; a scene's state and its indicator outputs.
// Every function takes a scene record in RAM (a copy read from SRAM).
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

void DevAction_Output(DEV_ACTION_INFO *DevActionInfo);
// Runs the first scene carrying DevActionNo (0 and unknown numbers: nothing).
void DevAction_No_Ctrl(uint16_t DevActionNo, uint8_t Mode, uint16_t CtrlState);
// Mode 1: 0 cancels the delays, 1 opens, 2 closes with SceneMode; Mode 2:
// 1 opens the lights, 2 closes them.
void DevAction_Mode_Ctrl(DEV_ACTION_INFO *DevActionInfo, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState);
// The scene record at an SRAM address (delayed scene references).
void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState);

// SceneState: 1 the outputs are as the scene sets them, 2 not.
void DevAction_State_Get(DEV_ACTION_INFO *DevActionInfo);
void Expand_State_Get(DEV_ACTION_INFO *DevActionInfo);
void MainSwitch_Expand_State_Get(DEV_ACTION_INFO *DevActionInfo);
void Sleep_State_Get(DEV_ACTION_INFO *DevActionInfo);

// The scene's indicator outputs, after its state changed.
void DevAction_IndicateCtrl(DEV_ACTION_INFO *DevActionInfo);

// The global word's night-light state, and the scene's night-light bit
// together with the room's.
uint8_t DevAction_NeightState(void);
void DevAction_Set_NeightState(uint8_t s);
