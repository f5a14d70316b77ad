/*
 * Builds and checks bus frames, keeping no state between calls. A builder lays down header,
 * command and parameters through one shared routine, then passes the frame to the seal of its
 * form. The seal stores LEN before the check byte, because the sum covers LEN too. On the way in,
 * BUS_Pkt_Receive only copies the frame out of the SRAM; the length and sum tests are separate
 * calls on that copy.
 */
#include "Drive/ZUK_485_Protocol/bus_packet.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/SPI_SRAM/spi_sram.h"

namespace {

// 14 gives 15, and 15 gives 16, which is past BUS_SN_Max and becomes 0.
uint8_t next_sn(uint8_t sn) {
    const uint8_t n = static_cast<uint8_t>(sn + 1);
    return n > BUS_SN_Max ? 0 : n;
}

void seal_at(uint8_t *frame, uint16_t len, uint8_t check_pos) {
    // The sum runs over the check byte itself, so an old value there would spoil it. With the byte
    // at 0, a frame summing to 0x30 gets 0xCF.
    frame[check_pos] = 0;
    frame[check_pos] = CheckSum(frame, len);
}

uint16_t build(uint8_t *buf, uint16_t buf_size, uint8_t head_len, uint8_t add_fm, uint8_t type,
               uint8_t dev_type, uint8_t add_to, uint8_t cmd, const uint8_t *para, uint16_t para_len,
               uint32_t max_len) {
    // Added in 32 bits: 65535 parameter bytes plus a header of 8 would wrap to 7 in 16 bits and
    // pass the size tests.
    const uint32_t len = static_cast<uint32_t>(head_len) + para_len;
    if (buf == nullptr || len > buf_size || len > max_len) return 0;
    if (para_len > 0 && para == nullptr) return 0;
    buf[PKT_ADD_FM] = add_fm;
    buf[PKT_TYPE] = type;
    buf[PKT_DevType] = dev_type;
    buf[PKT_ADD_TO] = add_to;
    // The four bytes above have the same offsets in both forms; only the command moves, to 6 with
    // a header of 7 and to 7 with a header of 8.
    buf[head_len - 1] = cmd;
    if (para_len > 0) memcpy(buf + head_len, para, para_len);
    return len;
}

}  // namespace

uint8_t BUS_Pkt_Next_Type(uint8_t DevSendSN, uint8_t DevSendCnt) {
    if (DevSendCnt == 0) return next_sn(DevSendSN);
    // Number 5 repeated goes out as 0x45; answered, it is followed by 0x06.
    return static_cast<uint8_t>((DevSendSN & BUS_SN_Mask) | BUS_Retry_Flag);
}

bool BUS_Pkt_Seal(uint8_t *frame, uint16_t len) {
    if (len < BUS_PKT_Min_Len || len > BUS_PKT_Max_Len) return false;
    frame[PKT_LEN] = static_cast<uint8_t>(len);
    seal_at(frame, len, PKT_CHKSUM);
    return true;
}

bool BUS_Pkt2_Seal(uint8_t *frame, uint16_t len) {
    if (len < BUS_PKT2_Min_Len) return false;
    // A length of 300 (0x012C) is stored as 0x2C, then 0x01.
    frame[PKT2_LEN] = static_cast<uint8_t>(len & 0xFF);
    frame[PKT2_LEN_8] = static_cast<uint8_t>(len >> 8);
    seal_at(frame, len, PKT2_CHKSUM);
    return true;
}

uint16_t BUS_Pkt_Build(uint8_t *buf, uint16_t buf_size, uint8_t add_fm, uint8_t type, uint8_t dev_type,
                       uint8_t add_to, uint8_t cmd, const uint8_t *para, uint16_t para_len) {
    const uint16_t len = build(buf, buf_size, BUS_PKT_Min_Len, add_fm, type, dev_type, add_to, cmd, para,
                               para_len, BUS_PKT_Max_Len);
    if (len != 0) BUS_Pkt_Seal(buf, len);
    return len;
}

uint16_t BUS_Pkt2_Build(uint8_t *buf, uint16_t buf_size, uint8_t add_fm, uint8_t type, uint8_t dev_type,
                        uint8_t add_to, uint8_t cmd, const uint8_t *para, uint16_t para_len) {
    const uint16_t len = build(buf, buf_size, BUS_PKT2_Min_Len, add_fm, type, dev_type, add_to, cmd, para,
                               para_len, 0xFFFF);
    if (len != 0) BUS_Pkt2_Seal(buf, len);
    return len;
}

uint8_t BUS_Pkt_Receive(uint32_t data_addr, uint16_t len, uint16_t min_len, uint16_t max_len, uint8_t *buf,
                        uint16_t buf_size) {
    if (len > max_len || len > buf_size) return BUS_PKT_RX_TOO_LONG;
    if (len < min_len) return BUS_PKT_RX_TOO_SHORT;
    // The whole buffer is cleared, not just len bytes, so a field past the end of a short frame
    // reads as 0 and not as part of an earlier one.
    memset(buf, 0, buf_size);
    if (len > 0) SRAM_Read_Buff(buf, len, data_addr);
    return BUS_PKT_RX_OK;
}

bool BUS_Pkt_Len_OK(const uint8_t *frame, uint16_t len) {
    return len >= BUS_PKT_Min_Len && frame[PKT_LEN] == len;
}

bool BUS_Pkt2_Len_OK(const uint8_t *frame, uint16_t len) {
    if (len < BUS_PKT2_Min_Len) return false;
    const uint16_t stated = static_cast<uint16_t>(frame[PKT2_LEN] | (frame[PKT2_LEN_8] << 8));
    return stated == len;
}

bool BUS_Pkt_Sum_OK(const uint8_t *frame, uint16_t len) {
    // CheckSum complements the sum: 0 for bytes summing to 0xFF.
    return len >= BUS_PKT_Min_Len && CheckSum(frame, len) == 0;
}
