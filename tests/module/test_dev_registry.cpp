// The device registry on a LocalBoard: where the four adds put records (and
// what they refuse: a full area, a private part too long), the check byte
// and what it hides from the lookups, the device count and the device-state
// list. Records are read back from the SRAM array, independently of the
// firmware's own readers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"

using namespace board;

namespace {

enum List { Bus, Poll, Act, Host };
constexpr uint32_t kCell[] = {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                              SRAM_NORMAL_Device_List_Addr};
constexpr uint32_t kFirst = 0x100;
constexpr uint32_t kSlot = 0x200;

class Registry : public test_module::BoardTest {
protected:
    void SetUp() override {
        debug_on(0);
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_time_base();
        start_sram();
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        for (uint32_t c : kCell) set_cell(c, kFirst);
    }
    void TearDown() override { Dbg_Switch = 0; }

    uint32_t cell(List l) { return u32(kCell[l]); }
    // What LOGIC_FILE_Check does before it creates the next list.
    void start_list(List l) { set_cell(kCell[l], u32(kCell[l - 1])); }

    uint8_t add(List l, uint8_t type, uint8_t addr, const std::vector<uint8_t> &priv = {1, 2, 3}) {
        const Device_Public_Information_G h = test_dev::make_head(type, addr, 0, 9600, 2, 100, 1, -1);
        const uint8_t *d = priv.empty() ? nullptr : priv.data();
        const uint16_t n = static_cast<uint16_t>(priv.size());
        switch (l) {
        case Bus: return Add_BUS_Device_To_List2(&h, d, n);
        case Poll: return Add_POLL_Device_To_List2(&h, d, n);
        case Act: return Add_ACT_Device_To_List2(&h, d, n);
        default: return Add_Nor_Device_To_List2(&h, d, n);
        }
    }
    std::string log_text() {
        const uint32_t a = SRAM_LOG_Data_Start;
        if (sram()[a] != LOG_RECORD_HEAD || sram()[a + 7] != LOG_TYPE_TEXT) return "";
        return std::string(reinterpret_cast<char *>(sram() + a + 13), u16(a + 2) - 14);
    }
};

TEST_F(Registry, AddWritesAZeroedRecordWithItsCheckByte) {
    memset(sram() + kFirst, 0xAA, kSlot);  // what an earlier run left
    const std::vector<uint8_t> priv = {0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(add(Poll, DEV_RS485_SWT, 7, priv), DEV_ADD_OK);

    // The first polling record behind an empty bus list.
    EXPECT_EQ(cell(Poll), 0x300u);
    EXPECT_EQ(cell(Bus), 0x100u);
    const uint8_t *r = sram() + kFirst;
    EXPECT_EQ(r[Dev_Type], DEV_RS485_SWT);
    EXPECT_EQ(r[Dev_Addr], 7);
    EXPECT_EQ(u32(kFirst + Dev_baud), 9600u);
    EXPECT_EQ(u16(kFirst + Dev_WaitTime), 100);
    EXPECT_EQ(u16(kFirst + Dev_DataLen), 55);
    EXPECT_EQ(std::vector<uint8_t>(r + 50, r + 55), priv);
    for (uint32_t i = 55; i < kSlot; ++i) ASSERT_EQ(r[i], 0) << "byte " << i << " of the slot";
    EXPECT_TRUE(intact(kFirst));
    start_list(Act);
    start_list(Host);
    EXPECT_EQ(Find_Device_List_Information(DEV_RS485_SWT, 7), kFirst);
}

TEST_F(Registry, ListsFollowEachOtherAndAreCounted) {
    struct Want {
        List l;
        uint8_t type, addr;
        uint32_t at;
    };
    std::vector<Want> want;
    uint32_t at = kFirst;
    const int counts[] = {5, 3, 4, 2};
    const uint8_t types[] = {DEV_N4IO_Type, DEV_RS485_TEMP, DEV_RS485_CARD, Dev_Host_Service};
    for (int l = Bus; l <= Host; ++l) {
        if (l != Bus) start_list(static_cast<List>(l));
        for (int i = 0; i < counts[l]; ++i, at += kSlot) {
            ASSERT_EQ(add(static_cast<List>(l), types[l], static_cast<uint8_t>(i)), DEV_ADD_OK);
            want.push_back({static_cast<List>(l), types[l], static_cast<uint8_t>(i), at});
        }
        EXPECT_EQ(cell(static_cast<List>(l)), at);
    }
    EXPECT_EQ(Find_The_Number_Of_Device_In_The_List(), 12);
    for (const Want &w : want) EXPECT_EQ(Find_Device_List_Information(w.type, w.addr), w.at);
    EXPECT_EQ(Find_Device_List_Information(DEV_RS485_CARD, 4), 0u) << "absent";
}

TEST_F(Registry, SlotChoiceRepairsTheEndCells) {
    struct Case {
        List l;
        uint32_t prev, own;  // cells before the add (prev unused for the bus)
        uint32_t slot, prev_after;
    } cases[] = {
        {Poll, 0x100, 0x100, 0x100, 0x100},
        {Poll, 0x700, 0x100, 0x700, 0x700},    // own end behind the preceding list: start there
        {Act, 0x300, 0x900, 0x900, 0x300},     // later records follow each other
        {Host, 0x0, 0x500, 0x500, 0x100},      // invalid preceding end: 0x100, written back
        {Host, 0xFFFFFFFF, 0x0, 0x100, 0x100},
        {Act, 0x300, 0xDEAD, 0x300, 0x300},    // invalid own end
        {Act, 0x300, 0x950, 0x300, 0x300},     // not a slot boundary
        {Bus, 0, 0x0, 0x100, 0},
        {Bus, 0, 0x9FFF, 0x100, 0},
        {Bus, 0, 0x1100, 0x1100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "list " << c.l << " prev " << std::hex << c.prev << " own " << c.own);
        memset(sram(), 0, 0xA000);
        poked(0, 0xA000);
        if (c.l != Bus) set_cell(kCell[c.l - 1], c.prev);
        set_cell(kCell[c.l], c.own);
        ASSERT_EQ(add(c.l, 0x30, 1), DEV_ADD_OK);
        EXPECT_EQ(cell(c.l), c.slot + kSlot);
        EXPECT_TRUE(intact(c.slot));
        if (c.l != Bus) EXPECT_EQ(u32(kCell[c.l - 1]), c.prev_after);
    }
}

TEST_F(Registry, FullAreaRefusesAndOverwritesNothing) {
    Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
    memset(sram() + 0x9F00, 0xA5, 0x200);  // behind the last whole slot and the area
    const int counts[] = {40, 20, 10, 9};  // 79 records
    for (int l = Bus; l <= Host; ++l) {
        if (l != Bus) start_list(static_cast<List>(l));
        for (int i = 0; i < counts[l]; ++i)
            ASSERT_EQ(add(static_cast<List>(l), static_cast<uint8_t>(0x10 + l), static_cast<uint8_t>(i)), DEV_ADD_OK);
    }
    ASSERT_EQ(cell(Host), 0x9F00u);
    EXPECT_TRUE(intact(0x9D00));
    take_debug_text();
    Set_Log_Current_Address(SRAM_LOG_Data_Start);

    const std::vector<uint8_t> before(sram(), sram() + 0x10000);
    EXPECT_EQ(add(Host, 0x04, 99), DEV_ADD_FULL);
    EXPECT_NE(take_debug_text().find("device list full"), std::string::npos);
    EXPECT_NE(log_text().find("device list full"), std::string::npos);
    EXPECT_NE(log_text().find("Addr:63"), std::string::npos);
    // A set-up that goes on adding: still refused.
    EXPECT_EQ(add(Host, 0x04, 100), DEV_ADD_FULL);
    EXPECT_EQ(add(Host, 0x04, 101, {}), DEV_ADD_FULL);
    const std::vector<uint8_t> after(sram(), sram() + 0x10000);
    EXPECT_TRUE(before == after) << "a refused add writes nothing into the registry";
    EXPECT_EQ(Find_Device_List_Information(0x10, 0), kFirst) << "the first record is still there";

    // A bus list that alone fills the area refuses the next list's first record.
    memset(sram(), 0, 0x9F00);
    poked(0, 0x9F00);
    for (uint32_t c : kCell) set_cell(c, kFirst);
    for (int i = 0; i < 79; ++i) ASSERT_EQ(add(Bus, 0x20, static_cast<uint8_t>(i)), DEV_ADD_OK);
    EXPECT_EQ(add(Bus, 0x20, 79), DEV_ADD_FULL);
    start_list(Poll);
    EXPECT_EQ(add(Poll, 0x21, 0), DEV_ADD_FULL);
    EXPECT_EQ(cell(Poll), 0x9F00u);
    for (uint32_t i = 0x9F00; i < 0xA100; ++i) ASSERT_EQ(sram()[i], 0xA5) << std::hex << i;
    EXPECT_EQ(Find_The_Number_Of_Device_In_The_List(), 0) << "active end still 0x100";
}

TEST_F(Registry, PrivatePartMustFitTheSlot) {
    EXPECT_EQ(add(Poll, 0x06, 1, std::vector<uint8_t>(463, 0x5A)), DEV_ADD_TOO_LONG);
    EXPECT_EQ(cell(Poll), kFirst);
    EXPECT_EQ(sram()[kFirst], 0) << "nothing written";
    EXPECT_EQ(add(Poll, 0x06, 1, std::vector<uint8_t>(462, 0x5A)), DEV_ADD_OK);
    EXPECT_EQ(u16(kFirst + Dev_DataLen), 512);
    EXPECT_TRUE(intact(kFirst));
    EXPECT_EQ(sram()[0x300], 0) << "the next slot untouched";
    EXPECT_EQ(add(Poll, 0x06, 2, {}), DEV_ADD_OK) << "no private part at all";
    EXPECT_EQ(u16(0x300 + Dev_DataLen), 50);
    start_list(Act);
    start_list(Host);
    EXPECT_EQ(Find_Device_List_Information(0x06, 2), 0x300u);
}

TEST_F(Registry, LookupSeesOnlyValidRecordsOfTheArea) {
    set_cell(kCell[Host], 0);  // never initialised: the whole area
    plant(0x9D00, 0x2F, 1);
    plant(0x9F00, 0x2F, 2);    // would run past the area
    plant(0x1100, 0x07, 5);
    plant(0x0900, 0x07, 5);
    EXPECT_EQ(Find_Device_List_Information(0x2F, 1), 0x9D00u);
    EXPECT_EQ(Find_Device_List_Information(0x2F, 2), 0u);
    EXPECT_EQ(Find_Device_List_Information(0x07, 5), 0x900u) << "duplicates: the lower one";

    // A changed private part without a new check byte hides the record.
    sram()[0x900 + 55] ^= 0x01;
    poked(0x900 + 55, 1);
    EXPECT_EQ(Find_Device_List_Information(0x07, 5), 0x1100u);
    reseal(0x900);
    EXPECT_EQ(Find_Device_List_Information(0x07, 5), 0x900u);

    // Lengths the check byte cannot vouch for.
    plant(0x300, 0x05, 9, 40);
    plant(0x500, 0x05, 9, 600);
    EXPECT_FALSE(Dev_Record_Valid(0x300));
    EXPECT_EQ(Find_Device_List_Information(0x05, 9), 0u);
    const uint8_t one = 1;
    Dev_Record_Write(0x300, 20, &one, 1);
    EXPECT_FALSE(Dev_Record_Valid(0x300)) << "a write does not make a short record valid";

    // The host end bounds the scan.
    set_cell(kCell[Host], 0x1100);
    EXPECT_EQ(Find_Device_List_Information(0x2F, 1), 0u);

    Device_Public_Information_G h;
    Dev_Head_Read(0x900, &h);
    EXPECT_EQ(h.type, 0x07);
    EXPECT_EQ(h.addr, 5);
    EXPECT_EQ(h.data_len, 60);
}

TEST_F(Registry, CountTrustsOnlyASlotBoundary) {
    struct Case {
        uint32_t active_end;
        uint8_t n;
    } cases[] = {{0x100, 0}, {0x1900, 12}, {0x9F00, 79}, {0, 0}, {0x9FFF, 0}, {0x250, 0}, {0xA100, 0},
                 {0xFFFFFFFF, 0}, {0x20100, 0}};
    for (const Case &c : cases) {
        set_cell(kCell[Act], c.active_end);
        EXPECT_EQ(Find_The_Number_Of_Device_In_The_List(), c.n) << std::hex << c.active_end;
    }
}

TEST_F(Registry, DeviceStateListWalksTheEngineLists) {
    add(Bus, DEV_RS485_PWM, 3);
    start_list(Poll);
    add(Poll, Dev_Host_HVout, 4);
    add(Poll, DEV_RS485_SWT, 5);  // online: its getter reads DevOffline 0
    start_list(Act);
    add(Act, DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
    start_list(Host);
    add(Host, DEV_Virtual_Time, 1);

    uint8_t buf[64];
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(Gets_the_state_of_all_devices(buf, 0), 0);
    EXPECT_EQ(buf[0], 0xEE) << "num 0 writes nothing";

    EXPECT_EQ(Gets_the_state_of_all_devices(buf, 20), 0);
    const std::vector<uint8_t> want = {DEV_RS485_PWM, 3, 0, Dev_Host_HVout, 4, 0, DEV_RS485_SWT, 5, 1,
                                       DEV_PCTEST_TYPE, DEV_PCTEST_Addr, 0};
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 12), want);
    EXPECT_EQ(buf[12], 0xEE) << "host records are not listed";

    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(Gets_the_state_of_all_devices(buf, 2), 0);
    EXPECT_EQ(buf[6], 0xEE) << "at most num entries";

    sram()[0x500 + 52] ^= 0xFF;  // the third record damaged
    poked(0x500 + 52, 1);
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(Gets_the_state_of_all_devices(buf, 20), 0xF0);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 6), std::vector<uint8_t>(want.begin(), want.begin() + 6));
    EXPECT_EQ(buf[6], 0xEE);

    // Empty engine lists: the host record at 0x100 is not a device of theirs.
    memset(sram(), 0, 0xA000);
    poked(0, 0xA000);
    for (uint32_t c : kCell) set_cell(c, kFirst);
    add(Host, DEV_Virtual_Time, 1);
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(Gets_the_state_of_all_devices(buf, 20), 0);
    EXPECT_EQ(buf[0], 0xEE);
}


