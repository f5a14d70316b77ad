// The unit's own reports on their own: the device-state report's exact
// frames from both rings (26 entries at most, the rest after the
// acknowledgement, a resend with the same entries, a window across the
// wrap), its acknowledgement (bad CRC, stale number, none in flight), the
// relay scan; the power-change scan's freshness rule, its report and an
// acknowledgement that clears only what it carried; the periodic and
// restart-reason reports.
#include <gtest/gtest.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/NET/roomstate.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_reports.h"
#include "Drive/NET/udp_server.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/udp_fixture.h"

using namespace test_udp;
using Bytes = std::vector<uint8_t>;

// The senders are wrapped for the scheduler's tests; these are the real ones.
void real_room_state() __asm__("__real__Z22Udp_Internal_RoomStatev");
// The label is the symbol the linker's wrap option leaves for the original function, so these
// calls go past the wrapper. It holds the mangled name, with 22 as the length of the name and v
// for no parameters, so a renamed sender or a new parameter needs a new label here.
void real_power_change() __asm__("__real__Z36Udp_Internal_Power_Change_Report_CMDv");
void real_periodic() __asm__("__real__Z37Udp_Internal_Periodic_Report_PackSendv");
void real_reboot_reason() __asm__("__real__Z37Udp_Internal_Reboot_Reason_Report_CMDv");

namespace {

// Three cursors per ring, each a plain SRAM address. Queuing an entry moves write, sending moves
// sent to the end of what the frame carried, and an accepted acknowledgement moves read up to
// sent.
constexpr uint32_t kW = SRAM_RoomState_Write_Addr, kR = SRAM_RoomState_Read_Addr, kS = SRAM_RoomState_Sent_Addr;
constexpr uint32_t kFW = SRAM_DevFault_Write_Addr, kFR = SRAM_DevFault_Read_Addr, kFS = SRAM_DevFault_Sent_Addr;

// Six bytes, loop and state low byte first: entry(24, 3, 1, 0x6401) gives 18 03 01 00 01 64 in
// hex. The tests use it both for the frame's list and for the bytes in the room ring.
Bytes entry(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
            static_cast<uint8_t>(state >> 8)};
}

// Payload of a device-state report.
Bytes dev_state_payload(const std::vector<Bytes> &rooms, const std::vector<Bytes> &faults) {
    // Seven zero bytes, then each list behind its own one-byte count. An empty list still sends
    // its count of 0, so the shortest payload is 9 bytes.
    Bytes p(7, 0);
    p.push_back(static_cast<uint8_t>(rooms.size()));
    for (const Bytes &e : rooms) p.insert(p.end(), e.begin(), e.end());
    p.push_back(static_cast<uint8_t>(faults.size()));
    for (const Bytes &e : faults) p.insert(p.end(), e.begin(), e.end());
    return p;
}

