// The network library's model on a LocalBoard: start and its errors, the
// socket table, sends and their refusals, receives through callbacks and
// held datagrams, the PHY and its event, DHCP's answers, the injected faults,
// and the datagrams' times.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Platform/irq.h"
#include "Platform/net.h"
#include "Platform/sys.h"

using namespace board;

namespace {

const uint8_t kIp[4] = {127, 0, 0, 2}, kGw[4] = {127, 0, 0, 1}, kMask[4] = {255, 0, 0, 0};
const uint8_t kMac[6] = {0x84, 0xC2, 0xE4, 1, 2, 3};
const uint8_t kServer[4] = {127, 0, 0, 1};
const Ip4 kUnit(127, 0, 0, 2), kPeer(127, 0, 0, 1);

// udp() puts this one buffer into the sockets it describes, so a later datagram overwrites an
// earlier one; on_recv therefore copies the bytes.
uint8_t g_buf[536];
struct Got {
    uint32_t ip;
    uint16_t port;
    std::vector<uint8_t> data;
    uint64_t at;
};
std::vector<Got> g_got;
void on_recv(SOCK_INF *, uint32_t ip, uint16_t port, uint8_t *buff, uint32_t len) {
    g_got.push_back(Got{ip, port, std::vector<uint8_t>(buff, buff + len), chip::now()});
}

std::vector<std::pair<uint8_t, std::vector<uint8_t>>> g_dhcp;
// Copies 20 bytes whatever the status, so arg has to point to that many on a refusal as well. They
// are five addresses of four bytes each.
uint8_t on_dhcp(uint8_t status, void *arg) {
    const auto *p = static_cast<const uint8_t *>(arg);
    g_dhcp.emplace_back(status, std::vector<uint8_t>(p, p + 20));
    return 0;
}

void timer_isr() {
    // The 10 is in milliseconds and has to match the period start() gives TMR0: 320000 clocks at
    // 32 MHz.
    CH57xNET_TimeIsr(10);
    TMR0_ClearITFlag();
}

// A null cb makes a socket that holds its datagrams until they are read. buf_len may be smaller
// than g_buf, to test the length limit.
SOCK_INF udp(uint16_t port, CH57xNET_AppCallBack cb = on_recv, uint32_t buf_len = sizeof g_buf) {
    SOCK_INF s{};
    memset(s.IPAddr, 0xFF, 4);
    s.DesPort = port;
    s.SourPort = port;
    s.ProtoType = PROTO_TYPE_UDP;
    s.RecvStartPoint = g_buf;
    s.RecvBufLen = buf_len;
    s.AppCallBack = cb;
    return s;
}

// Records what reaches it, and can answer each datagram after a delay.
struct Peer : NetPeer {
    std::vector<Datagram> seen;
    uint64_t answer_after = 0;  // 0: no answer
    void on_datagram(Net &net, const Datagram &d) override {
        seen.push_back(d);
        if (!answer_after) return;
        Datagram a;
        // The delay counts from the net's present time. Source and destination are swapped below,
        // so the answer goes back to the socket that sent.
        a.t = net.net_now() + answer_after;
        a.src = d.dst;
        a.src_port = d.dst_port;
        a.dst = d.src;
        a.dst_port = d.src_port;
        a.data = d.data;
        // Adding 1 to each byte tells an answer from a plain echo: 0 comes back as 1, and 255
        // would wrap to 0. An empty datagram stays empty.
        for (uint8_t &b : a.data) ++b;
        net.send_datagram(a);
    }
};

class NetModel : public ::testing::Test {
protected:
    void SetUp() override {
        g_got.clear();
        g_dhcp.clear();
    }

