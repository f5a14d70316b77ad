// The server's queries and settings on their own: the time answer into the
// clock with the time zone and what a malformed one leaves, the rent answer
// and the rent the server sets reaching the services loops and the room
// condition word, register reads and writes at the area's ends and beyond,
// the unit-information request and its reply byte by byte, the day hours.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/FLASH/register_block.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/roomstate.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_query.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/net_tap.h"
#include "tests/module/support/udp_fixture.h"

// The scheduler's tests stand in for the unit-information sender; here the
// real one is called.
extern "C" void __real__Z36Udp_Internal_Read_MCU_System_SendAckPKhtt(const uint8_t *ip, uint16_t port,
                                                                      uint16_t frame_no);

using namespace test_udp;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kReg = SRAM_Register_Start_ADDRESS;
// A requester other than the server, used to show that replies go back to the sender and not to a
// configured address.
constexpr uint8_t kTool[4] = {127, 0, 0, 9};
constexpr uint16_t kToolPort = 5000;

Bytes le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
// The year takes two bytes, low byte first, and each other field one: 8 bytes, which make a
// 25-byte frame. Nothing is range-checked, so the tests can build impossible dates with it.
Bytes time_payload(uint16_t year, uint8_t mon, uint8_t day, uint8_t wd, uint8_t h, uint8_t m, uint8_t s) {
    return {static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8), mon, day, wd, h, m, s};
}

class UdpQuery : public UdpTest {
protected:
    // The address of the services record that with_services creates; nothing valid lies there
    // before that call.
    uint32_t service = SRAM_Device_List_Start_Addr;

    // An answer from the server counts when it carries the number of the query that is out. Fixing
    // it at 0x8123 lets the tests send a matching answer, or a stale one such as 0x8122.
    void SetUp() override {
        UdpTest::SetUp();
        DevActionGlobal_Reset();
        server_info.init_flag = 1;
        server_info.frame_no = 0x8123;
    }
    // A services device as the logic file creates it.
    void with_services() {
        // Points the device lists at their start, so they are empty and the new record becomes the
        // first one, at the address held in service.
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        // Equal write, read and sent pointers make the room state ring empty.
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = Dev_Host_Service;
        e.version = 1;
        ZUK_Nor_Dev_Service_For_Logic_Init(&e, nullptr, 0);
        ASSERT_TRUE(Dev_Record_Valid(service));
        Dev_Service_Dis(service);  // settles the loops' start
    }
    // Returns a copy taken byte by byte, so the record's address needs no particular alignment.
    // Changing the copy does not change the device.
    NOR_SERVICE_INFO services() {
        NOR_SERVICE_INFO i;
        memcpy(&i, sram() + service + Dev_Privately, sizeof i);
        return i;
    }
    uint8_t room_state() { return Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::RoomState); }
    uint32_t rent() { return u32(kReg + Register_RoomRent_OFFSET); }

    // The query out, as the scheduler leaves it while it waits.
    void query_pending(uint8_t bit) {
        // Both flags name the same query. A matching answer has to clear both, and the tests check
        // afterwards whether a refused one has left them set.
        server_info.active_cmd_flag = bit;
        server_info.udp_send_flag = bit;
        server_info.udp_sta = UDP_STA_WAIT_ACK;
    }
    // The one datagram the unit sent, checked.
    hotel::Frame reply() {
        // Taking the datagrams also clears the tap for the next step. The checks are EXPECTs
        // because an ASSERT cannot be used in a function that returns a value; on a failure the
        // caller gets an empty frame.
        const auto sent = net_tap::take_sent(board::kMs);
        EXPECT_EQ(sent.size(), 1u);
        if (sent.empty()) return {};
        auto c = hotel::check(sent[0].bytes);
        EXPECT_TRUE(c.frame) << c.error;
        return c.frame ? *c.frame : hotel::Frame{};
    }
};

