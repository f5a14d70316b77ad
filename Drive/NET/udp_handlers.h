// What the dispatcher and the report scheduler call in the server protocol's
// other parts: the handlers of received commands, the report senders and
// scans, the transfer task. Each lives with its part.
#pragma once
#include <stdint.h>

// Handlers of received frames: (frame, datagram length, sender, port).
// Those that check the CRC return UDP_CRC_ERROR on a mismatch.
typedef uint8_t (*Udp_Cmd_Handler)(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);

uint8_t Udp_Internal_GetTime_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_IAP(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_RoomRent_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Device_Control_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_SingleTempCtrl_dis(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ReadRegister_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_WriteRegister_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_GetRoomRent_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Reboot_Reason_Report_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Periodic_Report_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Power_Change_Report_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_RoomState_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t UDP_CLOUD_IAP_Cmd(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_SeriaNet_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Subgroup(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_Read_MCU_System_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKIAP(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKIAPCheck_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKIAPJUMP_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKIAP_Logic(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKPCTest_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_ZUKPCTestDevice_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_TFTPDNSet_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_TFTPData_Read_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
uint8_t Udp_Internal_DayTimeSet_Process(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);

// Report senders: each builds and sends its frame, taking a new frame number
// when server_info.udp_retry_cnt is 0 and keeping it on a resend.
void Udp_Internal_Power_Change_Report_CMD(void);  // 0x35
void Udp_Internal_RoomState(void);                // 0x36
void Udp_Internal_Periodic_Report_PackSend(void); // 0x34
void Udp_Internal_Reboot_Reason_Report_CMD(void); // 0x33
void Udp_Internal_GetRoomRent_CMD(void);          // 0x32
void Udp_Internal_GetTime_CMD(void);              // 0x08
// The delayed reply to the unit-information request.
void Udp_Internal_Read_MCU_System_SendAck(const uint8_t *ip, uint16_t port, uint16_t frame_no);

// Scans of the report scheduler; they set their pending bits.
uint8_t UDP_ActSend_PowerChange_Scan_State(void);
void Udp_Scan_Roomstate(void);

// Downloads and log uploads: the transfer task, and whether a transfer
// record exists with its transfer running (the scheduler pauses then).
void Internal_TFTP_Task(void);
uint8_t IAP_Transfer_Running(void);
extern uint8_t Udp_IAP_sta;   // step of the download sockets
extern uint16_t sever_port;   // port of the download peer

// The server's device-control queue, run after the scheduler.
void Udp_Internal_Dev_Control_Processing(void);
