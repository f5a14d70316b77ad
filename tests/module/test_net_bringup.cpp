// The network's bring-up on the board's network model, in virtual time: the
// library start, the link, DHCP or the stored addresses, the three names
// through the resolver against test DNS servers, the restarts and their
// causes, and what a failed look-up leaves behind. The super-loop's share is
// played by pass(): the state machine, the library's main task and its
// events, one pass's time.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/net_dns.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/heap.h"
#include "Platform/net.h"
#include "Platform/sys.h"
#include "tests/module/support/log_records.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/dns_peer.h"

namespace {

using board::Datagram;
using board::Ip4;
using board::kMs;
using board::kSec;
using test_dns::Bytes;

const Ip4 kResolver1(127, 0, 0, 1), kResolver2(127, 0, 0, 3);
const Ip4 kLeased(127, 0, 0, 2);
const char *const kServerName = "rcu-server.hotel.lan";
const char *const kUdpName = "rcu-udp.hotel.lan";
const char *const kLogName = "rcu-log.hotel.lan";

// The query a resolver should see, built here from RFC 1035.
Bytes query_bytes(uint16_t id, const std::string &name) {
    Bytes q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    const Bytes l = test_dns::labels(name);
    q.insert(q.end(), l.begin(), l.end());
    q.insert(q.end(), {0, 1, 0, 1});
    return q;
}

Bytes ip_of(const uint8_t *p) { return Bytes(p, p + 4); }

class NetBringUp : public test_module::BoardTest {
protected:
    NetBringUp() {
        start_time_base();
        start_sram();
        memset(reg(0), 0xFF, Register_OFFSET_LEN);
        poked(SRAM_Register_Start_ADDRESS, Register_OFFSET_LEN);
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        debug_on(1u << 1);
        for (test_dns::DnsPeer *p : {&first, &second}) {
            p->zone.a[kServerName] = {127, 0, 0, 20};
            p->zone.a[kUdpName] = {127, 0, 0, 21};
            p->zone.a[kLogName] = {127, 0, 0, 22};
        }
        board.attach_net(&first, kResolver1, 53);
        board.attach_net(&second, kResolver2, 53);
        heap_at_start = Heap_FreeBytes();
        heap_largest_at_start = Heap_LargestFree();
    }
    ~NetBringUp() override { Dbg_Switch = 0; }

    uint8_t *reg(uint32_t offset) { return sram() + SRAM_Register_Start_ADDRESS + offset; }
    void put_reg(uint32_t offset, Bytes b) { memcpy(reg(offset), b.data(), b.size()); }
    // No DHCP, the stored addresses (unit 127.0.0.5, resolver 127.0.0.7).
    void stored_addresses(uint8_t fixed_server = 0) {
        put_reg(Register_NetInfo_EN_OFFSET, {2, 1, fixed_server, 0});
        put_reg(Register_NetIP_OFFSET, {127, 0, 0, 5});
        put_reg(Register_NetGateway_OFFSET, {127, 0, 0, 1});
        put_reg(Register_NetMask_OFFSET, {255, 0, 0, 0});
        put_reg(Register_DNSServerIP_OFFSET, {127, 0, 0, 7});
        put_reg(Register_WebServerIP_OFFSET, {127, 0, 0, 9});
        stored.zone = first.zone;
        board.attach_net(&stored, Ip4(127, 0, 0, 7), 53);
    }