// The clock holds BCD: hour 17 is stored as 0x17, not 0x11, and of the year 2026 the last two
// digits remain, as 0x26. The short answer has 8 payload bytes; the long one adds the first and
// last day hour, 10 in all.
TEST_F(UdpQuery, TimeAnswerSetsTheClockInBcdAndOnlyTheLongFormSetsTheDayHours) {
    DevActionGlobal.DayStart = 6;
    DevActionGlobal.DayEnd = 18;
    query_pending(UDP_ActSend_TimeSync_Flag);
    deliver(hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 26, 6, 17, 5, 9), kHead));
    EXPECT_EQ(Net_RTC_Data.year, 0x26);
    EXPECT_EQ(Net_RTC_Data.month, 0x12);
    EXPECT_EQ(Net_RTC_Data.day, 0x26);
    EXPECT_EQ(Net_RTC_Data.week, 0x06);
    EXPECT_EQ(Net_RTC_Data.hour, 0x17);
    EXPECT_EQ(Net_RTC_Data.minute, 0x05);
    EXPECT_EQ(Net_RTC_Data.second, 0x09);
    EXPECT_EQ(DevActionGlobal.DayStart, 6) << "25 bytes leave the day hours";
    EXPECT_EQ(DevActionGlobal.DayEnd, 18);
    EXPECT_EQ(DevActionGlobal.TimeSyncFlag, 3);
    EXPECT_EQ(DevActionGlobal.TimeGetFlag, 1);
    EXPECT_EQ(server_info.sync_tick, 1);
    EXPECT_EQ(server_info.active_cmd_flag, 0);
    EXPECT_EQ(server_info.udp_send_flag, 0);
    EXPECT_TRUE(said("同步时间：2026-12-26 06 17:05:09"));

    query_pending(UDP_ActSend_TimeSync_Flag);
    Bytes p = time_payload(2027, 1, 2, 6, 3, 4, 5);
    // The two extra bytes differ from the 6 and 18 set at the start, so the check tells new hours
    // from old ones.
    p.insert(p.end(), {7, 19});
    deliver(hotel::make(In_QueryTime_Cmd, 0x8123, p, kHead));
    EXPECT_EQ(Net_RTC_Data.year, 0x27);
    EXPECT_EQ(DevActionGlobal.DayStart, 7);
    EXPECT_EQ(DevActionGlobal.DayEnd, 19);
    // Covers both answers: nothing has been taken from the tap since the test began.
    EXPECT_TRUE(net_tap::take_sent().empty()) << "an answer is not answered";
}

// With +2 hours, 23:15:30 becomes 01:15:30, and the carry has to run through day, month, year and
// weekday at once. With -24 the hour stays at 23 while the day and the weekday go back by one. The
// expected values are BCD.
TEST_F(UdpQuery, TheTimeZoneShiftsTheServersTimeAcrossMidnight) {
    struct Case {
        int16_t zone;
        S_RTC want;  // second, minute, hour, week, day, month, year
    } cases[] = {
        {2, {0x30, 0x15, 0x01, 0x05, 0x01, 0x01, 0x27}},   // Thu 31 Dec 2026 23:15:30 + 2 h: Friday
        {-24, {0x30, 0x15, 0x23, 0x03, 0x30, 0x12, 0x26}},  // a day back: Wednesday
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        g_time_info.timezone = c.zone;
        query_pending(UDP_ActSend_TimeSync_Flag);
        deliver(hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 31, 4, 23, 15, 30), kHead));
        // Compares the whole structure, so a shift that disturbed the minutes or seconds would
        // fail as well.
        EXPECT_EQ(memcmp(&Net_RTC_Data, &c.want, sizeof c.want), 0)
            << std::hex << int(Net_RTC_Data.year) << "-" << int(Net_RTC_Data.month) << "-" << int(Net_RTC_Data.day)
            << " " << int(Net_RTC_Data.hour) << " w" << int(Net_RTC_Data.week);
    }
    EXPECT_TRUE(said("加上时区"));
}

