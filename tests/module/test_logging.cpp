// The event log: exact record bytes and check, the ring's wrap and clamped
// pointers, the gates, the writers' payloads, and the upload read pointer
// kept on intact records while the writer laps the ring.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

constexpr uint32_t kFirst = SRAM_LOG_Data_Start;
constexpr uint32_t kRing = LOG_RING_LAST - kFirst + 1;

class EventLog : public test_module::BoardTest {
protected:
    void SetUp() override {
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        start_flash();
        RTC_Raw_Data = S_RTC{0x30, 0x45, 0x13, 0x03, 0x28, 0x02, 0x24};  // 2024-02-28 13:45:30
        Log_Time_ms = 0;
        SysTick_1ms = 0;
        reset_log(kFirst);
    }

    void reset_log(uint32_t at) {
        Set_Log_Current_Address(at);
        SRAM_Set_TFTP_READ_LOG_Address(at);
    }

    uint32_t w() { return Get_Log_Current_Address(); }
    uint32_t r() { return SRAM_Get_TFTP_READ_Log_Address(); }
    uint16_t len_at(uint32_t a) { return static_cast<uint16_t>(sram()[a + 2] | (sram()[a + 3] << 8)); }
    uint8_t sum(uint32_t a, uint32_t n) {
        uint8_t s = 0;
        for (uint32_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + sram()[a + i]);
        return s;
    }
    std::vector<uint8_t> payload_at(uint32_t a) {
        return std::vector<uint8_t>(sram() + a + 12, sram() + a + len_at(a) - 1);
    }

    // Host-side reading of the ring, independent of the firmware's.
    bool intact(uint32_t a) {
        if (a < kFirst || a + 13 > LOG_RING_LAST || sram()[a] != 0xA5) return false;
        const uint16_t n = len_at(a);
        return n >= 13 && n <= 525 && a + n <= LOG_RING_LAST && sram()[a + n - 1] == 0x5A;
    }
    bool filled_to_end(uint32_t a) {
        for (; a <= LOG_RING_LAST; ++a)
            if (sram()[a] != LOG_WRAP_FILL) return false;
        return true;
    }
    // The records from the upload read pointer to the writer: every one
    // intact, serials consecutive, the only gap the filled end of a wrap.
    // Returns the number of records, or -1.
    int unread_chain() {
        uint32_t p = r();
        const uint32_t end = w();
        int n = 0, wraps = 0;
        int last_serial = -1;
        while (p != end) {
            if (!intact(p)) {
                if (wraps++ || !filled_to_end(p)) return -1;
                p = kFirst;
                continue;
            }
            const uint8_t serial = sram()[p + 1];
            if (last_serial >= 0 && serial != static_cast<uint8_t>(last_serial + 1)) return -1;
            last_serial = serial;
            p += len_at(p);
            if (++n > static_cast<int>(kRing / 13)) return -1;
        }
        return n;
    }
    uint32_t ring_gap() {  // bytes from the writer forward to the read pointer
        const uint32_t fw = w() - kFirst, fr = r() - kFirst;
        return fr >= fw ? fr - fw : fr + kRing - fw;
    }
};

TEST_F(EventLog, OnlineRecordBytesAreExact) {
    SRAM_Write_Byte(0xFF, SRAM_LOG_Serial_Address);
    Log_Time_ms = 1000;
    SysTick_1ms = 1000 + 12345;
    LOG_Device_Online_Record(0x21, 0x05, 1);

    const uint32_t tod = 13 * 3600000u + 45 * 60000u + 12345;
    const uint16_t date = 24 * 1024 + 2 * 32 + 28;
    const uint8_t want[16] = {0xA5, 0xFF, 16, 0, 0 /* check */, static_cast<uint8_t>(date >> 8),
                              static_cast<uint8_t>(date), LOG_TYPE_DEVICE_ONLINE,
                              static_cast<uint8_t>(tod), static_cast<uint8_t>(tod >> 8),
                              static_cast<uint8_t>(tod >> 16), static_cast<uint8_t>(tod >> 24),
                              0x21, 0x05, 1, 0x5A};
    for (int i = 0; i < 16; ++i)
        if (i != 4) EXPECT_EQ(sram()[kFirst + i], want[i]) << "byte " << i;
    EXPECT_EQ(sum(kFirst, 16), 0xFF);
    EXPECT_EQ(w(), kFirst + 16);
    EXPECT_EQ(SRAM_Read_Byte(SRAM_LOG_Serial_Address), 0) << "serial wraps at 256";
    EXPECT_EQ(r(), kFirst) << "a writer behind nothing leaves the upload pointer";
}