    // One super-loop pass's share of the network. With server_link, the
    // test plays the server link: the link counts as ready once the machine
    // reaches NET_COMPLETE; without it the link never gets ready (the
    // server link's own start is undone), so every NET_COMPLETE restarts.
    void pass() {
        NetWork_Task();
        if (!server_link && server_info.net_sta == NET_COMPLETE) server_info.init_flag = 0;
        CH57xNET_MainTask();
        if (CH57xNET_QueryGlobalInt()) CH57xNET_HandleGlobalInt();
        const uint8_t now_sta = server_info.net_sta;
        if (now_sta != last_sta) {
            entries.push_back({now_sta, board.now()});
            if (now_sta == NET_PHY_WAIT) ports.push_back(server_info.local_port);
            if (now_sta == NET_COMPLETE && server_link) server_info.init_flag = 1;
            last_sta = now_sta;
        }
        Platform_LoopPass();
    }
    void run_for(uint64_t ns) {
        const uint64_t end = board.now() + ns;
        while (board.now() < end) pass();
    }
    template <class F>
    bool run_until(F done, uint64_t limit_ns) {
        const uint64_t end = board.now() + limit_ns;
        while (board.now() < end) {
            pass();
            if (done()) return true;
        }
        return false;
    }
    bool reach(uint8_t sta, uint64_t limit_ns) {
        return run_until([&] { return server_info.net_sta == sta; }, limit_ns);
    }
    // When the machine entered sta for the n-th time (from 0).
    uint64_t entered(uint8_t sta, int n = 0) {
        for (const auto &e : entries)
            if (e.first == sta && n-- == 0) return e.second;
        ADD_FAILURE() << "state " << int(sta) << " not entered";
        return 0;
    }
    int times_entered(uint8_t sta) {
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [&](auto &e) { return e.first == sta; }));
    }

    // The debug lines so far, kept across calls.
    const std::vector<std::string> &lines() {
        all_lines = debug_lines();
        return all_lines;
    }
    int count(const std::string &prefix) {
        lines();
        return static_cast<int>(std::count_if(all_lines.begin(), all_lines.end(),
                                              [&](const std::string &l) { return l.rfind(prefix, 0) == 0; }));
    }
    // Index of the first line from `from` on that starts with prefix; -1 if none.
    int find_line(const std::string &prefix, int from = 0) {
        lines();
        for (size_t i = static_cast<size_t>(from); i < all_lines.size(); ++i)
            if (all_lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    // The prefixes appear in this order.
    void expect_in_order(std::initializer_list<const char *> prefixes) {
        int at = 0;
        for (const char *p : prefixes) {
            const int i = find_line(p, at);
            EXPECT_GE(i, 0) << "\"" << p << "\" after line " << at;
            if (i >= 0) at = i + 1;
        }
    }

    // A datagram to the unit from a peer.
    void to_unit(Ip4 from, uint16_t from_port, Ip4 unit, uint16_t port, Bytes data, uint64_t at) {
        Datagram d;
        d.t = at;
        d.src = from;
        d.src_port = from_port;
        d.dst = unit;
        d.dst_port = port;
        d.data = std::move(data);
        board.send_datagram(d);
    }

    test_dns::DnsPeer first, second, stored;
    bool server_link = false;
    uint8_t last_sta = 0xFF;
    std::vector<std::pair<uint8_t, uint64_t>> entries;
    std::vector<uint16_t> ports;  // local port at each NET_PHY_WAIT
    std::vector<std::string> all_lines;
    size_t heap_at_start = 0, heap_largest_at_start = 0;
};

TEST_F(NetBringUp, ALeaseThenTheThreeNamesThenTheLinkStands) {
    server_link = true;
    ASSERT_TRUE(reach(NET_COMPLETE, 5 * kSec));
    expect_in_order({"CH57xNETLibInit Success", "网线插入已插入，创建直连套接字", "启动DHCP分配...", "DHCP Success",
                     "DHCP成功，重新创建通讯套接字", "Domain name:rcu-server.hotel.lan",
                     "Domain name:rcu-udp.hotel.lan", "Domain name:rcu-log.hotel.lan"});
    EXPECT_EQ(ip_of(net_info.local_ip), (Bytes{127, 0, 0, 2}));
    EXPECT_EQ(ip_of(net_info.mask), (Bytes{255, 0, 0, 0}));
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 20}));
    EXPECT_EQ(ip_of(server_info.udp_ip), (Bytes{127, 0, 0, 21}));
    EXPECT_EQ(ip_of(server_info.tftp_ip), (Bytes{127, 0, 0, 22}));
    EXPECT_EQ(server_info.local_port, 3342);

    // The link waits 20 ticks, DHCP answers after 200 ms of the library's
    // time, and the main socket comes back 200 ms after the lease.
    const uint64_t con = entered(NET_CON_WAIT), dhcp = entered(NET_DHCP), sock = entered(NET_SOCKET_WAIT),
                   dns = entered(NET_DNS);
    EXPECT_GE(dhcp - con, 200 * kMs);
    EXPECT_LE(dhcp - con, 220 * kMs);
    EXPECT_GE(sock - dhcp, 190 * kMs);
    EXPECT_LE(sock - dhcp, 220 * kMs);
    EXPECT_GE(dns - sock, 200 * kMs);
    EXPECT_LE(dns - sock, 205 * kMs);

    // One query per name, to the first resolver (the lease's resolvers are
    // not used), from the leased address's port 4000.
    ASSERT_EQ(first.queries.size(), 3u);
    EXPECT_TRUE(second.queries.empty());
    const char *names[] = {kServerName, kUdpName, kLogName};
    for (size_t i = 0; i < 3; ++i) {
        const Datagram &q = first.queries[i];
        EXPECT_EQ(q.src, kLeased);
        EXPECT_EQ(q.src_port, DNS_LOCAL_PORT);
        EXPECT_EQ(q.dst, kResolver1);
        EXPECT_EQ(q.dst_port, 53);
        EXPECT_EQ(q.data, query_bytes(static_cast<uint16_t>(0x1101 + i), names[i])) << names[i];
    }
    EXPECT_LE(first.queries[0].t - dns, 5 * kMs);
    EXPECT_EQ(server_info.server_dns_flag + server_info.mqtt_dns_flag + server_info.tftp_dns_flag, 3);
    EXPECT_EQ(Heap_FreeBytes(), heap_at_start) << "the resolver's buffer is back";
    EXPECT_EQ(net_info.SocketId[NET_SOCK_DNS], NET_NO_SOCKET);

    // The link stands while nothing clears it.
    run_for(2 * kSec);
    EXPECT_EQ(server_info.net_sta, NET_COMPLETE);
    EXPECT_EQ(times_entered(NET_INIT), 0);
}