TEST_F(UdpQuery, AMalformedTimeAnswerLeavesTheClockAndTheQueryPending) {
    // Seven different values, none of them taken from the answers, so a single overwritten field
    // is noticed.
    const S_RTC before{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    Net_RTC_Data = before;
    const Bytes good = time_payload(2026, 12, 26, 6, 17, 5, 9);
    // Most values lie one step outside their range: hour 24, minute 60, month 13, day 0 and day
    // 32. The years 1999 and 2100 both fall outside the century that two BCD digits can tell
    // apart. The second frame carries the year alone, 2 of the 8 bytes.
    struct Case {
        const char *what;
        Bytes frame;
    } cases[] = {
        {"no payload", hotel::make(In_QueryTime_Cmd, 0x8123, {}, kHead)},
        {"six bytes short", hotel::make(In_QueryTime_Cmd, 0x8123, Bytes(good.begin(), good.begin() + 2), kHead)},
        {"a stale number", hotel::make(In_QueryTime_Cmd, 0x8122, good, kHead)},
        {"year 1999", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(1999, 12, 26, 6, 17, 5, 9), kHead)},
        {"year 2100", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2100, 12, 26, 6, 17, 5, 9), kHead)},
        {"month 13", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 13, 26, 6, 17, 5, 9), kHead)},
        {"day 0", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 0, 6, 17, 5, 9), kHead)},
        {"day 32", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 32, 6, 17, 5, 9), kHead)},
        {"hour 24", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 26, 6, 24, 5, 9), kHead)},
        {"minute 60", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 26, 6, 17, 60, 9), kHead)},
        {"second 60", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 26, 6, 17, 5, 60), kHead)},
        {"weekday 8", hotel::make(In_QueryTime_Cmd, 0x8123, time_payload(2026, 12, 26, 8, 17, 5, 9), kHead)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The query is set up again in each round, so a case that wrongly cleared it cannot hide
        // what the next one does.
        query_pending(UDP_ActSend_TimeSync_Flag);
        deliver(c.frame);
        EXPECT_EQ(memcmp(&Net_RTC_Data, &before, sizeof before), 0);
        EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_TimeSync_Flag);
        EXPECT_EQ(server_info.udp_send_flag, UDP_ActSend_TimeSync_Flag);
        EXPECT_EQ(DevActionGlobal.TimeSyncFlag, 0);
    }
    Bytes bad_crc = hotel::make(In_QueryTime_Cmd, 0x8123, good, kHead);
    // Sent on its own because it is also counted as a CRC error. The query is still pending from
    // the last round of the loop.
    bad_crc.back() ^= 1;
    deliver(bad_crc);
    EXPECT_EQ(g_udp_rx_stats.crc_errors, 1u);
    EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_TimeSync_Flag);
}

// The codes 2, 8, 4 and 16 map to room states 1, 2, 3 and 4. The first power-on is armed for 2 and
// 8 when the stored code was a different one: 8 after 2 arms it, 8 after 8 does not, and neither
// do 4 after 8 or 16 after 4, although those are changes too.
TEST_F(UdpQuery, RentAnswerStoresTheCodeSetsTheRoomStateAndArmsTheFirstPowerOnOnlyOnAChange) {
    with_services();
    struct Case {
        uint8_t code, stored_before, room_state, armed;
    } cases[] = {
        {2, 16, 1, 1}, {8, 2, 2, 1}, {8, 8, 2, 0}, {4, 8, 3, 0}, {16, 4, 4, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.code) * 100 + c.stored_before);
        // Gives each case its own previous code, so the cases do not depend on their order.
        set_cell(kReg + Register_RoomRent_OFFSET, c.stored_before);
        ServiceInfo_Set_first_power_on(0);
        query_pending(UDP_ActSend_RoomState_Flag);
        deliver(hotel::make(In_Get_RoomRent_Cmd, 0x8123, {c.code}, kHead));
        EXPECT_EQ(rent(), c.code);
        EXPECT_EQ(room_state(), c.room_state);
        EXPECT_EQ(services().is_first_power_on, c.armed);
        EXPECT_EQ(server_info.active_cmd_flag, 0);
    }
    // An unknown code, or none at all, changes nothing but answers the query.
    for (const Bytes &p : {Bytes{3}, Bytes{}}) {
        // The last case left code 16 and room state 4, which must survive a code that is not in
        // the table and a payload without any. The query still ends, since its number matched.
        query_pending(UDP_ActSend_RoomState_Flag);
        deliver(hotel::make(In_Get_RoomRent_Cmd, 0x8123, p, kHead));
        EXPECT_EQ(rent(), 16u);
        EXPECT_EQ(room_state(), 4);
        EXPECT_EQ(server_info.active_cmd_flag, 0);
    }
    // A stale number is not the answer.
    query_pending(UDP_ActSend_RoomState_Flag);
    // A valid code under the wrong number: neither the stored rent nor the pending query may
    // change.
    deliver(hotel::make(In_Get_RoomRent_Cmd, 0x8000, {2}, kHead));
    EXPECT_EQ(rent(), 16u);
    EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_RoomState_Flag);
    EXPECT_EQ(flash_writes(), 0u) << "the rent lives in SRAM until something saves the block";
}

