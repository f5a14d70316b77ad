// The world's network, exercised with the board probe
// (tests/probe/probe_unit.cpp): datagrams carried both ways in lock-step and
// their times, routing to peers and drops, the PHY through resets, the test
// controls of the library's model, and the pcap file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Board/world/pcap.h"
#include "Board/world/world.h"
#include "Platform/net.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

constexpr uint32_t kCmdBaud = 115200;
const Ip4 kUnit(127, 0, 0, 2), kServer(127, 0, 0, 1);

// Answers each datagram with its bytes + 1 after a delay.
struct EchoServer : NetPeer {
    uint64_t delay = 2 * kMs;
    std::vector<Datagram> seen;
    // Source and destination are swapped, so the answer goes back to the port that sent the
    // datagram. It is handed over at once but stamped `delay` ahead of net_now(), which makes its
    // arrival time predictable.
    void on_datagram(Net &net, const Datagram &d) override {
        seen.push_back(d);
        Datagram a;
        a.t = net.net_now() + delay;
        a.src = d.dst;
        a.src_port = d.dst_port;
        a.dst = d.src;
        a.dst_port = d.src_port;
        a.data = d.data;
        // Adding one wraps 0xFF to 0; "ping" (70 69 6e 67) becomes 71 6a 6f 68. An answer can thus
        // be told from a mere reflection of the request.
        for (uint8_t &b : a.data) ++b;
        net.send_datagram(a);
    }
};

// A world with the probe in it, and a cursor over the text the probe prints on UART 1. Lines are
// handed out in order and each once, so a test must take every line it causes before it asks the
// next question.
struct NetProbe {
    NetProbe() : w(options()) {}
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_PROBE_UNIT_PATH;
        return o;
    }
    // Runs the world until a newline stands at or after `read`, or until max_ns has passed. On a
    // timeout the cursor stays put, so a half-printed line is returned whole by a later call. The
    // newline is consumed but not returned.
    std::string line(uint64_t max_ns = 200 * kMs) {
        auto has_line = [&] {
            const auto &tx = w.unit_tx(1);
            for (size_t i = read; i < tx.size(); ++i)
                if (tx[i].byte == '\n') return true;
            return false;
        };
        if (!w.run_until(has_line, max_ns)) return "<silent>";
        std::string out;
        const auto &tx = w.unit_tx(1);
        while (tx[read].byte != '\n') out.push_back(static_cast<char>(tx[read++].byte));
        ++read;
        return out;
    }
    // Returns the next unread line, which is the answer only if nothing older is waiting. After
    // "u" with an echo peer, for example, the "udp from" line needs its own line() call.
    std::string ask(const std::string &cmd) {
        w.send(1, reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size(), kCmdBaud, w.now());
        return line();
    }
    // Takes the boot line off the output; otherwise the first ask() would return it in place of
    // its answer.
    void boot() {
        w.power_on();
        line();
    }
    World w;
    size_t read = 0;
};

// Base 0 lets strtoull read decimal and 0x values alike. A missing name gives ~0, which no
// plausible upper bound accepts. The first match anywhere counts: "at" would also be found inside
// "stat=".
unsigned long long field(const std::string &line, const std::string &name) {
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? ~0ull : strtoull(line.c_str() + at + name.size() + 1, nullptr, 0);
}

