// The PC test's data commands on a LocalBoard: each handler is called with a
// request built here, and its reply is taken from the bytes that left UART1.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_cloud.h"
#include "Drive/PC_TEST/pc_test_data.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/logic_file_builder.h"

using namespace board;

namespace {

using Bytes = std::vector<uint8_t>;

// Fits in the low four bits, the part of the sequence byte that reply() compares. A handler that
// numbers its own reply is expected to use the next value, 6.
constexpr uint8_t kSeq = 5;

// Appends the low byte first, so 0x11223344 goes out as 44 33 22 11; get32 is the inverse.
void put32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The top byte is widened before its shift because a value of 0x80 or more, moved up 24 bits as an
// int, would run into the sign bit.
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A request frame: long-form header from 0x00 to 0x00, type 0xF2.
Bytes request(uint8_t cmd, const Bytes &para) {
    // The length at 4..5 and the check byte at 6 start as zero and are filled in below; parameters
    // begin at index 8.
    Bytes f = {0x00, kSeq, 0xF2, 0x00, 0, 0, 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    // The length counts the whole frame, header included, and has to be in place before the sum is
    // taken because the sum covers it.
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(f.size() >> 8);
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    // Makes the bytes of the finished frame add up to 0xFF in the low byte. For command 0x03
    // without parameters the sum is 0x05 + 0xF2 + 0x08 + 0x03 = 0x102, so the check byte is 0xFD
    // and the total 0x1FF.
    f[6] = static_cast<uint8_t>(0xFF - s);
    return f;
}

// The count is passed apart from the list so that a test can announce more entries than it sends.
// Each pair is an offset followed by a value, 8 bytes in all.
Bytes entries(uint8_t count, const std::vector<std::pair<uint32_t, uint32_t>> &e) {
    Bytes p = {count};
    for (auto &x : e) put32(p, x.first), put32(p, x.second);
    return p;
}

// Brings up the time base, SRAM and flash for each test and routes replies to UART1, where sent()
// and reply() collect them. Tests call the handlers directly, so no receive path takes part.
class PcTestData : public test_module::BoardTest {
protected:
    PcTestData() {
        debug_on(0);
        start_time_base();
        start_sram();
        start_flash();
        g_pc_test.link_port = PC_TEST_Link_UART1;
        g_pc_test.DevSendSN = kSeq;
        // Taken after the starts, so that what they allocate is not counted as lost when the
        // destructor compares.
        heap_free_ = Heap_FreeBytes();
    }
    ~PcTestData() override {
        // Runs after each test body, so a handler that keeps a heap block on one of its paths,
        // refusals included, fails the test that took that path.
        EXPECT_EQ(Heap_FreeBytes(), heap_free_);
        g_pc_test.link_port = PC_TEST_Link_None;
    }

    // Every byte sent on UART1 since the last call.
    Bytes sent() { return take_sent_on(1, 30 * kMs); }
    // The one reply sent: checked shell, code and sequence.
    Bytes reply(uint8_t code, bool same_seq) {
        Bytes r = sent();
        // Eight bytes is the smallest frame with a code at index 7; a shorter capture is returned
        // before the indexing below could run past its end.
        if (r.size() < 8) {
            ADD_FAILURE() << "no reply, " << r.size() << " bytes";
            return r;
        }
        EXPECT_EQ(r[0], 0x00);
        // With same_seq the reply echoes the request's number. Otherwise the device counts on from
        // DevSendSN, which is why a test that expects a second reply of that sort first puts
        // DevSendSN back to kSeq.
        EXPECT_EQ(r[1] & 0x0F, same_seq ? kSeq : kSeq + 1);
        EXPECT_EQ(r[2], 0xF2);
        EXPECT_EQ(r[3], 0x00);
        // The capture holds all bytes since the last call, so a second frame behind the first
        // would also show up here as a wrong length.
        EXPECT_EQ(r[4] | r[5] << 8, static_cast<int>(r.size()));
        unsigned s = 0;
        for (uint8_t b : r) s += b;
        EXPECT_EQ(s & 0xFF, 0xFFu);
        EXPECT_EQ(r[7], code);
        return r;
    }
    // Writes the chip's bytes directly, without the SRAM driver, in the low-byte-first order that
    // get32 reads.
    void set_sram32(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) board.sram()[a + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t sram32(uint32_t a) { return get32(board.sram() + a); }
    uint32_t flash32(uint32_t a) { return get32(board.flash() + a); }

    size_t heap_free_ = 0;
};

// ---- clock ----

TEST_F(PcTestData, SetClockStoresValidBcdAndAnswersWithTheRequestsSequence) {
    // The parameters run year, month, day, hour, minute, second, weekday, each date and time field
    // in BCD: 0x26 is year 26.
    const Bytes r = request(0x02, {0x26, 0x03, 0x07, 0x14, 0x05, 0x09, 0x06});
    EXPECT_EQ(SyncTime_DATA_Processing(r.data(), static_cast<uint16_t>(r.size())), 0);
    const Bytes a = reply(0x13, true);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], 0);
    EXPECT_EQ(MCU_RTC_Data.year, 0x26);
    EXPECT_EQ(MCU_RTC_Data.month, 0x03);
    EXPECT_EQ(MCU_RTC_Data.day, 0x07);
    EXPECT_EQ(MCU_RTC_Data.hour, 0x14);
    EXPECT_EQ(MCU_RTC_Data.minute, 0x05);
    EXPECT_EQ(MCU_RTC_Data.second, 0x09);
    EXPECT_EQ(MCU_RTC_Data.week, 0x06);
}

TEST_F(PcTestData, SetClockRefusesBadFieldsAndShortRequests) {
    struct Case {
        const char *what;
        Bytes para;
    } cases[] = {
        {"month 0x13", {0x26, 0x13, 0x07, 0x14, 0x05, 0x09, 0x06}},
        {"month 0", {0x26, 0x00, 0x07, 0x14, 0x05, 0x09, 0x06}},
        {"day not BCD", {0x26, 0x03, 0x1A, 0x14, 0x05, 0x09, 0x06}},
        {"day 0x32", {0x26, 0x03, 0x32, 0x14, 0x05, 0x09, 0x06}},
        {"hour 0x24", {0x26, 0x03, 0x07, 0x24, 0x05, 0x09, 0x06}},
        {"minute 0x60", {0x26, 0x03, 0x07, 0x14, 0x60, 0x09, 0x06}},
        {"second 0x5A", {0x26, 0x03, 0x07, 0x14, 0x05, 0x5A, 0x06}},
        {"year 0xA0", {0xA0, 0x03, 0x07, 0x14, 0x05, 0x09, 0x06}},
        {"weekday 7", {0x26, 0x03, 0x07, 0x14, 0x05, 0x09, 0x07}},
        {"six bytes", {0x26, 0x03, 0x07, 0x14, 0x05, 0x09}},
    };
    for (const Case &c : cases) {
        // S_RTC is filled in the order second, minute, hour, weekday, day, month, year. The old
        // second 0x11 and month 0x05 occur in none of the requests in those places, so a partial
        // store would be noticed.
        MCU_RTC_Data = S_RTC{0x11, 0x22, 0x03, 0x01, 0x04, 0x05, 0x24};
        const Bytes r = request(0x02, c.para);
        SyncTime_DATA_Processing(r.data(), static_cast<uint16_t>(r.size()));
        const Bytes a = reply(0x13, true);
        ASSERT_EQ(a.size(), 9u) << c.what;
        // A refusal is still answered, with the request's sequence and a status other than 0, even
        // when the request is a byte short.
        EXPECT_NE(a[8], 0) << c.what;
        EXPECT_EQ(MCU_RTC_Data.second, 0x11) << c.what << ": nothing stored";
        EXPECT_EQ(MCU_RTC_Data.month, 0x05) << c.what;
    }
}

TEST_F(PcTestData, QueryClockGivesBinaryFields) {
    // The source here is RTC_Raw_Data, in BCD, while the reply carries plain binary: hour 0x14
    // leaves as 14, not as 20.
    RTC_Raw_Data = S_RTC{0x09, 0x05, 0x14, 0x06, 0x07, 0x03, 0x26};
    const Bytes r = request(0x03, {});
    QueryTime_Relay_DATA_Packaging(r.data(), static_cast<uint16_t>(r.size()));
    const Bytes a = reply(0x13, true);
    EXPECT_EQ(Bytes(a.begin() + 8, a.end()), (Bytes{26, 3, 7, 14, 5, 9, 6}));
}

// ---- registers ----

TEST_F(PcTestData, WriteSavesToFlashAndReadsBack) {
    const Bytes w = request(0x06, entries(2, {{0x30, 0x11223344}, {0x3F8, 0xCAFEF00D}}));
    ZUK_PC_WriteRegister_DataDeal(w.data(), static_cast<uint16_t>(w.size()));
    Bytes a = reply(0x16, true);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], 1);
    EXPECT_EQ(flash32(FLASH_Register_Start_ADDRESS + 0x30), 0x11223344u);
    EXPECT_EQ(flash32(FLASH_Register_Start_ADDRESS + 0x3F8), 0xCAFEF00Du);

    // A fresh SRAM copy from the flash, then read through 0x05.
    memset(board.sram() + SRAM_Register_Start_ADDRESS, 0, 0x400);
    Read_Flash_Register_Data();
    // The values in a read request are only placeholders: the 0xAAAAAAAA sent with offset 0x30
    // comes back as the stored 0x11223344.
    const Bytes r = request(0x05, entries(3, {{0x30, 0xAAAAAAAA}, {0x3F8, 0}, {0x6FC, 0}}));
    // Set after the reload so that the copy from flash cannot overwrite it; this register is
    // checked from SRAM alone.
    set_sram32(SRAM_Register_Start_ADDRESS + 0x6FC, 0x01020304);
    ZUK_PC_ReadRegister_DataDeal(r.data(), static_cast<uint16_t>(r.size()));
    a = reply(0x15, true);
    // Nine bytes come before the entries and each entry takes 8, so entry k has its offset at 9 +
    // 8k and its value at 13 + 8k; the third value is at 29.
    ASSERT_EQ(a.size(), 9u + 3 * 8);
    EXPECT_EQ(a[8], 3);
    EXPECT_EQ(get32(&a[9]), 0x30u);
    EXPECT_EQ(get32(&a[13]), 0x11223344u);
    EXPECT_EQ(get32(&a[21]), 0xCAFEF00Du);
    EXPECT_EQ(get32(&a[25]), 0x6FCu);
    EXPECT_EQ(get32(&a[29]), 0x01020304u);
}