TEST_F(NetBringUp, APhyThatNeverLinksRestartsAfterThirtySecondsThroughTheMacClose) {
    board.set_phy(PHY_DISCONN, board.now());
    ASSERT_TRUE(reach(NET_INIT, 33 * kSec));
    const uint64_t wait = entered(NET_PHY_WAIT), give_up = entered(NET_START_TO_INIT),
                   closed = entered(NET_WAIT_MAC_RESTART), again = entered(NET_INIT);
    EXPECT_GE(give_up - wait, 30 * kSec);
    EXPECT_LE(give_up - wait, 30 * kSec + 30 * kMs);
    EXPECT_LE(closed - give_up, 1 * kMs);
    EXPECT_GE(again - closed, 1 * kSec);
    EXPECT_LE(again - closed, 1 * kSec + 30 * kMs);
    expect_in_order({"网络PHY协商失败，准备重新初始化网络", "关闭MAC,准备重启网络", "重启网络中"});
    EXPECT_TRUE(board.unit_datagrams().empty());

    // The next start takes the next port, and a link that comes goes on.
    board.set_phy(PHY_100M_FLL, board.now() + 5 * kSec);
    ASSERT_TRUE(reach(NET_DHCP, 10 * kSec));
    EXPECT_EQ(ports, (std::vector<uint16_t>{3342, 3343}));
}

TEST_F(NetBringUp, DhcpRefusedThenSilentThreeTimesRestartsAndALeaseLaterGoesOn) {
    board.net().dhcp({board::dhcp_refuse(200), board::dhcp_silent(), board::dhcp_silent(), board::dhcp_lease(300)});
    ASSERT_TRUE(reach(NET_START_TO_INIT, 40 * kSec));
    const uint64_t t0 = entered(NET_DHCP);
    for (int i = 1; i < 3; ++i) {
        EXPECT_GE(entered(NET_DHCP, i) - t0, i * 10 * kSec);
        EXPECT_LE(entered(NET_DHCP, i) - t0, i * 10 * kSec + 50 * kMs);
    }
    EXPECT_GE(entered(NET_START_TO_INIT) - t0, 30 * kSec);
    EXPECT_LE(entered(NET_START_TO_INIT) - t0, 30 * kSec + 50 * kMs);
    EXPECT_EQ(count("DHCP Fail 01"), 1);
    EXPECT_EQ(count("DHCP获取失败!"), 3);
    EXPECT_EQ(count("DHCP重试次数已达上限!"), 1);
    EXPECT_EQ(board.net_stats().dhcp_starts, 3u);
    EXPECT_EQ(server_info.net_retry_num, 0);

    // After the restart the fourth start gets a lease 300 ms on, and the
    // main socket is made again 200 ms after it.
    ASSERT_TRUE(reach(NET_DNS, 5 * kSec));
    EXPECT_GE(entered(NET_SOCKET_WAIT) - entered(NET_DHCP, 3), 300 * kMs);
    EXPECT_LE(entered(NET_SOCKET_WAIT) - entered(NET_DHCP, 3), 320 * kMs);
    EXPECT_GE(entered(NET_DNS) - entered(NET_SOCKET_WAIT), 200 * kMs);
    EXPECT_EQ(ports, (std::vector<uint16_t>{3342, 3343}));
}

