// The server link on its own: the exact registration, heartbeat, search and
// upgrade-finished frames against the test's own codec, and the scheduler's
// times in board time: registration every 30 s and the give-up at the
// tenth time-out, the heartbeat after 30 s of silence, the offline time-out,
// the pending reports lowest bit first with their resends and give-up, the
// pause during a transfer, and the delayed unit-information reply.
#include <gtest/gtest.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Platform/net.h"
#include "tests/module/support/stand_in_reports.h"
#include "tests/module/support/udp_fixture.h"

using namespace test_udp;

namespace {

// The host the searches come from. Replies have to go back to it and not to the server address the
// link holds.
constexpr uint8_t kPc[4] = {127, 0, 0, 9};

class UdpServer : public UdpTest {
protected:
    void SetUp() override {
        UdpTest::SetUp();
        stand_in_reports::reset();
        // These settings, the versions and the room fields below all reappear in
        // registration_payload. Changing a value here means changing it there as well.
        const uint8_t mask[4] = {255, 255, 0, 0}, gw[4] = {127, 0, 7, 1}, dns[4] = {127, 0, 0, 53};
        memcpy(net_info.mask, mask, 4);
        memcpy(net_info.gwip_addr, gw, 4);
        memcpy(DNS_SERVER_IP, dns, 4);
        Versions[0] = 3;
        Versions[1] = 2;
        Versions[2] = 1;
        // The register block's room fields.
        const char type[16] = "Deluxe King", num[16] = "1203";
        memcpy(sram() + SRAM_Register_Start_ADDRESS + Register_RoomTypeNote_OFFSET, type, 16);
        memcpy(sram() + SRAM_Register_Start_ADDRESS + Register_RoomNumNote_OFFSET, num, 16);
        // Four different bytes, so the frame shows the byte order: 44 33 22 11, low byte first.
        set_cell(SRAM_Register_Start_ADDRESS + Register_HouseType_OFFSET, 0x11223344);
        set_cell(SRAM_Register_Start_ADDRESS + Register_RoomNumber_OFFSET, 1203);
        // The scheduler tests start with the link up. A test sees the network restart as this flag
        // falling back to 0.
        server_info.init_flag = 1;
    }
    // Also reached when an ASSERT ends a test early, so a simulated transfer left running does not
    // reach the next test.
    void TearDown() override { stand_in_reports::reset(); }

    // The link as the registration reply left it, at this moment.
    void registered() {
        server_info.udp_sta = UDP_STA_IDLE;
        // Both times start now, so neither the heartbeat nor the offline time-out is partly used
        // up when a test begins to count.
        server_info.udp_online_tick = SysTick_1ms;
        server_info.udp_idle_tick = SysTick_1ms;
        server_info.rcu_reboot_flag = 0;
    }
    void tick() { ZUK_UDP_Comm_Task(); }

    std::vector<uint8_t> registration_payload() {
        std::vector<uint8_t> p(87, 0);  // bytes 15..101
        // Offsets are those of the whole frame, whose payload starts at byte 15: at(98, ...)
        // writes p[83] to p[86]. Nothing checks the length, so a field must end by byte 101.
        auto at = [&](size_t off, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), p.begin() + (off - 15)); };
        at(19, {255, 255, 0, 0});
        at(23, {127, 0, 7, 1});
        at(27, {0x0D, 0x0D});
        at(29, std::vector<uint8_t>(kMac, kMac + 6));
        at(35, hotel::version_field(kVersion));
        at(55, {3, 2, 1});
        at(58, {127, 0, 0, 53});
        at(62, {'D', 'e', 'l', 'u', 'x', 'e', ' ', 'K', 'i', 'n', 'g'});
        at(78, {'1', '2', '0', '3'});
        at(94, {0x44, 0x33, 0x22, 0x11});
        // 1203 is 0x04B3, stored in four bytes with the low byte first.
        at(98, {0xB3, 0x04, 0, 0});
        return p;
    }
};