TEST_F(EventLog, DateFieldHoldsOnlyWhatFitsAndNoBadByteSpills) {
    struct Case {
        uint8_t year, month, day;
        uint16_t want;
    };
    const Case cases[] = {
        {0x24, 0x12, 0x31, 24 * 1024 + 12 * 32 + 31},
        {0x63, 0x01, 0x02, 63 * 1024 + 1 * 32 + 2},
        {0x64, 0x07, 0x09, 0 * 1024 + 7 * 32 + 9},  // six bits of year: 2064 reads as 2000
        {0x99, 0x07, 0x09, 35 * 1024 + 7 * 32 + 9},
        {0x24, 0xFF, 0x15, 24 * 1024 + 0 + 15},      // bad month: no carry into the year
        {0x24, 0x13, 0x32, 24 * 1024},               // out of range: 0
        {0xAB, 0x1A, 0x3F, 0},                       // not BCD
        {0x00, 0x00, 0x00, 0},                       // before the first time sync
    };
    for (const Case &c : cases) {
        RTC_Raw_Data.year = c.year;
        RTC_Raw_Data.month = c.month;
        RTC_Raw_Data.day = c.day;
        const uint32_t at = w();
        LOG_Device_Online_Record(1, 2, 1);
        EXPECT_EQ((sram()[at + 5] << 8) | sram()[at + 6], c.want)
            << std::hex << int(c.year) << "-" << int(c.month) << "-" << int(c.day);
    }
}

TEST_F(EventLog, TimeOfDayIgnoresBadClockBytes) {
    RTC_Raw_Data.hour = 0x25;
    RTC_Raw_Data.minute = 0x5F;
    SysTick_1ms = 777;
    LOG_Device_Online_Record(1, 2, 1);
    EXPECT_EQ(sram()[kFirst + 8] | (sram()[kFirst + 9] << 8) | (sram()[kFirst + 10] << 16), 777);
}

TEST_F(EventLog, TextRecordsCarryTheTextAndACheckOverLengthMod256) {
    const std::string text(400, 'x');
    LOG_LogicInfo_DebugRecord("%s", text.c_str());
    EXPECT_EQ(len_at(kFirst), 414);
    EXPECT_EQ(sram()[kFirst + 7], LOG_TYPE_TEXT);
    EXPECT_EQ(sram()[kFirst + 12], LOG_TEXT_SUBTYPE);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sram() + kFirst + 13), 400), text);
    EXPECT_EQ(sram()[kFirst + 413], 0x5A);
    EXPECT_EQ(sum(kFirst, 414 % 256), 0xFF);

    // Formatted, and cut at 511 characters.
    const uint32_t at = w();
    LOG_LogicInfo_DebugRecord("%s-%d", std::string(600, 'y').c_str(), 42);
    EXPECT_EQ(len_at(at), 512 + 13);
    EXPECT_EQ(sram()[at + 12 + 511], 'y');
    EXPECT_EQ(sum(at, 525 % 256), 0xFF);

    const uint32_t at2 = w();
    LOG_LogicInfo_DebugRecord("gate %02X, %s", 0x7Fu, "ok");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(sram() + at2 + 13), len_at(at2) - 14), "gate 7F, ok");
}

TEST_F(EventLog, ARecordOf256BytesHasACheckOverNothing) {
    const std::vector<uint8_t> p(243, 0x11);
    Log_write_sram(LOG_TYPE_UDP, p.data(), static_cast<uint16_t>(p.size()));
    EXPECT_EQ(len_at(kFirst), 256);
    EXPECT_EQ(sram()[kFirst + 4], 0xFF);
}