// The last word of the window is 0x6FC..0x6FF; a word that starts later
// would reach SRAM past 0x8EFFF that no area owns.
TEST_F(PcTestData, AWordThatDoesNotFitTheWindowIsNeitherWrittenNorRead) {
    constexpr uint32_t kPast = SRAM_Register_Start_ADDRESS + 0x700;
    // These offsets start inside the window but their words end past it: 0x6FD covers
    // 0x6FD..0x700. A check of the start alone would let them through.
    for (uint32_t offset : {0x6FDu, 0x6FEu, 0x6FFu}) {
        SCOPED_TRACE(offset);
        memset(board.sram() + SRAM_Register_Start_ADDRESS + 0x6FC, 0xA5, 4);
        memset(board.sram() + kPast, 0x5A, 4);
        // The good entry carries the current offset as its value, so a value left by the previous
        // round cannot satisfy the check below.
        Bytes w = request(0x06, entries(2, {{0x48, offset}, {offset, 0x11223344}}));
        ZUK_PC_WriteRegister_DataDeal(w.data(), static_cast<uint16_t>(w.size()));
        Bytes a = reply(0x16, true);
        EXPECT_EQ(a[8], 0) << "one entry refused";
        EXPECT_EQ(sram32(SRAM_Register_Start_ADDRESS + 0x48), offset) << "the good entry is written";
        EXPECT_EQ(sram32(SRAM_Register_Start_ADDRESS + 0x6FC), 0xA5A5A5A5u);
        EXPECT_EQ(sram32(kPast), 0x5A5A5A5Au) << "nothing past the window";

        // The last whole word, 0x6FC, is asked for beside the refused offset to show that the
        // limit does not cut off a valid register.
        const Bytes r = request(0x05, entries(2, {{offset, 0}, {0x6FC, 0}}));
        ZUK_PC_ReadRegister_DataDeal(r.data(), static_cast<uint16_t>(r.size()));
        a = reply(0x15, true);
        ASSERT_EQ(a.size(), 9u + 2 * 8);
        EXPECT_EQ(get32(&a[9]), offset);
        EXPECT_EQ(get32(&a[13]), 0u) << "refused like any offset out of range";
        EXPECT_EQ(get32(&a[21]), 0xA5A5A5A5u);
    }
}

