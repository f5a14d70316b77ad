// Frame shells of the polling- and active-port devices: the CRC frame, the
// compact frame and the power-state broadcast, received from a ring slot with
// each driver's limits; and the shared link bookkeeping as it shows in the
// event log and the device-fault ring.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test's own CRC-16/MODBUS, bit by bit.
uint16_t modbus(const uint8_t *p, size_t n) {
    // Kept apart from the driver's CRC code so that an error there cannot also shape the expected
    // bytes. The register starts at all ones, and each byte enters at the low end.
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // The bits are shifted out low end first, so the polynomial appears in its reflected form,
        // 0xA001.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
    }
    return c;
}

// 55 55 EE LEN TYPE b5 b6 data CRClo CRChi, the CRC from LEN on.
Bytes crc_frame(uint8_t type, uint8_t b5, uint8_t b6, const Bytes &data) {
    // LEN counts itself, TYPE, b5, b6, the data and both CRC bytes, hence 6 plus the data. The
    // whole frame is three head bytes longer: one data byte gives LEN 7 and 10 bytes in all. The
    // cast limits this helper to 249 data bytes.
    Bytes f = {0x55, 0x55, 0xEE, static_cast<uint8_t>(6 + data.size()), type, b5, b6};
    f.insert(f.end(), data.begin(), data.end());
    // The three head bytes are left out of the CRC. A test can therefore damage the head and still
    // have a matching CRC.
    const uint16_t c = modbus(f.data() + 3, f.size() - 3);
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}

// Address, command and data are added up, and the low byte of the sum closes the frame. For 03 06
// 12 80 that byte is 0x9B.
Bytes compact(uint8_t addr, uint8_t cmd, const Bytes &data) {
    Bytes f = {addr, cmd};
    f.insert(f.end(), data.begin(), data.end());
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    f.push_back(static_cast<uint8_t>(s));
    return f;
}

TEST(CrcFrame, ReferenceCrcAndBuiltFrames) {
    const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    ASSERT_EQ(modbus(digits, 9), 0x4B37) << "the test's CRC is the standard one";

    // Thermostat status query to address 1.
    const Bytes query = {0x55, 0x55, 0xEE, 0x06, 0x03, 0x01, 0x0A, 0x71, 0x3B};
    EXPECT_EQ(crc_frame(0x03, 0x01, 0x0A, {}), query);

    uint8_t buf[40];
    // The fill value shows how far the builder writes: byte 9, the first behind a 9-byte frame,
    // must still be 0xAA.
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(RS485_CRC_Frame_Build(buf, sizeof buf, CRC_FRM_TYPE_TEMP, 0x01, 0x0A, nullptr, 0), 9);
    EXPECT_EQ(Bytes(buf, buf + 9), query);
    EXPECT_EQ(buf[9], 0xAA);

    // One data byte: LEN 7, 10 bytes; the IR sender's order is CMD, ADDR.
    const Bytes ir = crc_frame(CRC_FRM_TYPE_IR_SEND, 0x21, 0x09, {0x42});
    // Byte 7 is where the payload starts in a frame, so this hands the builder the same 0x42 that
    // the reference frame carries.
    ASSERT_EQ(RS485_CRC_Frame_Build(buf, sizeof buf, CRC_FRM_TYPE_IR_SEND, 0x21, 0x09, ir.data() + 7, 1), 10);
    EXPECT_EQ(Bytes(buf, buf + 10), ir);

    const Bytes data(23, 0x5C);
    const Bytes big = crc_frame(CRC_FRM_TYPE_CARD, 0x01, 0x33, data);
    // 23 data bytes and 9 bytes of shell fill the given 32 bytes exactly. The same frame with a
    // limit of 31 must return 0 and leave the buffer untouched.
    ASSERT_EQ(RS485_CRC_Frame_Build(buf, 32, CRC_FRM_TYPE_CARD, 0x01, 0x33, data.data(), 23), 32);
    EXPECT_EQ(Bytes(buf, buf + 32), big);

    memset(buf, 0xAA, sizeof buf);
    EXPECT_EQ(RS485_CRC_Frame_Build(buf, 31, CRC_FRM_TYPE_CARD, 0x01, 0x33, data.data(), 23), 0);
    const Bytes many(250, 1);
    uint8_t large[300];
    // 250 data bytes would need LEN 256, which one byte cannot hold. The 300-byte buffer has room
    // for the 259-byte frame, so space is not the reason for the refusal.
    EXPECT_EQ(RS485_CRC_Frame_Build(large, sizeof large, 3, 1, 1, many.data(), 250), 0) << "LEN above 255";
    EXPECT_EQ(buf[0], 0xAA);
}