// Calls senders, scans and acknowledgement handlers directly, without the scheduler. A test
// therefore has to set by hand what the scheduler would: the report in flight, the link state and
// the retry count.
class UdpReports : public UdpTest {
protected:
    void SetUp() override {
        UdpTest::SetUp();
        // Equal cursors mean an empty ring, so each test starts with nothing queued and nothing
        // sent. The expected addresses built on 0xD010 rely on this start.
        for (uint32_t a : {kW, kR, kS}) set_cell(a, SRAM_RoomState_Ring_Start);
        for (uint32_t a : {kFW, kFR, kFS}) set_cell(a, SRAM_DevFault_Ring_Start);
        // At 0 a sender builds a new report under the next number; above 0 it repeats the last
        // one.
        server_info.udp_retry_cnt = 0;
    }
    // The scheduler's state while a report of this bit is out.
    void in_flight(uint8_t bit) {
        // The pending bits are added up but the in-flight flag is replaced, since one report at a
        // time waits for its answer. A second call with another bit so leaves the first report
        // pending and no longer in flight.
        server_info.active_cmd_flag |= bit;
        server_info.udp_send_flag = bit;
        server_info.udp_sta = UDP_STA_WAIT_ACK;
    }
    std::vector<net_tap::Datagram> sent() { return net_tap::take_sent(board::kMs); }
    uint8_t ack(uint8_t cmd, uint16_t frame_no, bool good_crc = true) {
        // An acknowledgement has no payload. Flipping one bit of the last byte, part of the CRC,
        // spoils the check and leaves command and number intact.
        Bytes f = hotel::make(cmd, frame_no, {}, kHead);
        if (!good_crc) f.back() ^= 1;
        // Each handler is called by its command, and a command not listed lands in the
        // restart-reason handler. A new report type needs its own case, or its test would exercise
        // the wrong handler.
        switch (cmd) {
        case In_DevState_Cmd: return Udp_Internal_RoomState_Process(f.data(), static_cast<uint16_t>(f.size()), kServer, kServerPort);
        case In_Power_Change_Cmd:
            return Udp_Internal_Power_Change_Report_Process(f.data(), static_cast<uint16_t>(f.size()), kServer, kServerPort);
        case In_PeriodicReport_Cmd:
            return Udp_Internal_Periodic_Report_Process(f.data(), static_cast<uint16_t>(f.size()), kServer, kServerPort);
        default:
            return Udp_Internal_Reboot_Reason_Report_Process(f.data(), static_cast<uint16_t>(f.size()), kServer, kServerPort);
        }
    }
    // Power-change channel k: its value, last reported value and change time.
    void channel(uint8_t k, uint8_t value, uint8_t reported, uint32_t time) {
        // Value and reported value sit in pairs from byte 1 of the block, the times in a separate
        // table of 4 bytes each. Channel 1 has its value at +3, its reported value at +4 and its
        // time at +4 of the table.
        sram()[SRAM_PowerChange_Block + 1 + 2 * k] = value;
        sram()[SRAM_PowerChange_Block + 2 + 2 * k] = reported;
        poked(SRAM_PowerChange_Block + 1 + 2 * k, 2);
        set_cell(SRAM_PowerChange_Times + 4 * k, time);
    }
    // Bit k stands for channel k, so 0x03 means that channels 0 and 1 have a change to report.
    uint8_t flags() { return sram()[SRAM_PowerChange_Flags]; }
};

TEST_F(UdpReports, DevStateReportCarriesAtMost26EntriesAndTheRestAfterTheAcknowledgement) {
    std::vector<Bytes> rooms;
    for (uint16_t i = 0; i < 30; ++i) {
        // Loop and state both differ from entry to entry, so a skipped, repeated or reordered
        // entry changes the frame.
        rooms.push_back(entry(24, 3, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x6401 + i)));
        Udp_Addtion_Roomstate(24, 3, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x6401 + i));
    }
    // One fault is queued as well, to show that the fault list travels in the same frame and is
    // not held back by a full room list.
    Write_Device_Fault_State(6, 5, In_ErrFun_LineState, DEV_IS_OFFLINE);
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    const std::vector<Bytes> first(rooms.begin(), rooms.begin() + 26);
    const Bytes fault = {6, 5, 0, 0, In_ErrFun_LineState, DEV_IS_OFFLINE};
    EXPECT_EQ(s[0].bytes, hotel::make(In_DevState_Cmd, 0x8001, dev_state_payload(first, {fault}), kHead));
    // 26 bytes of frame without entries, plus 26 room entries and one fault at 6 bytes each: 26 +
    // 162 = 188.
    EXPECT_EQ(s[0].bytes.size(), 26u + 27 * 6);
    EXPECT_EQ(memcmp(s[0].ip, kServer, 4), 0);
    EXPECT_EQ(s[0].port, kServerPort);
    // 156 bytes on, at 0xD0AC. The write cursor is already at 0xD0C4, 180 bytes on, so sent marks
    // what this frame carried and not all that is queued.
    EXPECT_EQ(u32(kS), 0xD010u + 26 * 6);
    EXPECT_EQ(u32(kR), 0xD010u) << "nothing committed before the acknowledgement";
    EXPECT_EQ(udp_records(LOG_UDP_SEND).size(), 1u);

    EXPECT_EQ(ack(In_DevState_Cmd, 0x8001), 0);
    // Read goes to the sent cursor, not to write. Going to write would lose the four entries that
    // did not fit.
    EXPECT_EQ(u32(kR), 0xD010u + 26 * 6);
    EXPECT_EQ(u32(kFR), u32(kFW));
    EXPECT_EQ(server_info.udp_send_flag, 0);
    EXPECT_EQ(server_info.active_cmd_flag & UDP_ActSend_DevState_Flag, 0);

    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    s = sent();
    ASSERT_EQ(s.size(), 1u);
    // The second frame takes the next number and has the last four room entries. Its fault count
    // is 0 because the first acknowledgement committed the fault too.
    EXPECT_EQ(s[0].bytes,
              hotel::make(In_DevState_Cmd, 0x8002, dev_state_payload({rooms.begin() + 26, rooms.end()}, {}), kHead));
}