    // As the firmware brings the library up: configuration word, MAC, Init,
    // the 10 ms timer and the Ethernet interrupt.
    void start(bool eth_irq = true) {
        // Bit 26 and the last IRQ_Enable go together: without them the main task polls the MAC. A
        // failing ASSERT below leaves only this helper, not the test that called it.
        CH57xNETConfig = 4u | 4u << 5 | 2u << 10 | 1u << 15 | (eth_irq ? 1u << 26 : 0u);
        const CH57xNET_CFG c{600, 536, 1024, 10, 0x2B};
        ASSERT_EQ(CH57xNET_ConfigLIB(&c), CH57xNET_ERR_SUCCESS);
        CH57xNET_OpenMac();
        ASSERT_EQ(CH57xNET_Init(kIp, kGw, kMask, kMac), CH57xNET_ERR_SUCCESS);
        // The handler is in place before its interrupt is enabled. From then on the library's
        // clock moves when TMR0 runs, and DHCP depends on that.
        chip::set_handler(IRQn_TMR0, timer_isr);
        TMR0_TimerInit(320000);
        TMR0_ITCfg(1);
        IRQ_Enable(IRQn_TMR0);
        chip::set_handler(IRQn_ETH, CH57xNET_ETHIsr);
        if (eth_irq) IRQ_Enable(IRQn_ETH);
    }
    // The super-loop's share: the main task, about every 10 us.
    void loop_for(uint64_t ns) {
        // The time is read again on each pass, since the main task may use some itself; the loop
        // can overrun its end by about one step.
        const uint64_t end = board.now() + ns;
        while (board.now() < end) {
            // The main task comes first, so what arrives during the last advance waits for the
            // next loop_for().
            CH57xNET_MainTask();
            board.advance(10 * kUs);
        }
    }
    uint8_t open_socket(uint16_t port, CH57xNET_AppCallBack cb = on_recv, uint32_t len = sizeof g_buf) {
        // 0xFF is no valid id, so after a failed creation later calls with it are refused instead
        // of reaching socket 0.
        uint8_t id = 0xFF;
        const SOCK_INF s = udp(port, cb, len);
        EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
        return id;
    }
    uint8_t send(uint8_t id, const std::vector<uint8_t> &data, const uint8_t *ip = kServer, uint16_t port = 3339) {
        // The library writes the count it took back through len. This helper drops it, so a test
        // that checks the count calls the library itself.
        uint32_t len = static_cast<uint32_t>(data.size());
        return CH57xNET_SocketUdpSendTo(id, data.data(), &len, ip, port);
    }
    void to_unit(const std::vector<uint8_t> &data, uint16_t port, uint64_t at, Ip4 dst = kUnit) {
        Datagram d;
        d.t = at;
        d.src = kPeer;
        d.src_port = 3339;
        d.dst = dst;
        d.dst_port = port;
        d.data = data;
        board.send_datagram(d);
    }

    LocalBoard board;
};

TEST_F(NetModel, CallsBeforeTheStartFailAndTheVersionAndInitErrorAreTheTests) {
    EXPECT_EQ(CH57xNET_GetVer(), CH57xNET_LIB_VER);
    uint8_t id;
    const SOCK_INF s = udp(3341);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_NOT_INIT);
    EXPECT_EQ(send(0, {1}), CH57xNET_ERR_NOT_INIT);
    EXPECT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_NOT_INIT);
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_CLOSED);  // never opened

    board.net().lib_version(2);
    EXPECT_EQ(CH57xNET_GetVer(), 2);
    board.net().init_error(CH57xNET_ERR_INIT);
    EXPECT_EQ(CH57xNET_Init(kIp, kGw, kMask, kMac), CH57xNET_ERR_INIT);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_NOT_INIT);  // nothing started
    board.net().init_error(0);
    EXPECT_EQ(CH57xNET_Init(kIp, kGw, kMask, kMac), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(memcmp(CH57xInf.IPAddr, kIp, 4), 0);
    EXPECT_EQ(CH57xInf.PHYStat, PHY_100M_FLL);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
}

