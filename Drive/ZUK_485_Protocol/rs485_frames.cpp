/*
 * Builds and checks the two kinds of frame that drivers exchange with their RS-485 devices, and
 * keeps each device's online state. A received frame stays in the SRAM until its length has passed
 * the limits; only then is it copied to the caller's buffer and its content and checksum tested.
 * After a send the driver calls the sent step, after an accepted reply the good-reply step. Both
 * work on a RAM copy of the link fields, which the caller must store back itself.
 */
#include "Drive/ZUK_485_Protocol/rs485_frames.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/spi_sram.h"

namespace {

constexpr uint8_t kOnlineRecordOnline = 1;
constexpr uint8_t kOnlineRecordOffline = 2;

// Limits checked before a byte is read; the shell's minimum holds whatever
// the driver asks for, so no field is ever read past the received bytes.
uint8_t check_bounds(uint16_t len, uint16_t min_len, uint16_t max_len, uint16_t buf_size) {
    if (len > max_len || len > buf_size) return RS485_FRAME_TOO_LONG;
    if (len < min_len) return RS485_FRAME_TOO_SHORT;
    return RS485_FRAME_OK;
}

void read_frame(uint32_t data_addr, uint16_t len, uint8_t *buf, uint16_t buf_size) {
    // Cleared first, so that a driver looking at an optional field past the end of a short frame
    // finds zeros and not leftovers.
    memset(buf, 0, buf_size);
    SRAM_Read_Buff(buf, len, data_addr);
}

uint16_t crc_min(const RS485_CRC_Rule_G *rule) {
    return rule->min_len < CRC_FRM_Shell_Len ? CRC_FRM_Shell_Len : rule->min_len;
}

}  // namespace

// ---- CRC frame ----

uint16_t RS485_CRC_Frame_Build(uint8_t *buf, uint16_t buf_size, uint8_t type, uint8_t b5, uint8_t b6,
                               const uint8_t *data, uint8_t data_len) {
    // At most 9 + 255 = 264, hence 16 bits. The LEN limit below then allows 249 payload bytes,
    // where LEN reaches 255.
    const uint16_t len = static_cast<uint16_t>(CRC_FRM_Shell_Len + data_len);
    // LEN is one byte.
    if (buf == nullptr || len > buf_size || len - CRC_FRM_Len_Extra > 0xFF) return 0;
    if (data_len > 0 && data == nullptr) return 0;
    buf[CRC_FRM_HEAD1] = CRC_FRM_Head1_Value;
    buf[CRC_FRM_HEAD2] = CRC_FRM_Head2_Value;
    buf[CRC_FRM_HEAD3] = CRC_FRM_Head3_Value;
    const uint8_t stated = static_cast<uint8_t>(len - CRC_FRM_Len_Extra);
    buf[CRC_FRM_LEN] = stated;
    buf[CRC_FRM_TYPE] = type;
    buf[CRC_FRM_B5] = b5;
    buf[CRC_FRM_B6] = b6;
    if (data_len > 0) memcpy(buf + CRC_FRM_DATA, data, data_len);
    // Goes last, since the CRC covers the fields set above. The count includes the two CRC bytes:
    // with 2 payload bytes len is 11 and stated is 8, so six bytes from index 3 are covered and
    // the CRC lands at 9 and 10.
    NetCRC16(buf + CRC_FRM_LEN, stated);
    return len;
}

uint8_t RS485_CRC_Frame_Check(const uint8_t *frame, uint16_t len, const RS485_CRC_Rule_G *rule) {
    // The bytes are in RAM already, so len doubles as the buffer size and only the rule's limits
    // count. The minimum of 9 keeps the fixed indexes and len - 2 below inside the frame.
    const uint8_t bounds = check_bounds(len, crc_min(rule), rule->max_len, len);
    if (bounds != RS485_FRAME_OK) return bounds;
    if (frame[CRC_FRM_HEAD1] != CRC_FRM_Head1_Value || frame[CRC_FRM_HEAD2] != CRC_FRM_Head2_Value ||
        frame[CRC_FRM_HEAD3] != CRC_FRM_Head3_Value)
        return RS485_FRAME_BAD_SHELL;
    if (frame[CRC_FRM_LEN] + CRC_FRM_Len_Extra != len) return RS485_FRAME_BAD_SHELL;
    if (frame[CRC_FRM_TYPE] != rule->type) return RS485_FRAME_BAD_SHELL;
    // addr_pos comes from the rule and indexes the frame, so it is held to the two possible
    // positions before it is used.
    if ((rule->addr_pos != CRC_FRM_B5 && rule->addr_pos != CRC_FRM_B6) || frame[rule->addr_pos] != rule->addr)
        return RS485_FRAME_BAD_SHELL;
    // From LEN up to the CRC, which is the last two bytes received.
    const uint16_t crc = NetCRC16_2(frame + CRC_FRM_LEN, static_cast<uint16_t>(len - CRC_FRM_LEN - 2));
    // Low byte first: a frame ending in 34 12 carries 0x1234.
    const uint16_t stored = static_cast<uint16_t>(frame[len - 2] | (frame[len - 1] << 8));
    return crc == stored ? RS485_FRAME_OK : RS485_FRAME_BAD_SUM;
}