class FrameRing : public test_module::BoardTest {
protected:
    // The third slot of the receive area, so the data address handed to the driver is not the
    // area's first. A slot starts with two length bytes, and the frame follows them.
    static constexpr uint32_t kSlot = SRAM_UART0_RecvBuffer_Start_Addr + 2 * UART_BUFFER_SIZE;
    static constexpr uint32_t kData = kSlot + 2;

    void SetUp() override { start_sram(); }
    // Writes straight into the SRAM image: length low byte first, then the frame. The size is not
    // checked against the slot, so callers must keep frames shorter than UART_BUFFER_SIZE - 2.
    void place(const Bytes &f) {
        board.sram()[kSlot] = static_cast<uint8_t>(f.size());
        board.sram()[kSlot + 1] = static_cast<uint8_t>(f.size() >> 8);
        memcpy(board.sram() + kData, f.data(), f.size());
    }
    // Bytes moved over the SRAM bus so far. Comparing two readings shows whether a call touched
    // the SRAM at all.
    uint64_t sram_bytes() { return board.control().bus_stats.sram_bytes; }
};

// The last two fields say which frame byte carries the device address and what it must be. The
// thermostat and card rules look at byte 5, the IR rule at byte 6, as the matching pairs of cases
// below show.
constexpr RS485_CRC_Rule_G kTemp{CRC_FRM_TEMP_Max, 6, CRC_FRM_TYPE_TEMP, CRC_FRM_B5, 0x05};
constexpr RS485_CRC_Rule_G kCard{CRC_FRM_CARD_Max, 7, CRC_FRM_TYPE_CARD, CRC_FRM_B5, CRC_FRM_CARD_Reply_Addr};
constexpr RS485_CRC_Rule_G kIr{CRC_FRM_IR_SEND_Max, 7, CRC_FRM_TYPE_IR_SEND, CRC_FRM_B6, 0xB3};