TEST_F(PcTestData, ReadServesTenEntriesAndZeroOutOfRange) {
    std::vector<std::pair<uint32_t, uint32_t>> e;
    // Eleven valid offsets, 0 to 40, and one bad one make twelve entries. The reply stops after
    // ten, so its count byte is 10 and the last two are dropped.
    for (uint32_t i = 0; i < 11; ++i) e.push_back({4 * i, 0});
    e.push_back({0x700, 0});
    set_sram32(SRAM_Register_Start_ADDRESS + 8, 0x55667788);
    Bytes r = request(0x05, entries(12, e));
    ZUK_PC_ReadRegister_DataDeal(r.data(), static_cast<uint16_t>(r.size()));
    Bytes a = reply(0x15, true);
    ASSERT_EQ(a.size(), 9u + 10 * 8);
    EXPECT_EQ(a[8], 10);
    // Entry 2 asked for offset 8; its value sits at 9 + 16 + 4 = 29.
    EXPECT_EQ(get32(&a[9 + 2 * 8 + 4]), 0x55667788u);

    // 0x700 and an offset that would wrap the sum both read 0.
    set_sram32(SRAM_Register_Start_ADDRESS + 0x700, 0x99999999);
    // Added to the window's start in 32 bits, 0xFFFFFFF0 gives an address 0x10 below it, so a
    // limit applied to the sum alone would accept it.
    r = request(0x05, entries(2, {{0x700, 0}, {0xFFFFFFF0u, 0}}));
    ZUK_PC_ReadRegister_DataDeal(r.data(), static_cast<uint16_t>(r.size()));
    a = reply(0x15, true);
    ASSERT_EQ(a.size(), 9u + 2 * 8);
    EXPECT_EQ(get32(&a[9]), 0x700u);
    EXPECT_EQ(get32(&a[13]), 0u);
    EXPECT_EQ(get32(&a[17]), 0xFFFFFFF0u);
    EXPECT_EQ(get32(&a[21]), 0u);
}