TEST_F(UdpReports, ResendCarriesTheSameEntriesUnderTheSameNumber) {
    Udp_Addtion_Roomstate(6, 5, 0, 1);
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    const Bytes once = sent().at(0).bytes;
    Udp_Addtion_Roomstate(1, 5, 1, 1);  // queued while the report is out
    // A retry count above 0 makes the sender take the window from read to sent again instead of
    // looking at write, which has moved on by one entry. Otherwise one number would stand for two
    // different contents.
    server_info.udp_retry_cnt = 1;
    real_room_state();
    EXPECT_EQ(sent().at(0).bytes, once);
    EXPECT_EQ(server_info.frame_no, 0x8001);
    // Acknowledged: the entry queued meanwhile goes in the next report.
    EXPECT_EQ(ack(In_DevState_Cmd, 0x8001), 0);
    // The next report is a new one. With the count left at 1 the sender would treat it as a
    // resend.
    server_info.udp_retry_cnt = 0;
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    EXPECT_EQ(sent().at(0).bytes, hotel::make(In_DevState_Cmd, 0x8002, dev_state_payload({entry(1, 5, 1, 1)}, {}), kHead));
}

TEST_F(UdpReports, WindowAcrossTheRingsEndIsOneListInRingOrder) {
    // Read two entries before the end, four entries written from there.
    for (uint32_t a : {kW, kR, kS}) set_cell(a, SRAM_RoomState_Ring_End - 12);
    // Two entries fill the last 12 bytes of the ring and two go to its start, so write ends at
    // 0xD010 + 12. The frame must still show one count of 4, with the entries in the order they
    // were queued.
    std::vector<Bytes> rooms;
    for (uint16_t i = 0; i < 4; ++i) {
        rooms.push_back(entry(4, 0, i, 1));
        Udp_Addtion_Roomstate(4, 0, i, 1);
    }
    EXPECT_EQ(u32(kW), 0xD010u + 12);
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    EXPECT_EQ(sent().at(0).bytes, hotel::make(In_DevState_Cmd, 0x8001, dev_state_payload(rooms, {}), kHead));
    EXPECT_EQ(u32(kS), 0xD010u + 12);
}

// The pending bit alone does not make a frame: with no entry in either ring the sender leaves
// without sending.
TEST_F(UdpReports, BothRingsEmptySendNothing) {
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    EXPECT_TRUE(sent().empty());
}

TEST_F(UdpReports, DevStateAcknowledgementOnlyForTheReportInFlight) {
    Udp_Addtion_Roomstate(6, 5, 0, 1);
    in_flight(UDP_ActSend_DevState_Flag);
    real_room_state();
    sent();
    const uint32_t sent_to = u32(kS);
    EXPECT_EQ(ack(In_DevState_Cmd, 0x8001, false), UDP_CRC_ERROR);
    // 0x8000 is the number before the report's 0x8001. If it were accepted, a late answer to an
    // older report would commit entries the server has not confirmed.
    EXPECT_EQ(ack(In_DevState_Cmd, 0x8000), 1) << "a stale number";
    EXPECT_EQ(u32(kR), 0xD010u);
    EXPECT_EQ(server_info.udp_send_flag, UDP_ActSend_DevState_Flag);

    // Another report in flight under the same number: not this one's.
    in_flight(UDP_ActSend_Reboot_Flag);
    // The number matches, so the in-flight flag alone tells the handler that this answer is not
    // for the report that is out.
    EXPECT_EQ(ack(In_DevState_Cmd, 0x8001), 1);
    // None in flight at all (as after a reset): nothing is committed.
    server_info.udp_send_flag = 0;
    server_info.active_cmd_flag = 0;
    EXPECT_EQ(ack(In_DevState_Cmd, 0x8001), 1);
    EXPECT_EQ(u32(kR), 0xD010u);
    EXPECT_EQ(u32(kS), sent_to);
    EXPECT_TRUE(sent().empty()) << "an acknowledgement is never answered";
}