TEST_F(NetBringUp, StoredAddressesWithoutDhcpAndAFixedServer) {
    stored_addresses(1);
    ASSERT_TRUE(reach(NET_COMPLETE, 5 * kSec));
    EXPECT_EQ(board.net_stats().dhcp_starts, 0u);
    EXPECT_EQ(times_entered(NET_DHCP), 0);
    EXPECT_GE(entered(NET_DNS) - entered(NET_CON_WAIT), 200 * kMs);
    EXPECT_LE(entered(NET_DNS) - entered(NET_CON_WAIT), 220 * kMs);
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 9}));
    EXPECT_GE(find_line("采用本地服务器:127.0.0.9"), 0);
    // Only the UDP-server and log-server names, asked of the stored resolver.
    EXPECT_TRUE(first.queries.empty());
    EXPECT_EQ(stored.names(), (std::vector<std::string>{kUdpName, kLogName}));
    for (const Datagram &q : stored.queries) {
        EXPECT_EQ(q.src, Ip4(127, 0, 0, 5));
        EXPECT_EQ(q.src_port, DNS_LOCAL_PORT);
    }
    EXPECT_EQ(ip_of(server_info.udp_ip), (Bytes{127, 0, 0, 21}));
}

TEST_F(NetBringUp, ASilentFirstResolverThenTheSecondAfterTwoAndAHalfSeconds) {
    first.silent = true;
    ASSERT_TRUE(reach(NET_DNS2, 10 * kSec));
    ASSERT_EQ(first.queries.size(), 1u);
    ASSERT_EQ(second.queries.size(), 1u);
    EXPECT_EQ(first.queries[0].data, query_bytes(0x1101, kServerName));
    EXPECT_EQ(second.queries[0].data, query_bytes(0x1102, kServerName));
    EXPECT_EQ(second.queries[0].src_port, DNS_LOCAL_PORT);
    // 2 s for the answer, then 0.5 s before the second resolver.
    const uint64_t gap = second.queries[0].t - first.queries[0].t;
    EXPECT_GE(gap, 2500 * kMs);
    EXPECT_LE(gap, 2540 * kMs);
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 20}));
    EXPECT_EQ(DNS_num, 0) << "the look-up did not fail";
    EXPECT_GE(find_line("切换DNS域名解析服务器"), 0);
    // The next name's look-up starts again at the first resolver.
    ASSERT_TRUE(run_until([&] { return first.queries.size() == 2; }, 1 * kSec));
    EXPECT_EQ(first.names()[1], kUdpName);
}

TEST_F(NetBringUp, FailedLookUpsShareOneCountAcrossTheNames) {
    // Both resolvers refuse the server name four times (two look-ups), then
    // answer it; they always refuse the UDP-server name.
    int server_asked = 0;
    auto craft = [&](const Bytes &q, size_t) -> std::optional<Bytes> {
        const auto query = test_dns::read_query(q);
        test_dns::Answer a = test_dns::answer_to(*query, q);
        if (query->name == kUdpName || (query->name == kServerName && server_asked++ < 4)) {
            a.rcode = test_dns::kRcodeRefused;
            return a.bytes();
        }
        return first.zone.answer(q);
    };
    first.craft = craft;
    second.craft = craft;
    ASSERT_TRUE(reach(NET_COMPLETE, 30 * kSec));
    // Two failures on the server name leave the UDP-server name four.
    EXPECT_EQ(count("DNS超时"), 6);
    EXPECT_EQ(count("DNS失败"), 1);
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 20}));
    EXPECT_EQ(ip_of(server_info.udp_ip), (Bytes{0, 0, 0, 0})) << "a name given up keeps its address";
    EXPECT_EQ(ip_of(server_info.tftp_ip), (Bytes{127, 0, 0, 22}));
    std::vector<std::string> asked = first.names();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kServerName), 3);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), kUdpName), 4);
    EXPECT_EQ(DNS_num, 0);
    EXPECT_EQ(Heap_FreeBytes(), heap_at_start);
}