TEST(WorldNet, DatagramsGoBothWaysInLockStepTheSameOnEveryRun) {
    std::vector<unsigned long long> first;
    for (int run = 0; run < 2; ++run) {
        NetProbe p;
        EchoServer server;
        p.w.attach_net(&server, kServer, 3339);
        p.boot();
        ASSERT_EQ(p.ask("N"), "net=0 ver=1");
        ASSERT_EQ(p.ask("u"), "send=0");
        const std::string got = p.line();
        // The time is cut off here and checked by range below, so the text comparison does not
        // depend on it.
        ASSERT_EQ(got.substr(0, got.find(" at=")), "udp from=127.0.0.1:3339 data=716a6f68");  // "ping" + 1
        ASSERT_EQ(server.seen.size(), 1u);
        const Datagram &d = server.seen[0];
        EXPECT_EQ(d.src, kUnit);
        EXPECT_EQ(d.src_port, 3341);
        EXPECT_EQ(std::string(d.data.begin(), d.data.end()), "ping");
        // The answer arrived at its time and went to the callback at the next main task.
        const unsigned long long at = field(got, "at");
        EXPECT_GE(at, d.t + 2 * kMs);
        EXPECT_LT(at, d.t + 2 * kMs + 50 * kUs);
        ASSERT_EQ(p.w.net_log().size(), 2u);
        EXPECT_TRUE(p.w.net_log()[0].from_unit);
        EXPECT_FALSE(p.w.net_log()[1].from_unit);
        // The log carries the time the peer asked for, exactly 2 ms after the request; only the
        // callback's own time may lag behind it.
        EXPECT_EQ(p.w.net_log()[1].t, d.t + 2 * kMs);
        EXPECT_EQ(p.w.net_dropped(), 0u);
        // Exact equality across two fresh worlds: any dependence on host timing would show up as a
        // difference here.
        const std::vector<unsigned long long> times = {d.t, at};
        if (run == 0) first = times;
        else EXPECT_EQ(times, first);
    }
}

TEST(WorldNet, UnclaimedDatagramsAreDroppedAndCounted) {
    NetProbe p;
    EchoServer other;
    p.w.attach_net(&other, kServer, 53);  // the same host, another port
    p.boot();
    ASSERT_EQ(p.ask("N"), "net=0 ver=1");
    ASSERT_EQ(p.ask("u"), "send=0");
    // The answer to "u" only reports the send; this run gives the datagram time to reach the
    // routing.
    p.w.run_for(10 * kMs);
    EXPECT_EQ(p.w.net_dropped(), 1u);
    EXPECT_TRUE(other.seen.empty());
    // What the unit sent is recorded even when nobody takes it.
    EXPECT_EQ(p.w.unit_datagrams().size(), 1u);
    // A peer on the whole address takes it.
    EchoServer host;
    p.w.attach_net(&host, kServer);
    ASSERT_EQ(p.ask("u"), "send=0");
    p.w.run_for(10 * kMs);
    // One and not two: the datagram dropped earlier is not delivered to a peer that attaches
    // later.
    EXPECT_EQ(host.seen.size(), 1u);
    EXPECT_EQ(p.w.net_dropped(), 1u);
}

TEST(WorldNet, ThePhyHoldsThroughResetsAndItsChangeIsAnEvent) {
    NetProbe p;
    p.boot();
    ASSERT_EQ(p.ask("N"), "net=0 ver=1");
    EXPECT_EQ(p.ask("P"), "phy=4 stat=4 gint=0");
    p.w.set_phy(PHY_DISCONN, p.w.now() + 1 * kMs);
    p.w.run_for(2 * kMs);
    EXPECT_EQ(p.ask("P"), "phy=1 stat=1 gint=4");
    EXPECT_EQ(p.ask("u"), "send=23");  // CH57xNET_ERR_LINK
    // The reset restarts the probe, so its boot line is taken and "N" is asked again before the
    // PHY is read.
    p.w.reset_pin();
    p.line();
    ASSERT_EQ(p.ask("N"), "net=0 ver=1");
    EXPECT_EQ(p.ask("P"), "phy=1 stat=1 gint=0") << "the cable is still out";
    p.w.set_phy(PHY_10M_FLL, p.w.now());
    p.w.run_for(1 * kMs);
    EXPECT_EQ(p.ask("P"), "phy=2 stat=2 gint=4");
}