// Byte 1 of the mirror holds relays 9 to 16, lowest bit first. From 0x00 to 0x05 bits 0 and 2 are
// set, giving loops 9 and 11 with state 1. From 0x81 to 0x01 bit 7 drops, giving loop 16 with
// state 2.
TEST_F(UdpReports, RelayScanTurnsMirrorChangesIntoEntries) {
    struct Case {
        uint8_t last, now;
        std::vector<Bytes> entries;
    } cases[] = {
        {0x00, 0x05, {entry(1, 0, 9, 1), entry(1, 0, 11, 1)}},
        {0x81, 0x01, {entry(1, 0, 16, 2)}},
        {0x33, 0x33, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.last) << " -> " << int(c.now));
        // Each case starts from an empty ring, so the bytes from 0xD010 up to the write cursor are
        // exactly what this scan added.
        for (uint32_t a : {kW, kR, kS}) set_cell(a, SRAM_RoomState_Ring_Start);
        server_info.active_cmd_flag = 0;
        sram()[SRAM_IOState_Mirror + 1] = c.now;
        sram()[SRAM_Relay_Last_Reported + 1] = c.last;
        poked(SRAM_IOState_Mirror + 1, 1);
        poked(SRAM_Relay_Last_Reported + 1, 1);
        Udp_Scan_Roomstate();
        Bytes got = sram_at(0xD010, u32(kW) - 0xD010);
        Bytes want;
        for (const Bytes &e : c.entries) want.insert(want.end(), e.begin(), e.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(sram()[SRAM_Relay_Last_Reported + 1], c.now);
        EXPECT_EQ(server_info.active_cmd_flag, c.entries.empty() ? 0 : UDP_ActSend_DevState_Flag);
    }
    // A fault entry alone makes the report due too.
    server_info.active_cmd_flag = 0;
    // The relays are unchanged since the last case, so the bit can come only from the fault ring.
    Write_Device_Fault_State(6, 5, In_ErrFun_LineState, DEV_IS_ONLINE);
    Udp_Scan_Roomstate();
    EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_DevState_Flag);
}

TEST_F(UdpReports, RelayChangeWaitsWhileTheRingIsFull) {
    // Fills the ring to its capacity, so the next entry has no room.
    for (uint16_t i = 0; i < RoomState_Ring_Capacity; ++i) Udp_Addtion_Roomstate(4, 0, i, 1);
    const uint32_t full_at = u32(kW);
    sram()[SRAM_IOState_Mirror] = 0x01;
    poked(SRAM_IOState_Mirror, 1);
    Udp_Scan_Roomstate();
    EXPECT_EQ(u32(kW), full_at) << "the ring refuses, nothing is overwritten";
    EXPECT_EQ(sram()[SRAM_Relay_Last_Reported], 0) << "the change is kept for a later scan";
    // Room again (a report acknowledged): the change is reported then.
    set_cell(kR, 0xD010 + 60);
    Udp_Scan_Roomstate();
    EXPECT_EQ(sram_at(full_at, 6), entry(1, 0, 1, 1));
    EXPECT_EQ(sram()[SRAM_Relay_Last_Reported], 1);
}

TEST_F(UdpReports, PowerChangeScanReportsOnlyFreshChanges) {
    // Puts the clock far enough on that now - 4001 cannot run below zero and wrap to a huge time.
    board.advance(10 * board::kSec);
    const uint32_t now = SysTick_1ms;
    // The two ages lie on either side of the limit: 4000 ms still counts as fresh, 4001 ms does
    // not.
    channel(0, 2, 1, now - 4000);  // switched off 4 s ago: fresh
    channel(1, 1, 2, now - 4001);  // older: not reported
    channel(2, 0, 0, now);
    channel(3, 0, 0, now);
    sram()[SRAM_PowerChange_Flags] = 0x02;  // a stale flag of channel 1
    poked(SRAM_PowerChange_Flags, 1);
    // The scan returns the flags it stores. Channel 1's old bit is gone, so a change past its time
    // is dropped even if it was flagged before.
    EXPECT_EQ(UDP_ActSend_PowerChange_Scan_State(), 0x01);
    EXPECT_EQ(flags(), 0x01);
    EXPECT_EQ(sram()[SRAM_PowerChange_Block + 2], 2) << "the value is now the reported one";
    EXPECT_EQ(sram()[SRAM_PowerChange_Block + 4], 2) << "a stale change is not taken";
    EXPECT_EQ(u32(SRAM_PowerChange_Times), now) << "a fresh channel's time follows the scans";
    EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_PowerChange_Flag);

    real_power_change();
    auto s = sent();
    ASSERT_EQ(s.size(), 1u);
    // One byte per channel, filled only for flagged ones: channel 1 has the value 1 but goes out
    // as 0.
    EXPECT_EQ(s[0].bytes, hotel::make(In_Power_Change_Cmd, 0x8001, {2, 0, 0, 0}, kHead));
    EXPECT_EQ(udp_records(LOG_UDP_SEND).size(), 1u);
}