// Loops 24 to 27 stand for the codes 2, 8, 4 and 16, with 1 for on and 2 for off. Exactly one of
// them is on after a code is set with loops: code 4 gives 2 2 1 2. The second payload byte decides
// whether the loops follow.
TEST_F(UdpQuery, SetRentSwitchesTheServiceLoopsOnlyWhenAskedAndIsAcknowledged) {
    with_services();
    auto loops = [&] {
        const NOR_SERVICE_INFO i = services();
        return Bytes{i.DevServiceState[24], i.DevServiceState[25], i.DevServiceState[26], i.DevServiceState[27]};
    };
    // The order of the cases matters. The third changes the rent and the room state but leaves the
    // loops alone, so it must still find the 1 2 2 2 of the second.
    struct Case {
        uint8_t code, with_loops;
        Bytes want_loops;
        uint8_t room_state;
    } cases[] = {
        {4, 1, {2, 2, 1, 2}, 3},
        {2, 1, {1, 2, 2, 2}, 1},
        {8, 0, {1, 2, 2, 2}, 2},  // loops untouched
        {16, 1, {2, 2, 2, 1}, 4},
        {8, 1, {2, 1, 2, 2}, 2},
    };
    uint16_t no = 0x0040;
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.code) * 10 + c.with_loops);
        // A fresh number for each request, so none of them can be taken for a repetition, and the
        // acknowledgement can be matched to its request.
        deliver(hotel::make(In_Set_RoomRent_Cmd, ++no, {c.code, c.with_loops}, kHead), kTool, kToolPort);
        EXPECT_EQ(loops(), c.want_loops);
        EXPECT_EQ(rent(), c.code);
        EXPECT_EQ(room_state(), c.room_state);
        const auto sent = net_tap::take_sent(board::kMs);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].bytes, hotel::make(In_Set_RoomRent_Cmd, no, {}, kHead));
        EXPECT_EQ(memcmp(sent[0].ip, kTool, 4), 0);
        EXPECT_EQ(sent[0].port, kToolPort);
    }
    // The loops' changes become the events the scenes take.
    Dev_Service_Dis(service);
    EXPECT_EQ(Dev_Service_InType_Get(service, 25, 1), 1) << "checked out: loop 25 on";
    EXPECT_EQ(Dev_Service_InType_Get(service, 27, 2), 1) << "vacant: loop 27 off";

    // Unknown code: acknowledged, nothing changes. Malformed: neither.
    deliver(hotel::make(In_Set_RoomRent_Cmd, ++no, {5, 1}, kHead));
    // An unknown code is acknowledged all the same; the 8 left by the last case stays stored.
    EXPECT_EQ(reply().frame_no, no);
    EXPECT_EQ(rent(), 8u);
    const Bytes good = hotel::make(In_Set_RoomRent_Cmd, ++no, {2, 1}, kHead);
    Bytes bad_crc = good;
    // Byte 15 is the rent code, so the flipped bit turns 2 into 3 and the CRC no longer fits.
    bad_crc[15] ^= 1;
    // The first frame lacks the loops byte, the second has a length field of 20 on a 19-byte
    // datagram, and the third has the wrong CRC. Silence tells the sender that none was taken.
    for (const Bytes &f : {hotel::make(In_Set_RoomRent_Cmd, no, {2}, kHead),
                           hotel::make(In_Set_RoomRent_Cmd, no, {2, 1}, kHead, uint16_t(20)), bad_crc}) {
        deliver(f);
        EXPECT_EQ(rent(), 8u);
        EXPECT_EQ(room_state(), 2);
        EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
    }
}

