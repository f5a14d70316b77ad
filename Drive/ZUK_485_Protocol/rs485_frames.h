// Frame shells of the RS-485 devices that are not bus modules, and the link
// bookkeeping (online/offline, exchange history, log and fault records) their
// drivers share.
//
// CRC frame: 55 55 EE LEN TYPE b5 b6 payload... CRClo CRChi. LEN counts from
// itself to the end, CRC included, so the frame is LEN + 3 bytes; the
// CRC-16/MODBUS covers LEN .. the last payload byte. Thermostat and card
// reader put the address in b5 and the command in b6, the IR sender the other
// way round.
//
// Compact frame: ADDR CMD data... SUM, SUM the plain 8-bit sum of the bytes
// before it. Its length is not carried; each command has its own.
//
// The power-state broadcast's long form: 10 bytes, the CRC-16/MODBUS of
// bytes 0..7 in bytes 8 (low) and 9.
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"

// ---- CRC frame ----

enum RS485_CRC_Frame_E : uint8_t {
    CRC_FRM_HEAD1 = 0,
    CRC_FRM_HEAD2 = 1,
    CRC_FRM_HEAD3 = 2,
    CRC_FRM_LEN = 3,
    CRC_FRM_TYPE = 4,
    CRC_FRM_B5 = 5,  // address (thermostat, card reader) or command (IR sender)
    CRC_FRM_B6 = 6,  // command, or the IR sender's address
    CRC_FRM_DATA = 7,
};
constexpr uint8_t CRC_FRM_Head1_Value = 0x55;
constexpr uint8_t CRC_FRM_Head2_Value = 0x55;
constexpr uint8_t CRC_FRM_Head3_Value = 0xEE;
// Bytes besides LEN itself that LEN does not count: the three head bytes.
constexpr uint8_t CRC_FRM_Len_Extra = 3;
// A frame with no payload: LEN 6, 9 bytes. Nothing shorter is read.
constexpr uint8_t CRC_FRM_Shell_Len = 9;
constexpr uint8_t CRC_FRM_LEN_Min = CRC_FRM_Shell_Len - CRC_FRM_Len_Extra;

// TYPE byte: device family.
constexpr uint8_t CRC_FRM_TYPE_TEMP = 0x03;
constexpr uint8_t CRC_FRM_TYPE_IR_SEND = 0x04;
constexpr uint8_t CRC_FRM_TYPE_CARD = 0x07;

// Receive limits of the drivers (bytes received).
constexpr uint8_t CRC_FRM_TEMP_Max = 24;
constexpr uint8_t CRC_FRM_CARD_Max = 32;
constexpr uint8_t CRC_FRM_IR_SEND_Max = 24;
// The card reader answers from address 1, whatever its record's address.
constexpr uint8_t CRC_FRM_CARD_Reply_Addr = 1;

// What a driver accepts. min_len below the shell counts as the shell.
struct RS485_CRC_Rule_G {
    uint8_t max_len;
    uint8_t min_len;
    uint8_t type;
    uint8_t addr_pos;  // CRC_FRM_B5 or CRC_FRM_B6
    uint8_t addr;      // the value expected there
};

enum RS485_Frame_Check_E : uint8_t {
    RS485_FRAME_OK = 0,
    RS485_FRAME_TOO_LONG = 1,   // above the limit or the buffer: nothing read
    RS485_FRAME_TOO_SHORT = 2,  // below the limit: nothing read
    RS485_FRAME_BAD_SHELL = 3,  // head, LEN, TYPE or address
    RS485_FRAME_BAD_SUM = 4,    // CRC, or a compact frame's sum
};

// Builds a CRC frame of data_len payload bytes in buf (data may be null when
// data_len is 0 and must not overlap buf). Returns its length, data_len + 9,
// or 0 (buf untouched) when it does not fit buf_size.
uint16_t RS485_CRC_Frame_Build(uint8_t *buf, uint16_t buf_size, uint8_t type, uint8_t b5, uint8_t b6,
                               const uint8_t *data, uint8_t data_len);

// Receives the frame of len bytes at data_addr (a receive-ring slot) into
// buf: refuses it above rule->max_len or buf_size, or below the minimum,
// before reading; then reads it (the rest of buf zeroed) and checks head,
// LEN + 3 == len, TYPE, the address byte, then the CRC. A refused frame
// may leave buf changed.
uint8_t RS485_CRC_Frame_Receive(uint32_t data_addr, uint16_t len, const RS485_CRC_Rule_G *rule, uint8_t *buf,
                                uint16_t buf_size);