TEST_F(EventLog, PayloadsOver512AreCut) {
    std::vector<uint8_t> frame(700);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
    Log_write_sram(LOG_TYPE_UDP, frame.data(), 700);
    EXPECT_EQ(len_at(kFirst), 525);
    EXPECT_EQ(payload_at(kFirst), std::vector<uint8_t>(frame.begin(), frame.begin() + 512));
    EXPECT_EQ(w(), kFirst + 525);

    // A writer's fixed fields count against the 512.
    const uint32_t at = w();
    LOG_Device_COMM_Send_Control_Record(2, 9600, frame.data(), 700);
    const auto got = payload_at(at);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_TRUE(std::equal(got.begin() + 6, got.end(), frame.begin()));
}

TEST_F(EventLog, RecordsThatDoNotFitWrapToTheStartAndFillTheEnd) {
    struct Case {
        uint32_t writer;
        uint16_t payload;
        uint32_t at, next;
    };
    const Case cases[] = {
        {0x2FFF00, 287, kFirst, 0x9022C},  // a record of 300 bytes
        {0x2FFF00, 300, kFirst, 0x90239},  // a payload of 300 bytes
        {0x2FFFEE, 3, 0x2FFFEE, LOG_RING_LAST},  // ends just before the last ring byte
        {0x2FFFEF, 3, kFirst, kFirst + 16},
        {0x2FFFFF, 3, kFirst, kFirst + 16},
        {0x12345678, 3, kFirst, kFirst + 16},  // garbage header after a power loss
        {0x0900FF, 3, kFirst, kFirst + 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.writer);
        memset(sram() + 0x2FFE00, 0xA5, 0x200);  // old bytes that look like records
        SRAM_Write_DW(c.writer, SRAM_LOG_Start_Address);
        SRAM_Write_DW(c.writer, SRAM_TFTP_LOG_READ_Address);
        const std::vector<uint8_t> p(c.payload, 0x42);
        Log_write_sram(LOG_TYPE_TEXT, p.data(), c.payload);
        EXPECT_TRUE(intact(c.at));
        EXPECT_EQ(len_at(c.at), c.payload + 13);
        EXPECT_EQ(w(), c.next);
        if (c.at == kFirst && c.writer >= kFirst && c.writer <= SRAM_LOG_Data_End) {
            EXPECT_TRUE(filled_to_end(c.writer)) << "the stale end is not left to look like records";
        }
        EXPECT_EQ(r(), c.at) << "an empty log stays empty up to the new record";
        EXPECT_EQ(unread_chain(), 1);
    }
}

TEST_F(EventLog, PointersAreClampedToTheRecordArea) {
    struct Ptr {
        uint32_t (*get)();
        void (*set)(uint32_t);
        uint32_t addr;
    };
    const Ptr ptrs[] = {
        {Get_Log_Current_Address, Set_Log_Current_Address, SRAM_LOG_Start_Address},
        {SRAM_Get_TFTP_READ_Log_Address, SRAM_Set_TFTP_READ_LOG_Address, SRAM_TFTP_LOG_READ_Address},
        {SRAM_Get_FLASH_READ_LOG_Address, SRAM_Set_FLASH_READ_LOG_Address, SRAM_FLASH_LOG_READ_Address},
        {SRAM_Get_SD_LOG_READ_Start_Address, SRAM_Set_SD_LOG_READ_Start_Address, SRAM_LOG_Window_Start_Address},
        {SRAM_Get_SD_LOG_READ_End_Address, SRAM_Set_SD_LOG_READ_End_Address, SRAM_LOG_Window_End_Address},
    };
    const uint32_t values[][2] = {{0x0900FF, kFirst}, {kFirst, kFirst}, {0x123456, 0x123456},
                                  {SRAM_LOG_Data_End, SRAM_LOG_Data_End}, {0x300000, kFirst},
                                  {0xFFFFFFFF, kFirst}, {0, kFirst}};
    for (const Ptr &p : ptrs) {
        for (const auto &v : values) {
            p.set(v[0]);
            EXPECT_EQ(SRAM_Read_DW(p.addr), v[1]) << std::hex << p.addr << " set " << v[0];
            SRAM_Write_DW(v[0], p.addr);
            EXPECT_EQ(p.get(), v[1]) << std::hex << p.addr << " holding " << v[0];
        }
    }
}

