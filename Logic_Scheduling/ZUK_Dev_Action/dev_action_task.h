// The scene task.
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

// Every 50 ms: one visit to the next input-capable device record.
void ZUK_DevAction_Task(void);

constexpr uint32_t DevAction_Task_Period_ms = 50;

// The device types the scene task visits.
bool DevAction_Input_Capable(uint8_t type);
// One visit to the record at Dev_processing_addr with head BUS_Public: at most
// one of its scenes fires.
void ZUK_DevAction_Cycle(uint32_t Dev_processing_addr, const Device_Public_Information_G *BUS_Public);
// 1 when the scene's conditions hold against the room condition word.
uint8_t ZUK_DevAction_Cond_Judge(const DEV_ACTION_INFO *DevActionInfo);
// What the task notes of scene slot s without reading it again is the device
// its DevAddrIn names; it checks whatever it reads. False when s has a note
// that the DevAddrIn word addr_in (as the slot holds it now) does not give.
bool DevAction_Note_Fits(uint16_t s, uint32_t addr_in);
