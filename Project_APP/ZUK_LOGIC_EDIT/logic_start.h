// Start-up of the scene engine and the device registry: the logic file is
// checked and read, the four device lists are built in their order (bus,
// polling, active, host) with the built-in devices, the port engines set up
// and their UARTs opened, and the scenes linked to the devices.
#pragma once
#include <stdint.h>

// Once, from the start-up sequence, before the watchdog starts.
void ZUK_DevAction_AllData_Init(void);
// 0 when the file was accepted or absent and the lists were built; 1 when
// it was refused (size or digest): then no record exists, the lists are
// empty and the three RS-485 UARTs stay closed.
uint8_t LOGIC_FILE_Check(void);
// Numbers every record in list order (DevCoord) and gives it the index of
// the first scene it is the input of (ActionCoord); links the version-1
// high-voltage output at address 0 to the bus IO module.
void Dev_Coord_Get(void);
// Prints the head of every record (debug).
void SRAM_Dev_Data_Check(void);
