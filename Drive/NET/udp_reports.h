// The unit's own reports to the server and their acknowledgements: the
// device-state report (0x36) from the room-state and fault rings with the
// relay scan, the power-change report (0x35) with its scan, the periodic
// report (0x34) and the restart-reason report (0x33). The names the
// scheduler and the dispatcher call are in udp_handlers.h.
#pragma once
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// Relay bytes 0xB000..0xB002 of the IO state mirror as the last scan saw them.
constexpr uint32_t SRAM_Relay_Last_Reported = 0x00C000;
constexpr uint8_t Relay_Bytes = 3;

// Power-change block: flags, then per channel k the value (+1+2k), the
// value last reported (+2+2k) and the change time (u32 at 0xC01C+4k).
constexpr uint32_t SRAM_PowerChange_Flags = SRAM_PowerChange_Block;  // 0xC011
constexpr uint32_t SRAM_PowerChange_Times = 0x00C01C;
constexpr uint32_t SRAM_EnergySaving_State = 0x00C01A;
constexpr uint8_t PowerChange_Channels = 4;
// A change the scan first meets later than this after its change time is not reported.
constexpr uint32_t PowerChange_Fresh_MS = 4000;

// At most this many entries of each ring go in one device-state report.
constexpr uint8_t DevState_Entries_Max = 26;

constexpr uint16_t UDP_POWER_CHANGE_LEN = 21;
constexpr uint16_t UDP_REBOOT_REASON_LEN = 38;
constexpr uint16_t UDP_PERIODIC_BASE_LEN = 36;  // plus 8 per thermostat block
constexpr uint8_t Periodic_Temp_Blocks_Max = 5;

// Writes up to dev_num_max 8-byte thermostat blocks of the periodic report
// into buff; the number written.
uint32_t Find_TempDevice_List_Information(uint8_t *buff, uint8_t dev_num_max);