TEST_F(UdpReports, ChangeWhileTheReportWaitsRebuildsItAndTheLateAcknowledgementKeepsIt) {
    const uint32_t now = SysTick_1ms;
    for (uint8_t k = 0; k < 4; ++k) channel(k, 0, 0, now);
    channel(0, 2, 1, now);
    UDP_ActSend_PowerChange_Scan_State();
    in_flight(UDP_ActSend_PowerChange_Flag);
    real_power_change();
    EXPECT_EQ(sent().at(0).bytes, hotel::make(In_Power_Change_Cmd, 0x8001, {2, 0, 0, 0}, kHead));

    // The card comes out while it waits: the report is to be rebuilt.
    channel(1, 2, 1, SysTick_1ms);
    UDP_ActSend_PowerChange_Scan_State();
    EXPECT_EQ(flags(), 0x03);
    // The scan itself takes the link out of waiting, so that the scheduler can send again with
    // both changes. The in-flight flag stays, which is why the acknowledgement below is still
    // accepted.
    EXPECT_EQ(server_info.udp_sta, UDP_STA_IDLE);
    // The first frame's acknowledgement comes before the rebuilt one left:
    // it clears what it carried and leaves the card's change pending.
    EXPECT_EQ(ack(In_Power_Change_Cmd, 0x8001), 0);
    EXPECT_EQ(flags(), 0x02);
    EXPECT_EQ(server_info.active_cmd_flag & UDP_ActSend_PowerChange_Flag, UDP_ActSend_PowerChange_Flag);
    in_flight(UDP_ActSend_PowerChange_Flag);
    real_power_change();
    // Channel 0 was confirmed and goes as 0 now, only channel 1's value 2 is left. The rebuilt
    // report has its own number, 0x8002.
    EXPECT_EQ(sent().at(0).bytes, hotel::make(In_Power_Change_Cmd, 0x8002, {0, 2, 0, 0}, kHead));
    EXPECT_EQ(ack(In_Power_Change_Cmd, 0x8002), 0);
    EXPECT_EQ(flags(), 0);
    EXPECT_EQ(server_info.active_cmd_flag, 0);

    // Power back on and off again before the acknowledgement of "on": the
    // late acknowledgement does not clear the "off" still to report.
    channel(0, 1, 2, SysTick_1ms);
    UDP_ActSend_PowerChange_Scan_State();
    in_flight(UDP_ActSend_PowerChange_Flag);
    real_power_change();
    sent();
    // The frame out carries 1 for channel 0 while the value is now 2. The handler clears a flag
    // only if the value is still the one it sent, so bit 0 has to survive the acknowledgement.
    channel(0, 2, 1, SysTick_1ms);
    UDP_ActSend_PowerChange_Scan_State();
    EXPECT_EQ(ack(In_Power_Change_Cmd, 0x8003), 0);
    EXPECT_EQ(flags(), 0x01);
    EXPECT_TRUE(server_info.active_cmd_flag & UDP_ActSend_PowerChange_Flag);
}