TEST_F(NetModel, SocketTableLimitsAndErrorCodes) {
    start();
    // Ids are handed out from 0 up, so the port's offset equals the id. Four sockets fill the
    // table.
    for (uint16_t p = 0; p < 4; ++p) EXPECT_EQ(open_socket(static_cast<uint16_t>(3341 + p)), p);
    uint8_t id = 0xEE;
    SOCK_INF s = udp(4000);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_MEM) << "table full";
    EXPECT_EQ(id, 0xEE);
    EXPECT_EQ(CH57xNET_SocketClose(2, 0), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_SocketClose(2, 0), CH57xNET_ERR_CLOSED) << "double close";
    // Slot 2 is free now, so the refusal comes from the port and not from a full table.
    s = udp(3341);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_ISCONN) << "port bound by socket 0";
    struct Bad {
        const char *what;
        SOCK_INF inf;
    };
    SOCK_INF tcp = udp(4000), no_port = udp(0), no_buf = udp(4000);
    tcp.ProtoType = 3;
    no_buf.RecvStartPoint = nullptr;
    // Each entry has one wrong field while a slot is free, so that field alone explains the error.
    for (const Bad &b : {Bad{"tcp", tcp}, Bad{"port 0", no_port}, Bad{"no buffer", no_buf}})
        EXPECT_EQ(CH57xNET_SocketCreat(&id, &b.inf), CH57xNET_ERR_ARG) << b.what;
    // s still names the bound port 3341, yet the answer is ERR_ARG: the arguments are checked
    // before the port.
    EXPECT_EQ(CH57xNET_SocketCreat(nullptr, &s), CH57xNET_ERR_ARG);
    s = udp(4000);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(id, 2) << "the lowest free slot";
    // 4 is the first number past the table; a closed slot inside it gives ERR_CLOSED instead.
    EXPECT_EQ(CH57xNET_SocketClose(4, 0), CH57xNET_ERR_ARG);
    EXPECT_EQ(CH57xNET_SocketClose(0xFF, 0), CH57xNET_ERR_ARG);
    EXPECT_EQ(CH57xNET_GetSocketInt(9), 0);

    // A new start closes every socket; the MAC closes once.
    EXPECT_EQ(CH57xNET_Init(kIp, kGw, kMask, kMac), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_SocketClose(0, 0), CH57xNET_ERR_CLOSED);
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_CLOSED);
}

TEST_F(NetModel, InjectedCreateFailures) {
    start();
    // Counts from this call and works once: the second creation fails, the third passes.
    board.net().fail_create(2, CH57xNET_ERR_BUSY);
    uint8_t id;
    SOCK_INF s = udp(3341);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
    s = udp(3342);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_BUSY);
    // The refused creation did not bind 3342, or this one would get ERR_ISCONN.
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
    board.net().fail_all_creates(true);
    s = udp(3343);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_MEM);
    board.net().fail_all_creates(false);
    EXPECT_EQ(CH57xNET_SocketCreat(&id, &s), CH57xNET_ERR_SUCCESS);
}

TEST_F(NetModel, ADatagramLeavesWithItsAddressesAtTheEndOfItsFrame) {
    start();
    Peer server;
    board.attach_net(&server, kPeer, 3339);
    const uint8_t id = open_socket(3342);
    const uint64_t t0 = board.now();
    ASSERT_EQ(send(id, {0xAA, 0x55, 1, 2, 3}), CH57xNET_ERR_SUCCESS);
    // A send needs no main task: time alone brings the datagram to the peer.
    board.advance(100 * kUs);
    ASSERT_EQ(server.seen.size(), 1u);
    const Datagram &d = server.seen[0];
    EXPECT_EQ(d.src, kUnit);
    EXPECT_EQ(d.src_port, 3342);
    EXPECT_EQ(d.dst, kPeer);
    EXPECT_EQ(d.dst_port, 3339);
    EXPECT_EQ(d.data, (std::vector<uint8_t>{0xAA, 0x55, 1, 2, 3}));
    EXPECT_TRUE(d.from_unit);
    // A minimum frame, preamble and gap at 100 Mbit/s: 84 bytes, 6.72 us,
    // after the copy into the MAC (a few register accesses).
    EXPECT_GE(d.t, t0 + 6720);
    // Five bytes with 46 of headers and checksum make 51, so the frame is padded to 64; preamble
    // and gap add 20. The bound leaves 1280 ns for the copy.
    EXPECT_LT(d.t, t0 + 8000);
    // To a peer nobody is: dropped and counted, in the log all the same.
    const uint8_t nobody[4] = {127, 0, 0, 9};
    ASSERT_EQ(send(id, {7}, nobody, 53), CH57xNET_ERR_SUCCESS);
    board.advance(100 * kUs);
    EXPECT_EQ(board.net_dropped(), 1u);
    EXPECT_EQ(board.unit_datagrams().size(), 2u);
    EXPECT_EQ(board.net_stats().sent, 2u);

    // An empty datagram is one too, both ways.
    server.answer_after = 1 * kMs;
    uint32_t len = 0;
    ASSERT_EQ(CH57xNET_SocketUdpSendTo(id, nullptr, &len, kServer, 3339), CH57xNET_ERR_SUCCESS);
    // loop_for() rather than advance(), because an answer reaches on_recv only through the main
    // task. It is due after 1 ms, inside these 2 ms.
    loop_for(2 * kMs);
    ASSERT_EQ(server.seen.size(), 2u);
    EXPECT_TRUE(server.seen[1].data.empty());
    ASSERT_EQ(g_got.size(), 1u);
    EXPECT_TRUE(g_got[0].data.empty());
}