// ---- what the registry knows between reads ----

// A record found valid is not summed again, and the end cells are not read
// again, until something writes there: through the SRAM driver (another
// module, the record's own driver, the registry's adds) or, behind its back,
// anything that tells the write watch. A boot knows nothing.
TEST_F(Registry, KnowledgeLastsUntilAWriteWhereItCameFrom) {
    auto spi = [&] { return board.control().bus_stats.sram_bytes; };
    auto costs = [&](auto &&f) {
        const uint64_t b = spi();
        f();
        return spi() - b;
    };
    start_list(Poll);
    ASSERT_EQ(add(Poll, 0x07, 1), DEV_ADD_OK);  // 0x100
    ASSERT_EQ(add(Poll, 0x07, 2), DEV_ADD_OK);  // 0x300
    start_list(Act);
    start_list(Host);

    // The list ends: read once, then known; an add's new end is seen at once.
    EXPECT_EQ(Dev_List_End(SRAM_POLL_Device_List_Addr, 0), 0x500u);
    EXPECT_EQ(costs([] { Dev_List_End(SRAM_POLL_Device_List_Addr, 0); }), 0u);
    ASSERT_EQ(add(Host, 0x2F, 1), DEV_ADD_OK);
    EXPECT_EQ(Dev_List_End(SRAM_NORMAL_Device_List_Addr, 0), 0x700u);
    SRAM_Write_DW(0x300, SRAM_POLL_Device_List_Addr);  // another module's write
    EXPECT_EQ(Dev_List_End(SRAM_POLL_Device_List_Addr, 0), 0x300u);
    SRAM_Write_DW(0x500, SRAM_POLL_Device_List_Addr);

    // A record: summed once.
    EXPECT_TRUE(Dev_Record_Valid(0x100));
    EXPECT_EQ(costs([] { EXPECT_TRUE(Dev_Record_Valid(0x100)); }), 0u);
    // A write into another slot leaves it known.
    SRAM_Write_Byte(0x77, 0x300 + Dev_Privately);
    EXPECT_EQ(costs([] { EXPECT_TRUE(Dev_Record_Valid(0x100)); }), 0u);
    EXPECT_FALSE(Dev_Record_Valid(0x300)) << "changed without a new check byte";
    // A change through the driver without a new check byte: summed again,
    // found damaged, no longer found by a lookup.
    SRAM_Write_Byte(0x55, 0x100 + Dev_Privately + 1);
    EXPECT_FALSE(Dev_Record_Valid(0x100));
    EXPECT_EQ(Find_Device_List_Information(0x07, 1), 0u);
    EXPECT_FALSE(Dev_Record_Valid(0x100)) << "a damaged record is summed at every use";
    // A driver's write-back moves the check byte only by what it changes:
    // the damage stays, whatever the driver read.
    const uint8_t v = 0x12;
    Dev_Record_Write(0x100, Dev_Privately + 2, &v, 1);
    EXPECT_FALSE(Dev_Record_Valid(0x100));
    // A check byte over the whole record again (as its builder writes it).
    reseal(0x100);
    EXPECT_TRUE(Dev_Record_Valid(0x100));
    EXPECT_EQ(costs([] { EXPECT_TRUE(Dev_Record_Valid(0x100)); }), 0u);
    EXPECT_EQ(Find_Device_List_Information(0x07, 1), 0x100u);
    // A write that runs from the slot before into this one.
    const uint8_t two[2] = {0, 0x99};
    SRAM_Write_Buff(two, 2, 0x2FF);
    EXPECT_FALSE(Dev_Record_Valid(0x300));
    reseal(0x300);
    EXPECT_TRUE(Dev_Record_Valid(0x300));

    // Behind the driver's back (a test's own bytes, or what a power loss
    // leaves): unknown to the watch until start-up, which forgets it all.
    board.sram()[0x100 + Dev_Privately] ^= 0xFF;
    set_cell(SRAM_POLL_Device_List_Addr, 0x300);  // told, as set_cell does
    board.sram()[SRAM_NORMAL_Device_List_Addr] = 0x00;
    board.sram()[SRAM_NORMAL_Device_List_Addr + 1] = 0x09;  // host end 0x900, not told
    SPI_SRAM_Init();
    EXPECT_FALSE(Dev_Record_Valid(0x100)) << "a boot sums every record again";
    EXPECT_EQ(Dev_List_End(SRAM_NORMAL_Device_List_Addr, 0), 0x900u) << "and reads the cells again";
    EXPECT_EQ(Dev_List_End(SRAM_POLL_Device_List_Addr, 0), 0x300u);
}

