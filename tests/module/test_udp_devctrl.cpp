// The server's device control on its own, through the dispatcher: a frame's
// entries queued and acknowledged, run by the queue task through the
// device's output slot (loops from 1 made 0-based), a repetition
// acknowledged and not run again, only the entries a datagram carries
// (a 17-byte frame, a count beyond the entries), a bad CRC; the season
// table and the frames that must leave it alone.
#include <gtest/gtest.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/NET/udp_devctrl.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/udp_fixture.h"
#include "tests/support/hotel_server.h"

using namespace test_udp;
using Bytes = std::vector<uint8_t>;

namespace {

// The register block's saved copy in the flash image. A field has the same offset here as in SRAM,
// so the season test can check both copies with one offset constant.
constexpr uint32_t kFlashRegister = 0x88000;
constexpr uint32_t kSeason = SRAM_Register_Start_ADDRESS + Register_SeasonStatus_OFFSET;

class UdpDevCtrl : public UdpTest {
protected:
    hotel::Server server;
    // SetUp leaves the device list empty, so the first record created, the services device, starts
    // exactly here.
    uint32_t rec = SRAM_Device_List_Start_Addr;

    // The base fixture is set up first; the cells written after it are pointers. The device lists
    // and the room state ring start out empty, and a control queue whose end pointer equals its
    // data start holds no entry.
    void SetUp() override {
        UdpTest::SetUp();
        server.head = kHead;
        DevActionGlobal_Reset();
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        for (uint32_t c : {SRAM_RoomState_Ring, SRAM_RoomState_Ring + 4, SRAM_RoomState_Ring + 8})
            set_cell(c, SRAM_RoomState_Data_Start);
        set_cell(SRAM_DevCtrl_Queue, SRAM_DevCtrl_Queue_Data_Start);
    }
    // The ASSERT returns from this helper alone: a test goes on after a failed creation, though it
    // is already marked as failed.
    void services() {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = Dev_Host_Service;
        e.version = 1;
        ZUK_Nor_Dev_Service_For_Logic_Init(&e, nullptr, 0);
        ASSERT_TRUE(Dev_Record_Valid(rec));
    }
    // Reads the state byte straight from the record's private part. The index is 0-based, unlike
    // the loop numbers in a frame: loop 2 there is index 1 here.
    uint8_t service_state(uint8_t loop) {
        return sram()[rec + Dev_Privately + offsetof(NOR_SERVICE_INFO, DevServiceState) + loop];
    }
    // The queue task's next run.
    void run_queue() {
        board.advance(11 * board::kMs);
        Udp_Internal_Dev_Control_Processing();
    }
    // Collects the text records an entry leaves when it is run, so the tests count runs with it,
    // not queued entries. The payload byte ahead of the text is skipped.
    std::vector<std::string> control_records() {
        std::vector<std::string> out;
        for (auto &p : test_log::payloads(sram(), SRAM_LOG_Data_Start, LOG_TYPE_TEXT)) {
            std::string t(p.begin() + 1, p.end());
            // Cuts the text at its first zero byte, so that bytes behind it cannot spoil a
            // comparison.
            t = t.c_str();
            if (t.rfind("UDP Control:", 0) == 0) out.push_back(t);
        }
        return out;
    }
    // Takes the datagrams out of the tap: a second call returns just what was sent since the
    // first.
    std::vector<net_tap::Datagram> sent() { return net_tap::take_sent(board::kMs); }
};

TEST_F(UdpDevCtrl, EntriesAreAcknowledgedQueuedAndRunThroughTheDevicesOutputSlot) {
    services();
    // An entry is 6 bytes on the wire, with loop and value low byte first: {0, 0, 5, 1} travels as
    // 00 00 05 00 01 00. The first two entries address the services device; the third is the one
    // that leaves a control record.
    const Bytes f = server.device_control(0x1234, {{4, 0, 2, 1}, {4, 0, 0, 1}, {0, 0, 5, 1}});
    deliver(f, kServer, 5000);
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].bytes, hotel::make(In_DevCtr_Cmd, 0x1234, {}, kHead)) << "the plain acknowledgement";
    EXPECT_EQ(s[0].port, 5000) << "to whoever sent it";
    EXPECT_EQ(sram()[SRAM_DevCtrl_Queue_Count], 3);
    // Three entries of 6 bytes move the end pointer by 18.
    EXPECT_EQ(u32(SRAM_DevCtrl_Queue), SRAM_DevCtrl_Queue_Data_Start + 18);
    // Byte 15 of the frame is the entry count and the last two are the CRC, so the queue must hold
    // exactly what lies between them.
    EXPECT_EQ(sram_at(SRAM_DevCtrl_Queue_Data_Start, 18), Bytes(f.begin() + 16, f.end() - 2));
    EXPECT_EQ(service_state(1), 2) << "nothing runs before the queue task";

    run_queue();
    EXPECT_EQ(service_state(1), 1) << "loop 2 is the device's loop 1";
    EXPECT_EQ(service_state(0), 1) << "loop 0 stays 0";
    EXPECT_EQ(control_records(), (std::vector<std::string>{"UDP Control:00-00-05-00-01-00"}));
    EXPECT_EQ(u32(SRAM_DevCtrl_Queue), SRAM_DevCtrl_Queue_Data_Start);
}