// The area is 0x700 bytes long, so 0x6FC is the last offset at which a whole word fits. A refused
// offset does not spoil the reply: it is answered with the value 0 in its place, and the others
// are served as usual.
TEST_F(UdpQuery, RegisterReadServesTheAreaToItsLastWordAndNothingBeyond) {
    set_cell(kReg + Register_RoomRent_OFFSET, 8);
    set_cell(kReg + 0x6FC, 0xA1B2C3D4);
    set_cell(SRAM_Launcher_JumpWord - 2, 0x5A5A5A5A);
    // The word right behind the area, reached by offset 0x700. It and the one at the jump word
    // hold marks that would appear in the reply if the range check let them through.
    set_cell(0x8F000, 0x77777777);
    // 0x6FD spills one byte past the area; 0xFFF71700 + the start wraps to 0.
    const uint32_t offsets[] = {Register_RoomRent_OFFSET, 0x800, 0x6FC, 0x6FD, 0x700,
                                SRAM_Launcher_JumpWord - 2 - kReg, 0xFFF71700, 0xFFFFFFFF};
    const uint32_t want[] = {8, 0, 0xA1B2C3D4, 0, 0, 0, 0, 0};
    Bytes p = {static_cast<uint8_t>(std::size(offsets))};
    for (uint32_t o : offsets) {
        const Bytes b = le32(o);
        p.insert(p.end(), b.begin(), b.end());
    }
    deliver(hotel::make(In_ReadRegister_Cmd, 0x0123, p, kHead), kTool, kToolPort);
    const auto sent = net_tap::take_sent(board::kMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(memcmp(sent[0].ip, kTool, 4), 0);
    // The reply repeats the count, then gives each offset followed by its value, 8 bytes a pair,
    // in the order asked.
    Bytes want_p = {static_cast<uint8_t>(std::size(offsets))};
    for (size_t i = 0; i < std::size(offsets); ++i) {
        for (uint32_t v : {offsets[i], want[i]}) {
            const Bytes b = le32(v);
            want_p.insert(want_p.end(), b.begin(), b.end());
        }
    }
    EXPECT_EQ(sent[0].bytes, hotel::make(In_ReadRegister_Cmd, 0x0123, want_p, kHead));
    EXPECT_TRUE(said("Not In The Right Range"));
    // The first offset asked for, the rent's, is 0x4C and holds the 8 written above.
    EXPECT_TRUE(said("temp_offset:0000004C data:00000008"));
}

// A reply of 35 pairs is 17 + 1 + 280 = 298 bytes. Requests beyond that are cut, and the count
// byte says 35 rather than the 40 asked for, so the receiver can rely on it when it walks the
// pairs.
TEST_F(UdpQuery, RegisterReadOfManyOffsetsCarriesTheFirst35AndMalformedReadsGetNoReply) {
    Bytes p = {40};
    for (int i = 0; i < 40; ++i) {
        const Bytes b = le32(static_cast<uint32_t>(4 * i));
        p.insert(p.end(), b.begin(), b.end());
    }
    deliver(hotel::make(In_ReadRegister_Cmd, 7, p, kHead));
    const hotel::Frame f = reply();
    EXPECT_EQ(f.bytes.size(), 18u + 8 * 35) << "the reply holds what its count names";
    EXPECT_EQ(f.bytes[15], 35);
    // The last pair starts at 16 + 8 * 34 and must name the 35th offset, 136.
    EXPECT_EQ(hotel::le32(f.bytes, 16 + 8 * 34), 4u * 34);

    // One offset, correctly counted; with it the frame is 22 bytes, so the length field of 30 is
    // its single defect.
    const Bytes one = {1, 0x4C, 0, 0, 0};
    // A read whose count exceeds its offsets gets no answer at all, unlike a write, where the
    // pairs present are still carried out.
    for (const Bytes &bad : {hotel::make(In_ReadRegister_Cmd, 7, {2, 0x4C, 0, 0, 0}, kHead),  // count says 2
                             hotel::make(In_ReadRegister_Cmd, 7, one, kHead, uint16_t(30)),  // length field
                             hotel::make(In_ReadRegister_Cmd, 7, {}, kHead)}) {
        deliver(bad);
        EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
    }
}

TEST_F(UdpQuery, RegisterWriteKeepsToTheAreaAndToThePairsTheDatagramCarries) {
    // Builds the count byte and the offset and value pairs, all low byte first. The count is the
    // true one unless given, so a test can claim 200 pairs and send one.
    auto pairs = [](std::initializer_list<std::pair<uint32_t, uint32_t>> l, int count = -1) {
        Bytes p = {static_cast<uint8_t>(count < 0 ? l.size() : count)};
        for (auto [o, v] : l) {
            for (uint32_t x : {o, v}) {
                const Bytes b = le32(x);
                p.insert(p.end(), b.begin(), b.end());
            }
        }
        return p;
    };
    // Copies of three places outside the area, compared after each request: the launcher's version
    // text, its jump word and the bytes right behind the register area.
    const Bytes launcher = sram_at(SRAM_Launcher_Version_Addr, 0x20);
    const Bytes jump = sram_at(SRAM_Launcher_JumpWord - 2, 8);
    const Bytes after = sram_at(0x8F000, 8);
    // The result is 1 when the whole request was carried out and 2 when some of it was refused. A
    // refusal does not undo the rest: in the second case the 2 at offset 0x4C is written although
    // the pair after it is not.
    struct Case {
        const char *what;
        Bytes payload;
        uint8_t result;
    } cases[] = {
        {"first and last word", pairs({{0, 0x0100007F}, {0x6FC, 0xCAFEF00D}}), 1},
        {"one byte past the area", pairs({{0x4C, 2}, {0x6FD, 0xFFFFFFFF}}), 2},
        {"past the area and wrapping", pairs({{SRAM_Launcher_JumpWord - kReg, 0xBBC1},
                                    {0 - kReg + SRAM_Launcher_Version_Addr, 0x41414141}, {0xFFFFFFFF, 1}}), 2},
        {"a count beyond the datagram", pairs({{0x50, 0x12345678}}, 200), 2},
    };
    uint16_t no = 0x10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        deliver(hotel::make(In_WriteRegister_Cmd, ++no, c.payload, kHead), kTool, kToolPort);
        EXPECT_EQ(reply().bytes, hotel::make(In_WriteRegister_Cmd, no, {c.result}, kHead));
        EXPECT_EQ(sram_at(SRAM_Launcher_Version_Addr, 0x20), launcher);
        EXPECT_EQ(sram_at(SRAM_Launcher_JumpWord - 2, 8), jump);
        EXPECT_EQ(sram_at(0x8F000, 8), after);
    }
    EXPECT_EQ(u32(kReg), 0x0100007Fu);
    EXPECT_EQ(u32(kReg + 0x6FC), 0xCAFEF00Du);
    EXPECT_EQ(rent(), 2u) << "the pairs in range are still written";
    EXPECT_EQ(u32(kReg + 0x50), 0x12345678u) << "the pair the datagram carries";
    // The block is saved: its flash copy holds the first word.
    EXPECT_EQ(flash()[FLASH_Register_Start_ADDRESS], 0x7F);
    Bytes bad_crc = hotel::make(In_WriteRegister_Cmd, ++no, pairs({{0x4C, 4}}), kHead);
    // Byte 15 is the count, so this damages the first offset, 0x4C. The rent must stay 2 and not
    // become 4.
    bad_crc[16] ^= 1;
    deliver(bad_crc);
    EXPECT_EQ(rent(), 2u);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
}