// The same checks on len bytes already in RAM.
uint8_t RS485_CRC_Frame_Check(const uint8_t *frame, uint16_t len, const RS485_CRC_Rule_G *rule);

// ---- compact frame ----

enum RS485_Compact_Frame_E : uint8_t {
    CPT_FRM_ADDR = 0,
    CPT_FRM_CMD = 1,
    CPT_FRM_DATA = 2,
};
// ADDR CMD SUM: nothing shorter is read.
constexpr uint8_t CPT_FRM_Min_Len = 3;
// The sum byte is taken over at most 254 bytes.
constexpr uint8_t CPT_FRM_Max_Len = 0xFF;

// Builds ADDR CMD data SUM in buf. Returns data_len + 3, or 0 (buf
// untouched) when it does not fit buf_size or CPT_FRM_Max_Len.
uint16_t RS485_Compact_Frame_Build(uint8_t *buf, uint16_t buf_size, uint8_t addr, uint8_t cmd,
                                   const uint8_t *data, uint8_t data_len);
// The last of len bytes is the plain sum of the others (false when len is
// below CPT_FRM_Min_Len or above CPT_FRM_Max_Len).
bool RS485_Compact_Frame_Sum_OK(const uint8_t *frame, uint16_t len);
// Receives a compact frame like RS485_CRC_Frame_Receive: limits (min_len
// below CPT_FRM_Min_Len counts as CPT_FRM_Min_Len), read, sum. The command
// set and the address are the driver's to check.
uint8_t RS485_Compact_Frame_Receive(uint32_t data_addr, uint16_t len, uint8_t min_len, uint8_t max_len,
                                    uint8_t *buf, uint16_t buf_size);

// The power-state broadcast's long form.
constexpr uint8_t RS485_Broadcast_Len = 10;
// Stores the CRC of frame[0..7] in frame[8..9].
void RS485_Broadcast_Seal(uint8_t *frame);

// ---- link bookkeeping ----

// Frames sent since the last good reply beyond which the next unanswered
// send takes the device offline: the fifth one.
constexpr uint8_t RS485_Link_Send_Max = 3;

// A RAM copy of the driver's three link fields (they sit in its packed
// private part; copy them in and out by value).
struct RS485_LINK_G {
    uint8_t DevSendCnt;      // frames sent since the last good reply
    uint8_t DevOffline;      // 1 while the device counts as offline
    uint8_t DevOfflineLast;  // offline state last written to the fault ring
};

// A driver's link fields in and out of its private part, by value.
template <typename Info>
RS485_LINK_G RS485_Link_Of(const Info &info) {
    return {info.DevSendCnt, info.DevOffline, info.DevOfflineLast};
}
template <typename Info>
void RS485_Link_Put(Info &info, const RS485_LINK_G &l) {
    info.DevSendCnt = l.DevSendCnt;
    info.DevOffline = l.DevOffline;
    info.DevOfflineLast = l.DevOfflineLast;
}

enum RS485_Link_Send_E : uint8_t {
    RS485_LINK_COUNTED = 0,         // still online, or not yet judged
    RS485_LINK_WENT_OFFLINE = 1,    // offline from this send: print the driver's line
    RS485_LINK_STILL_OFFLINE = 2,   // unanswered again while offline
};

// After a frame went out: the exchange noted as sent in comm_record (when
// not null), then either DevSendCnt + 1, or, past RS485_Link_Send_Max, the
// device offline: an online record (dev_type, dev_addr, 2) when it was not
// offline, DevOffline 1, and a fault record (line state, offline) when the
// ring was last told otherwise.
uint8_t RS485_Link_Sent(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr);

// Marks the device offline as above, whatever DevSendCnt (drivers that judge
// by their own tries). True when it was not offline before.
bool RS485_Link_Go_Offline(RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr);

// A frame that counts as a reply was taken: an online record (state 1) when
// the device was offline, the good reply noted in comm_record (when not
// null), DevSendCnt 0. DevOffline is left for RS485_Link_Online. True when
// the device was offline.
bool RS485_Link_Reply_Taken(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type,
                            uint8_t dev_addr);
// DevOffline 0, and a fault record (line state, online) when the ring was
// last told offline.
void RS485_Link_Online(RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr);

// The whole good-reply step: RS485_Link_Reply_Taken then RS485_Link_Online.
// True when the device came back online.
bool RS485_Link_Good_Reply(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type,
                           uint8_t dev_addr);