TEST_F(NetBringUp, AnAnswerWithoutAUsableAddressCountsAsAFailureAndLeavesWhatItSet) {
    for (test_dns::DnsPeer *p : {&first, &second}) p->zone.a[kServerName] = {0, 0, 1, 2};
    ASSERT_TRUE(reach(NET_DNS2, 10 * kSec));
    EXPECT_EQ(count("DNS 无效地址"), 6);
    EXPECT_EQ(count("DNS失败"), 1);
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{0, 0, 1, 2}));
    EXPECT_EQ(first.queries.size(), 6u) << "each look-up got its answer from the first resolver";
}

TEST_F(NetBringUp, AnswersThatAreNotTheAnswerAreDroppedOrFail) {
    // For the first query of the server name the first resolver sends what
    // the case says, then (after 50 ms) the true answer; the second resolver
    // answers truly.
    struct Case {
        const char *what;
        std::function<Bytes(const Bytes &)> make;
        bool dropped;  // else the answer fails and the second resolver is asked
    } cases[] = {
        {"another identifier",
         [](const Bytes &q) {
             test_dns::Answer a = test_dns::answer_to(*test_dns::read_query(q), q);
             a.id = static_cast<uint16_t>(a.id ^ 0x5A5A);
             a.answers.push_back(test_dns::Record{test_dns::pointer(12), test_dns::kTypeA, test_dns::kClassIN, 60,
                                                  {6, 6, 6, 6}, {}});
             return a.bytes();
         },
         true},
        {"a query, not an answer",
         [](const Bytes &q) {
             Bytes m = q;
             return m;
         },
         true},
        {"a header cut short", [](const Bytes &q) { return Bytes(q.begin(), q.begin() + 6); }, true},
        {"an owner name that loops",
         [](const Bytes &q) {
             test_dns::Answer a = test_dns::answer_to(*test_dns::read_query(q), q);
             const uint16_t at = static_cast<uint16_t>(12 + a.question.size());
             a.answers.push_back(test_dns::Record{test_dns::pointer(at), test_dns::kTypeA, test_dns::kClassIN, 60,
                                                  {6, 6, 6, 6}, {}});
             return a.bytes();
         },
         false},
        {"longer than the buffer",
         [](const Bytes &q) {
             test_dns::Answer a = test_dns::answer_to(*test_dns::read_query(q), q);
             for (int i = 0; i < 8; ++i)
                 a.answers.push_back(test_dns::Record{test_dns::pointer(12), test_dns::kTypeA, test_dns::kClassIN,
                                                      60, {6, 6, 6, static_cast<uint8_t>(i)}, {}});
             return a.bytes();
         },
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh unit for each case.
        server_info = NET_SERVER_INFO{};
        net_info = NET_INFO{};
        DNS_Dropped = 0;
        first.queries.clear();
        second.queries.clear();
        first.craft = [&](const Bytes &q, size_t n) -> std::optional<Bytes> {
            if (n == 0) {
                to_unit(kResolver1, 53, kLeased, DNS_LOCAL_PORT, c.make(q), board.now() + 2 * kMs);
                to_unit(kResolver1, 53, kLeased, DNS_LOCAL_PORT, first.zone.answer(q), board.now() + 50 * kMs);
                return std::nullopt;
            }
            return first.zone.answer(q);
        };
        const uint16_t id_before = MSG_ID;
        ASSERT_TRUE(reach(NET_DNS2, 15 * kSec));
        EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 20}));
        if (c.dropped) {
            EXPECT_EQ(DNS_Dropped, 1);
            EXPECT_TRUE(second.queries.empty()) << "the true answer that followed was taken";
            EXPECT_EQ(MSG_ID, id_before + 1);
        } else {
            EXPECT_EQ(DNS_Dropped, 0);
            ASSERT_EQ(second.queries.size(), 1u);
            EXPECT_EQ(DNS_num, 0) << "the second resolver's answer resolved the name";
        }
        EXPECT_EQ(net_info.SocketId[NET_SOCK_DNS], NET_NO_SOCKET);
        EXPECT_EQ(Heap_FreeBytes(), heap_at_start);
        last_sta = 0xFF;
        entries.clear();
    }
}

