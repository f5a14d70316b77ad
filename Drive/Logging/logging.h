// The event log: records appended back to back in a ring in the external
// SRAM (SRAM_LOG_Data_Start..SRAM_LOG_Data_End), pointers and serial in the
// header at SRAM_Log_Header_Addr. The log-upload task sends the part between
// the upload read pointer and the write pointer to the log server, which
// parses the records, so their layout is fixed:
//
//   0  u8      0xA5
//   1  u8      serial number
//   2  u16 LE  record length = payload length + 13
//   4  u8      check: the first (record length mod 256) bytes sum to 0xFF
//   5  u16 BE  date: year * 1024 + month * 32 + day
//   7  u8      record type
//   8  u32 LE  time of day in ms
//   12 ...     payload, at most 512 bytes
//   end u8     0x5A
//
// Which types are written is gated by SYS_Log_Switch: bit n - 1 for type n.
#pragma once
#include <stdint.h>

extern uint32_t SYS_Log_Switch;
constexpr uint32_t SYS_LOG_SWITCH_DEFAULT = 0x7F;

// Record types.
constexpr uint8_t LOG_TYPE_SYSTEM = 2;
constexpr uint8_t LOG_TYPE_DEVICE_COMM = 3;
constexpr uint8_t LOG_TYPE_DEVICE_ONLINE = 4;
constexpr uint8_t LOG_TYPE_UDP = 6;
constexpr uint8_t LOG_TYPE_TEXT = 7;

// Subtypes (payload byte 0).
constexpr uint8_t LOG_SYS_PHY_CHANGE = 1;
constexpr uint8_t LOG_SYS_NET_ARGC = 4;
constexpr uint8_t LOG_SYS_SERVER_COMM_STATE = 6;
constexpr uint8_t LOG_SYS_NET_ARGC_INIT = 7;
constexpr uint8_t LOG_DEV_COMM_ASK_REPLY = 1;
constexpr uint8_t LOG_DEV_COMM_SEND_CONTROL = 2;
constexpr uint8_t LOG_DEV_COMM_CONTROL_REPLY = 3;
constexpr uint8_t LOG_UDP_SEND = 1;
constexpr uint8_t LOG_UDP_RECV = 2;
constexpr uint8_t LOG_TEXT_SUBTYPE = 1;

// Record layout.
constexpr uint8_t LOG_RECORD_HEAD = 0xA5;
constexpr uint8_t LOG_RECORD_TAIL = 0x5A;
constexpr uint16_t LOG_RECORD_OVERHEAD = 13;
constexpr uint16_t LOG_PAYLOAD_MAX = 512;
constexpr uint16_t LOG_RECORD_MAX = LOG_PAYLOAD_MAX + LOG_RECORD_OVERHEAD;
constexpr uint8_t LOG_REC_OFS_SERIAL = 1;
constexpr uint8_t LOG_REC_OFS_LEN = 2;
constexpr uint8_t LOG_REC_OFS_CHECK = 4;
constexpr uint8_t LOG_REC_OFS_DATE = 5;
constexpr uint8_t LOG_REC_OFS_TYPE = 7;
constexpr uint8_t LOG_REC_OFS_TIME = 8;
constexpr uint8_t LOG_REC_OFS_PAYLOAD = 12;
// A record must end before this address; this byte and the next are never
// record bytes. The upload's ring is SRAM_LOG_Data_Start..LOG_RING_LAST.
constexpr uint32_t LOG_RING_LAST = 0x2FFFFE;
// What fills the ring's end behind the last record when the writer wraps.
constexpr uint8_t LOG_WRAP_FILL = 0xFF;

// Appends one record, whatever the gate; payloads over 512 bytes are cut.
// Always 0.
uint8_t Log_write_sram(uint8_t data_type, const uint8_t *buff, uint16_t len);

// Pointers, read and written byte by byte; a value outside
// SRAM_LOG_Data_Start..SRAM_LOG_Data_End reads and is stored as
// SRAM_LOG_Data_Start.
uint32_t Get_Log_Current_Address(void);
void Set_Log_Current_Address(uint32_t W_addr);
uint32_t SRAM_Get_TFTP_READ_Log_Address(void);
void SRAM_Set_TFTP_READ_LOG_Address(uint32_t log_address);
uint32_t SRAM_Get_FLASH_READ_LOG_Address(void);
void SRAM_Set_FLASH_READ_LOG_Address(uint32_t r_addr);
uint32_t SRAM_Get_SD_LOG_READ_Start_Address(void);
void SRAM_Set_SD_LOG_READ_Start_Address(uint32_t start_address);
uint32_t SRAM_Get_SD_LOG_READ_End_Address(void);
void SRAM_Set_SD_LOG_READ_End_Address(uint32_t end_address);

// Writers; each returns at once when its type's gate bit is clear.
void LOG_SYS_PHY_Change_Record(uint8_t state);
void LOG_SYS_NET_Argc_Record(const uint8_t *IP, const uint8_t *MAC, const uint8_t *DNS_IP1,
                             const uint8_t *DNS_IP2, const uint8_t *DNS_IP3);
void LOG_SYS_Server_Comm_State_Record(uint8_t state);
void LOG_SYS_NET_Argc_Init_Record(const uint8_t *IP, const uint8_t *Gateway, const uint8_t *IP_Mask,
                                  const uint8_t *DNS_Add, uint8_t ArgcFlag, uint8_t DHCPFlag,
                                  uint8_t ServerFlag);
// Device frames: port and baud given, or read from a device record in SRAM
// (the Record2 forms: SRAM addresses of its port byte and u32 baud).
void LOG_Device_COMM_ASK_TO_Reply_Record(uint8_t port, uint32_t baud, uint32_t data_tick,
                                         const uint8_t *buff, uint16_t len);
void LOG_Device_COMM_ASK_TO_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, uint32_t data_tick,
                                          const uint8_t *buff, uint16_t len);
void LOG_Device_COMM_Send_Control_Record(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len);
void LOG_Device_COMM_Send_Control_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *buff,
                                          uint16_t len);
void LOG_Device_COMM_Control_Reply_Record(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len);
void LOG_Device_COMM_Control_Reply_Record2(uint32_t port_addr, uint32_t baud_addr, const uint8_t *buff,
                                           uint16_t len);
// The frame is in SRAM at buff_addr.
void LOG_Device_COMM_Control_Reply_Record3(uint8_t port, uint32_t baud, uint32_t buff_addr, uint16_t len);
// state: 1 online, 2 offline.
void LOG_Device_Online_Record(uint8_t dev, uint8_t addr, uint8_t state);
void LOG_NET_COMM_Send_Record(uint8_t SocketId, const uint8_t *ip, uint16_t port, const uint8_t *buff,
                              uint16_t len);
void LOG_NET_COMM_Recv_Record(uint8_t SocketId, const uint8_t *ip, uint16_t port, const uint8_t *buff,
                              uint16_t len);
// Free text, printf-style, at most 511 characters.
void LOG_LogicInfo_DebugRecord(const char *fmt, ...);