// A write-back puts on the bus only the bytes that change (and those
// behind data_len, which it cannot compare), yet the SRAM, the check byte
// and the marks end as after a write of every byte: other readers' marks on
// the slot go, the registry's stays for a record it knew valid.
TEST_F(Registry, RecordWriteSendsOnlyTheChangedSpan) {
    struct Case {
        const char *what;
        uint16_t offset;
        std::vector<uint8_t> data;
        uint64_t bus_bytes;  // the reads (check and length; the bytes replaced), then the writes
    } cases[] = {
        {"two changed", 50, {0, 1, 2, 0x33, 4, 5, 6, 0x77, 8, 9}, 7 + 14 + (4 + 5) + 5},
        {"none changed", 50, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7 + 14},
        {"past data_len", 56, {6, 7, 8, 9, 0, 0, 0, 0}, 7 + 8 + (4 + 4)},
        {"one changed past data_len", 58, {8, 0x99, 0, 0}, 7 + 6 + (4 + 3) + 5},
    };
    const uint8_t region = SRAM_Watch_Region(0x100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plant(0x100, 0x07, 1, 60);
        for (uint8_t i = 0; i < 10; ++i) sram()[0x100 + 50 + i] = i;
        reseal(0x100);
        ASSERT_TRUE(Dev_Record_Valid(0x100));
        SRAM_Watch_Mark(SRAM_Watch_Panel_Idle, region);
        const uint64_t before = board.control().bus_stats.sram_bytes;
        Dev_Record_Write(0x100, c.offset, c.data.data(), static_cast<uint16_t>(c.data.size()));
        EXPECT_EQ(board.control().bus_stats.sram_bytes - before, c.bus_bytes);
        EXPECT_EQ(std::vector<uint8_t>(sram() + 0x100 + c.offset, sram() + 0x100 + c.offset + c.data.size()), c.data);
        EXPECT_TRUE(sums_whole(0x100));
        EXPECT_FALSE(SRAM_Watch_Marked(SRAM_Watch_Panel_Idle, region));
        EXPECT_TRUE(SRAM_Watch_Marked(SRAM_Watch_Registry, region));
    }
}