TEST_F(NetModel, SendsRefused) {
    start();
    const uint8_t id = open_socket(3342);
    const uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(send(id, std::vector<uint8_t>(kMaxDatagram + 1)), CH57xNET_ERR_BUF);
    EXPECT_EQ(send(id, {1}, zero), CH57xNET_ERR_ARG);
    EXPECT_EQ(send(id, {1}, kServer, 0), CH57xNET_ERR_ARG);
    EXPECT_EQ(send(3, {1}), CH57xNET_ERR_CLOSED);
    EXPECT_EQ(send(4, {1}), CH57xNET_ERR_ARG);

    // Counts sends from here, so the refusals above do not use it up.
    board.net().fail_send(2);
    EXPECT_EQ(send(id, {1}), CH57xNET_ERR_SUCCESS);
    uint32_t len = 1;
    const uint8_t b = 2;
    // Called without the helper, because send() hides len.
    EXPECT_EQ(CH57xNET_SocketUdpSendTo(id, &b, &len, kServer, 3339), CH57xNET_ERR_SEND);
    EXPECT_EQ(len, 0u) << "nothing taken";
    EXPECT_EQ(send(id, {3}), CH57xNET_ERR_SUCCESS);
    board.net().fail_all_sends(true);
    EXPECT_EQ(send(id, {4}), CH57xNET_ERR_SEND);
    board.net().fail_all_sends(false);
    board.net().fail_next_sends(2);
    EXPECT_EQ(send(id, {4}), CH57xNET_ERR_SEND);
    EXPECT_EQ(send(id, {4}), CH57xNET_ERR_SEND);
    EXPECT_EQ(send(id, {7}), CH57xNET_ERR_SUCCESS);

    board.set_phy(PHY_DISCONN, board.now());
    // The change is scheduled for the present moment; 1 us lets it take effect before the send.
    board.advance(1 * kUs);
    EXPECT_EQ(send(id, {5}), CH57xNET_ERR_LINK);
    board.set_phy(PHY_100M_FLL, board.now());
    board.advance(1 * kUs);
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(send(id, {6}), CH57xNET_ERR_CLOSED);
    board.advance(1 * kMs);
    std::vector<uint8_t> left;
    for (const Datagram &d : board.unit_datagrams()) left.push_back(d.data[0]);
    EXPECT_EQ(left, (std::vector<uint8_t>{1, 3, 7}));
    // One from fail_send, one from fail_all_sends, two from fail_next_sends, one without a link
    // and one with the MAC closed. The five refusals at the top are not counted.
    EXPECT_EQ(board.net_stats().send_refused, 6u);
}