// Every writer once, with some gate.
void write_one_of_each() {
    const uint8_t ip[4] = {10, 0, 0, 7}, mac[6] = {1, 2, 3, 4, 5, 6}, frame[5] = {0xAA, 1, 2, 3, 0x55};
    LOG_SYS_PHY_Change_Record(1);
    LOG_SYS_NET_Argc_Record(ip, mac, ip, ip, ip);
    LOG_SYS_Server_Comm_State_Record(2);
    LOG_SYS_NET_Argc_Init_Record(ip, ip, ip, ip, 1, 0, 1);
    LOG_Device_COMM_ASK_TO_Reply_Record(0, 9600, 0, frame, 5);
    LOG_Device_COMM_ASK_TO_Reply_Record2(0x100, 0x104, 0, frame, 5);
    LOG_Device_COMM_Send_Control_Record(0, 9600, frame, 5);
    LOG_Device_COMM_Send_Control_Record2(0x100, 0x104, frame, 5);
    LOG_Device_COMM_Control_Reply_Record(0, 9600, frame, 5);
    LOG_Device_COMM_Control_Reply_Record2(0x100, 0x104, frame, 5);
    LOG_Device_COMM_Control_Reply_Record3(0, 9600, 0x200, 5);
    LOG_Device_Online_Record(1, 2, 1);
    LOG_NET_COMM_Send_Record(0, ip, 3339, frame, 5);
    LOG_NET_COMM_Recv_Record(0, ip, 3339, frame, 5);
    LOG_LogicInfo_DebugRecord("text %d", 1);
}

TEST_F(EventLog, EachGateBitLetsOnlyItsTypeThrough) {
    struct Case {
        uint32_t gate;
        int records;
        uint8_t type;
    };
    const Case cases[] = {{0x7F, 15, 0},
                          {0x02, 4, LOG_TYPE_SYSTEM},
                          {0x04, 7, LOG_TYPE_DEVICE_COMM},
                          {0x08, 1, LOG_TYPE_DEVICE_ONLINE},
                          {0x20, 2, LOG_TYPE_UDP},
                          {0x40, 1, LOG_TYPE_TEXT},
                          {0x11, 0, 0},
                          {0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.gate);
        reset_log(kFirst);
        memset(sram() + kFirst, 0, 0x1000);
        SYS_Log_Switch = c.gate;
        write_one_of_each();
        EXPECT_EQ(unread_chain(), c.records);
        for (uint32_t p = kFirst; p != w(); p += len_at(p))
            if (c.type) EXPECT_EQ(sram()[p + 7], c.type);
        if (c.records == 0) EXPECT_EQ(sram()[kFirst], 0) << "a closed gate writes nothing";
    }
}

