// The bus packet: the frame shell of the devices that speak the unit's own
// RS-485 protocol (bus IO module, bus music module, LED dimmers, PC test).
//
// Short form: ADD_FM TYPE DevType ADD_TO LEN CHKSUM CMD PARA...
// Long form:  ADD_FM TYPE DevType ADD_TO LEN(u16 LE) CHKSUM CMD PARA...
// LEN is the whole frame, header included. The check byte makes the bytes
// of the frame sum to 0xFF. TYPE: bits 0-3 the sequence number, bit 6 set
// on a repeated frame.
//
// Received frames lie in a UART receive ring in the external SRAM; a driver
// reads one with BUS_Pkt_Receive into its own buffer and then makes the
// checks its device needs, in its device's order, with the tests below.
#pragma once
#include <stdint.h>

// Short form, byte offsets.
enum ZUK_BUS_PKT_E : uint8_t {
    PKT_ADD_FM = 0,
    PKT_TYPE = 1,
    PKT_DevType = 2,
    PKT_ADD_TO = 3,
    PKT_LEN = 4,
    PKT_CHKSUM = 5,
    PKT_CMD = 6,
    PKT_PARA = 7,
};

// Long form, byte offsets.
enum ZUK_BUS_PKT2_E : uint8_t {
    PKT2_ADD_FM = 0,
    PKT2_TYPE = 1,
    PKT2_DevType = 2,
    PKT2_ADD_TO = 3,
    PKT2_LEN = 4,
    PKT2_LEN_8 = 5,
    PKT2_CHKSUM = 6,
    PKT2_CMD = 7,
    PKT2_PARA = 8,
};

// Header and command: the shortest frame of each form.
constexpr uint8_t BUS_PKT_Min_Len = PKT_PARA;
constexpr uint8_t BUS_PKT2_Min_Len = PKT2_PARA;
// The short form's LEN is one byte.
constexpr uint16_t BUS_PKT_Max_Len = 0xFF;

constexpr uint8_t BUS_Retry_Flag = 0x40;
constexpr uint8_t BUS_SN_Mask = 0x0F;
constexpr uint8_t BUS_SN_Max = 15;
// The sum a correct frame's bytes add up to.
constexpr uint8_t BUS_PKT_Sum_Good = 0xFF;

// Addresses and device types on the wire.
constexpr uint8_t BUS_Host_Addr = 0x00;
constexpr uint8_t BUS_N4IO_DevType = 0xF1;     // short form, address 0x01
constexpr uint8_t BUS_N4MUSIC_DevType = 0x01;  // long form, address 0x01
constexpr uint8_t BUS_LED_DevType = 0x03;      // short form; 4-ch: record address, 12-ch: 0x01
constexpr uint8_t BUS_PCTEST_DevType = 0xF2;   // long form
constexpr uint8_t BUS_Module_Addr = 0x01;

// ---- building ----

// TYPE of the next frame of the bus IO and music drivers, from their
// DevSendSN and DevSendCnt: when the previous frame was answered
// (DevSendCnt 0) the number advances (15 is followed by 0); otherwise the
// frame repeats with the same number and BUS_Retry_Flag. The driver keeps
// the number sent: DevSendSN = type & BUS_SN_Mask.
uint8_t BUS_Pkt_Next_Type(uint8_t DevSendSN, uint8_t DevSendCnt);

// Builds a frame in buf: header, cmd, para_len parameter bytes, LEN and the
// check byte. Returns the frame length, or 0 (buf untouched) when the frame
// would not fit buf_size or its form's LEN. para may be null when
// para_len is 0; it must not overlap buf.
uint16_t BUS_Pkt_Build(uint8_t *buf, uint16_t buf_size, uint8_t add_fm, uint8_t type, uint8_t dev_type,
                       uint8_t add_to, uint8_t cmd, const uint8_t *para, uint16_t para_len);
uint16_t BUS_Pkt2_Build(uint8_t *buf, uint16_t buf_size, uint8_t add_fm, uint8_t type, uint8_t dev_type,
                        uint8_t add_to, uint8_t cmd, const uint8_t *para, uint16_t para_len);

// For a frame filled in place: store LEN = len and the check byte over len
// bytes. False (nothing written) when len is below the form's minimum or,
// for the short form, above 255.
bool BUS_Pkt_Seal(uint8_t *frame, uint16_t len);
bool BUS_Pkt2_Seal(uint8_t *frame, uint16_t len);

// ---- receiving ----

enum BUS_Pkt_Receive_E : uint8_t {
    BUS_PKT_RX_OK = 0,
    BUS_PKT_RX_TOO_LONG = 1,   // above max_len or the buffer: nothing read
    BUS_PKT_RX_TOO_SHORT = 2,  // below min_len: nothing read
};

// Reads the len bytes at data_addr (a receive-ring slot) into buf, zeroing
// the rest of buf, when min_len <= len <= max_len and len fits buf_size.
uint8_t BUS_Pkt_Receive(uint32_t data_addr, uint16_t len, uint16_t min_len, uint16_t max_len, uint8_t *buf,
                        uint16_t buf_size);

// The tests a driver combines, on a frame of len received bytes. Each is
// false for a frame too short to hold the fields it reads.
bool BUS_Pkt_Len_OK(const uint8_t *frame, uint16_t len);   // short form: LEN == len
bool BUS_Pkt2_Len_OK(const uint8_t *frame, uint16_t len);  // long form: all 16 bits of LEN == len
bool BUS_Pkt_Sum_OK(const uint8_t *frame, uint16_t len);   // either form: the bytes sum to 0xFF
// The sequence number in bits 0-3 of a TYPE byte equals sn.
inline bool BUS_Pkt_SN_OK(uint8_t type, uint8_t sn) { return (type & BUS_SN_Mask) == (sn & BUS_SN_Mask); }
