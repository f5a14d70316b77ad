// The server's device control: the 0x0F frame's entries parked in a queue
// in the SRAM and run a few milliseconds later through DevActionCtrl, and
// the season table of command 0x13.
#pragma once
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// The queue: u32 end pointer at SRAM_DevCtrl_Queue (the data start when
// empty), the entry count at SRAM_DevCtrl_Queue_Count, 6-byte entries
// {type (0 scene), addr, loop u16 1-based, control u16} from the data start.
constexpr uint8_t DevCtrl_Entry_Len = 6;
// The most entries a frame of the longest length carries.
constexpr uint8_t DevCtrl_Entries_Max = 85;
constexpr uint32_t DevCtrl_Queue_Task_MS = 10;  // runs when more than this has passed

// Command 0x13's season sub-command and the frame that carries all twelve months.
constexpr uint8_t Season_Set_SubCmd = 0x17;
constexpr uint16_t Season_Frame_Len = 31;

// Marks a thermostat's record for a server control; buff a 6-byte entry.
// 1 when no record of that type and address exists, else 0.
uint32_t Find_TempDevice_Set_NetCtrlFlag(const uint8_t *buff);