TEST_F(EventLog, WritersLayOutTheirPayloads) {
    const uint8_t ip[4] = {192, 168, 1, 20}, gw[4] = {192, 168, 1, 1}, mask[4] = {255, 255, 255, 0},
                  dns[4] = {8, 8, 8, 8}, mac[6] = {0x84, 0xC2, 1, 2, 3, 4}, frame[3] = {0xAA, 0x01, 0x55};
    // A device record in SRAM: port byte and baud.
    SRAM_Write_Byte(2, 0x300);
    SRAM_Write_DW(115200, 0x304);
    SRAM_Write_Buff(frame, 3, 0x400);

    using V = std::vector<uint8_t>;
    struct Case {
        void (*write)();
        uint8_t type;
        V payload;
    };
    static const uint8_t *s_ip = ip, *s_gw = gw, *s_mask = mask, *s_dns = dns, *s_mac = mac, *s_frame = frame;
    const Case cases[] = {
        {[] { LOG_SYS_PHY_Change_Record(1); }, 2, V{1, 1}},
        {[] { LOG_SYS_Server_Comm_State_Record(3); }, 2, V{6, 3}},
        {[] { LOG_SYS_NET_Argc_Record(s_ip, s_mac, s_dns, s_gw, s_mask); }, 2,
         V{4, 192, 168, 1, 20, 0x84, 0xC2, 1, 2, 3, 4, 8, 8, 8, 8, 192, 168, 1, 1, 255, 255, 255, 0}},
        {[] { LOG_SYS_NET_Argc_Init_Record(s_ip, s_gw, s_mask, s_dns, 1, 2, 3); }, 2,
         V{7, 192, 168, 1, 20, 192, 168, 1, 1, 255, 255, 255, 0, 8, 8, 8, 8, 1, 2, 3}},
        {[] { LOG_Device_COMM_ASK_TO_Reply_Record(1, 9600, 1234, s_frame, 3); }, 3,
         V{1, 1, 0x80, 0x25, 0, 0, 0xAA, 0x01, 0x55}},
        {[] { LOG_Device_COMM_Send_Control_Record2(0x300, 0x304, s_frame, 3); }, 3,
         V{2, 2, 0x00, 0xC2, 0x01, 0, 0xAA, 0x01, 0x55}},
        {[] { LOG_Device_COMM_Control_Reply_Record3(3, 2400, 0x400, 3); }, 3,
         V{3, 3, 0x60, 0x09, 0, 0, 0xAA, 0x01, 0x55}},
        {[] { LOG_Device_Online_Record(0x0E, 7, 2); }, 4, V{0x0E, 7, 2}},
        {[] { LOG_NET_COMM_Send_Record(1, s_ip, 3339, s_frame, 3); }, 6,
         V{1, 1, 192, 168, 1, 20, 0x0B, 0x0D, 0xAA, 0x01, 0x55}},
        {[] { LOG_NET_COMM_Recv_Record(0, s_gw, 65500, s_frame, 2); }, 6,
         V{2, 0, 192, 168, 1, 1, 0xDC, 0xFF, 0xAA, 0x01}},
    };
    for (const Case &c : cases) {
        const uint32_t at = w();
        c.write();
        ASSERT_TRUE(intact(at));
        EXPECT_EQ(sram()[at + 7], c.type);
        EXPECT_EQ(payload_at(at), c.payload) << "type " << int(c.type) << " subtype " << int(c.payload[0]);
    }
}

// A record the writer reaches moves the upload pointer to the next one that
// is still whole; what it points at next is always a record start.
TEST_F(EventLog, OvertakenUploadPointerMovesToTheNextIntactRecord) {
    // The previous lap: ten 63-byte records from the start, then the writer
    // near the end of the ring with nothing uploaded since the first.
    const uint8_t p50[50] = {};
    for (int i = 0; i < 10; ++i) Log_write_sram(LOG_TYPE_TEXT, p50, 50);
    auto rec = [](int i) { return kFirst + 63u * i; };
    SRAM_Set_TFTP_READ_LOG_Address(rec(0));
    Set_Log_Current_Address(0x2FFF00);

    const uint8_t p287[287] = {}, p100[100] = {};
    Log_write_sram(LOG_TYPE_TEXT, p287, 287);  // wraps; 300 bytes cover recs 0..3 and part of 4
    EXPECT_EQ(w(), kFirst + 300);
    EXPECT_EQ(r(), rec(5));
    Log_write_sram(LOG_TYPE_TEXT, p100, 100);  // up to 413: recs 5 and 6
    EXPECT_EQ(r(), rec(7));
    EXPECT_TRUE(intact(rec(7)));

    // Once the writer has passed every old record, the oldest new one is next.
    Log_write_sram(LOG_TYPE_TEXT, p287, 287);
    EXPECT_EQ(r(), kFirst);
    EXPECT_EQ(unread_chain(), 3);

    // A pointer that was never on a record start gives way to the writer.
    reset_log(kFirst);
    for (int i = 0; i < 3; ++i) Log_write_sram(LOG_TYPE_TEXT, p50, 50);
    SRAM_Set_TFTP_READ_LOG_Address(kFirst + 70);
    Set_Log_Current_Address(kFirst);
    Log_write_sram(LOG_TYPE_TEXT, p100, 100);
    EXPECT_EQ(r(), kFirst) << "no record to go to: the new one is the first unread";
}