TEST_F(PcTestData, WriteWithABadEntryWritesTheGoodOneAndAnswersZero) {
    const Bytes w = request(0x06, entries(2, {{0x44, 1234}, {0x700, 0xDEAD}}));
    ZUK_PC_WriteRegister_DataDeal(w.data(), static_cast<uint16_t>(w.size()));
    const Bytes a = reply(0x16, true);
    // An answer of 0 does not mean that nothing changed: the good entry is in both SRAM and flash,
    // as checked next.
    EXPECT_EQ(a[8], 0);
    EXPECT_EQ(sram32(SRAM_Register_Start_ADDRESS + 0x44), 1234u);
    EXPECT_EQ(flash32(FLASH_Register_Start_ADDRESS + 0x44), 1234u);
    EXPECT_NE(sram32(SRAM_Register_Start_ADDRESS + 0x700), 0xDEADu);
}

TEST_F(PcTestData, WriteWithFewerEntriesThanItsCountChangesNothing) {
    // Count 3, one entry sent: the rest would come from old bytes.
    Bytes w = request(0x06, entries(3, {{0x44, 1234}}));
    // The write counter shows that flash was not touched at all; comparing contents would miss a
    // rewrite of the same bytes.
    const uint32_t before = flash_writes();
    ZUK_PC_WriteRegister_DataDeal(w.data(), static_cast<uint16_t>(w.size()));
    const Bytes a = reply(0x16, true);
    EXPECT_EQ(a[8], 0);
    EXPECT_NE(sram32(SRAM_Register_Start_ADDRESS + 0x44), 1234u);
    EXPECT_EQ(flash_writes(), before);
}

TEST_F(PcTestData, WriteWhoseSaveFailsAnswersZero) {
    board.config().flash_stuck_busy = 1;
    const Bytes w = request(0x06, entries(1, {{0x44, 1234}}));
    ZUK_PC_WriteRegister_DataDeal(w.data(), static_cast<uint16_t>(w.size()));
    // Released before the reply is collected, so the stuck chip affects only the handler's own
    // save.
    board.config().flash_stuck_busy = 0;
    const Bytes a = reply(0x16, true);
    EXPECT_EQ(a[8], 0);
}

