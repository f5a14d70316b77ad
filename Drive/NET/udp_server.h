// The server link: the upgrade-finished reply, registration, heartbeat,
// the offline time-out, the search and the report scheduler.
#pragma once
#include <stdint.h>

// Udp_Internal_sta: start-up of the link.
enum : uint8_t { UDP_LINK_SOCKET = 0, UDP_LINK_IAP_REPLY = 1, UDP_LINK_PASS = 2, UDP_LINK_RUN = 8 };
// udp_sta: the scheduler.
enum : uint8_t { UDP_STA_REGISTER = 1, UDP_STA_IDLE = 2, UDP_STA_SEND = 3, UDP_STA_WAIT_ACK = 4 };

// Pending-report bits of active_cmd_flag, the lowest served first.
enum : uint8_t {
    UDP_ActSend_PowerChange_Flag = 0x01,  // 0x35, acknowledged
    UDP_ActSend_DevState_Flag = 0x02,     // 0x36, acknowledged
    UDP_ActSend_Periodic_Flag = 0x04,     // 0x34
    UDP_ActSend_Reboot_Flag = 0x08,       // 0x33, acknowledged
    UDP_ActSend_RoomState_Flag = 0x10,    // 0x32 rent query, acknowledged
    UDP_ActSend_TimeSync_Flag = 0x20,     // 0x08 time query, acknowledged
    UDP_ActSend_Heart_Flag = 0x40,        // 0x02
};

// Frame lengths.
constexpr uint16_t UDP_REGISTER_LEN = 104;
constexpr uint16_t UDP_SEARCH_REPLY_LEN = 60;
constexpr uint16_t UDP_HEART_LEN = 29;
constexpr uint16_t UDP_IAP_REPLY_LEN = 38;
constexpr uint16_t UDP_CLOUD_IAP_REPLY_LEN = 39;

// Timings (ms unless named).
constexpr uint32_t UDP_STEP_MS = 100;
constexpr uint8_t UDP_SCAN_STEPS = 9;
constexpr uint32_t UDP_REGISTER_TIMEOUT_S = 30;
constexpr uint8_t UDP_REGISTER_TRIES = 10;
constexpr uint32_t UDP_HEART_IDLE_MS = 30000;
constexpr uint32_t UDP_RETRY_TIME_MS = 2000;
constexpr uint8_t UDP_RETRY_NUM = 2;
constexpr uint16_t UDP_TIMESYNC_SCANS = 7200;
constexpr uint32_t UDP_IAP_REPLY_TICKS = 10;  // 100 ms of SysTick_10ms
constexpr uint8_t UDP_IAP_REPLY_TRIES = 5;     // counter value that ends the attempts

// The download peer and the upgrade flag, as the download left them.
constexpr uint32_t SRAM_IAP_Peer_IP = 0x8E600;     // 4 bytes
constexpr uint32_t SRAM_IAP_Peer_Port = 0x8E604;   // u16
constexpr uint32_t SRAM_IAP_Done_Flag = 0x8E606;   // 1 LAN, 2 cloud, 0xFF none
constexpr uint32_t SRAM_IAP_Reply_Count = 0x8E607;
constexpr uint8_t IAP_DONE_LAN = 1;
constexpr uint8_t IAP_DONE_CLOUD = 2;
constexpr uint8_t IAP_DONE_NONE = 0xFF;
constexpr uint8_t IAP_Finish = 1;

// SysTick_10ms stamp of the start-up steps, shared with the transfer task.
extern uint32_t Udp_Internal_tick;
// SysTick_1ms stamp of the scheduler's 100 ms step.
extern uint32_t udp_state_tick;

// Run by the bring-up on every pass while the network stands.
void Udp_Internal_Task(void);
// The report scheduler.
void ZUK_UDP_Comm_Task(void);
// The registration frame to the server.
void UDP_Search_Ack(void);
// A heartbeat to the server, with the next frame number.
void UDP_Heart_Send(void);
// Command 0x01: 1 taken, 2 a search numbered 0x8000 or above, 3 any length
// other than 17 (registration reply) and 28 (search).
uint8_t Udp_Internal_Search(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);
// The upgrade-finished replies to the download peer. 0 = sent.
uint8_t Udp_Internal_ReplyIAP(void);
uint8_t Cloud_Internal_ReplyIAP(void);
