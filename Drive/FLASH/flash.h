// External NOR flash on SPI0, selected by PA12 low. Read, page program, the
// read-modify-write Flash_Write (erasing only where the target is not blank)
// and the erases of the firmware-image and logic-file areas.
#pragma once
#include <stdint.h>

constexpr uint32_t FLASH_CHIP_SIZE = 0x200000;  // 2 MB
constexpr uint32_t FLASH_ADDR_MASK = FLASH_CHIP_SIZE - 1;
constexpr uint16_t FLASH_PAGE_SIZE = 256;
constexpr uint16_t FLASH_SECTOR_SIZE = 4096;
constexpr uint32_t FLASH_BLOCK_SIZE = 0x10000;
// Writes up to this length work page by page, longer ones by sectors.
constexpr uint16_t FLASH_WRITE_PAGE_LIMIT = 512;

// Commands.
constexpr uint8_t FLASH_CMD_READ = 0x03;
constexpr uint8_t FLASH_CMD_WRITE_ENABLE = 0x06;
constexpr uint8_t FLASH_CMD_READ_STATUS = 0x05;
constexpr uint8_t FLASH_CMD_PAGE_PROGRAM = 0x02;
constexpr uint8_t FLASH_CMD_PAGE_ERASE = 0x81;    // 256 bytes
constexpr uint8_t FLASH_CMD_SECTOR_ERASE = 0x20;  // 4 KB
constexpr uint8_t FLASH_CMD_BLOCK_ERASE = 0xD8;   // 64 KB
constexpr uint8_t FLASH_STATUS_BUSY = 0x01;

// Busy wait: polls 100 us apart, at most 3000 of them. The time limit keeps
// the wait near 300 ms even when every poll is slow (a stalled bus).
constexpr uint16_t FLASH_BUSY_POLLS = 3000;
constexpr uint16_t FLASH_BUSY_POLL_US = 100;
constexpr uint32_t FLASH_BUSY_LIMIT_TICKS = 3300;  // 100 us ticks

// Areas erased before a download is written.
constexpr uint32_t FLASH_APPDATA_START = 0x8000;
constexpr uint32_t FLASH_APPDATA_END = 0x40000;  // exclusive
constexpr uint32_t FLASH_LOGICDATA_START = 0x90000;
constexpr uint32_t FLASH_LOGICDATA_END = 0x100000;

// Results of the writing operations.
enum : uint8_t {
    FLASH_OK = 0,
    FLASH_ERR_BUSY = 1,    // the chip stayed busy; the rest was not attempted
    FLASH_ERR_VERIFY = 2,  // read back differs from what was written
    FLASH_ERR_ARG = 3,     // range outside the chip, or source in Temp_Flash_Buff
};

constexpr uint16_t TEMP_FLASH_BUFF_SIZE = 4200;
// The driver's sector buffer, lent to other users between calls.
extern uint8_t Temp_Flash_Buff[TEMP_FLASH_BUFF_SIZE];

// Pins; PA12 high; then waits until the part is idle.
void Flash_Init(void);
// Addresses are taken modulo the chip size, as the chip does.
void Flash_Read(uint8_t *pBuffer, uint16_t NumByteToRead, uint32_t ReadAddr);
// One byte, read as Flash_Read reads it.
uint8_t Flash_read_Byte(uint32_t addr);
void Flash_Write_Enable(void);
// 0: idle; 1: still busy after the poll limit.
uint8_t Flash_Wait_Busy(void);
// Page programs without erase. Stops at the first wait that times out.
uint8_t Flash_Write_NoCheck(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t writeAddr);
// Read-modify-write through Temp_Flash_Buff, checked by reading back.
uint8_t Flash_Write(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t WriteAddr);
// For a sector that holds nothing but this data: erased unless the range is
// blank, programmed in address order, checked by reading back. The sector's
// other bytes are not kept. The range must lie within one sector.
uint8_t Flash_Write_Own_Sector(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t WriteAddr);
uint8_t Flash_APPDATA_Erase(void);    // 0x8000..0x3FFFF
uint8_t Flash_LOGICDATA_Erase(void);  // 0x90000..0xFFFFF
