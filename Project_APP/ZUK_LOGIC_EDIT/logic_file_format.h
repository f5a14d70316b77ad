// Stored layout of the logic file in the external flash: the 24-byte header,
// the frame shell, the frame types, the information block and the device
// entry. Everything little-endian.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// ---- header at 0x90000 ----
constexpr uint32_t LOGIC_DataFlag = 0xCC060001;
constexpr uint32_t FLASH_LOGIC_DataFlag_ADDRESS = FLASH_LOGIC_Header_ADDRESS + 0;  // u32
constexpr uint32_t FLASH_LOGIC_DataSize_ADDRESS = FLASH_LOGIC_Header_ADDRESS + 4;  // u32
constexpr uint32_t FLASH_LOGIC_DataMD5_ADDRESS = FLASH_LOGIC_Header_ADDRESS + 8;   // 16 bytes
constexpr uint16_t LOGIC_Header_Len = 24;
constexpr uint16_t LOGIC_Header_Flag_Offset = 0;
constexpr uint16_t LOGIC_Header_Size_Offset = 4;
constexpr uint16_t LOGIC_Header_MD5_Offset = 8;
constexpr uint16_t LOGIC_MD5_Len = 16;
// Room from the data start to the end of the logic area: no larger file fits.
constexpr uint32_t LOGIC_DataArea_Size = FLASH_LOGIC_DataEnd_ADDRESS + 1 - FLASH_LOGIC_DataStart_ADDRESS;
static_assert(LOGIC_DataArea_Size == 0x6FE00);

// ---- frame shell ----
enum LOGIC_INFO_E : uint8_t {
    Logic_D_Hear_L = 0,
    Logic_D_Hear_H = 1,
    Logic_D_Len_L = 2,
    Logic_D_Len_H = 3,
    Logic_D_CRC_L = 4,
    Logic_D_CRC_H = 5,
    Logic_D_Frame_L = 6,
    Logic_D_Frame_H = 7,
    Logic_D_FrameNum_L = 8,
    Logic_D_FrameNum_H = 9,
    Logic_D_FrameType = 10,
    Logic_D_Para = 11,
};
constexpr uint8_t LOGIC_Frame_Head_L = 0xCC;
constexpr uint8_t LOGIC_Frame_Head_H = 0xC0;
constexpr uint16_t LOGIC_Frame_MinLen = Logic_D_Para;  // shell only, no payload
constexpr uint16_t LOGIC_Frame_MaxLen = 1536;
constexpr uint16_t LOGIC_InfoFrame_MaxLen = 1024;      // what the information reader takes

// ---- frame types ----
constexpr uint8_t Logic_FrameType_LogicInfo = 1;
constexpr uint8_t Logic_FrameType_Global = 2;
constexpr uint8_t Logic_FrameType_DeviceExist = 3;
constexpr uint8_t Logic_FrameType_DeviceAction = 4;
constexpr uint8_t Logic_FrameType_VoiceMap = 5;
constexpr uint8_t Logic_FrameType_DevCheckMap = 7;
constexpr uint8_t Logic_FrameType_VCCondition = 8;
constexpr uint8_t Logic_FrameType_VCPortInfor = 9;
constexpr uint8_t Logic_FrameType_ColorTempMap = 10;
constexpr uint8_t Logic_FrameType_VCProperty = 11;
constexpr uint8_t Logic_FrameType_ZoneControl = 12;

// ---- information block: payload of a type-1 frame ----
constexpr uint16_t LogicFile_InfoDetails_Len = 146;
constexpr uint16_t LogicFile_InfoDetails_Author_Offset = 0;
constexpr uint16_t LogicFile_Infodetails_SWVersion_Offset = 32;
constexpr uint16_t LogicFile_Infodetails_ReleaseDate_Offset = 36;
constexpr uint16_t LogicFile_Infodetails_HotelName_Offset = 43;
constexpr uint16_t LogicFile_Infodetails_HotelCode_Offset = 75;
constexpr uint16_t LogicFile_Infodetails_HotelGroupName_Offset = 79;
constexpr uint16_t LogicFile_Infodetails_HomeName_Offset = 111;
constexpr uint16_t LogicFile_Infodetails_Version_Offset = 143;
constexpr uint16_t LogicFile_InfoText_Len = 32;     // zero-padded, not always zero-terminated
constexpr uint16_t LogicFile_SWVersion_Len = 4;
constexpr uint16_t LogicFile_ReleaseDate_Len = 7;   // year (big-endian), month, day, h, m, s
constexpr uint16_t LogicFile_HotelCode_Len = 4;     // u32
constexpr uint16_t LogicFile_Version_Len = 3;
constexpr uint16_t LogicFile_Infodetails_TimeZone_Offset = 210;  // i16, hours
constexpr uint16_t LogicFile_InfoPayload_Len = 212;              // up to and with the time zone

// ---- device entry: payload of a type-3 frame ----
// The input table (input_num x 4 bytes) and the output aliases
// (output_num x 32 bytes) follow the entry.
struct __attribute__((packed)) LOGICFILE_DEVICE_INFO {
    uint8_t type;
    uint8_t addr;
    uint8_t port;  // 0 host, 1 polling, 2 active, 3 bus
    uint32_t baud;
    uint8_t version;
    uint8_t retry;
    uint16_t writ_time;  // ms
    uint8_t ipaddr[4];
    uint8_t parent_type;
    uint8_t parent_addr;
    uint8_t parent_port;
    uint8_t lin[5];
    uint8_t priproperty[10];
    uint8_t remain[42];
    uint16_t input_num;
    uint16_t output_num;
};
static_assert(sizeof(LOGICFILE_DEVICE_INFO) == 79);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, port) == 2);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, baud) == 3);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, version) == 7);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, writ_time) == 9);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, ipaddr) == 11);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, parent_type) == 15);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, lin) == 18);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, priproperty) == 23);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, remain) == 33);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, input_num) == 75);
static_assert(offsetof(LOGICFILE_DEVICE_INFO, output_num) == 77);
constexpr uint16_t LogicFile_DeviceInfo_InputSet = 79;
constexpr uint16_t LogicFile_DeviceInfo_Input_Len = 4;
constexpr uint16_t LogicFile_DeviceInfo_OutputAlias_Len = 32;

// ---- little-endian field access within a frame buffer ----
inline uint16_t LogicFile_Get_U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LogicFile_Get_U32(const uint8_t *p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