TEST_F(NetBringUp, EachStartTakesTheNextLocalPortAndWrapsAt3345) {
    stored_addresses(1);  // the link is not played: every NET_COMPLETE restarts
    ASSERT_TRUE(run_until([&] { return ports.size() == 6; }, 30 * kSec));
    EXPECT_EQ(ports, (std::vector<uint16_t>{3342, 3343, 3344, 3345, 3341, 3342}));
    for (int i = 0; i < 5; ++i) {
        const uint64_t closed = entered(NET_WAIT_MAC_RESTART, i), again = entered(NET_INIT, i);
        EXPECT_GE(again - closed, 1 * kSec);
        EXPECT_LE(again - closed, 1 * kSec + 30 * kMs);
    }
    EXPECT_EQ(count("网络重新初始化，关闭MAC"), 5);
    // The main socket listens on the port of this start.
    forget_debug_lines();
    to_unit(Ip4(127, 0, 0, 1), 3339, Ip4(127, 0, 0, 5), 3342, {0xAA, 0x55, 0x01}, board.now() + 1 * kMs);
    run_for(10 * kMs);
    EXPECT_GE(find_line("Socket1 len:3"), 0);
}

TEST_F(NetBringUp, WhatEndsTheLinkRestartsTheNetworkThroughTheMacClose) {
    struct Case {
        const char *what;
        std::function<void(board::LocalBoard &)> cause;
        const char *says;
        uint64_t within;
    } cases[] = {
        {"the cable pulled", [](board::LocalBoard &b) { b.set_phy(PHY_DISCONN, b.now() + 1 * kMs); },
         "PHY断开,需重新初始化网络", 20 * kMs},
        {"an IP conflict", [](board::LocalBoard &b) { b.ip_conflict(b.now() + 1 * kMs); }, "IP冲突中断",
         20 * kMs},
        {"the direct-connection window's end",
         [](board::LocalBoard &) {
             server_info.con_flag = 1;
             server_info.con_tick = SysTick_1s;
         },
         "直连超时，重启网络", 11 * kSec},
    };
    server_link = true;
    stored_addresses(1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(reach(NET_COMPLETE, 10 * kSec));
        run_for(100 * kMs);
        DevActionGlobal.TimeSyncFlag = 0x03;
        forget_debug_lines();
        const int inits = times_entered(NET_INIT);
        const uint64_t t = board.now();
        c.cause(board);
        ASSERT_TRUE(reach(NET_START_TO_INIT, c.within));
        if (c.within > 1 * kSec) EXPECT_GE(board.now() - t, 9 * kSec) << "10 s counted in whole seconds";
        expect_in_order({c.says, "网络重新初始化，关闭MAC", "释放套接字"});
        EXPECT_EQ(server_info.online_state, 0);
        EXPECT_EQ(DevActionGlobal.TimeSyncFlag, 0x02) << "the server's time is no longer in use";
        EXPECT_EQ(CH57xNET_SocketClose(net_info.SocketId[NET_SOCK_MAIN], 0), CH57xNET_ERR_CLOSED)
            << "the main socket is closed";
        ASSERT_TRUE(reach(NET_INIT, 2 * kSec));
        EXPECT_EQ(times_entered(NET_INIT), inits + 1);
        expect_in_order({"关闭MAC,准备重启网络", "重启网络中"});
        board.set_phy(PHY_100M_FLL, board.now());
    }
}

TEST_F(NetBringUp, ALibraryThatDoesNotStartIsRetriedOnEveryPassWithoutReloadingTheSettings) {
    board.net().lib_version(2);
    run_for(100 * kMs);
    EXPECT_EQ(server_info.net_sta, NET_INIT);
    EXPECT_GT(count("mStopIfError: FC"), 20);
    EXPECT_EQ(count("NET 网络参数使用本机默认参数!"), 1);
    size_t logged = 0;
    for (const auto &p : test_log::payloads(sram(), SRAM_LOG_Data_Start, LOG_TYPE_SYSTEM))
        logged += p[0] == LOG_SYS_NET_ARGC_INIT;
    EXPECT_EQ(logged, 1u) << "the event log is not flooded";
    EXPECT_EQ(server_info.local_port, 3342);

    board.net().lib_version(0);
    board.net().init_error(CH57xNET_ERR_INIT);
    run_for(10 * kMs);
    EXPECT_GT(count("mStopIfError: 19"), 1);
    board.net().init_error(0);
    ASSERT_TRUE(reach(NET_PHY_WAIT, 10 * kMs));
    EXPECT_EQ(count("CH57xNETLibInit Success"), 1);
    EXPECT_EQ(ports, (std::vector<uint16_t>{3342}));
    EXPECT_EQ(count("NET 网络参数使用本机默认参数!"), 1);
}

