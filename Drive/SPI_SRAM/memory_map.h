// Where everything lives in the external SRAM and flash. Each area's layout
// belongs to the module that owns it; this header only fixes the addresses.
#pragma once
#include <stdint.h>

// ---- external SRAM ----
constexpr uint32_t SRAM_DevList_EndPtr_Addr = 0x000000;     // four u32 list ends
constexpr uint32_t SRAM_Device_Start_Addr = 0x000100;       // 512-byte device records
constexpr uint32_t SRAM_Device_End_Addr = 0x009FFF;
constexpr uint32_t SRAM_IOState_Mirror = 0x00B000;          // ..0x00B009
constexpr uint32_t SRAM_Reset_Reason = 0x00B015;            // u32
constexpr uint32_t SRAM_RelayReported_Addr = 0x00C000;      // ..0x00C002
constexpr uint32_t SRAM_PowerChange_Block = 0x00C011;       // ..0x00C02B
constexpr uint32_t SRAM_RoomState_Ring = 0x00D000;          // write 0xD000, read 0xD004, third 0xD008
constexpr uint32_t SRAM_RoomState_Data_Start = 0x00D010;
constexpr uint32_t SRAM_DevCtrl_Queue = 0x00D800;           // end pointer
constexpr uint32_t SRAM_DevCtrl_Queue_Count = 0x00D80C;
constexpr uint32_t SRAM_DevCtrl_Queue_Data_Start = 0x00D810;
constexpr uint32_t SRAM_PowerOn_ParaInfo = 0x00E100;        // warm-restart record, 14 bytes
constexpr uint32_t SRAM_Launcher_Version_Addr = 0x00E800;   // 20 bytes
constexpr uint32_t SRAM_UART0_RecvBuffer_Start_Addr = 0x010000;
constexpr uint32_t SRAM_UART0_SendBuffer_Start_Addr = 0x011000;
constexpr uint32_t SRAM_UART1_RecvBuffer_Start_Addr = 0x012000;
constexpr uint32_t SRAM_UART1_SendBuffer_Start_Addr = 0x013000;
constexpr uint32_t SRAM_UART2_RecvBuffer_Start_Addr = 0x014000;
constexpr uint32_t SRAM_UART2_SendBuffer_Start_Addr = 0x015000;
constexpr uint32_t SRAM_UART3_RecvBuffer_Start_Addr = 0x016000;
constexpr uint32_t SRAM_UART3_SendBuffer_Start_Addr = 0x017000;
constexpr uint32_t SRAM_UART3_SendBuffer_End_Addr = 0x017FFF;
constexpr uint32_t SRAM_UART_Area_Size = 0x1000;            // four slots
constexpr uint32_t UART_BUFFER_SIZE = 0x400;                // one slot
constexpr uint32_t SRAM_DevFault_Ring = 0x031400;           // write, read, third pointer
constexpr uint32_t SRAM_DevFault_Data_Start = 0x031410;
constexpr uint32_t SRAM_DevFault_End_Addr = 0x031FFF;
constexpr uint32_t SRAM_VirtualCard_Start_Addr = 0x03D000;  // ..0x04D3FF
constexpr uint32_t SRAM_VirtualCard_End_Addr = 0x04D3FF;
constexpr uint32_t SRAM_Download_Image_Addr = 0x050000;     // up to 460 blocks of 512
constexpr uint32_t SRAM_Download_Info_Addr = 0x08E600;      // ..0x08E607
constexpr uint32_t SRAM_Register_Start_ADDRESS = 0x08E900;  // register block, 0x400 bytes
constexpr uint32_t SRAM_Log_Header_Addr = 0x090000;         // event-log pointers
constexpr uint32_t SRAM_LOG_Start_Address = 0x090000;       // write pointer
constexpr uint32_t SRAM_TFTP_LOG_READ_Address = 0x090004;   // upload read pointer
constexpr uint32_t SRAM_FLASH_LOG_READ_Address = 0x090008;  // flash read pointer
constexpr uint32_t SRAM_LOG_Window_Start_Address = 0x09000C;
constexpr uint32_t SRAM_LOG_Window_End_Address = 0x090010;
constexpr uint32_t SRAM_LOG_Serial_Address = 0x090014;      // u8
constexpr uint32_t SRAM_Launcher_FlagA = 0x090018;          // u8
constexpr uint32_t SRAM_Launcher_FlagB = 0x090019;          // u8
constexpr uint32_t SRAM_Launcher_DebugWord = 0x09001A;      // u32
constexpr uint32_t SRAM_Launcher_JumpWord = 0x09001E;       // u16
constexpr uint32_t SRAM_LOG_Data_Start = 0x090100;          // records
constexpr uint32_t SRAM_LOG_Data_End = 0x2FFFFF;
constexpr uint32_t SRAM_LogicFile_Download_Addr = 0x390000; // header; data from 0x390200
constexpr uint32_t SRAM_DevAction_List_Start_Addr = 0x400000;  // 1 KB scene records
constexpr uint32_t SRAM_DevAction_List_End_Addr = 0x4EFFFF;
// One check byte per delay node (a node has none of its own): the node's 17
// bytes and its check byte sum to 0xFF.
constexpr uint32_t SRAM_DevDly_Check_Start_Addr = 0x4F0000;    // ..0x4F0786
constexpr uint32_t SRAM_DevDly_List_Start_Addr = 0x4F8000;     // 17-byte delay nodes
constexpr uint32_t SRAM_DevDly_List_End_Addr = 0x4FFFFF;

// ---- external flash ----
constexpr uint32_t FLASH_Image_Header_ADDRESS = 0x000000;   // ..0x0001FF
constexpr uint32_t FLASH_Image_Data_ADDRESS = 0x005000;     // ..0x03E7FF
constexpr uint32_t FLASH_Register_Start_ADDRESS = 0x088000; // ..0x0883FF (area to 0x887FF)
// The register block's second copy and its check (register_block.h): the
// sector 0x89000..0x89FFF, which no other area uses, so that a save can erase
// it without touching anyone's data.
constexpr uint32_t FLASH_Register_Copy_ADDRESS = 0x089000;  // ..0x089413
constexpr uint32_t FLASH_Model_Revision_ADDRESS = 0x08A000; // 64 bytes
constexpr uint32_t FLASH_Board_Revision_ADDRESS = 0x08A040; // 64 bytes
constexpr uint32_t FLASH_Cloud_Param_ADDRESS = 0x08A080;    // ..0x08A2FF
constexpr uint32_t FLASH_LOGIC_Header_ADDRESS = 0x090000;   // flag, size, MD5
constexpr uint32_t FLASH_LOGIC_DataStart_ADDRESS = 0x090200;
constexpr uint32_t FLASH_LOGIC_DataEnd_ADDRESS = 0x0FFFFF;

// ---- microcontroller flash (the launcher's) ----
constexpr uint32_t Launcher_SoftwareVer_Addr = 0x1000;      // 20 bytes
constexpr uint32_t Launcher_SoftwareVer_Len = 20;
