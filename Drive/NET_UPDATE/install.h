// Checking a staged download against its digest and installing it: the
// firmware image with the header the launcher checks, or the logic file with
// its header; the two-step install and restart commands (0xB3, 0xB4).
#pragma once
#include <stdint.h>

constexpr uint32_t Flash_IAP_FEATURE_ADDRESS = 0x000000;
constexpr uint32_t IAP_RUN_START_PAGE_ADDRESS_FALSH = 0x005000;
constexpr uint16_t App_CRC_Size = 2048;
constexpr uint8_t App_Procedure_Ready = 0x66;
constexpr uint32_t LOGIC_DataFlag = 0xCC060001;

// Offsets of the 512-byte image header (FLASH_FEATURE_E).
enum : uint16_t {
    F_App_Check = 0,
    F_App_Flag = 2,
    F_App_Start_Addr = 31,
    F_App_End_Addr = 35,
    F_App_CRC_Len = 39,
    F_App_CRC = 41,
};

// Results of command 0xB3.
enum : uint8_t { IAP_CHECK_NONE = 0, IAP_CHECK_DONE = 1, IAP_CHECK_MD5 = 2, IAP_CHECK_MISSING = 3, IAP_CHECK_MODE = 16 };

// Checks and installs the running transfer's staged file. 1 installed, 2
// digest (of the staging or of the copy) wrong; the transfer is gone after
// either. One-step: reports to last_ip and resets after an install.
uint8_t IAP_Check_Install(uint8_t two_step, const uint8_t *last_ip);