// A repetition is told by its frame number, not by its content: the same entry under number 1 runs
// again. The second copy still gets its acknowledgement, since the first one may have been lost on
// the way.
TEST_F(UdpDevCtrl, ARepeatedFrameIsAcknowledgedAndRunOnce) {
    const Bytes f = server.device_control(0x0000, {{0, 0, 5, 1}});
    for (int i = 0; i < 2; ++i) {
        deliver(f);
        run_queue();
    }
    EXPECT_EQ(sent().size(), 2u);
    EXPECT_EQ(control_records().size(), 1u) << "frame number 0 counts as new the first time";
    deliver(server.device_control(0x0001, {{0, 0, 5, 1}}));
    run_queue();
    EXPECT_EQ(control_records().size(), 2u);
    // The task waits more than 10 ms between runs.
    deliver(server.device_control(0x0002, {{0, 0, 6, 1}}));
    // Too early for the task: the entry must stay queued, not be lost, and the next full interval
    // runs it.
    board.advance(5 * board::kMs);
    Udp_Internal_Dev_Control_Processing();
    EXPECT_EQ(control_records().size(), 2u);
    run_queue();
    EXPECT_EQ(control_records().size(), 3u);
}

TEST_F(UdpDevCtrl, OnlyTheEntriesTheDatagramCarriesAreQueued) {
    // Whatever the queue area and what lies behind it hold must survive.
    for (uint32_t a = SRAM_DevCtrl_Queue_Data_Start; a < 0xE900; ++a) sram()[a] = static_cast<uint8_t>(a * 7);
    poked(SRAM_DevCtrl_Queue_Data_Start, 0xE900 - SRAM_DevCtrl_Queue_Data_Start);
    // The pattern changes from byte to byte, so a stray write shows up when the area is compared
    // at the end.
    const Bytes before = sram_at(SRAM_DevCtrl_Queue_Data_Start, 0xE900 - SRAM_DevCtrl_Queue_Data_Start);

    const Bytes bare = hotel::make(In_DevCtr_Cmd, 0x0100, {}, kHead);  // 17 bytes: no count, no entries
    Bytes partial = server.device_control(0x0101, {{0, 0, 7, 1}}, 40);
    partial.insert(partial.end() - 2, {0, 0, 9});  // a piece of an entry
    {
        // The inserted bytes changed the frame, so its CRC is worked out again, low byte first;
        // otherwise the frame would fail on its CRC and never reach the entry count. It now
        // carries 9 bytes of entries, which is one whole entry and half of another.
        const uint16_t c = hotel::crc16(partial.data(), partial.size() - 2);
        partial[partial.size() - 2] = static_cast<uint8_t>(c);
        partial[partial.size() - 1] = static_cast<uint8_t>(c >> 8);
    }
    struct Case {
        const char *what;
        Bytes frame;
        size_t runs;
    } cases[] = {
        {"17 bytes", bare, 0},
        {"count 40, one whole entry", partial, 1},
        {"count 1, two entries", server.device_control(0x0102, {{0, 0, 7, 1}, {0, 0, 8, 1}}, 1), 1},
    };
    // The log keeps its records from case to case, so the expected number is a running total.
    size_t runs = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        deliver(c.frame);
        ASSERT_EQ(sent().size(), 1u) << "acknowledged";
        run_queue();
        runs += c.runs;
        EXPECT_EQ(control_records().size(), runs);
        EXPECT_EQ(u32(SRAM_DevCtrl_Queue), SRAM_DevCtrl_Queue_Data_Start);
    }
    Bytes after = sram_at(SRAM_DevCtrl_Queue_Data_Start, 0xE900 - SRAM_DevCtrl_Queue_Data_Start);
    // Only the first entry's 6 bytes were written.
    for (int i = 0; i < 6; ++i) after[i] = before[i];
    // The queue is emptied after each frame, so both accepted entries landed in the same first
    // slot.
    EXPECT_EQ(after, before);
}