TEST_F(NetModel, ReceiveCallbacksRunFromTheMainTask) {
    for (bool eth_irq : {true, false}) {
        SCOPED_TRACE(eth_irq ? "Ethernet interrupt" : "MAC polled by the main task");
        // SetUp() runs once for the test, not for each round. The second start() closes the first
        // round's socket, so the id is 0 and port 3342 is free again.
        g_got.clear();
        start(eth_irq);
        // Only 8 bytes of g_buf are offered, so the datagram of 9 below is dropped whole, not cut.
        const uint8_t id = open_socket(3342, on_recv, 8);
        ASSERT_EQ(id, 0);
        const uint64_t at = board.now() + 1 * kMs;
        to_unit({1, 2, 3}, 3342, at);
        to_unit(std::vector<uint8_t>(9, 0xEE), 3342, at + 1 * kMs);          // longer than the buffer
        to_unit({4}, 3343, at + 2 * kMs);                                   // no socket there
        to_unit({5}, 3342, at + 3 * kMs, Ip4(127, 0, 0, 7));                // not our address
        to_unit({6}, 3342, at + 4 * kMs, Ip4(255, 255, 255, 255));          // a broadcast is
        // The last of the five is due after 5 ms, so all have arrived by the end of this advance.
        board.advance(10 * kMs);
        EXPECT_TRUE(g_got.empty()) << "only the main task hands them out";
        loop_for(100 * kUs);
        ASSERT_EQ(g_got.size(), 2u);
        EXPECT_EQ(g_got[0].data, (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(g_got[0].ip, 127u | 1u << 24) << "the first octet in the low byte";
        EXPECT_EQ(g_got[0].port, 3339);
        EXPECT_EQ(g_buf[0], 6) << "the receive buffer holds the last";
        EXPECT_EQ(g_got[1].data, std::vector<uint8_t>{6});
        const NetStats &st = board.net_stats();
        EXPECT_EQ(st.dropped_too_long, 1u);
        EXPECT_EQ(st.dropped_no_socket, 1u);
        EXPECT_EQ(st.dropped_not_ours, 1u);
        EXPECT_EQ(CH57xNET_GetGlobalInt() & GINT_STAT_SOCKET, 0) << "a callback socket raises nothing";
        // The counts above are for one round; without this the second would find 2 of each.
        board.control().net_stats = NetStats{};
    }
}

TEST_F(NetModel, ASocketWithoutCallbackHoldsItsDatagramUntilTaken) {
    start();
    const uint8_t id = open_socket(4000, nullptr);
    to_unit({1, 2, 3, 4, 5}, 4000, board.now() + 1 * kMs);
    to_unit({9, 9}, 4000, board.now() + 2 * kMs);
    board.advance(3 * kMs);
    loop_for(20 * kUs);
    EXPECT_EQ(CH57xNET_QueryGlobalInt(), GINT_STAT_SOCKET);
    EXPECT_EQ(CH57xNET_QueryGlobalInt(), GINT_STAT_SOCKET) << "a query clears nothing";
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_SOCKET);
    EXPECT_EQ(CH57xNET_QueryGlobalInt(), 0);
    EXPECT_EQ(CH57xNET_GetSocketInt(id), SINT_STAT_RECV);
    EXPECT_EQ(CH57xNET_GetSocketInt(id), 0);
    EXPECT_EQ(g_buf[4], 5) << "in the socket's receive buffer too";
    loop_for(20 * kUs);
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_SOCKET) << "raised again while it is held";
    EXPECT_EQ(CH57xNET_GetSocketInt(id), SINT_STAT_RECV);

    uint32_t addr = 0;
    EXPECT_EQ(CH57xNET_SocketRecvLen(id, &addr), 5u);
    EXPECT_NE(addr, 0u);
    EXPECT_EQ(CH57xNET_SocketRecvLen(id, nullptr), 5u);
    uint8_t out[8] = {};
    // len is the room on the way in and the count on the way out. Three of the five bytes are
    // taken and the rest of that datagram is lost.
    uint32_t len = 3;
    EXPECT_EQ(CH57xNET_SocketRecv(id, out, &len), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(out[2], 3);
    EXPECT_EQ(CH57xNET_SocketRecvLen(id, nullptr), 2u) << "the next one";
    len = sizeof out;
    EXPECT_EQ(CH57xNET_SocketRecv(id, out, &len), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(len, 2u);
    len = sizeof out;
    EXPECT_EQ(CH57xNET_SocketRecv(id, out, &len), CH57xNET_ERR_SUCCESS);
    // The rest of the first datagram and the whole second one are both 2 bytes long. This 0 tells
    // them apart: had the rest been kept, a third read would still find data.
    EXPECT_EQ(len, 0u);
    // These reads clear what was raised earlier, so a flag seen after the next loop would be a new
    // one.
    CH57xNET_GetSocketInt(id);
    CH57xNET_GetGlobalInt();
    loop_for(20 * kUs);
    EXPECT_EQ(CH57xNET_QueryGlobalInt(), 0) << "nothing left to raise";
    EXPECT_EQ(CH57xNET_SocketClose(id, 0), CH57xNET_ERR_SUCCESS);
    len = sizeof out;
    EXPECT_EQ(CH57xNET_SocketRecv(id, out, &len), CH57xNET_ERR_CLOSED);
}

TEST_F(NetModel, PhyChangesRaiseTheEthernetInterruptAndTheEvent) {
    start();
    int eth = 0;
    // A lambda used as a plain handler cannot capture, so it reaches the counter through a static
    // pointer, set anew on each run.
    static int *count;
    count = &eth;
    chip::set_handler(IRQn_ETH, [] {
        ++*count;
        CH57xNET_ETHIsr();
    });
    const uint64_t at = board.now() + 1 * kMs;
    board.set_phy(PHY_DISCONN, at);
    // Stops 1 us short of the change; the next advance ends 1 us past it. No main task runs in
    // this test, so the interrupt alone updates CH57xInf and raises the event.
    board.advance(1 * kMs - 1 * kUs);
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_100M_FLL);
    board.advance(2 * kUs);
    EXPECT_EQ(eth, 1);
    EXPECT_EQ(CH57xNET_GetPHYStatus(), PHY_DISCONN);
    EXPECT_EQ(CH57xInf.PHYStat, PHY_DISCONN);
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_PHY_CHANGE);
    board.set_phy(PHY_10M_HALF, board.now());
    board.advance(1 * kUs);
    EXPECT_EQ(CH57xInf.PHYStat, PHY_10M_HALF);
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_PHY_CHANGE);

    // Before a start the change is only the PHY's; Init reads it.
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_SUCCESS);
    board.set_phy(PHY_100M_HALF, board.now());
    board.advance(1 * kUs);
    EXPECT_EQ(eth, 2) << "no interrupt while the MAC is closed";
    CH57xNET_OpenMac();
    board.advance(1 * kUs);
    EXPECT_EQ(eth, 3) << "the change waited for the MAC";
    EXPECT_EQ(CH57xInf.PHYStat, PHY_100M_HALF);
}