// ---- memory ----

Bytes mem_req(uint8_t mem, uint32_t addr, uint32_t len) {
    // Nine parameter bytes, memory number, address and length, make a frame of exactly 17 bytes.
    // Memory 1 is the SRAM and 2 the flash.
    Bytes p = {mem};
    put32(p, addr);
    put32(p, len);
    return request(0x10, p);
}

TEST_F(PcTestData, MemoryReadOfSramGivesTheResetReason) {
    set_sram32(SRAM_Reset_Reason, 2);
    const Bytes r = mem_req(1, SRAM_Reset_Reason, 4);
    EXPECT_EQ(ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size())), 0);
    const Bytes a = reply(0x1C, false);
    // Layout of the reply: 8 header bytes, a status, the request's 9 parameter bytes echoed at
    // 9..17, then the data from 18, so 4 data bytes give 22.
    ASSERT_EQ(a.size(), 22u);
    EXPECT_EQ(a[8], 1);
    EXPECT_EQ(Bytes(a.begin() + 9, a.begin() + 18), Bytes(r.begin() + 8, r.begin() + 17));
    EXPECT_EQ(get32(&a[18]), 2u);
}

TEST_F(PcTestData, MemoryReadCutsAt512AndZeroFillsPastTheEnd) {
    // Steps of 7 repeat only after 256 bytes, so data shifted by a few bytes would not match.
    for (int i = 0; i < 512; ++i) board.sram()[0x1000 + i] = static_cast<uint8_t>(i * 7);
    Bytes r = mem_req(1, 0x1000, 600);
    ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    Bytes a = reply(0x1C, false);
    ASSERT_EQ(a.size(), 530u);
    EXPECT_EQ(Bytes(a.begin() + 18, a.end()), Bytes(board.sram() + 0x1000, board.sram() + 0x1200));

    // Flash: the last 4 bytes of the chip, then zeros.
    memset(board.flash() + FLASH_CHIP_SIZE - 4, 0xA5, 4);
    // Marks the start of the chip: an address that wrapped round would bring back 0x3C where zeros
    // are expected.
    memset(board.flash(), 0x3C, 16);
    g_pc_test.DevSendSN = kSeq;
    r = mem_req(2, FLASH_CHIP_SIZE - 4, 8);
    ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    a = reply(0x1C, false);
    ASSERT_EQ(a.size(), 26u);
    EXPECT_EQ(Bytes(a.begin() + 18, a.end()), (Bytes{0xA5, 0xA5, 0xA5, 0xA5, 0, 0, 0, 0}));
}

TEST_F(PcTestData, MemoryReadOfFlashHidesTheCloudSecrets) {
    uint8_t *f = board.flash() + FLASH_MCU_MQTT_START_ADDRESS;
    for (int i = 0; i < FLASH_MQTTINFO_END_OFFSET; ++i) f[i] = 0x41;
    // A read spanning the whole area, in two parts.
    Bytes seen;
    for (uint32_t at = 0; at < FLASH_MQTTINFO_END_OFFSET; at += 512) {
        g_pc_test.DevSendSN = kSeq;
        const Bytes r = mem_req(2, FLASH_MCU_MQTT_START_ADDRESS + at, 512);
        ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
        const Bytes a = reply(0x1C, false);
        ASSERT_EQ(a.size(), 530u);
        seen.insert(seen.end(), a.begin() + 18, a.end());
    }
    for (uint32_t i = 0; i < FLASH_MQTTINFO_END_OFFSET; ++i) {
        // The expectation comes from the firmware's own predicate, which takes a flash address
        // rather than an offset in the area. The loop shows that the read obeys it byte for byte.
        const bool hidden = PC_MQTT_Is_Hidden(FLASH_MCU_MQTT_START_ADDRESS + i);
        EXPECT_EQ(seen[i], hidden ? 0xFF : 0x41) << "offset " << i;
    }
    // Fixed points beside the loop, which would also pass if the predicate hid nothing or
    // everything.
    EXPECT_EQ(seen[FLASH_MQTTINFO_DeviceSecret_OFFSET], 0xFF);
    EXPECT_EQ(seen[FLASH_MQTTINFO_PassWord_OFFSET + 64], 0xFF);
    EXPECT_EQ(seen[FLASH_MQTTINFO_DeviceName_OFFSET], 0x41);
}