TEST_F(UdpServer, RegistrationFrameToTheServer) {
    // The expected payload has 0x0D 0x0D at bytes 27 and 28, while 3343 would be 0x0F 0x0D. The
    // comparison so also shows that these bytes do not follow local_port.
    server_info.local_port = 3343;
    UDP_Search_Ack();
    const auto sent = net_tap::take_sent(board::kMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(memcmp(sent[0].ip, kServer, 4), 0);
    EXPECT_EQ(sent[0].port, kServerPort);
    EXPECT_EQ(sent[0].bytes, hotel::make(Search_Cmd, 0xFFFF, registration_payload(), kHead));
    EXPECT_EQ(server_info.frame_no, 0x8000) << "the fixed number takes none of the sequence";
    const auto logged = udp_records(LOG_UDP_SEND);
    ASSERT_EQ(logged.size(), 1u);
}

TEST_F(UdpServer, RegistrationRepeatsEvery30sAndTheTenthTimeOutRestartsTheNetwork) {
    std::vector<uint64_t> sends;
    uint64_t restart_at = 0;
    // Ten waits of up to 31.2 s and the first send come to about 312 s, so 330 s leaves room to
    // see the restart and a possible eleventh send.
    run_ms(330000, [&] {
        // Once the flag drops, the scheduler is no longer called, as the link has to be started
        // again first. Calling it further would add sends that do not belong to this count.
        if (!server_info.init_flag) return;
        tick();
        for (const auto &d : net_tap::take_sent()) {
            EXPECT_EQ(hotel::check(d.bytes).frame->cmd, Search_Cmd);
            sends.push_back(d.at_ns / board::kMs);
        }
        if (!server_info.init_flag) restart_at = now_ms();
    });
    ASSERT_EQ(sends.size(), 10u);
    EXPECT_LT(sends[0], 200u);
    for (size_t i = 1; i < sends.size(); ++i) {
        // The gap must be over 30 s; the 1.2 s above it allow for the scheduler's steps.
        EXPECT_GT(sends[i] - sends[i - 1], 30000u) << i;
        EXPECT_LE(sends[i] - sends[i - 1], 31200u) << i;
    }
    // The tenth registration gets its full wait as well. The restart comes with its time-out and
    // not right after the send.
    EXPECT_GT(restart_at - sends[9], 30000u);
    EXPECT_LE(restart_at - sends[9], 31200u);
    EXPECT_EQ(server_info.register_num, 10);
    EXPECT_TRUE(stand_in_reports::take().empty()) << "no report goes out before the server answers";
}

// The reply's number decides the state: 0xFFFF gives online state 3 and logs 2, another number
// such as 0x0042 gives 2 and logs 1. The rest of the link's state is set the same way in both
// cases.
TEST_F(UdpServer, RegistrationReplyMakesTheLinkIdleAndQueuesTheQueries) {
    struct Case {
        uint16_t frame_no;
        uint8_t online_state, logged_state;
    } cases[] = {{0xFFFF, 3, 2}, {0x0042, 2, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame_no);
        server_info.udp_sta = UDP_STA_REGISTER;
        // The flag and counters start with leftovers, so the zeros checked below can only come
        // from the reply.
        server_info.register_flag = 1;
        server_info.register_num = 7;
        server_info.udp_periodic_cnt = 40;
        server_info.active_cmd_flag = 0;
        board.advance(5 * board::kSec);
        const uint32_t log_from = Get_Log_Current_Address();
        const uint32_t before = SysTick_1ms;
        deliver(hotel::make(Search_Cmd, c.frame_no, {}, kHead));
        EXPECT_EQ(server_info.udp_sta, UDP_STA_IDLE);
        EXPECT_EQ(server_info.active_cmd_flag, UDP_ActSend_RoomState_Flag | UDP_ActSend_TimeSync_Flag);
        EXPECT_EQ(server_info.register_flag, 0);
        EXPECT_EQ(server_info.register_num, 0);
        EXPECT_EQ(server_info.udp_periodic_cnt, 0);
        // The clock may move while the frame is handled, so the online time is checked between the
        // readings before and after.
        EXPECT_GE(server_info.udp_online_tick, before);
        EXPECT_LE(server_info.udp_online_tick, SysTick_1ms);
        EXPECT_EQ(server_info.online_state, c.online_state);
        const auto sys = test_log::payloads(sram(), log_from, LOG_TYPE_SYSTEM);
        ASSERT_EQ(sys.size(), 1u);
        EXPECT_EQ(sys[0][0], LOG_SYS_SERVER_COMM_STATE);
        EXPECT_EQ(sys[0].back(), c.logged_state);
    }
    // The two queries are only marked as pending. They go out from the scheduler, not from the
    // receive path.
    EXPECT_TRUE(net_tap::take_sent().empty());
}

TEST_F(UdpServer, HeartbeatAfter30sOfSilenceNumberedFromTheSequence) {
    server_info.udp_periodic_time = 1000;  // no periodic report meanwhile: it would count as traffic
    registered();
    const uint64_t t0 = now_ms();
    // One short of 0xFFFE, so that the two heartbeats cross the end of the sequence. 0xFFFF is
    // left out because registration uses it as its fixed number.
    server_info.frame_no = 0xFFFD;
    std::vector<net_tap::Datagram> beats;
    run_ms(61000, [&] {
        tick();
        for (auto &d : net_tap::take_sent()) {
            beats.push_back(d);
            // The server answers each heartbeat; that only refreshes its online time.
            deliver(hotel::make(Heart_Cmd, hotel::le16(d.bytes, 9), {}, kHead));
        }
    });
    ASSERT_EQ(beats.size(), 2u);
    const std::vector<uint8_t> payload = {kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5], 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(beats[0].bytes, hotel::make(Heart_Cmd, 0xFFFE, payload, kHead));
    EXPECT_EQ(beats[1].bytes, hotel::make(Heart_Cmd, 0x8000, payload, kHead)) << "after 0xFFFE comes 0x8000";
    for (int i = 0; i < 2; ++i) {
        const uint64_t at = beats[i].at_ns / board::kMs - t0;
        // Both beats are measured from the start with the same 400 ms of slack: 30.0 to 30.4 s and
        // 60.0 to 60.4 s. The answers in between must not push the second one back.
        EXPECT_GE(at, 30000u * (i + 1)) << i;
        EXPECT_LE(at, 30000u * (i + 1) + 400) << i;
        EXPECT_EQ(memcmp(beats[i].ip, kServer, 4), 0);
    }
    EXPECT_EQ(server_info.init_flag, 1);
    EXPECT_EQ(udp_records(LOG_UDP_SEND).size(), 2u);
}

TEST_F(UdpServer, ServerSilentForTheOfflineTimeRestartsTheNetwork) {
    server_info.udp_online_time = 45000;
    registered();
    const uint64_t t0 = now_ms();
    const uint32_t log_from = Get_Log_Current_Address();
    uint64_t lost_at = 0;
    bool answered = false;
    run_ms(100000, [&] {
        if (!server_info.init_flag) return;
        tick();
        // The unit's own heartbeats are thrown away unanswered. They must not count as a sign of
        // the server.
        net_tap::take_sent();
        // One sign of life at 20 s moves the time-out to 65 s.
        if (!answered && now_ms() - t0 >= 20000) {
            deliver(hotel::make(Heart_Cmd, 0x8001, {}, kHead));
            answered = true;
        }
        if (!server_info.init_flag) lost_at = now_ms() - t0;
    });
    // 20 s until the one frame received plus the 45 s set above, with 200 ms for the scheduler to
    // notice.
    EXPECT_GE(lost_at, 65000u);
    EXPECT_LE(lost_at, 65200u);
    const auto sys = test_log::payloads(sram(), log_from, LOG_TYPE_SYSTEM);
    // The loss is logged once, with 0 as the last byte of the record for the state.
    ASSERT_EQ(sys.size(), 1u);
    EXPECT_EQ(sys[0][0], LOG_SYS_SERVER_COMM_STATE);
    EXPECT_EQ(sys[0].back(), 0);
}

TEST_F(UdpServer, PendingReportsGoOutLowestBitFirst) {
    registered();
    server_info.active_cmd_flag = UDP_ActSend_TimeSync_Flag | UDP_ActSend_RoomState_Flag | UDP_ActSend_Reboot_Flag |
                                  UDP_ActSend_PowerChange_Flag | UDP_ActSend_DevState_Flag;
    std::vector<std::string> order;
    run_ms(3000, [&] {
        tick();
        for (const auto &c : stand_in_reports::take()) {
            order.push_back(c.name);
            // The server acknowledges at once, as the report's handler records it.
            server_info.active_cmd_flag &= static_cast<uint8_t>(~server_info.udp_send_flag);
            server_info.udp_send_flag = 0;
        }
    });
    // The order follows the bit values and not the order in which the bits were combined above.
    EXPECT_EQ(order, (std::vector<std::string>{"power", "devstate", "reboot", "rent", "time"}));
    EXPECT_EQ(server_info.active_cmd_flag, 0);
    EXPECT_EQ(server_info.udp_sta, UDP_STA_IDLE);
}

TEST_F(UdpServer, UnacknowledgedReportIsSentThreeTimesThenGivenUp) {
    registered();
    // The device-state report's rings: entries written and sent up to 0xD040 and 0x31420.
    set_cell(SRAM_RoomState_Ring, 0xD040);
    set_cell(SRAM_DevFault_Ring, 0x31420);
    // Read lies behind write and sent in both rings, as after a report that has gone out and waits
    // for its answer. With read equal to write the scan would find nothing to report.
    set_cell(SRAM_RoomState_Ring + 4, 0xD010);
    set_cell(SRAM_RoomState_Ring + 8, 0xD040);
    set_cell(SRAM_DevFault_Ring + 4, 0x31410);
    set_cell(SRAM_DevFault_Ring + 8, 0x31420);
    // The device-state report first: while its rings hold entries the scan
    // keeps it pending, and once given up they are committed and empty.
    for (uint8_t bit : {UDP_ActSend_DevState_Flag, UDP_ActSend_Reboot_Flag}) {
        SCOPED_TRACE(bit);
        server_info.active_cmd_flag = bit;
        const uint64_t t0 = now_ms();
        std::vector<stand_in_reports::Call> calls;
        uint64_t given_up = 0;
        // The last wait ends about 12.2 s after the first send, so 14 s covers the give-up and
        // would show a fourth send.
        run_ms(14000, [&] {
            tick();
            for (auto &c : stand_in_reports::take()) calls.push_back(c);
            // Keeps only the first moment at which the bit is clear.
            if (!given_up && !(server_info.active_cmd_flag & bit)) given_up = now_ms() - t0;
        });
        ASSERT_EQ(calls.size(), 3u);
        // The idle step picks the bit, the next step sends: the first send
        // within 200 ms, then 2 s and 4 s after each send plus a step.
        const uint64_t first = calls[0].at_ns / board::kMs - t0;
        EXPECT_LE(first, 200u);
        // The second send is due 2 s and one 100 ms step after the first, the third 4 s and a step
        // after that: 0, 2100 and 6200 ms from the first.
        const uint64_t want[3] = {first, first + 2100, first + 6200};
        for (int i = 0; i < 3; ++i) {
            const uint64_t at = calls[i].at_ns / board::kMs - t0;
            EXPECT_GE(at, want[i]) << i;
            EXPECT_LE(at, want[i] + 2) << i;
            EXPECT_EQ(calls[i].retry_cnt, i) << "a resend keeps its frame number";
        }
        // The third send is given 6 s: 6200 + 6000 = 12200 ms after the first.
        EXPECT_GE(given_up, first + 12200);
        EXPECT_LE(given_up, first + 12205);
        EXPECT_EQ(server_info.udp_sta, UDP_STA_IDLE);
        EXPECT_EQ(server_info.init_flag, 1) << "a given-up report does not count against the link";
    }
    // Giving up moves read to sent just as an acknowledgement would. The entries are dropped, so
    // the scan does not raise the same report again.
    EXPECT_EQ(u32(SRAM_RoomState_Ring + 4), 0xD040u) << "the device-state rings are committed";
    EXPECT_EQ(u32(SRAM_DevFault_Ring + 4), 0x31420u);
}

TEST_F(UdpServer, NothingIsSentCountedOrTimedOutDuringATransfer) {
    // 5 s, so the 40 s of the transfer are eight times the silence that would otherwise restart
    // the network.
    server_info.udp_online_time = 5000;
    registered();
    server_info.active_cmd_flag = UDP_ActSend_Reboot_Flag;
    server_info.rcu_reboot_flag = 1;
    stand_in_reports::transfer_running(true);
    run_ms(40000, [&] { tick(); });
    EXPECT_TRUE(net_tap::take_sent().empty());
    EXPECT_TRUE(stand_in_reports::take().empty());
    EXPECT_EQ(server_info.init_flag, 1);
    EXPECT_EQ(server_info.udp_scan_cnt, 0) << "no scan either";
    EXPECT_EQ(server_info.rcu_reboot_flag, 1);
    stand_in_reports::transfer_running(false);
    // 300 ms are enough because the time of the last server frame was not renewed during the
    // transfer. The silence is long past its limit at the first check.
    run_ms(300, [&] { tick(); });
    EXPECT_EQ(server_info.init_flag, 0) << "the offline time goes on once the transfer ends";
}

TEST_F(UdpServer, SearchIsAnsweredAndMayMoveTheServer) {
    // Four bytes, the flag, the address and the port make an 11-byte payload. With the 17 bytes
    // around it the frame is 28 long, the length passed in the calls below.
    auto search = [](uint16_t frame_no, uint8_t flag, std::vector<uint8_t> ip, uint16_t port) {
        std::vector<uint8_t> p = {0xC1, 0xC2, 0xC3, 0xC4, flag};
        p.insert(p.end(), ip.begin(), ip.end());
        p.push_back(static_cast<uint8_t>(port));
        p.push_back(static_cast<uint8_t>(port >> 8));
        return hotel::make(Search_Cmd, frame_no, p, kHead);
    };
    auto reply_for = [&](const std::vector<uint8_t> &server) {
        std::vector<uint8_t> p = registration_payload();
        // The search reply is the registration cut off after the version bytes, 43 instead of 87.
        // The server's address goes into its first four bytes, which registration leaves at 0.
        p.resize(43);  // bytes 15..57
        std::copy(server.begin(), server.end(), p.begin());
        return hotel::make(Search_Cmd, 0xFFFF, p, kHead);
    };
    // The server moves only if the flag is 1, the address is neither all zeros nor broadcast, and
    // the port is not 0. A search that fails one of these is still answered.
    struct Case {
        const char *what;
        uint8_t flag;
        std::vector<uint8_t> ip;
        uint16_t port;
        bool moves;
    } cases[] = {
        {"new server", 1, {127, 0, 0, 5}, 4000, true},
        {"flag 0", 0, {127, 0, 0, 6}, 4001, false},
        {"address 0.0.0.0", 1, {0, 0, 0, 0}, 4000, false},
        {"broadcast", 1, {255, 255, 255, 255}, 4000, false},
        {"port 0", 1, {127, 0, 0, 6}, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Set back before each case, since an accepted search would otherwise carry its server
        // over into the next one.
        memcpy(server_info.dis_ip, kServer, 4);
        server_info.dis_port = kServerPort;
        EXPECT_EQ(Udp_Internal_Search(search(0x0007, c.flag, c.ip, c.port).data(), 28, kPc, 5000), 1);
        const std::vector<uint8_t> now_server(server_info.dis_ip, server_info.dis_ip + 4);
        EXPECT_EQ(now_server, c.moves ? c.ip : std::vector<uint8_t>(kServer, kServer + 4));
        EXPECT_EQ(server_info.dis_port, c.moves ? c.port : kServerPort);
        const auto sent = net_tap::take_sent(board::kMs);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(memcmp(sent[0].ip, kPc, 4), 0);
        EXPECT_EQ(sent[0].port, 5000);
        // The reply names the server as it is after the search, so the new address is taken over
        // before the reply is built.
        EXPECT_EQ(sent[0].bytes, reply_for(now_server));
    }
    // The next registration goes to the server the search named.
    memcpy(server_info.dis_ip, kServer, 4);
    Udp_Internal_Search(search(0x0007, 1, {127, 0, 0, 5}, 4000).data(), 28, kPc, 5000);
    net_tap::take_sent(board::kMs);
    UDP_Search_Ack();
    const auto reg = net_tap::take_sent(board::kMs);
    ASSERT_EQ(reg.size(), 1u);
    EXPECT_EQ(reg[0].ip[3], 5);
    EXPECT_EQ(reg[0].port, 4000);

    // The unit's own number space, and lengths that are neither reply nor search.
    EXPECT_EQ(Udp_Internal_Search(search(0x8000, 1, {127, 0, 0, 8}, 4000).data(), 28, kPc, 5000), 2);
    std::vector<uint8_t> longer = search(0x0001, 1, {127, 0, 0, 8}, 4000);
    longer.push_back(0);
    // One byte more and one byte less than a search, both refused with 3. The server checked at
    // the end is still the one from the search accepted before.
    EXPECT_EQ(Udp_Internal_Search(longer.data(), 29, kPc, 5000), 3);
    EXPECT_EQ(Udp_Internal_Search(longer.data(), 27, kPc, 5000), 3);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
    EXPECT_EQ(server_info.dis_ip[3], 5);
}

TEST_F(UdpServer, UnitInformationReplyWaitsTwiceTheLastMacByteInMs) {
    registered();
    // 0x64 gives 200 ms, 0x00 an answer at once, and 0xFF gives 510 ms, which would not fit in a
    // byte.
    for (uint8_t mac5 : {uint8_t{0x64}, uint8_t{0x00}, uint8_t{0xFF}}) {
        SCOPED_TRACE(mac5);
        MACAddr[5] = mac5;
        board.advance(37 * board::kMs);  // off the scheduler's step
        const uint8_t ip[4] = {127, 0, 0, 77};
        // The asker's address, port and frame number are kept apart from the server's until the
        // delay is over, and the reply must use these.
        memcpy(server_info.udp_ip, ip, 4);
        server_info.udp_port = 6111;
        server_info.ack_frame = 0x0123;
        server_info.search_ack_tick = SysTick_1ms;
        server_info.search_ack_flag = 1;
        const uint64_t t0 = now_ms();
        std::vector<stand_in_reports::Call> calls;
        // Longer than the longest delay of 510 ms, so a second reply would be seen too.
        run_ms(700, [&] {
            tick();
            for (auto &c : stand_in_reports::take()) calls.push_back(c);
        });
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, "mcu");
        // Checked to the millisecond: the delay is looked at on each call and not only on the
        // scheduler's 100 ms step.
        EXPECT_EQ(calls[0].at_ns / board::kMs - t0, 2u * mac5);
        EXPECT_EQ(calls[0].frame_no, 0x0123);
        EXPECT_EQ(memcmp(calls[0].ip, ip, 4), 0);
        EXPECT_EQ(calls[0].port, 6111);
        EXPECT_EQ(server_info.search_ack_flag, 0);
    }
}

// ---- the link's start: the final socket and the upgrade-finished reply ----

class UdpLinkStart : public UdpServer {
protected:
    void SetUp() override {
        UdpServer::SetUp();
        // Undoes the running link of the base fixture, which has to come first because it sets the
        // flag to 1.
        server_info.init_flag = 0;
        server_info.Udp_Internal_sta = UDP_LINK_SOCKET;
        const uint8_t peer[4] = {127, 0, 0, 8};
        memcpy(sram() + SRAM_IAP_Peer_IP, peer, 4);
        sram()[SRAM_IAP_Peer_Port] = 0x70;  // 6000
        sram()[SRAM_IAP_Peer_Port + 1] = 0x17;
        // A leftover count, which the start has to reset. Otherwise the limit of six attempts
        // would already be used up.
        sram()[SRAM_IAP_Reply_Count] = 0x33;
    }
    // What was sent other than registration, which follows once the link runs.
    std::vector<net_tap::Datagram> iap_replies() {
        std::vector<net_tap::Datagram> out;
        for (auto &d : net_tap::take_sent())
            if (d.bytes[8] != Search_Cmd) out.push_back(d);
        return out;
    }
    // The link task on every pass, the 10 ms tick as the timer keeps it.
    void run_link(uint64_t ms) {
        run_ms(ms, [&] {
            // The link task is called each millisecond but its 10 ms clock moves on every tenth
            // only. Without this line the waits between the reply attempts would not run down.
            if (now_ms() % 10 == 0) SysTick_10ms = SysTick_10ms + 1;
            Udp_Internal_Task();
        });
    }
};

TEST_F(UdpLinkStart, WaitsForTheLinkThenRepliesToTheDownloadPeer) {
    sram()[SRAM_IAP_Done_Flag] = IAP_DONE_LAN;
    net_tap::set_phy(PHY_DISCONN);
    // With the cable out the task stays at the socket step for all 50 passes and does not mark the
    // link as up.
    run_link(50);
    EXPECT_EQ(server_info.Udp_Internal_sta, UDP_LINK_SOCKET);
    EXPECT_EQ(server_info.init_flag, 0);

    net_tap::set_phy(PHY_100M_FLL);
    // The refusals are used up by the upgrade reply, as registration does not start before that
    // step is over.
    net_tap::fail_sends(2);
    run_link(1);
    EXPECT_EQ(server_info.init_flag, 1);
    EXPECT_EQ(server_info.Udp_Internal_sta, UDP_LINK_IAP_REPLY);
    EXPECT_EQ(sram()[SRAM_IAP_Reply_Count], 0);
    const uint64_t t0 = now_ms();
    run_link(400);
    const auto sent = iap_replies();
    ASSERT_EQ(sent.size(), 1u) << "two refused sends, the third goes out";
    // Attempts are about 100 ms apart, which puts the third near 300 ms.
    EXPECT_GE(sent[0].at_ns / board::kMs - t0, 290u);
    EXPECT_LE(sent[0].at_ns / board::kMs - t0, 320u);
    EXPECT_EQ(sent[0].ip[3], 8);
    EXPECT_EQ(sent[0].port, 6000);
    std::vector<uint8_t> p = {1};
    const std::vector<uint8_t> v = hotel::version_field(kVersion);
    p.insert(p.end(), v.begin(), v.end());
    // Still 0x8001, the first number of the sequence: the two refused attempts did not use up
    // numbers of their own.
    EXPECT_EQ(sent[0].bytes, hotel::make(IAP_Cmd, 0x8001, p, kHead));
    EXPECT_EQ(sram()[SRAM_IAP_Done_Flag], IAP_DONE_NONE);
    // Counts the refused sends only; the one that went out clears the done flag instead.
    EXPECT_EQ(sram()[SRAM_IAP_Reply_Count], 2);
    EXPECT_EQ(server_info.Udp_Internal_sta, UDP_LINK_RUN);
}

TEST_F(UdpLinkStart, CloudReplyAndTheLimitOfSixAttempts) {
    sram()[SRAM_IAP_Done_Flag] = IAP_DONE_CLOUD;
    net_tap::set_phy(PHY_10M_FLL);
    run_link(300);
    auto sent = iap_replies();
    ASSERT_EQ(sent.size(), 1u);
    std::vector<uint8_t> p = {1};
    const std::vector<uint8_t> v = hotel::version_field(kVersion);
    p.insert(p.end(), v.begin(), v.end());
    // The cloud reply has one more byte than the LAN reply, a 0 after the version.
    p.push_back(0);
    EXPECT_EQ(sent[0].bytes, hotel::make(CLOUD_IAP_Cmd, 0x8001, p, kHead));

    // Every send refused: six attempts, the flag kept for the next start.
    server_info.Udp_Internal_sta = UDP_LINK_SOCKET;
    sram()[SRAM_IAP_Done_Flag] = IAP_DONE_LAN;
    // More refusals than the six attempts can use, so the step ends by its limit. The link then
    // goes on to run without the reply.
    net_tap::fail_sends(100);
    run_link(1500);
    EXPECT_EQ(server_info.Udp_Internal_sta, UDP_LINK_RUN);
    EXPECT_EQ(sram()[SRAM_IAP_Done_Flag], IAP_DONE_LAN);
    EXPECT_EQ(sram()[SRAM_IAP_Reply_Count], 6);
    // Lets sends through again, to show that no late attempt is waiting.
    net_tap::fail_sends(0);
    EXPECT_TRUE(iap_replies().empty());
}

TEST_F(UdpLinkStart, AnyOtherFlagSendsNothing) {
    // None of these is the LAN or the cloud mark. The link goes straight on to run and leaves the
    // byte as it found it, without clearing it.
    for (uint8_t flag : {uint8_t{0x00}, uint8_t{0x03}, uint8_t{0xFF}, uint8_t{0x5A}}) {
        server_info.Udp_Internal_sta = UDP_LINK_SOCKET;
        sram()[SRAM_IAP_Done_Flag] = flag;
        net_tap::set_phy(PHY_10M_HALF);
        run_link(300);
        EXPECT_EQ(server_info.Udp_Internal_sta, UDP_LINK_RUN) << int(flag);
        EXPECT_EQ(sram()[SRAM_IAP_Done_Flag], flag);
    }
    // Only the scheduler ran since: registration.
    for (const auto &d : net_tap::take_sent()) EXPECT_EQ(d.bytes[8], Search_Cmd);
}

}  // namespace