TEST_F(NetBringUp, ARefusedSocketIsPrintedAndTheBringUpGoesOn) {
    board.net().fail_create(1);
    ASSERT_TRUE(reach(NET_CON_WAIT, 100 * kMs));
    EXPECT_EQ(count("mStopIfError: 11"), 1);
}

// After a failed look-up the DNS slot names no socket: a look-up whose
// socket the library then refuses closes nothing, the main socket (number 0)
// least of all, and the buffer is freed once.
TEST_F(NetBringUp, AFailedLookUpLeavesNoSocketNumberAndNoBufferBehind) {
    stored_addresses(0);
    stored.silent = true;
    second.silent = true;
    // The first resolver's time is up: the pause before the second. A block
    // another module takes meanwhile (the buffer's place) stays its own.
    ASSERT_TRUE(run_until([&] { return server_info.dns_sta == 5; }, 5 * kSec));
    pass();  // the failure's first step frees the buffer
    void *other = Heap_Malloc(DNS_BUF_LEN);
    ASSERT_NE(other, nullptr);
    const size_t held = Heap_FreeBytes();
    run_for(200 * kMs);
    EXPECT_EQ(server_info.dns_sta, 5);
    EXPECT_EQ(Heap_FreeBytes(), held) << "the buffer is freed once, not again on every pass";
    Heap_Free(other);
    ASSERT_TRUE(run_until([&] { return count("DNS超时") == 1; }, 10 * kSec));
    EXPECT_EQ(net_info.SocketId[NET_SOCK_MAIN], 0);
    EXPECT_EQ(net_info.SocketId[NET_SOCK_DNS], NET_NO_SOCKET);
    EXPECT_EQ(Heap_FreeBytes(), heap_at_start);
    board.net().fail_create(1);
    ASSERT_TRUE(run_until([&] { return count("DNS socket重新创建") == 1; }, 1 * kSec));
    run_for(100 * kMs);  // state 5 runs on every pass meanwhile
    EXPECT_EQ(Heap_FreeBytes(), heap_at_start);
    EXPECT_EQ(Heap_LargestFree(), heap_largest_at_start) << "no block freed twice";
    forget_debug_lines();
    to_unit(Ip4(127, 0, 0, 1), 3339, Ip4(127, 0, 0, 5), server_info.local_port, {0xAA, 0x55, 0x02},
            board.now() + 1 * kMs);
    run_for(10 * kMs);
    EXPECT_GE(find_line("Socket1 len:3"), 0) << "the main socket is still open";
}

// Data held for another socket without a callback is not the DNS answer,
// however well it would answer the query.
TEST_F(NetBringUp, OnlyTheDnsSocketsDataIsTheAnswer) {
    stored_addresses(0);
    stored.silent = true;
    second.silent = true;
    ASSERT_TRUE(run_until([&] { return stored.queries.size() == 1; }, 5 * kSec));
    static uint8_t buf[64];
    SOCK_INF other{};
    memcpy(other.IPAddr, "\x7F\x00\x00\x01", 4);
    other.DesPort = 5000;
    other.SourPort = 5000;
    other.ProtoType = PROTO_TYPE_UDP;
    other.RecvStartPoint = buf;
    other.RecvBufLen = sizeof buf;
    uint8_t id = 0xFF;
    ASSERT_EQ(CH57xNET_SocketCreat(&id, &other), CH57xNET_ERR_SUCCESS);
    to_unit(Ip4(127, 0, 0, 7), 53, Ip4(127, 0, 0, 5), 5000, stored.zone.answer(stored.queries[0].data),
            board.now() + 1 * kMs);
    run_for(1 * kSec);
    EXPECT_EQ(server_info.dns_flg, 0);
    EXPECT_GT(CH57xNET_SocketRecvLen(id, nullptr), 0u) << "left to its own socket";
    EXPECT_EQ(ip_of(server_info.dis_ip), (Bytes{127, 0, 0, 1})) << "the default address stays";
}

}  // namespace
