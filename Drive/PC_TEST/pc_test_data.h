// PC test commands that read and write data: clock, register block, memory,
// hardware revision texts, device details and version texts. Each takes the
// whole checked request (in RAM) and sends its own reply on link_port; a
// malformed request is answered with a failure byte or not at all.
// Returns 0 replied, 0xF0 no line to reply on; with no reply sent: 1 a
// request of the wrong length (0x10, 0x21, 0x22) or an item 0x21 does not
// serve, 0xF1 / 0xF2 version text 3 / 4 when the logic file cannot be read.
#pragma once
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// Register block window of 0x05 / 0x06: SRAM 0x8E900 + offset, up to 0x8EFFF.
// A word is served only when all its four bytes lie in it (offset 0x6FC at most).
constexpr uint32_t PC_REG_Window_End = 0x8EFFF;
constexpr uint8_t PC_REG_Max_Entries = 10;
// Memory read (0x10): memory numbers and the largest data part.
constexpr uint8_t PC_MEM_SRAM = 1;
constexpr uint8_t PC_MEM_FLASH = 2;
constexpr uint16_t PC_MEM_Read_Max = 512;
// Hardware revision texts (0x0B / 0x0C).
constexpr uint32_t FLASH_MCU_Model_Revision_ADDRESS = FLASH_Model_Revision_ADDRESS;
constexpr uint32_t FLASH_MCU_Control_Revision_ADDRESS = FLASH_Board_Revision_ADDRESS;
constexpr uint8_t FLASH_MCU_Revision_Len = 64;
constexpr uint16_t PC_REVISION_Req_Len = 137;

uint8_t SyncTime_DATA_Processing(const uint8_t *req, uint16_t len);               // 0x02
uint8_t QueryTime_Relay_DATA_Packaging(const uint8_t *req, uint16_t len);         // 0x03
uint8_t ZUK_PC_ReadRegister_DataDeal(const uint8_t *req, uint16_t len);           // 0x05
uint8_t ZUK_PC_WriteRegister_DataDeal(const uint8_t *req, uint16_t len);          // 0x06
uint8_t ZUK_PC_SET_MCU_Revision_Data_Reported(const uint8_t *req, uint16_t len);  // 0x0B
uint8_t ZUK_PC_READ_MCU_Revision_Data_Reported(const uint8_t *req, uint16_t len); // 0x0C
uint8_t ZUK_PC_READ_RCU_Data_Reported(const uint8_t *req, uint16_t len);          // 0x10
uint8_t ZUK_PC_READ_Device_Data_Reported(const uint8_t *req, uint16_t len);       // 0x21
uint8_t ZUK_PC_READ_RCU_VERSION_Reported(const uint8_t *req, uint16_t len);       // 0x22

// The bus IO module's calls (bus_io.h): its clock sent on its next turn,
// its details.
void BUS_VRIO_Set_RTC_Time(uint32_t dev_addr);
uint8_t Get_Bus_VRIO_COMM_Info(uint32_t dev_addr, uint8_t item);
// The twelve-channel dimmer's detail of that item (led_dim.h), 0 when unknown.
uint8_t Get_Bus_N20_Dim_COMM_Info(uint32_t dev_addr, uint8_t item);