TEST_F(FrameRing, CrcFrameChecksInOrder) {
    const Bytes ack = crc_frame(0x03, 0x05, 0x01, {0x00});  // thermostat ack, 10 bytes
    Bytes len_plus = ack;
    // The received length is 10, so LEN must be 7. The CRC is computed again over bytes 3 to 7 and
    // stored in bytes 8 and 9, which leaves the wrong LEN as the only reason to refuse the frame.
    len_plus[3] = 8;  // one more than received - 3, CRC made good again
    {
        const uint16_t c = modbus(len_plus.data() + 3, len_plus.size() - 5);
        len_plus[8] = static_cast<uint8_t>(c);
        len_plus[9] = static_cast<uint8_t>(c >> 8);
    }
    Bytes bad_crc = ack;
    bad_crc[9] ^= 0x01;
    Bytes bad_data = ack;
    bad_data[7] = 0x01;
    // The CRC starts at LEN, so it still matches after this change and only the head check can
    // refuse the frame.
    Bytes bad_head = crc_frame(0x03, 0x05, 0x01, {0x00});
    bad_head[2] = 0xEF;
    Bytes status = crc_frame(0x03, 0x05, 0x0A, Bytes(14, 0x11));  // LEN 20, 23 bytes
    Bytes status_max = crc_frame(0x03, 0x05, 0x0A, Bytes(15, 0x11));  // LEN 21, 24 bytes

    // The expected codes also pin the order of the checks. The ack cut to 9 bytes lacks half its
    // CRC, but it must be reported as a bad shell, because LEN 7 does not agree with 9 - 3 before
    // the CRC is looked at.
    struct Case {
        const char *what;
        Bytes frame;
        uint16_t len;  // 0: the whole frame
        RS485_CRC_Rule_G rule;
        uint8_t want;
    } cases[] = {
        {"thermostat ack", ack, 0, kTemp, RS485_FRAME_OK},
        {"24-byte status", status_max, 0, kTemp, RS485_FRAME_OK},
        {"23-byte status", status, 0, kTemp, RS485_FRAME_OK},
        {"LEN + 1 with a good CRC", len_plus, 0, kTemp, RS485_FRAME_BAD_SHELL},
        {"truncated: CRC high byte missing", ack, 9, kTemp, RS485_FRAME_BAD_SHELL},
        {"bad CRC", bad_crc, 0, kTemp, RS485_FRAME_BAD_SUM},
        {"payload changed", bad_data, 0, kTemp, RS485_FRAME_BAD_SUM},
        {"head", bad_head, 0, kTemp, RS485_FRAME_BAD_SHELL},
        {"type", crc_frame(0x07, 0x05, 0x01, {0}), 0, kTemp, RS485_FRAME_BAD_SHELL},
        {"other thermostat", crc_frame(0x03, 0x06, 0x01, {0}), 0, kTemp, RS485_FRAME_BAD_SHELL},
        {"card reply from 1", crc_frame(0x07, 0x01, 0x31, {1, 2}), 0, kCard, RS485_FRAME_OK},
        {"card reply from 7", crc_frame(0x07, 0x07, 0x31, {1, 2}), 0, kCard, RS485_FRAME_BAD_SHELL},
        {"IR address in byte 6", crc_frame(0x04, 0x21, 0xB3, {0}), 0, kIr, RS485_FRAME_OK},
        {"IR address in byte 5", crc_frame(0x04, 0xB3, 0x21, {0}), 0, kIr, RS485_FRAME_BAD_SHELL},
        {"IR frame with no payload", crc_frame(0x04, 0x21, 0xB3, {}), 0, kIr, RS485_FRAME_OK},
        // Passes head, LEN, type and address; its "CRC" would be read from
        // the command byte.
        {"7 bytes under the shell", {0x55, 0x55, 0xEE, 0x04, 0x04, 0x02, 0xB3}, 0, kIr, RS485_FRAME_TOO_SHORT},
        {"8 bytes", {0x55, 0x55, 0xEE, 0x05, 0x03, 0x05, 0x01, 0x00}, 0, kTemp, RS485_FRAME_TOO_SHORT},
        {"2 bytes", {0x55, 0x55}, 0, kTemp, RS485_FRAME_TOO_SHORT},
        {"25 bytes", crc_frame(0x03, 0x05, 0x0A, Bytes(16, 0x11)), 0, kTemp, RS485_FRAME_TOO_LONG},
        {"33 bytes to the card reader", crc_frame(0x07, 0x01, 0x31, Bytes(24, 0)), 0, kCard,
         RS485_FRAME_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(c.frame);
        const uint16_t len = c.len ? c.len : static_cast<uint16_t>(c.frame.size());
        uint8_t buf[32];
        memset(buf, 0xAA, sizeof buf);
        // Read after place(), so the difference covers the receive call alone.
        const uint64_t before = sram_bytes();
        EXPECT_EQ(RS485_CRC_Frame_Receive(kData, len, &c.rule, buf, c.rule.max_len), c.want);
        if (c.want == RS485_FRAME_TOO_LONG || c.want == RS485_FRAME_TOO_SHORT) {
            EXPECT_EQ(sram_bytes(), before) << "refused before reading";
            EXPECT_EQ(buf[0], 0xAA);
        }
        if (c.want == RS485_FRAME_OK) {
            EXPECT_EQ(Bytes(buf, buf + len), c.frame);
            // The receiver must clear the rest of the buffer up to the driver's limit. For the
            // 10-byte ack that is everything from byte 10 on, where the 0xAA fill would otherwise
            // show.
            for (size_t i = len; i < c.rule.max_len; ++i) ASSERT_EQ(buf[i], 0);
        }
        // The same checks on the exact bytes in RAM.
        const Bytes exact(c.frame.begin(), c.frame.begin() + len);
        EXPECT_EQ(RS485_CRC_Frame_Check(exact.data(), len, &c.rule), c.want);
    }

    // A buffer smaller than the driver's limit bounds the read as well.
    place(status_max);
    uint8_t small[20];
    // These 24 bytes were accepted above under the same rule. Here the 20-byte buffer is the
    // smaller limit and must win, or the read would run past its end.
    EXPECT_EQ(RS485_CRC_Frame_Receive(kData, 24, &kTemp, small, sizeof small), RS485_FRAME_TOO_LONG);
}

TEST_F(FrameRing, CompactFrameAndBroadcast) {
    // Key panel: address 3, command 6, two map bytes.
    const Bytes key = compact(0x03, 0x06, {0x12, 0x80});
    EXPECT_EQ(key.back(), static_cast<uint8_t>(0x03 + 0x06 + 0x12 + 0x80));
    uint8_t buf[16];
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(RS485_Compact_Frame_Build(buf, sizeof buf, 0x03, 0x06, key.data() + 2, 2), 5);
    EXPECT_EQ(Bytes(buf, buf + 5), key);
    EXPECT_EQ(buf[5], 0xAA);
    // The frame needs 5 bytes, so a limit of 4 must give 0.
    EXPECT_EQ(RS485_Compact_Frame_Build(buf, 4, 0x03, 0x06, key.data() + 2, 2), 0);

    // The plain sum wraps, and is not complemented.
    const Bytes wrap = compact(0xFF, 0x80, {0x90});
    EXPECT_EQ(wrap.back(), 0x0F);
    EXPECT_TRUE(RS485_Compact_Frame_Sum_OK(wrap.data(), wrap.size()));

    Bytes off = key;
    off.back() = static_cast<uint8_t>(off.back() + 1);
    // The two-byte frame 03 03 has a matching sum, as its last byte equals the only byte before
    // it. It must be refused for its length even when the caller's minimum is 0. The case above
    // the limit has 17 bytes against 16.
    struct Case {
        const char *what;
        Bytes frame;
        uint8_t min, max;
        uint8_t want;
    } cases[] = {
        {"good", key, 5, 16, RS485_FRAME_OK},
        {"sum off by one", off, 5, 16, RS485_FRAME_BAD_SUM},
        {"below the driver's minimum", compact(3, 6, {1}), 5, 16, RS485_FRAME_TOO_SHORT},
        {"two bytes, no minimum asked", {0x03, 0x03}, 0, 16, RS485_FRAME_TOO_SHORT},
        {"above the limit", compact(3, 6, Bytes(14, 1)), 5, 16, RS485_FRAME_TOO_LONG},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        place(c.frame);
        memset(buf, 0xAA, sizeof buf);
        EXPECT_EQ(RS485_Compact_Frame_Receive(kData, c.frame.size(), c.min, c.max, buf, sizeof buf), c.want);
    }
    EXPECT_FALSE(RS485_Compact_Frame_Sum_OK(key.data(), 2));

    // Broadcast long form: the CRC starts at byte 0.
    uint8_t bc[10] = {0xFF, 0x08, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0};
    // The seal fills the last two bytes from the eight before them, so the caller must provide all
    // 10. Unlike the CRC frame, the leading byte is covered too.
    RS485_Broadcast_Seal(bc);
    const uint16_t c = modbus(bc, 8);
    EXPECT_EQ(bc[8], static_cast<uint8_t>(c));
    EXPECT_EQ(bc[9], static_cast<uint8_t>(c >> 8));
}

// ---- link bookkeeping ----

class Link : public test_module::BoardTest {
protected:
    static constexpr uint8_t kType = DEV_RS485_TEMP;
    static constexpr uint8_t kAddr = 0x05;

    // Also called from inside a test to start a fresh case: it sets the log back to the start of
    // its data area and fixes the clock at 12:00:00 on 2024-03-01. The cases below clear the fault
    // ring's pointers themselves afterwards.
    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_sram();
        RTC_Raw_Data = S_RTC{0x00, 0x00, 0x12, 0x03, 0x01, 0x03, 0x24};
        Log_Time_ms = 0;
        SysTick_1ms = 0;
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        SRAM_Set_TFTP_READ_LOG_Address(SRAM_LOG_Data_Start);
    }

    uint32_t dw(uint32_t a) { return u32(a); }

    // Online records in the event log, read from the SRAM: {type, addr, state}.
    std::vector<Bytes> online_records() {
        // Walks the log from its first record to the current end. Bytes 2 and 3 of a record give
        // its whole length, low byte first, byte 7 its type, and the payload runs from byte 12 up
        // to the last byte, which is left out.
        std::vector<Bytes> out;
        const uint32_t end = dw(SRAM_LOG_Start_Address);
        for (uint32_t a = SRAM_LOG_Data_Start; a < end;) {
            const uint16_t n = static_cast<uint16_t>(sram()[a + 2] | sram()[a + 3] << 8);
            EXPECT_EQ(sram()[a], 0xA5);
            // A length of 0 would keep the loop at the same address for good, and one below 13
            // would put the payload's end before its start. At 13 the payload is just empty.
            if (n < 13 || sram()[a] != 0xA5) break;
            if (sram()[a + 7] == LOG_TYPE_DEVICE_ONLINE) out.emplace_back(sram() + a + 12, sram() + a + n - 1);
            a += n;
        }
        return out;
    }

    // Fault records from the ring's start up to its write pointer.
    std::vector<Bytes> fault_records() {
        std::vector<Bytes> out;
        const uint32_t w = dw(SRAM_DevFault_Write_Addr);
        // Pointers that were zeroed and not written since fall outside the ring and count as no
        // records. The walk below does not follow a wrap, so it suits only tests that write a few
        // records from the ring's start.
        if (w < SRAM_DevFault_Ring_Start || w > SRAM_DevFault_Ring_End) return out;
        for (uint32_t a = SRAM_DevFault_Ring_Start; a + 6 <= w; a += 6) out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
};

TEST_F(Link, SilentDeviceGoesOfflineAtTheFifthSendAndBackAtTheReply) {
    ZUK_COMM_RECORD_G comm{};
    RS485_LINK_G link{};

    // Four unanswered sends are only counted. The fifth finds the counter at 4 and takes the
    // device offline without raising it further.
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(RS485_Link_Sent(&comm, &link, kType, kAddr), RS485_LINK_COUNTED);
        EXPECT_EQ(link.DevSendCnt, i);
    }
    EXPECT_TRUE(online_records().empty());
    EXPECT_TRUE(fault_records().empty());
    EXPECT_EQ(link.DevOffline, 0);

    EXPECT_EQ(RS485_Link_Sent(&comm, &link, kType, kAddr), RS485_LINK_WENT_OFFLINE);
    EXPECT_EQ(link.DevSendCnt, 4);
    EXPECT_EQ(link.DevOffline, 1);
    EXPECT_EQ(link.DevOfflineLast, 1);
    // The third byte is the new state, 2 for offline and 1 for online. In the fault record the
    // last byte carries it instead, as 1 and 0.
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{kType, kAddr, 2}}));
    EXPECT_EQ(fault_records(), (std::vector<Bytes>{{kType, kAddr, 0, 0, 1, 1}}));

    for (int i = 0; i < 3; ++i) EXPECT_EQ(RS485_Link_Sent(&comm, &link, kType, kAddr), RS485_LINK_STILL_OFFLINE);
    EXPECT_EQ(link.DevSendCnt, 4);
    EXPECT_EQ(online_records().size(), 1u) << "nothing more while offline";
    EXPECT_EQ(fault_records().size(), 1u);
    // Four counted sends, the one that went offline and three while offline. The exchange record
    // keeps counting although the link counter stands still.
    EXPECT_EQ(comm.num, 8);
    EXPECT_EQ(comm.continue_fail_num, 8);

    EXPECT_TRUE(RS485_Link_Good_Reply(&comm, &link, kType, kAddr));
    EXPECT_EQ(link.DevSendCnt, 0);
    EXPECT_EQ(link.DevOffline, 0);
    EXPECT_EQ(link.DevOfflineLast, 0);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{kType, kAddr, 2}, {kType, kAddr, 1}}));
    EXPECT_EQ(fault_records(), (std::vector<Bytes>{{kType, kAddr, 0, 0, 1, 1}, {kType, kAddr, 0, 0, 1, 0}}));
    EXPECT_EQ(comm.continue_fail_num, 0);
    // Exchanges fill the record from the lowest bit up, so the eighth is bit 7 of byte 0. The
    // ninth, answered further down, is bit 0 of byte 1.
    EXPECT_EQ(comm.record[0], 0x80) << "only the eighth exchange was answered";

    // Online again: a send and a reply write nothing more.
    EXPECT_EQ(RS485_Link_Sent(&comm, &link, kType, kAddr), RS485_LINK_COUNTED);
    EXPECT_FALSE(RS485_Link_Good_Reply(&comm, &link, kType, kAddr));
    EXPECT_EQ(online_records().size(), 2u);
    EXPECT_EQ(fault_records().size(), 2u);
    EXPECT_EQ(comm.record[1], 0x01);
}

