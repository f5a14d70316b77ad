// The server protocol's UDP frame and the dispatcher of the main socket.
//
// Frame, little-endian, both directions:
//   0  AA 55
//   2  u16  frame length, header and CRC included
//   4  "D3OV"
//   8  u8   command
//   9  u16  frame number
//   11 u16  low 16 bits of the project code
//   13 u8   MAC byte 4
//   14 u8   MAC byte 5
//   15 ...  payload
//   end u16 CRC-16/MODBUS of everything before it, low byte first
#pragma once
#include <stdint.h>

constexpr uint8_t UDP_FRAME_HEAD0 = 0xAA;
constexpr uint8_t UDP_FRAME_HEAD1 = 0x55;
constexpr uint16_t LEN_OFFSET = 2;
constexpr uint16_t MAGIC_OFFSET = 4;
constexpr uint16_t CMD_OFFSET = 8;
constexpr uint16_t FRAME_NO_OFFSET = 9;
constexpr uint16_t PROJECT_OFFSET = 11;
constexpr uint16_t HEAD_LEN = 15;
constexpr uint16_t UDP_FRAME_MIN_LEN = 17;  // header and CRC, no payload
constexpr uint16_t NET_REV_LEN = 530;       // longest frame taken
constexpr uint16_t LOCAL_COMM_Port = 3341;  // what registration and search frames carry
constexpr uint8_t UDP_SOFTWARE_VER_LEN = 20;

// Fixed frame numbers.
constexpr uint16_t UDP_FRAME_NO_FIXED = 0xFFFF;       // registration, search reply, ...
constexpr uint16_t UDP_FRAME_NO_IAP_STATUS = 0xFFFE;  // download status
constexpr uint16_t UDP_FRAME_NO_IAP_DONE = 0x8001;    // upgrade-finished reply
constexpr uint16_t UDP_FRAME_NO_OWN_MIN = 0x8000;     // the unit's own numbers: 0x8000..0xFFFE

// Command codes.
enum : uint8_t {
    Search_Cmd = 0x01,
    Heart_Cmd = 0x02,
    In_QueryTime_Cmd = 0x08,
    IAP_Cmd = 0x0A,
    In_Set_RoomRent_Cmd = 0x0C,
    In_DevCtr_Cmd = 0x0F,
    In_SingleAirCtrl_Cmd = 0x13,
    In_ReadRegister_Cmd = 0x30,
    In_WriteRegister_Cmd = 0x31,
    In_Get_RoomRent_Cmd = 0x32,
    In_Reboot_Reason_Cmd = 0x33,
    In_PeriodicReport_Cmd = 0x34,
    In_Power_Change_Cmd = 0x35,
    In_DevState_Cmd = 0x36,
    CLOUD_IAP_Cmd = 0x68,
    In_SeriaNet_Cmd = 0x70,
    In_SeriaNetReported_Cmd = 0x71,
    Subgroup_Cmd = 0xA2,
    In_Read_MCUSystem_Cmd = 0xB1,
    In_ZUKIAP_Cmd = 0xB2,
    In_ZUKIAPCheck_Cmd = 0xB3,
    In_ZUKIAPJump_Cmd = 0xB4,
    In_ZUKIAPLogic_Cmd = 0xB5,
    In_ZUKIAPPlan_Cmd = 0xB6,
    In_ZUKPCTest_Cmd = 0xD1,
    In_ZUKPCTestDevice_Cmd = 0xD3,
    In_ZUKTFTPDomainName_Cmd = 0xD9,
    In_ZUKTFTPDataRead_Cmd = 0xDA,
    In_ZUKDayNightTimeSet_Cmd = 0xDB,
};

// What a handler that checks the CRC returns on a mismatch.
constexpr uint8_t UDP_CRC_ERROR = 240;

// Datagrams of the main socket and what became of them; a count wraps.
// Every datagram the dispatcher is given is counted once in received and
// once in exactly one of the others.
struct UDP_RX_STATS {
    uint32_t received;
    uint32_t dropped_short;   // under 17 bytes
    uint32_t dropped_frame;   // start bytes, length field or "D3OV" wrong
    uint32_t dropped_length;  // a command whose datagram length is refused before its handler
    uint32_t crc_errors;      // the handler refused the CRC (logged)
    uint32_t unknown_cmd;     // no handler (logged)
    uint32_t handled;         // given to its handler, or taken by the dispatcher (logged)
};
extern UDP_RX_STATS g_udp_rx_stats;

// One datagram of the main socket that begins 0xAA 0x55; ip: the sender, 4 bytes.
void Udp_Internal_Analysis(uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);

// Bytes 0..14 of a frame.
void UDP_Add_Header(uint8_t *data, uint8_t cmd, uint16_t length, uint16_t frame_no);
void UDP_Add_Mac(uint8_t *data);            // the six MAC bytes
void UDP_Add_Port(uint8_t *data);           // 3341, whatever port is in use
void UDP_ADD_SoftwareVer(uint8_t *data);    // the 18 version characters; the field is cleared before

// The next frame number of the unit's own reports and requests: 0x8001 ..
// 0xFFFE, then 0x8000. Advances server_info.frame_no.
uint16_t UDP_Next_Frame_No(void);
// The frame number that follows n.
uint16_t UDP_Frame_No_After(uint16_t n);

// 1 when the last two bytes of the datagram are the CRC of the rest.
uint8_t UDP_Frame_CRC_Ok(const uint8_t *data, uint16_t len);

// Sends len bytes on the main socket to ip:port. The library's result, 0 = sent.
uint8_t UDP_Send_Frame(const uint8_t *data, uint16_t len, const uint8_t *ip, uint16_t port);

// A 17-byte frame of cmd and frame_no without payload to ip:port. 0 = sent.
uint8_t Udp_Internal_Process_Ack(uint8_t cmd, uint16_t frame_no, const uint8_t *ip, uint16_t port);