// The end of the ring behind the writer is given up when it wraps, records
// and all; the pointer goes on to the first old record the new one spares.
TEST_F(EventLog, AWrapOverTheUploadPointerTakesItAlong) {
    // Eight 63-byte records to the end, the wrap, three more at the start.
    reset_log(0x2FFE00);
    const uint8_t p50[50] = {}, p100[100] = {}, p400[400] = {};
    for (int i = 0; i < 11; ++i) Log_write_sram(LOG_TYPE_TEXT, p50, 50);
    EXPECT_EQ(r(), 0x2FFE00u) << "behind the writer: untouched by its wrap";
    EXPECT_TRUE(filled_to_end(0x2FFFF8));
    EXPECT_EQ(unread_chain(), 11);

    // Uploaded up to 0x2FFF3B; the writer has come round to 0x2FFE00.
    SRAM_Set_TFTP_READ_LOG_Address(0x2FFF3B);
    Set_Log_Current_Address(0x2FFE00);
    Log_write_sram(LOG_TYPE_TEXT, p400, 400);  // to 0x2FFF9D, over two of them
    EXPECT_EQ(r(), 0x2FFFB9u);
    Log_write_sram(LOG_TYPE_TEXT, p100, 100);  // wraps: over the last one and two at the start
    EXPECT_EQ(w(), kFirst + 113);
    EXPECT_EQ(r(), kFirst + 2 * 63);
    EXPECT_TRUE(intact(r()));
    EXPECT_TRUE(filled_to_end(0x2FFF9D));
}

// Two laps of the ring with an upload that sometimes lags: after every
// record the unread part is a whole chain of records, and once overtaken it
// loses no more than the bytes the writer really took.
TEST_F(EventLog, ThroughLapsTheUnreadPartStaysAChainOfWholeRecords) {
    std::vector<uint8_t> payload(530);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 31);
    reset_log(kFirst);
    const uint32_t total = 2 * kRing + kRing / 3;
    uint32_t written = 0;
    int overtaken = 0, wraps = 0, moved = 0;
    for (uint32_t i = 0; written < total; ++i) {
        const uint16_t len = static_cast<uint16_t>(180 + (i * 97) % 350);  // some over 512
        const uint32_t before_w = w(), before_r = r();
        // The upload lags: it catches up on some records now and then.
        if (i % 3001 == 1500) {
            uint32_t p = before_r;
            for (int k = 0; k < 1000 && p != before_w; ++k) p = intact(p) ? p + len_at(p) : kFirst;
            SRAM_Set_TFTP_READ_LOG_Address(p);
        }
        const uint32_t r0 = r();
        Log_write_sram(LOG_TYPE_UDP, payload.data(), len);
        const uint16_t rec = static_cast<uint16_t>((len > 512 ? 512 : len) + 13);
        written += rec;
        if (r() != r0) {
            ++moved;
            ASSERT_TRUE(intact(r())) << "record " << i;
            ASSERT_LE(ring_gap(), 2u * LOG_RECORD_MAX) << "record " << i << ": moved further than needed";
        }
        const bool wrapped = w() < before_w;
        if (wrapped || (r() != r0 && i % 50 == 0) || i % 500 == 0) {
            ASSERT_GT(unread_chain(), 0) << "record " << i << " r " << std::hex << r() << " w " << w();
        }
        if (ring_gap() <= 2u * LOG_RECORD_MAX && r() != w()) ++overtaken;
        if (wrapped) ++wraps;
    }
    EXPECT_GE(wraps, 2);
    EXPECT_GT(moved, 1000) << "the writer did overtake the upload";
    EXPECT_GT(overtaken, 1000);
}

}  // namespace
