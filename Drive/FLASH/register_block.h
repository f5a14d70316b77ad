// The register block: 1 KB of persistent settings. The SRAM copy at
// SRAM_Register_Start_ADDRESS is the one in use; the flash copy at
// FLASH_Register_Start_ADDRESS keeps it across resets. Fields are read and
// written directly in SRAM at SRAM_Register_Start_ADDRESS + offset,
// multi-byte numbers little-endian. The block itself has no check value: a
// fresh flash reads 0xFF everywhere, and the readers below fall back field by
// field.
//
// A save must survive a power cut at any point, so the flash holds the block
// twice. FLASH_Register_Copy_ADDRESS holds a second copy, and after it a
// trailer: the MD5 digest of the copy (16 bytes), then the marker "RBK1".
// The copy and its trailer are written in address order, the trailer last,
// so a copy is whole only when its trailer is there and its digest matches.
// A save writes the copy first and then the block at its own address, while
// the block at its address is whole; if it is not (the copy is whole and
// differs from it), the block at its address goes first. Either way one whole
// block stays in flash throughout.
//
// At start-up: a whole copy that differs from the block at its address means
// a save was cut short after the copy was done; the copy is loaded and
// written back to the block's address. Otherwise the block at its address is
// loaded as it is, which is also what a unit whose flash has no copy yet
// (saved by an earlier firmware) gets.
#pragma once
#include <stdint.h>

constexpr uint32_t Register_NetIP_OFFSET = 0x00;            // 4, static IP, byte 0 first
constexpr uint32_t Register_NetPort_OFFSET = 0x04;          // 4, unused
constexpr uint32_t Register_NetMask_OFFSET = 0x08;          // 4
constexpr uint32_t Register_NetGateway_OFFSET = 0x0C;       // 4
constexpr uint32_t Register_DNSServerIP_OFFSET = 0x10;      // 4
constexpr uint32_t Register_NETMACKADDR_OFFSET = 0x14;      // 4, MAC bytes 2..5
constexpr uint32_t Register_WebServerIP_OFFSET = 0x18;      // 4
constexpr uint32_t Register_WebServerPort_OFFSET = 0x1C;    // 4
constexpr uint32_t Register_NetInfo_EN_OFFSET = 0x30;       // 4, DHCP / address / server selects
constexpr uint32_t Register_NetOfflineTime_OFFSET = 0x34;   // 4, ms
constexpr uint32_t Register_ProjectCode_OFFSET = 0x38;      // 4
constexpr uint32_t Register_SoftwareVersion_OFFSET = 0x3C;  // 4, unused
constexpr uint32_t Register_ConfigVersion_OFFSET = 0x40;    // 4
constexpr uint32_t Register_RoomNumber_OFFSET = 0x44;       // 4
constexpr uint32_t Register_HouseType_OFFSET = 0x48;        // 4
constexpr uint32_t Register_RoomRent_OFFSET = 0x4C;         // 4
constexpr uint32_t Register_SeasonStatus_OFFSET = 0x50;     // 4, 2 bits per month
constexpr uint32_t Register_TFTPStatus_OFFSET = 0x54;       // 4, stored log gate
constexpr uint32_t Register_TFTPUploadTime_OFFSET = 0x58;   // 4, hours logged
constexpr uint32_t Register_ZUKServerDmLen_OFFSET = 0x5C;   // 1
constexpr uint32_t Register_ZUKServerDmName_OFFSET = 0x60;  // 64
constexpr uint32_t Register_UDPPeriodicTime_OFFSET = 0xA0;  // 4, ms
constexpr uint32_t Register_RoomNumNote_OFFSET = 0x100;     // 16
constexpr uint32_t Register_RoomTypeNote_OFFSET = 0x110;    // 16
constexpr uint32_t Register_RoomNote_OFFSET = 0x120;        // 96
constexpr uint32_t Register_TFTPLOGPort_OFFSET = 0x180;     // 2
constexpr uint32_t Register_TFTPLOGTime_OFFSET = 0x182;     // 2, hours
constexpr uint32_t Register_TFTPDmLens_OFFSET = 0x184;      // 1
constexpr uint32_t Register_TFTPDmName_OFFSET = 0x185;      // up to 99
constexpr uint32_t Register_OFFSET_LEN = 0x400;

constexpr uint8_t Register_ZUKServerDmName_SIZE = 64;  // a usable length is below this
constexpr uint8_t Register_TFTPDmName_SIZE = 100;      // a usable length is below this

// Fallbacks of the readers.
constexpr uint16_t REGISTER_DEFAULT_WEB_SERVER_PORT = 3339;
constexpr uint32_t REGISTER_DEFAULT_NET_OFFLINE_MS = 600000;
constexpr uint32_t REGISTER_DEFAULT_UDP_PERIODIC_MS = 60000;
constexpr uint16_t REGISTER_DEFAULT_TFTP_LOG_PORT = 69;
constexpr uint16_t REGISTER_DEFAULT_TFTP_LOG_HOURS = 720;

// Flash -> SRAM, through Global_Large_Buff, by the rule above. Once at
// start-up, before any reader.
void Read_Flash_Register_Data(void);
// SRAM copy -> flash, both copies, when any byte differs from the block at
// its address. 0: saved, or nothing to save; otherwise the flash write's
// error (FLASH_ERR_*): the new block may not be kept, the old one is.
uint8_t Retain_Flash_Register_Data(void);

// Readers with their fallbacks applied.
uint16_t Register_Get_WebServerPort(void);    // 0 or >= 0xFFFF: 3339
uint32_t Register_Get_NetOfflineTime(void);   // outside 1000..7200000: 600000
uint32_t Register_Get_UDPPeriodicTime(void);  // outside 10000..7200000: 60000
uint16_t Register_Get_TFTPLOGPort(void);      // 0 or 0xFFFF: 69
uint16_t Register_Get_TFTPLOGTime(void);      // 0 or above 720: 720
// Puts NETMACKADDR into mac[2..5] unless all four bytes are 0xFF; 1 when it
// did, 0 when the built-in MAC stays.
uint8_t Register_Apply_NETMACKADDR(uint8_t mac[6]);
// Letters, digits, '-' and '.' only, and not empty.
bool Register_HostName_Valid(const char *name, uint16_t len);
// The stored host names: copied NUL-terminated into name (size bytes) and
// their length returned. 0 when the stored length is 0 or too long, the name
// is not a valid host name, or it does not fit: the built-in name applies.
uint8_t Register_Get_ZUKServerDmName(char *name, uint16_t size);
uint8_t Register_Get_TFTPDmName(char *name, uint16_t size);