TEST(WorldNet, ControlsSetBetweenRunsReachTheLibrary) {
    NetProbe p;
    // Set before power-on, so the first "N" already meets them. Version 0 still reads as ver=1,
    // whereas 7 below is reported as given.
    p.w.net().lib_version(0);
    p.w.net().init_error(CH57xNET_ERR_INIT);
    p.boot();
    EXPECT_EQ(p.ask("N"), "net=25 ver=1");
    p.w.net().init_error(0);
    p.w.net().lib_version(7);
    EXPECT_EQ(p.ask("N"), "net=0 ver=7");
    // Counts sends from here: the first passes, the second is refused, and the third passes again.
    p.w.net().fail_send(2);
    EXPECT_EQ(p.ask("u"), "send=0");
    EXPECT_EQ(p.ask("u"), "send=24");  // CH57xNET_ERR_SEND
    EXPECT_EQ(p.ask("u"), "send=0");
    EXPECT_EQ(p.w.net_stats().send_refused, 1u);

    p.w.ip_conflict(p.w.now() + 1 * kMs);
    p.w.unreachable(p.w.now() + 2 * kMs, kServer, 3339, 3);
    p.w.run_for(3 * kMs);
    // Both events fall before this one "P", and their bits arrive together in a single value.
    EXPECT_EQ(p.ask("P"), "phy=4 stat=4 gint=3");

    // Each "d" uses up the next step of this script: the refusal gives status 1 and no address,
    // then the lease gives the address set below.
    p.w.net().dhcp({dhcp_refuse(50), dhcp_lease(100)});
    p.w.net().lease(Ip4(127, 0, 0, 9), kServer, Ip4(255, 0, 0, 0), kServer, kServer);
    EXPECT_EQ(p.ask("d"), "dhcp=0");
    EXPECT_EQ(p.line(), "dhcp status=1 ip=0.0.0.0");
    EXPECT_EQ(p.ask("d"), "dhcp=0");
    EXPECT_EQ(p.line(), "dhcp status=0 ip=127.0.0.9");
}

// The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit an int.
// Callers check the size first; the indexing does not.
uint32_t le32(const std::vector<uint8_t> &f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t{f[at + 3]} << 24;
}
uint16_t be16(const std::vector<uint8_t> &f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }

