// Parts of the server protocol that are not built yet: each name does
// nothing until its part replaces it (docs/architecture.md, "Calls that
// wait"). A handler takes nothing and answers nothing.
#include "Drive/NET/udp_handlers.h"

// A result of 0 makes the dispatcher count the frame as handled, although no reply goes out.
uint8_t Udp_Internal_GetTime_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_RoomRent_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Device_Control_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
// The 1 makes no difference to the dispatcher, which singles out UDP_CRC_ERROR alone.
uint8_t Udp_Internal_SingleTempCtrl_dis(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
// The CRC is not looked at here, so the CRC message of this command's table row is not printed.
uint8_t Udp_Internal_ReadRegister_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_WriteRegister_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_GetRoomRent_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Reboot_Reason_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Periodic_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Power_Change_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_RoomState_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_SeriaNet_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Read_MCU_System_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKPCTest_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKPCTestDevice_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_TFTPDNSet_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_TFTPData_Read_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_DayTimeSet_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }

// The empty senders also leave server_info.frame_no where it is, so no number is used up.
void Udp_Internal_Power_Change_Report_CMD(void) {}
void Udp_Internal_RoomState(void) {}
void Udp_Internal_Periodic_Report_PackSend(void) {}
void Udp_Internal_Reboot_Reason_Report_CMD(void) {}
void Udp_Internal_GetRoomRent_CMD(void) {}
void Udp_Internal_GetTime_CMD(void) {}
// Ignores the peer and the frame number it is given; no delayed reply is sent.
void Udp_Internal_Read_MCU_System_SendAck(const uint8_t *, uint16_t, uint16_t) {}

// Reports 0 and, like the scan below, sets no pending bit, so neither gives the scheduler anything
// to send.
uint8_t UDP_ActSend_PowerChange_Scan_State(void) { return 0; }
void Udp_Scan_Roomstate(void) {}


// Does not touch the SRAM: the queue's end pointer and entry count stay as they are.
void Udp_Internal_Dev_Control_Processing(void) {}