TEST_F(PcTestData, MemoryReadRefusals) {
    struct Case {
        const char *what;
        uint8_t mem;
        uint32_t addr;
    } cases[] = {
        {"memory 3", 3, 0},
        {"memory 0", 0, 0},
        {"SRAM past 8 MB", 1, 0x800000},
        {"flash past 2 MB", 2, 0x200000},
    };
    // The two address cases are the first byte past each chip. A refusal has status 0 and the
    // echoed parameters but none of the 16 bytes asked for, hence 18 bytes.
    for (const Case &c : cases) {
        g_pc_test.DevSendSN = kSeq;
        const Bytes r = mem_req(c.mem, c.addr, 16);
        ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
        const Bytes a = reply(0x1C, false);
        ASSERT_EQ(a.size(), 18u) << c.what;
        EXPECT_EQ(a[8], 0) << c.what;
    }
    // Not exactly 17 bytes: no reply at all.
    for (size_t cut : {1u, 4u}) {
        // The header is left as built, so it still states 17 bytes while 16 or 13 are passed in.
        Bytes r = mem_req(1, 0, 4);
        r.resize(r.size() - cut);
        EXPECT_EQ(ZUK_PC_READ_RCU_Data_Reported(r.data(), static_cast<uint16_t>(r.size())), 1);
        Bytes longer = mem_req(1, 0, 4);
        longer.push_back(0);
        EXPECT_EQ(ZUK_PC_READ_RCU_Data_Reported(longer.data(), static_cast<uint16_t>(longer.size())), 1);
        EXPECT_TRUE(sent().empty());
    }
}

// ---- revision texts ----

TEST_F(PcTestData, RevisionTextsWriteByFlagAndReadBack) {
    // Filled with the erased value so that a text the flag did not select can be recognised when
    // read back.
    memset(board.flash() + FLASH_MCU_Model_Revision_ADDRESS, 0xFF, 128);
    Bytes p = {0x02};
    for (int i = 0; i < 64; ++i) p.push_back('M');
    for (int i = 0; i < 64; ++i) p.push_back('C');
    Bytes r = request(0x0B, p);
    // One flag byte and two texts of 64 bytes behind the 8-byte header: 8 + 129 = 137.
    ASSERT_EQ(r.size(), 137u);
    ZUK_PC_SET_MCU_Revision_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    Bytes a = reply(0x1B, false);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], 1);

    g_pc_test.DevSendSN = kSeq;
    r = request(0x0C, {});
    ZUK_PC_READ_MCU_Revision_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    a = reply(0x1C, false);
    // This reply has no status byte: the texts follow the header directly, at 8 and 72.
    ASSERT_EQ(a.size(), 136u);
    EXPECT_EQ(Bytes(a.begin() + 8, a.begin() + 72), Bytes(64, 0xFF)) << "model text untouched";
    EXPECT_EQ(Bytes(a.begin() + 72, a.end()), Bytes(64, 'C'));

    // 136 bytes: nothing written, answer 0.
    g_pc_test.DevSendSN = kSeq;
    p[0] = 0x03;
    p.pop_back();
    r = request(0x0B, p);
    const uint32_t before = flash_writes();
    ZUK_PC_SET_MCU_Revision_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    a = reply(0x1B, false);
    EXPECT_EQ(a[8], 0);
    EXPECT_EQ(flash_writes(), before);
}

TEST_F(PcTestData, RevisionWriteThatFailsAnswersZero) {
    Bytes p = {0x01};
    // Keeps the flag in front and adds 128 filler bytes, so the length is right and the stuck
    // flash is what makes the write fail.
    p.resize(129, 'X');
    const Bytes r = request(0x0B, p);
    board.config().flash_stuck_busy = 1;
    ZUK_PC_SET_MCU_Revision_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    board.config().flash_stuck_busy = 0;
    EXPECT_EQ(reply(0x1B, false)[8], 0);
}

// ---- device information ----