TEST_F(NetModel, DhcpLeaseRefusalAndSilence) {
    // Each successful start takes the next answer in this order; the times are in milliseconds.
    board.net().dhcp({dhcp_lease(300), dhcp_refuse(100), dhcp_silent()});
    board.net().lease(Ip4(127, 0, 0, 5), Ip4(127, 0, 0, 1), Ip4(255, 255, 0, 0), Ip4(127, 0, 0, 53), Ip4(8, 8, 8, 8));
    start();
    EXPECT_EQ(CH57xNET_DHCPStart(nullptr), CH57xNET_ERR_ARG);
    ASSERT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_BUSY) << "already running";
    // 290 ms stay just under the lease's 300. The next 20 ms pass it with room for the library's
    // steps of 10 ms.
    loop_for(290 * kMs);
    EXPECT_TRUE(g_dhcp.empty());
    loop_for(20 * kMs);
    ASSERT_EQ(g_dhcp.size(), 1u);
    EXPECT_EQ(g_dhcp[0].first, 0);
    EXPECT_EQ(g_dhcp[0].second,
              (std::vector<uint8_t>{127, 0, 0, 5, 127, 0, 0, 1, 255, 255, 0, 0, 127, 0, 0, 53, 8, 8, 8, 8}));
    EXPECT_EQ(Ip4::of(CH57xInf.IPAddr), Ip4(127, 0, 0, 5)) << "the library takes the lease";
    EXPECT_EQ(CH57xNET_DHCPStop(), CH57xNET_ERR_SUCCESS);

    ASSERT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_SUCCESS);
    loop_for(120 * kMs);
    ASSERT_EQ(g_dhcp.size(), 2u);
    EXPECT_NE(g_dhcp[1].first, 0) << "refused";
    EXPECT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_SUCCESS) << "a refusal ends the run";
    loop_for(2 * kSec);
    EXPECT_EQ(g_dhcp.size(), 2u) << "silence";
    // Unlike a refusal, silence does not end the run, so a new start needs a DHCPStop first.
    EXPECT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_BUSY);
    EXPECT_EQ(CH57xNET_DHCPStop(), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_CloseMac(), CH57xNET_ERR_SUCCESS);
    EXPECT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_BUSY) << "MAC closed";
    // Lease, refusal and silence: the starts that returned ERR_ARG or ERR_BUSY are not counted.
    EXPECT_EQ(board.net_stats().dhcp_starts, 3u);
}