TEST(WorldNet, ThePcapFileHoldsBothWaysWithValidHeaders) {
    char path[] = "/tmp/tessel-pcap-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    // Declared outside the block because the world is gone by the time the file is read back and
    // compared.
    std::vector<Datagram> log;
    {
        NetProbe p;
        EchoServer server;
        p.w.attach_net(&server, kServer, 3339);
        std::string error;
        ASSERT_TRUE(p.w.write_pcap(path, 1'700'000'000ull * kSec, error)) << error;
        p.boot();
        ASSERT_EQ(p.ask("N"), "net=0 ver=1");
        ASSERT_EQ(p.ask("u"), "send=0");
        p.line();
        log = p.w.net_log();
    }
    FILE *f = fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file;
    // `c` is an int so that a 0xFF byte in the file is not mistaken for EOF.
    for (int c; (c = fgetc(f)) != EOF;) file.push_back(static_cast<uint8_t>(c));
    fclose(f);
    unlink(path);
    ASSERT_GE(file.size(), 24u);
    EXPECT_EQ(le32(file, 0), kPcapMagicNs);
    EXPECT_EQ(le32(file, 20), kLinkTypeRaw);
    ASSERT_EQ(log.size(), 2u);
    // Walks the records after the 24-byte file header: 16 bytes of record header, then the packet.
    // With 4 bytes of data a packet is 20 + 8 + 4 = 32, so two records end at 24 + 2 * 48 = 120.
    size_t at = 24;
    for (const Datagram &d : log) {
        SCOPED_TRACE(d.from_unit ? "from the unit" : "to the unit");
        ASSERT_LE(at + 16, file.size());
        const uint64_t t = le32(file, at) * kSec + le32(file, at + 4);
        EXPECT_EQ(t, 1'700'000'000ull * kSec + d.t);
        const uint32_t len = le32(file, at + 8);
        // Captured and original length agree, so no packet was cut short.
        EXPECT_EQ(len, le32(file, at + 12));
        at += 16;
        ASSERT_LE(at + len, file.size());
        const std::vector<uint8_t> pkt(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + len));
        at += len;
        ASSERT_EQ(pkt.size(), 28 + d.data.size());
        // Version 4 with a header of five 32-bit words, which is why UDP starts at 20 and the data
        // at 28.
        EXPECT_EQ(pkt[0], 0x45);
        EXPECT_EQ(be16(pkt, 2), pkt.size());
        EXPECT_EQ(pkt[9], 17);
        // Summed with its stored checksum included, an intact header gives 0.
        EXPECT_EQ(inet_checksum(pkt.data(), 20), 0) << "IPv4 header checksum";
        EXPECT_EQ(Ip4::of(&pkt[12]), d.src);
        EXPECT_EQ(Ip4::of(&pkt[16]), d.dst);
        EXPECT_EQ(be16(pkt, 20), d.src_port);
        EXPECT_EQ(be16(pkt, 22), d.dst_port);
        EXPECT_EQ(be16(pkt, 24), 8 + d.data.size());
        EXPECT_EQ(std::vector<uint8_t>(pkt.begin() + 28, pkt.end()), d.data);
        // The UDP checksum over the pseudo-header sums to zero.
        uint32_t sum = 17 + be16(pkt, 24);
        // Adds both addresses as four 16-bit words to the protocol and UDP length; for "ping" the
        // sum starts at 17 + 12 = 29.
        for (int i = 12; i < 20; i += 2) sum += be16(pkt, static_cast<size_t>(i));
        EXPECT_EQ(inet_checksum(pkt.data() + 20, pkt.size() - 20, sum), 0) << "UDP checksum";
    }
    EXPECT_EQ(at, file.size());
}

}  // namespace

namespace {

// More than one batch or grant holds: the datagrams are split across them whole.
TEST(WorldNet, TrafficLargerThanABatchOrAGrantArrivesWhole) {
    NetProbe p;
    p.boot();
    ASSERT_EQ(p.ask("N"), "net=0 ver=1");
    ASSERT_EQ(p.ask("F"), "flood sent=60");
    p.w.run_for(50 * kMs);  // no peer: the unit does not stop at each datagram
    const std::vector<Datagram> out = p.w.unit_datagrams();
    ASSERT_EQ(out.size(), 60u);
    for (size_t n = 0; n < out.size(); ++n) {
        ASSERT_EQ(out[n].data.size(), 1400u);
        EXPECT_EQ(out[n].data[0], n);
        // The pattern is n + i modulo 256, so datagram 0 ends in 1399 - 1280 = 119. Checking both
        // ends shows a datagram that was cut or joined to its neighbour.
        EXPECT_EQ(out[n].data[1399], static_cast<uint8_t>(n + 1399));
        if (n) EXPECT_GT(out[n].t, out[n - 1].t) << "one frame after the other";
    }
    EXPECT_EQ(p.w.net_dropped(), 60u);

    // 150 datagrams (as much as the socket's buffer takes) 1 ms apart, more
    // than a grant carries.
    for (unsigned n = 0; n < 150; ++n) {
        Datagram d;
        // Stamped from 1 to 150 ms ahead, all queued before the world runs; the 200 ms run below
        // leaves 50 ms after the last.
        d.t = p.w.now() + (n + 1) * kMs;
        d.src = kServer;
        d.src_port = 3339;
        d.dst = kUnit;
        d.dst_port = 3341;
        d.data.resize(500);
        for (unsigned i = 0; i < 500; ++i) d.data[i] = static_cast<uint8_t>(n + i);
        p.w.send_datagram(d);
    }
    p.w.run_for(200 * kMs);
    EXPECT_EQ(p.ask("B"), "big n=150 bytes=75000 bad=0");
}

}  // namespace