TEST_F(UdpDevCtrl, BadCrcOrADamagedQueueRunsNothing) {
    Bytes f = server.device_control(0x0200, {{0, 0, 5, 1}});
    // Byte 16 is the first byte of the first entry. The damaged frame must get no acknowledgement,
    // as that would tell the server its command had been taken.
    f[16] ^= 1;
    deliver(f);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(g_udp_rx_stats.crc_errors, 1u);
    run_queue();
    EXPECT_TRUE(control_records().empty());
    // An end pointer from nowhere (the queue never set up) runs nothing and is reset.
    set_cell(SRAM_DevCtrl_Queue, 0xFFFFFFF0);
    // A count that looks plausible must not make the task read entries through the damaged
    // pointer.
    sram()[SRAM_DevCtrl_Queue_Count] = 200;
    poked(SRAM_DevCtrl_Queue_Count, 1);
    run_queue();
    EXPECT_TRUE(control_records().empty());
    EXPECT_EQ(u32(SRAM_DevCtrl_Queue), SRAM_DevCtrl_Queue_Data_Start);
}

// Each month takes two bits, January lowest. The first four months, 3 3 1 1, give 3 + 12 + 16 + 64
// = 0x5F; the next four, 1 2 2 2, give 0xA9, and the last four, 0 0 0 3, give 0xC0, hence
// 0xC0A95F. The valid table comes last because the cases before it must find 0x11 untouched.
TEST_F(UdpDevCtrl, SeasonTableIsStoredAndSavedOnlyWhenWhole) {
    const Bytes months = {3, 3, 1, 1, 1, 2, 2, 2, 0, 0, 0, 3};
    set_cell(kSeason, 0x11);
    Bytes bad_value = months;
    bad_value[4] = 4;
    Bytes short_frame = server.season(0x0301, 0x17, months);
    short_frame.erase(short_frame.end() - 3);  // the last month gone
    struct Case {
        const char *what;
        Bytes frame;
        uint32_t word;
    } cases[] = {
        {"another sub-command", server.season(0x0300, 0x16, months), 0x11},
        {"a value that is no season", server.season(0x0302, 0x17, bad_value), 0x11},
        {"too short", short_frame, 0x11},
        {"the table", server.season(0x0303, 0x17, months), 0xC0A95F},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        deliver(c.frame);
        auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        // Refused tables are acknowledged too, under the number found at byte 9 of the request.
        EXPECT_EQ(s[0].bytes, hotel::make(In_SingleAirCtrl_Cmd, hotel::le16(c.frame, 9), {}, kHead));
        EXPECT_EQ(u32(kSeason), c.word);
    }
    const uint8_t *stored = flash() + kFlashRegister + Register_SeasonStatus_OFFSET;
    // The cast keeps the top byte's shift out of signed arithmetic, where a value of 0x80 or more
    // would not fit.
    EXPECT_EQ(stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24, 0xC0A95Fu) << "saved";
}

}  // namespace