TEST_F(Link, OfflineAndFaultStatesAreWrittenIndependently) {
    // {DevOffline, DevOfflineLast} before -> online records, fault records.
    struct Case {
        uint8_t offline, last;
        size_t online_recs, fault_recs;
    } go_offline[] = {{0, 0, 1, 1}, {0, 1, 1, 0}, {1, 0, 0, 1}, {1, 1, 0, 0}},
      go_online[] = {{1, 1, 1, 1}, {1, 0, 1, 0}, {0, 1, 0, 1}, {0, 0, 0, 0}};
    for (const Case &c : go_offline) {
        SetUp();
        // SetUp() is followed by clearing the ring's pointer block, so that records of the
        // previous row are not counted again.
        memset(sram() + SRAM_DevFault_Write_Addr, 0, 16);
        RS485_LINK_G link{0, c.offline, c.last};
        EXPECT_EQ(RS485_Link_Go_Offline(&link, kType, kAddr), c.offline == 0);
        EXPECT_EQ(online_records().size(), c.online_recs) << int(c.offline) << int(c.last);
        EXPECT_EQ(fault_records().size(), c.fault_recs) << int(c.offline) << int(c.last);
        EXPECT_EQ(link.DevOffline, 1);
        EXPECT_EQ(link.DevOfflineLast, 1);
    }
    for (const Case &c : go_online) {
        SetUp();
        memset(sram() + SRAM_DevFault_Write_Addr, 0, 16);
        RS485_LINK_G link{3, c.offline, c.last};
        // The exchange record may be null: the link state is handled the same without it.
        EXPECT_EQ(RS485_Link_Good_Reply(nullptr, &link, kType, kAddr), c.offline == 1);
        EXPECT_EQ(online_records().size(), c.online_recs) << int(c.offline) << int(c.last);
        EXPECT_EQ(fault_records().size(), c.fault_recs) << int(c.offline) << int(c.last);
        EXPECT_EQ(link.DevSendCnt, 0);
        EXPECT_EQ(link.DevOffline, 0);
        EXPECT_EQ(link.DevOfflineLast, 0);
    }

    // A reply taken without the online step (a frame that does not clear the
    // offline state): the device stays offline and the ring is not told.
    SetUp();
    memset(sram() + SRAM_DevFault_Write_Addr, 0, 16);
    RS485_LINK_G link{4, 1, 1};
    // This call clears the send counter and writes the online entry to the event log, yet leaves
    // DevOffline set. It must not stand in for RS485_Link_Good_Reply() where the device should
    // come back online.
    EXPECT_TRUE(RS485_Link_Reply_Taken(nullptr, &link, kType, kAddr));
    EXPECT_EQ(link.DevSendCnt, 0);
    EXPECT_EQ(link.DevOffline, 1);
    EXPECT_EQ(online_records(), (std::vector<Bytes>{{kType, kAddr, 1}}));
    EXPECT_TRUE(fault_records().empty());
}

}  // namespace