TEST_F(UdpReports, AcknowledgementsCheckCrcNumberAndTheReportInFlight) {
    struct Case {
        uint8_t cmd, bit;
    } cases[] = {{In_Power_Change_Cmd, UDP_ActSend_PowerChange_Flag}, {In_Reboot_Reason_Cmd, UDP_ActSend_Reboot_Flag}};
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.cmd));
        server_info.frame_no = 0x9000;
        in_flight(c.bit);
        // Cleared here and compared with the clock after the 5 ms step below, so the last check
        // passes only if the accepted acknowledgement wrote the time.
        server_info.udp_online_tick = 0;
        EXPECT_EQ(ack(c.cmd, 0x9000, false), UDP_CRC_ERROR);
        EXPECT_EQ(ack(c.cmd, 0x8FFF), 1);
        in_flight(UDP_ActSend_DevState_Flag);
        EXPECT_EQ(ack(c.cmd, 0x9000), 1) << "another report is the one out";
        // A refused answer must leave the other report in flight, or that one's own
        // acknowledgement would be refused later.
        EXPECT_EQ(server_info.udp_send_flag, UDP_ActSend_DevState_Flag);
        server_info.active_cmd_flag = 0;
        in_flight(c.bit);
        board.advance(5 * board::kMs);
        EXPECT_EQ(ack(c.cmd, 0x9000), 0);
        EXPECT_EQ(server_info.udp_send_flag, 0);
        EXPECT_EQ(server_info.active_cmd_flag, 0);
        EXPECT_EQ(server_info.udp_online_tick, SysTick_1ms);
    }
    // The periodic report is never in flight; its answer only refreshes the link.
    server_info.active_cmd_flag = UDP_ActSend_Periodic_Flag;
    EXPECT_EQ(ack(In_PeriodicReport_Cmd, 0x9000), 0);
    EXPECT_EQ(server_info.active_cmd_flag, 0);
    EXPECT_EQ(ack(In_PeriodicReport_Cmd, 0x9001), 1);
}

TEST_F(UdpReports, PeriodicReportSnapshot) {
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, ELE_STATE_ON);
    DevActionGlobal.DimGlobalValue = 0x150;  // the low byte goes
    // The values of channels 1 to 3 go into bytes 1 to 3 of the payload: 1, 3 and 7. Value and
    // reported value are equal, as the snapshot does not depend on a change.
    channel(1, 1, 1, 0);
    channel(2, 3, 3, 0);
    channel(3, 7, 7, 0);
    sram()[SRAM_EnergySaving_State] = 2;
    poked(SRAM_EnergySaving_State, 1);
    // The rent state is passed on as 8 when it is 8; the other value tried, 5, goes out as 0.
    for (uint32_t rent : {8u, 5u}) {
        SCOPED_TRACE(rent);
        set_cell(SRAM_Register_Start_ADDRESS + Register_RoomRent_OFFSET, rent);
        // Set again for each pass, so both frames are expected under 0x8005 although the retry
        // count says resend.
        server_info.frame_no = 0x8004;
        server_info.udp_retry_cnt = 1;  // never resent: always a new number
        real_periodic();
        // No card reader: the card bits stay out; no services device, no thermostat.
        const Bytes p = {4, 1, 3, 7, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(rent == 8 ? 8 : 0), 2, 0x50, 0, 0, 0, 0};
        EXPECT_EQ(sent().at(0).bytes, hotel::make(In_PeriodicReport_Cmd, 0x8005, p, kHead));
    }
}

TEST_F(UdpReports, RestartReasonReportCarriesTheLauncherTextAndTheReason) {
    struct Case {
        // The literals are padded with zeros to 20 bytes because the test copies exactly that
        // many. The first text is sent as it stands; the second does not begin with the launcher's
        // name, and a fixed default text goes out in its place.
        const char *text;  // 20 bytes at 0xE800
        Bytes sent;
    } cases[] = {
        {"Launcher_H7R_V04.8\0\0", Bytes{'L', 'a', 'u', 'n', 'c', 'h', 'e', 'r', '_', 'H', '7', 'R', '_', 'V', '0', '4',
                                          '.', '8', 0, 0}},
        {"BOOT_V1\0\0\0\0\0\0\0\0\0\0\0\0", Bytes{'L', 'a', 'u', 'n', 'c', 'h', 'e', 'r', '_', 'H', '7', 'R', '_',
                                                     'V', '0', '2', ' ', 0, 0, 0}},
    };
    uint8_t reason = RESET_REASON_WATCHDOG_KNOWN;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        memcpy(sram() + SRAM_Launcher_Version_Addr, c.text, 20);
        poked(SRAM_Launcher_Version_Addr, 20);
        set_cell(SRAM_Reset_Reason, reason);
        // The expected number is worked out from the one before, so the cases do not depend on how
        // many frames went out earlier.
        const uint16_t before = server_info.frame_no;
        real_reboot_reason();
        Bytes p = c.sent;
        p.push_back(reason);
        EXPECT_EQ(sent().at(0).bytes, hotel::make(In_Reboot_Reason_Cmd, UDP_Frame_No_After(before), p, kHead));
        // The second case runs with another reason, so a sender with a fixed last byte would fail.
        reason = RESET_REASON_POWER_ON;
    }
}

}  // namespace