// The handler just notes who asked and under which number; the reply is sent later from these
// fields. A payload of 1 is the search form: it stamps the connection tick and clears the register
// count. If the unit is not initialised yet, it also moves the network state to complete and sets
// the connection flag.
TEST_F(UdpQuery, UnitInformationRequestIsRememberedAndTheSearchFormOpensTheDirectWindow) {
    struct Case {
        Bytes payload;
        uint8_t init_flag, net_sta_before, net_sta_after, con_flag;
        bool con_tick_set;
    } cases[] = {
        {{}, 0, NET_DHCP_WAIT, NET_DHCP_WAIT, 0, false},
        {{0}, 1, NET_COMPLETE, NET_COMPLETE, 0, false},
        {{1}, 1, NET_COMPLETE, NET_COMPLETE, 0, true},
        {{1}, 0, NET_DHCP_WAIT, NET_COMPLETE, 1, true},
    };
    uint16_t no = 0x30;
    for (const Case &c : cases) {
        SCOPED_TRACE(no);
        // Gives each request a new, non-zero tick, so a stamp left by the case before would not
        // match.
        board.advance(3 * board::kSec);
        server_info.init_flag = c.init_flag;
        server_info.net_sta = c.net_sta_before;
        server_info.con_flag = 0;
        server_info.con_tick = 0;
        // Marks left for the handler: 5 must survive an ordinary request and become 0 after the
        // search form.
        server_info.register_num = 5;
        deliver(hotel::make(In_Read_MCUSystem_Cmd, ++no, c.payload, kHead), kTool, kToolPort);
        EXPECT_EQ(server_info.search_ack_flag, 1);
        EXPECT_EQ(server_info.ack_frame, no);
        EXPECT_EQ(memcmp(server_info.udp_ip, kTool, 4), 0);
        EXPECT_EQ(server_info.udp_port, kToolPort);
        EXPECT_EQ(server_info.search_ack_tick, SysTick_1ms);
        EXPECT_EQ(server_info.net_sta, c.net_sta_after);
        EXPECT_EQ(server_info.con_flag, c.con_flag);
        EXPECT_EQ(server_info.con_tick != 0, c.con_tick_set);
        EXPECT_EQ(server_info.register_num, c.con_tick_set ? 0 : 5);
        EXPECT_TRUE(net_tap::take_sent().empty()) << "the reply waits for the scheduler";
    }
    EXPECT_TRUE(said("直连模式"));
}