TEST_F(NetModel, TheLibrarysTimeIsItsTimerInterrupt) {
    start();
    IRQ_Disable(IRQn_TMR0);  // no CH57xNET_TimeIsr: the library's clock stands
    ASSERT_EQ(CH57xNET_DHCPStart(on_dhcp), CH57xNET_ERR_SUCCESS);
    // A full second, five times the 200 ms a lease takes by default, passes on the board but not
    // in the library.
    loop_for(1 * kSec);
    EXPECT_TRUE(g_dhcp.empty());
    IRQ_Enable(IRQn_TMR0);
    loop_for(210 * kMs);
    EXPECT_EQ(g_dhcp.size(), 1u) << "the default: a lease after 200 ms";
}

TEST_F(NetModel, IpConflictAndUnreachableEvents) {
    start();
    board.ip_conflict(board.now() + 1 * kMs);
    board.unreachable(board.now() + 2 * kMs, Ip4(127, 0, 0, 1), 3339, 3);
    loop_for(3 * kMs);
    // One read returns both events, and the equality also rules out others.
    EXPECT_EQ(CH57xNET_GetGlobalInt(), GINT_STAT_IP_CONFLI | GINT_STAT_UNREACH);
    EXPECT_EQ(CH57xInf.UnreachCode, 3);
    EXPECT_EQ(CH57xInf.UnreachProto, 17);
    EXPECT_EQ(CH57xInf.UnreachPort, 3339);
    EXPECT_EQ(Ip4::of(CH57xInf.UnreachIPAddr), Ip4(127, 0, 0, 1));
}

TEST_F(NetModel, APeersAnswerComesAtItsOwnTimeTheSameOnEveryRun) {
    std::vector<uint64_t> first;
    for (int run = 0; run < 2; ++run) {
        LocalBoard b;
        g_got.clear();
        start();
        Peer server;
        server.answer_after = 3 * kMs;
        b.attach_net(&server, kPeer, 3339);
        const uint8_t id = open_socket(3342);
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(send(id, {static_cast<uint8_t>(i)}), CH57xNET_ERR_SUCCESS);
            // 5 ms exceed the answer's 3 ms, so each answer is in before the next send and
            // g_got[i] belongs to seen[i].
            loop_for(5 * kMs);
        }
        ASSERT_EQ(g_got.size(), 3u);
        std::vector<uint64_t> times;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(g_got[i].data[0], i + 1);
            EXPECT_GE(g_got[i].at, server.seen[i].t + 3 * kMs);
            // A pass of the loop takes about 10 us, so 30 us leave room for the library's own
            // time.
            EXPECT_LT(g_got[i].at, server.seen[i].t + 3 * kMs + 30 * kUs) << "the next main task after it";
            times.push_back(server.seen[i].t);
            times.push_back(g_got[i].at - b.control().config.boot_time_ns);
        }
        EXPECT_EQ(b.net_log().size(), 6u);
        // Run 0 sets the reference and run 1 must match it to the nanosecond.
        if (run == 0) first = times;
        else EXPECT_EQ(times, first);
        // server goes out of scope before b does, so b has to let go of it first.
        b.detach_net(&server);
    }
}

}  // namespace
