// Parts of the server protocol that are not built yet: each name does
// nothing until its part replaces it (docs/architecture.md, "Calls that
// wait"). A handler takes nothing and answers nothing.
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET_UPDATE/log_upload.h"

uint8_t Udp_Internal_GetTime_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_IAP(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_RoomRent_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Device_Control_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_SingleTempCtrl_dis(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 1; }
uint8_t Udp_Internal_ReadRegister_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_WriteRegister_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_GetRoomRent_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Reboot_Reason_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Periodic_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Power_Change_Report_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_RoomState_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t UDP_CLOUD_IAP_Cmd(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_SeriaNet_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Subgroup(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Read_MCU_System_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAP(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAPCheck_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAPJUMP_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAP_Logic(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKPCTest_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKPCTestDevice_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_DayTimeSet_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }

void Udp_Internal_Power_Change_Report_CMD(void) {}
void Udp_Internal_RoomState(void) {}
void Udp_Internal_Periodic_Report_PackSend(void) {}
void Udp_Internal_Reboot_Reason_Report_CMD(void) {}
void Udp_Internal_GetRoomRent_CMD(void) {}
void Udp_Internal_GetTime_CMD(void) {}
void Udp_Internal_Read_MCU_System_SendAck(const uint8_t *, uint16_t, uint16_t) {}

uint8_t UDP_ActSend_PowerChange_Scan_State(void) { return 0; }
void Udp_Scan_Roomstate(void) {}

// Until the download branch is built the task runs the log branch only.
void Internal_TFTP_Task(void) { TFTP_LOG_Task(); }
uint8_t IAP_Transfer_Running(void) { return 0; }
uint8_t Udp_IAP_sta = 0;
uint16_t sever_port = 0;

void Udp_Internal_Dev_Control_Processing(void) {}