// Each source is given its own recognisable value, so two swapped fields cannot cancel out. The
// reply is 466 bytes: 15 of header, 449 of payload and 2 of CRC.
TEST_F(UdpQuery, UnitInformationReplyByteByByte) {
    const uint8_t ip[4] = {127, 0, 0, 5}, mask[4] = {255, 255, 255, 0}, gw[4] = {127, 0, 0, 254},
                  dns[4] = {127, 0, 0, 53};
    memcpy(net_info.local_ip, ip, 4);
    memcpy(net_info.mask, mask, 4);
    memcpy(net_info.gwip_addr, gw, 4);
    memcpy(DNS_SERVER_IP, dns, 4);
    sram()[kReg + Register_NetInfo_EN_OFFSET] = 0x05;
    set_cell(kReg + Register_ProjectCode_OFFSET, 1182);
    set_cell(kReg + Register_RoomNumber_OFFSET, 1203);
    set_cell(kReg + Register_HouseType_OFFSET, 0x11223344);
    set_cell(kReg + Register_ConfigVersion_OFFSET, 0x00030201);
    set_cell(kReg + Register_RoomRent_OFFSET, 2);
    set_cell(kReg + Register_SeasonStatus_OFFSET, 0xAAAA5555);
    // The values 1 to 128 fill the block at 0x100, so a shift by even one byte shows. They are
    // expected at bytes 144 to 271.
    for (int i = 0; i < 128; ++i) sram()[kReg + 0x100 + i] = static_cast<uint8_t>(i + 1);
    poked(kReg, 0x200);
    memcpy(flash() + FLASH_Model_Revision_ADDRESS, "model-rev-A", 11);
    memcpy(flash() + FLASH_Board_Revision_ADDRESS, "board-rev-7", 11);
    // Selects the clock the reply reads. Its fields run from second to year in BCD.
    g_time_info.time_select = RTC_SELECT_MCU;
    MCU_RTC_Data = S_RTC{0x09, 0x05, 0x17, 0x06, 0x26, 0x12, 0x26};

    Bytes want(466 - 17, 0);  // bytes 15..463
    // Takes offsets as counted from the start of the frame and subtracts the 15 header bytes.
    // Whatever is not placed stays 0 and must be 0 in the reply too.
    auto at = [&](size_t off, Bytes v) { std::copy(v.begin(), v.end(), want.begin() + (off - 15)); };
    at(15, {0x05});
    at(16, {'Z', 'U', 'K', '-', 'H', '7', 'R'});
    at(32, {127, 0, 0, 5});
    at(36, {127, 0, 0, 1});
    at(40, {255, 255, 255, 0});
    at(44, {127, 0, 0, 254});
    at(48, {0x0D, 0x0D});
    at(52, {127, 0, 0, 53});
    at(56, Bytes(kVersion, kVersion + 18));
    // Plain binary here, 0x26 in the clock becoming 26, in the order year, month, day, hour,
    // minute, second. The weekday is left out.
    at(76, {26, 12, 26, 17, 5, 9});
    at(102, Bytes(kMac, kMac + 6));
    at(108, le32(1182));
    at(112, le32(1203));
    at(116, le32(0x11223344));
    at(120, le32(0x00030201));
    at(124, le32(2));
    at(128, le32(0xAAAA5555));
    for (int i = 0; i < 128; ++i) want[144 - 15 + i] = static_cast<uint8_t>(i + 1);
    // Both revision fields are copied from flash at their full 64 bytes, so what follows the 11
    // characters is erased flash, 0xFF, and not zero.
    Bytes model(64, 0xFF), boardrev(64, 0xFF);
    memcpy(model.data(), "model-rev-A", 11);
    memcpy(boardrev.data(), "board-rev-7", 11);
    at(272, model);
    at(336, boardrev);

    // A launcher text in the known form is passed on as it is; anything else is replaced by a
    // default, whose trailing space belongs to it.
    struct Case {
        const char *launcher;
        const char *want_launcher;
    } cases[] = {{"Launcher_H7R_V05", "Launcher_H7R_V05"}, {"garbage", "Launcher_H7R_V02 "}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.launcher);
        // Without the clearing, the second text would overwrite just the start of the first and
        // read as garbager_H7R_V05.
        memset(sram() + SRAM_Launcher_Version_Addr, 0, 20);
        memcpy(sram() + SRAM_Launcher_Version_Addr, c.launcher, strlen(c.launcher));
        poked(SRAM_Launcher_Version_Addr, 20);
        Bytes w = want;
        // The launcher field takes bytes 82 to 101. It is emptied in the copy first, so the rest
        // of it is expected as zeros.
        std::fill(w.begin() + (82 - 15), w.begin() + (102 - 15), 0);
        memcpy(w.data() + (82 - 15), c.want_launcher, strlen(c.want_launcher));
        // Called directly with the requester and the frame number, without waiting for the
        // scheduler.
        __real__Z36Udp_Internal_Read_MCU_System_SendAckPKhtt(kTool, kToolPort, 0x0042);
        const auto sent = net_tap::take_sent(board::kMs);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(memcmp(sent[0].ip, kTool, 4), 0);
        EXPECT_EQ(sent[0].port, kToolPort);
        EXPECT_EQ(sent[0].bytes, hotel::make(In_Read_MCUSystem_Cmd, 0x0042, w, kHead));
    }
    EXPECT_EQ(udp_records(LOG_UDP_SEND).size(), 2u);
}