TEST_F(PcTestData, DeviceInformationNotFoundAndTooShort) {
    Bytes r = request(0x21, {0x18, 0x07, 0x01});
    ZUK_PC_READ_Device_Data_Reported(r.data(), static_cast<uint16_t>(r.size()));
    const Bytes a = reply(0x31, false);
    ASSERT_EQ(a.size(), 9u);
    EXPECT_EQ(a[8], 0);

    // With two parameter bytes instead of three the handler returns 1 and stays silent, unlike a
    // lookup that finds nothing, which is answered with 0.
    r = request(0x21, {0x18, 0x07});
    EXPECT_EQ(ZUK_PC_READ_Device_Data_Reported(r.data(), static_cast<uint16_t>(r.size())), 1);
    EXPECT_TRUE(sent().empty());
}

// ---- version texts ----

class PcTestVersion : public PcTestData {
protected:
    // Asks for one version text and returns it without its frame: status at 8, length at 9, text
    // from 10.
    std::string text(uint8_t which) {
        g_pc_test.DevSendSN = kSeq;
        const Bytes r = request(0x22, {which});
        ZUK_PC_READ_RCU_VERSION_Reported(r.data(), static_cast<uint16_t>(r.size()));
        const Bytes a = reply(0x32, false);
        // Keeps the index 9 below in range; no test expects a question mark, so the caller's
        // comparison fails too.
        if (a.size() < 10) return "?";
        EXPECT_EQ(a[8], 1);
        EXPECT_EQ(a.size(), 10u + a[9]);
        return std::string(a.begin() + 10, a.end());
    }
};

TEST_F(PcTestVersion, BuildAndLauncherTexts) {
    EXPECT_EQ(text(1), "RCU_H7R_APP_V01.00");
    // 20 bytes with no terminating zero, followed by other bytes.
    memset(board.sram() + SRAM_Launcher_Version_Addr, 'L', 24);
    EXPECT_EQ(text(2), std::string(20, 'L'));
    // The length is given explicitly because the literal has a zero inside it. The two letters
    // behind that zero must not appear in the answer.
    memcpy(board.sram() + SRAM_Launcher_Version_Addr, "BOOT_V2\0xx", 10);
    EXPECT_EQ(text(2), "BOOT_V2");
    // An unknown selector is still answered with status 1, with a text of length zero.
    EXPECT_EQ(text(9), "");
}

TEST_F(PcTestVersion, LogicFileVersionsAsTwoDigitGroups) {
    struct Case {
        std::array<uint8_t, 3> data;
        std::array<uint8_t, 4> tool;
        const char *data_text;
        const char *tool_text;
    } cases[] = {
        {{1, 2, 3}, {2, 1, 0, 9}, "01.02.03", "02.01.00.09"},
        {{123, 4, 56}, {255, 100, 99, 10}, "23.04.56", "55.00.99.10"},
    };
    for (const Case &c : cases) {
        logic_test::Info info;
        info.version = c.data;
        info.sw_version = c.tool;
        logic_test::LogicFileBuilder b;
        b.info(info);
        b.load_into(board.flash());
        EXPECT_EQ(text(3), c.data_text);
        EXPECT_EQ(text(4), c.tool_text);
    }
}

TEST_F(PcTestVersion, DamagedLogicFileIsNotAnsweredAndNotErased) {
    logic_test::LogicFileBuilder b;
    b.info();
    b.spoil_md5();
    b.load_into(board.flash());
    const Bytes header(board.flash() + FLASH_LOGIC_Header_ADDRESS, board.flash() + FLASH_LOGIC_Header_ADDRESS + 24);
    for (uint8_t which : {3, 4}) {
        const Bytes r = request(0x22, {which});
        // The request is made here instead of through text(), which expects a reply. The return
        // value tells which version was asked for: 0xF1 for the data, 0xF2 for the tool.
        EXPECT_EQ(ZUK_PC_READ_RCU_VERSION_Reported(r.data(), static_cast<uint16_t>(r.size())), which == 3 ? 0xF1 : 0xF2);
        EXPECT_TRUE(sent().empty());
    }
    // Asking for a version must leave a damaged file as it is, so the header is compared with the
    // copy taken before the requests.
    EXPECT_EQ(Bytes(board.flash() + FLASH_LOGIC_Header_ADDRESS, board.flash() + FLASH_LOGIC_Header_ADDRESS + 24),
              header);
}

}  // namespace