// An update from a copy just read: only the span between the first and the
// last changed byte is read again and written; an update that changes
// nothing is a one-byte write, so that other readers' marks go as before.
TEST_F(Registry, RecordUpdateTouchesOnlyWhatChanged) {
    struct Case {
        const char *what;
        std::vector<uint8_t> now;
        uint64_t bus_bytes;  // check and length read, the span and the check written: was is not read again
    } cases[] = {
        {"two changed", {0, 1, 2, 0x33, 4, 5, 6, 0x77, 8, 9}, 7 + (4 + 5) + 5},
        {"last changed", {0, 1, 2, 3, 4, 5, 6, 7, 8, 0x99}, 7 + 5 + 5},
        {"none changed", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 7},
    };
    const uint8_t region = SRAM_Watch_Region(0x100);
    const std::vector<uint8_t> was = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        plant(0x100, 0x07, 1, 60);
        memcpy(sram() + 0x100 + Dev_Privately, was.data(), was.size());
        reseal(0x100);
        ASSERT_TRUE(Dev_Record_Valid(0x100));
        SRAM_Watch_Mark(SRAM_Watch_Panel_Idle, region);
        const uint64_t before = board.control().bus_stats.sram_bytes;
        Dev_Record_Update(0x100, Dev_Privately, was.data(), c.now.data(), static_cast<uint16_t>(was.size()));
        EXPECT_EQ(board.control().bus_stats.sram_bytes - before, c.bus_bytes);
        EXPECT_EQ(std::vector<uint8_t>(sram() + 0x100 + Dev_Privately, sram() + 0x100 + Dev_Privately + 10), c.now);
        EXPECT_TRUE(sums_whole(0x100));
        EXPECT_FALSE(SRAM_Watch_Marked(SRAM_Watch_Panel_Idle, region));
    }
}

}  // namespace