// A complete request is answered with a single 0. One with no hours, or with one of the two, is
// answered as well but sets neither, so the 9 must not end up as the first day hour.
TEST_F(UdpQuery, DayHoursAreSetAndAnsweredAndAFrameWithoutThemSetsNothing) {
    deliver(hotel::make(In_ZUKDayNightTimeSet_Cmd, 0x77, {7, 20}, kHead), kTool, kToolPort);
    EXPECT_EQ(DevActionGlobal.DayStart, 7);
    EXPECT_EQ(DevActionGlobal.DayEnd, 20);
    EXPECT_EQ(reply().bytes, hotel::make(In_ZUKDayNightTimeSet_Cmd, 0x77, {0}, kHead));
    for (const Bytes &p : {Bytes{}, Bytes{9}}) {
        deliver(hotel::make(In_ZUKDayNightTimeSet_Cmd, 0x78, p, kHead));
        EXPECT_EQ(DevActionGlobal.DayStart, 7);
        EXPECT_EQ(DevActionGlobal.DayEnd, 20);
        EXPECT_EQ(reply().frame_no, 0x78);
    }
    Bytes bad = hotel::make(In_ZUKDayNightTimeSet_Cmd, 0x79, {1, 2}, kHead);
    // Turns the first hour from 1 into 17. A frame with a wrong CRC is neither applied nor
    // answered, in contrast to the short ones above.
    bad[15] ^= 0x10;
    deliver(bad);
    EXPECT_EQ(DevActionGlobal.DayStart, 7);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
}

}  // namespace
