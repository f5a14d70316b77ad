// The room-state ring: 6-byte entries {type, addr, loop LE, state LE} that
// the device-state report carries to the server.
#pragma once
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// Pointers (u32): write, read (first entry not yet acknowledged), sent-up-to.
constexpr uint32_t SRAM_RoomState_Write_Addr = SRAM_RoomState_Ring;
constexpr uint32_t SRAM_RoomState_Read_Addr = SRAM_RoomState_Ring + 4;
constexpr uint32_t SRAM_RoomState_Sent_Addr = SRAM_RoomState_Ring + 8;
// Data 0xD010..0xD7E9; a pointer at the end reads like the start.
constexpr uint32_t SRAM_RoomState_Ring_Start = SRAM_RoomState_Data_Start;
constexpr uint32_t SRAM_RoomState_Ring_End = 0x00D7EA;
constexpr uint8_t RoomState_Entry_Len = 6;
// Entries the ring holds queued: one less than it has room for, so a full
// ring never looks empty (write == read).
constexpr uint16_t RoomState_Ring_Capacity = 334;

// Appends one entry; a ring already holding RoomState_Ring_Capacity entries
// drops it.
void Udp_Addtion_Roomstate(uint8_t type, uint8_t addr, uint16_t loop, uint16_t start);