uint8_t RS485_CRC_Frame_Receive(uint32_t data_addr, uint16_t len, const RS485_CRC_Rule_G *rule, uint8_t *buf,
                                uint16_t buf_size) {
    // Must come before the read, because read_frame copies len bytes into buf without a test of
    // its own.
    const uint8_t bounds = check_bounds(len, crc_min(rule), rule->max_len, buf_size);
    if (bounds != RS485_FRAME_OK) return bounds;
    read_frame(data_addr, len, buf, buf_size);
    return RS485_CRC_Frame_Check(buf, len, rule);
}

// ---- compact frame ----

uint16_t RS485_Compact_Frame_Build(uint8_t *buf, uint16_t buf_size, uint8_t addr, uint8_t cmd,
                                   const uint8_t *data, uint8_t data_len) {
    const uint16_t len = static_cast<uint16_t>(CPT_FRM_Min_Len + data_len);
    // The limit of 255 keeps len - 1 within the 8-bit count given to SOR_CRC; the largest payload
    // is therefore 252 bytes.
    if (buf == nullptr || len > buf_size || len > CPT_FRM_Max_Len) return 0;
    if (data_len > 0 && data == nullptr) return 0;
    buf[CPT_FRM_ADDR] = addr;
    buf[CPT_FRM_CMD] = cmd;
    if (data_len > 0) memcpy(buf + CPT_FRM_DATA, data, data_len);
    buf[len - 1] = SOR_CRC(buf, static_cast<uint8_t>(len - 1));
    return len;
}

bool RS485_Compact_Frame_Sum_OK(const uint8_t *frame, uint16_t len) {
    if (len < CPT_FRM_Min_Len || len > CPT_FRM_Max_Len) return false;
    return frame[len - 1] == SOR_CRC(frame, static_cast<uint8_t>(len - 1));
}

uint8_t RS485_Compact_Frame_Receive(uint32_t data_addr, uint16_t len, uint8_t min_len, uint8_t max_len,
                                    uint8_t *buf, uint16_t buf_size) {
    const uint16_t lo = min_len < CPT_FRM_Min_Len ? CPT_FRM_Min_Len : min_len;
    const uint8_t bounds = check_bounds(len, lo, max_len, buf_size);
    if (bounds != RS485_FRAME_OK) return bounds;
    read_frame(data_addr, len, buf, buf_size);
    return RS485_Compact_Frame_Sum_OK(buf, len) ? RS485_FRAME_OK : RS485_FRAME_BAD_SUM;
}

void RS485_Broadcast_Seal(uint8_t *frame) { NetCRC16(frame, RS485_Broadcast_Len); }

// ---- link bookkeeping ----

bool RS485_Link_Go_Offline(RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr) {
    // The two flags are tested apart: DevOffline gates the online record, DevOfflineLast the fault
    // record. Repeated calls write neither again, and a fault record still goes out when only the
    // ring lags behind.
    const bool was_online = link->DevOffline != 1;
    if (was_online) LOG_Device_Online_Record(dev_type, dev_addr, kOnlineRecordOffline);
    link->DevOffline = 1;
    if (link->DevOfflineLast != 1) {
        link->DevOfflineLast = 1;
        Write_Device_Fault_State(dev_type, dev_addr, In_ErrFun_LineState, DEV_IS_OFFLINE);
    }
    return was_online;
}

uint8_t RS485_Link_Sent(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr) {
    if (comm_record != nullptr) ZUK_Communication_Record(comm_record, ZUK_COMM_SEND, 0);
    // Counts 0 to 3 are raised, so four sends are merely counted and the fifth, finding 4, takes
    // the device offline. The count then rests at 4 and cannot wrap during a long outage.
    if (link->DevSendCnt <= RS485_Link_Send_Max) {
        link->DevSendCnt = static_cast<uint8_t>(link->DevSendCnt + 1);
        return RS485_LINK_COUNTED;
    }
    return RS485_Link_Go_Offline(link, dev_type, dev_addr) ? RS485_LINK_WENT_OFFLINE : RS485_LINK_STILL_OFFLINE;
}

bool RS485_Link_Reply_Taken(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type,
                            uint8_t dev_addr) {
    const bool was_offline = link->DevOffline == 1;
    if (was_offline) LOG_Device_Online_Record(dev_type, dev_addr, kOnlineRecordOnline);
    if (comm_record != nullptr) ZUK_Communication_Record(comm_record, ZUK_COMM_REPLY, 1);
    link->DevSendCnt = 0;
    return was_offline;
}

void RS485_Link_Online(RS485_LINK_G *link, uint8_t dev_type, uint8_t dev_addr) {
    link->DevOffline = 0;
    // Compared with what the ring was last told, so a steady run of good replies adds no records.
    if (link->DevOfflineLast != 0) {
        link->DevOfflineLast = 0;
        Write_Device_Fault_State(dev_type, dev_addr, In_ErrFun_LineState, DEV_IS_ONLINE);
    }
}

bool RS485_Link_Good_Reply(ZUK_COMM_RECORD_G *comm_record, RS485_LINK_G *link, uint8_t dev_type,
                           uint8_t dev_addr) {
    // Has to run before RS485_Link_Online clears DevOffline; the other way round the return to
    // online would go unnoticed and unlogged.
    const bool back = RS485_Link_Reply_Taken(comm_record, link, dev_type, dev_addr);
    RS485_Link_Online(link, dev_type, dev_addr);
    return back;
}
