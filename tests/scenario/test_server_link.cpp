// The server link on the whole unit, in board time, with a hotel server and
// a resolver on the world's network: registration after the bring-up with
// its exact bytes and times, the resends and the give-up, the heartbeat,
// the offline time-out, the dispatcher's drops, the search, and the
// upgrade-finished reply after a restart (none after a power-on).
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

constexpr uint32_t kIapPeer = 0x8E600, kIapDoneFlag = 0x8E606, kIapCount = 0x8E607;
constexpr uint32_t kRegister = 0x88000;  // the register block in flash
const uint8_t kMac[6] = {0x02, 0x52, 0x43, 0x55, 0x00, 0x01};
const hotel::Head kHead{0x049E, 0x00, 0x01};  // default project code 1182, MAC bytes 4 and 5
constexpr char kVersion[] = "RCU_H7R_APP_V01.00";

WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A unit with a hotel server and a resolver on its network, the room's
// fields and the link's times in its stored settings.
struct Room {
    explicit Room(uint32_t offline_ms = 600000) : w(unit_options()) {
        uint8_t *reg = w.flash() + kRegister;
        memcpy(reg + 0x110, "Deluxe King\0\0\0\0\0", 16);  // RoomTypeNote
        memcpy(reg + 0x100, "1203\0\0\0\0\0\0\0\0\0\0\0\0", 16);  // RoomNumNote
        put32(reg + 0x48, 0x11223344);                      // HouseType
        put32(reg + 0x44, 1203);                            // RoomNumber
        put32(reg + 0x34, offline_ms);                      // NetOfflineTime
        put32(reg + 0xA0, 7200000);                         // periodic report every 2 h: out of the way
        w.attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w.attach_net(&dns, hotel::kServerIp, 53);
    }
    // Runs until the server holds n frames of cmd (or max_ns passes).
    bool until(uint8_t cmd, size_t n, uint64_t max_ns) {
        return w.run_until_peers([&] { return server.server.of(cmd).size() >= n; }, max_ns);
    }
    std::vector<hotel::Server::Got> got(uint8_t cmd) const { return server.server.of(cmd); }

    std::vector<uint8_t> registration_payload() const {
        std::vector<uint8_t> p(87, 0);  // bytes 15..101
        auto at = [&](size_t off, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), p.begin() + (off - 15)); };
        at(19, {255, 0, 0, 0});  // the lease's mask and gateway
        at(23, {127, 0, 0, 1});
        at(27, {0x0D, 0x0D});
        at(29, std::vector<uint8_t>(kMac, kMac + 6));
        at(35, hotel::version_field(kVersion));
        at(55, {0, 0, 0});       // no logic file: no configuration version
        at(58, {127, 0, 0, 1});  // the default resolver
        at(62, {'D', 'e', 'l', 'u', 'x', 'e', ' ', 'K', 'i', 'n', 'g'});
        at(78, {'1', '2', '0', '3'});
        at(94, {0x44, 0x33, 0x22, 0x11});
        at(98, {0xB3, 0x04, 0, 0});
        return p;
    }

    World w;
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
};

// The unit's event log: the UDP receive records written from `from` on.
std::vector<std::vector<uint8_t>> udp_received(const uint8_t *sram, uint32_t from) {
    std::vector<std::vector<uint8_t>> out;
    const uint32_t to = sram[0x90000] | sram[0x90001] << 8 | sram[0x90002] << 16 | uint32_t(sram[0x90003]) << 24;
    for (uint32_t a = from; a < to;) {
        const uint8_t *r = sram + a;
        const uint16_t n = static_cast<uint16_t>(r[2] | r[3] << 8);
        if (r[0] != 0xA5 || n < 13) break;
        if (r[7] == 6 && r[12] == 2) out.emplace_back(r + 12, r + n - 1);
        a += n;
    }
    return out;
}
uint32_t log_end(const uint8_t *sram) {
    return sram[0x90000] | sram[0x90001] << 8 | sram[0x90002] << 16 | uint32_t(sram[0x90003]) << 24;
}

}  // namespace

TEST(ServerLink, RegistersWithItsExactFrameThenKeepsTheLinkWithHeartbeats) {
    Room r;
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 1, 10 * kSec));
    const auto reg = r.got(0x01);
    EXPECT_EQ(reg[0].f.bytes, hotel::make(0x01, 0xFFFF, r.registration_payload(), kHead));
    EXPECT_EQ(r.server.unit_port, 3342) << "the first network start after a reset";
    EXPECT_EQ(r.dns.queries, 3u);

    // The reply makes the link idle: heartbeats, 30 s apart once nothing else
    // goes out, numbered on from the unit's own frames before them (its
    // queries and reports, from 0x8001 on).
    ASSERT_TRUE(r.until(0x02, 3, 150 * kSec));
    const auto beats = r.got(0x02);
    uint16_t last_no = 0x8000;
    for (const auto &g : r.server.server.got)
        if (g.f.cmd != 0x01 && g.f.cmd != 0x02 && g.d.at_ns < beats[0].d.at_ns) last_no = std::max(last_no, g.f.frame_no);
    EXPECT_GT(last_no, 0x8000) << "the queries after registration took numbers";
    const std::vector<uint8_t> payload = {kMac[0], kMac[1], kMac[2], kMac[3], kMac[4], kMac[5], 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(beats[i].f.bytes, hotel::make(0x02, static_cast<uint16_t>(last_no + 1 + i), payload, kHead)) << i;
    }
    EXPECT_GE(beats[0].d.at_ns - reg[0].d.at_ns, 30 * kSec);
    for (size_t i = 1; i < 3; ++i) {
        const uint64_t gap = beats[i].d.at_ns - beats[i - 1].d.at_ns;
        EXPECT_GE(gap, 30 * kSec) << i;
        EXPECT_LE(gap, 30 * kSec + 200 * kMs) << i;
    }
    EXPECT_EQ(r.got(0x01).size(), 1u) << "registered once";
    EXPECT_TRUE(r.server.server.bad.empty()) << r.server.server.bad_why[0];
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

TEST(ServerLink, UnansweredRegistrationIsResentAndTheTenthTimeOutRestartsTheNetwork) {
    Room r;
    r.server.server.answer_registration = false;
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 11, 400 * kSec));
    const auto reg = r.got(0x01);
    for (size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(reg[i].f.bytes, reg[0].f.bytes) << i;
        EXPECT_EQ(reg[i].d.port, 3342) << i;
    }
    for (size_t i = 1; i < 10; ++i) {
        const uint64_t gap = reg[i].d.at_ns - reg[i - 1].d.at_ns;
        EXPECT_GT(gap, 30 * kSec) << i;
        EXPECT_LE(gap, 31 * kSec + 200 * kMs) << i;
    }
    // The tenth time-out restarts the network: after the MAC's second and a
    // new bring-up the unit registers again, from the next local port.
    EXPECT_EQ(reg[10].d.port, 3343);
    const uint64_t gap = reg[10].d.at_ns - reg[9].d.at_ns;
    EXPECT_GT(gap, 31 * kSec);
    EXPECT_LT(gap, 35 * kSec);
    EXPECT_TRUE(r.got(0x02).empty()) << "no heartbeat without a registered server";
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

TEST(ServerLink, SilentServerIsDeclaredLostAfterTheOfflineTime) {
    Room r(65000);
    r.server.server.answer_heartbeat = false;
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 2, 120 * kSec));
    const auto reg = r.got(0x01);
    // Heartbeats went out meanwhile; none was answered. The last sign of
    // the server was its registration reply or the acknowledgement of the
    // restart-reason report.
    EXPECT_GE(r.got(0x02).size(), 1u);
    uint64_t last_heard = reg[0].d.at_ns;
    for (const auto &g : r.got(0x33))
        if (g.d.at_ns < reg[1].d.at_ns) last_heard = std::max(last_heard, g.d.at_ns);
    const uint64_t lost_after = reg[1].d.at_ns - last_heard;
    EXPECT_GT(lost_after, 65 * kSec);
    EXPECT_LT(lost_after, 69 * kSec) << "the time-out, the MAC's second and a bring-up";
    EXPECT_EQ(reg[1].d.port, 3343);
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

TEST(ServerLink, MalformedDatagramsGetNoAnswerAndNoLogRecord) {
    Room r;
    // The unit's own queries after registration answered, so that they are
    // not asked again meanwhile.
    r.server.server.rent_answer = 16;
    r.server.server.time_answers = {hotel::Server::time_payload(2026, 12, 26, 6, 12, 0, 0)};
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 1, 10 * kSec));
    ASSERT_TRUE(r.until(0x08, 1, 5 * kSec));
    r.w.run_for(100 * kMs);
    const uint32_t from = log_end(r.w.sram());
    const size_t sent_before = r.w.unit_datagrams().size();
    const std::vector<uint8_t> beat = hotel::make(0x02, 0x8001, {}, kHead);
    std::vector<std::vector<uint8_t>> bad = {
        {0xAA, 0x55},
        std::vector<uint8_t>(beat.begin(), beat.begin() + 16),
        hotel::make(0x02, 1, {}, kHead, 531),
        hotel::make(0x02, 1, {}, kHead, 16),
        hotel::make(0x0A, 1, std::vector<uint8_t>(23), kHead),  // a download request of 40 bytes
    };
    bad.push_back(beat);
    bad.back()[5] = 'x';  // "DxOV"
    uint64_t t = r.w.now() + kMs;
    for (const auto &d : bad) r.server.send(r.w, d, t += 5 * kMs);
    r.w.run_for(200 * kMs);
    EXPECT_TRUE(udp_received(r.w.sram(), from).empty());
    EXPECT_EQ(r.w.unit_datagrams().size(), sent_before) << "nothing answered";

    // A good frame after them is taken and logged.
    r.server.send(r.w, beat, r.w.now() + kMs);
    r.w.run_for(100 * kMs);
    const auto logged = udp_received(r.w.sram(), from);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(std::vector<uint8_t>(logged[0].end() - beat.size(), logged[0].end()), beat);
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

TEST(ServerLink, SearchIsAnsweredAndMovesTheServerOnlyToAUsableOne) {
    Room r;
    hotel::HotelPeer other;
    const Ip4 kOther(127, 0, 0, 5);
    r.w.attach_net(&other, kOther, 4000);
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 1, 10 * kSec));
    r.w.run_for(100 * kMs);

    const Ip4 kTool(127, 0, 0, 9);
    hotel::HotelPeer tool;  // where the search replies go
    r.w.attach_net(&tool, kTool, 5000);
    auto search = [&](const uint8_t ip[4], uint16_t port) {
        r.server.send(r.w, r.server.server.search(0x0007, 1, ip, port), r.w.now() + kMs, kTool, 5000);
        r.w.run_for(100 * kMs);
    };
    const uint8_t kNone[4] = {0, 0, 0, 0}, kAll[4] = {255, 255, 255, 255}, kNew[4] = {127, 0, 0, 5};
    search(kNone, 4000);
    search(kAll, 4000);
    search(kNew, 0);
    search(kNew, 4000);
    const auto replies = tool.server.of(0x01);
    ASSERT_EQ(replies.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        std::vector<uint8_t> p = r.registration_payload();
        p.resize(43);  // bytes 15..57
        const std::vector<uint8_t> server = i < 3 ? std::vector<uint8_t>{127, 0, 0, 1} : std::vector<uint8_t>{127, 0, 0, 5};
        std::copy(server.begin(), server.end(), p.begin());
        EXPECT_EQ(replies[i].f.bytes, hotel::make(0x01, 0xFFFF, p, kHead)) << i;
    }
    // The unit now reports to the new server: its heartbeat goes there.
    ASSERT_TRUE(r.w.run_until_peers([&] { return !other.server.of(0x02).empty(); }, 90 * kSec));
    EXPECT_TRUE(r.got(0x02).empty());
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

// After an installed download the unit tells the download's peer, once the
// link stands; after a power-on the same bytes are noise and send nothing.
TEST(ServerLink, UpgradeFinishedReplyAfterARestartNotAfterAPowerOn) {
    Room r;
    hotel::HotelPeer peer;
    const Ip4 kPeer(127, 0, 0, 8);
    r.w.attach_net(&peer, kPeer, 6000);
    r.w.power_on();
    ASSERT_TRUE(r.until(0x01, 1, 10 * kSec));

    auto plant = [&](uint8_t flag) {
        uint8_t *s = r.w.sram() + kIapPeer;
        s[0] = 127, s[1] = 0, s[2] = 0, s[3] = 8, s[4] = 0x70, s[5] = 0x17;  // 127.0.0.8:6000
        s[6] = flag;
        s[7] = 0x44;
    };
    plant(1);
    r.w.power_on(true);  // power cut: the SRAM kept its bytes as noise would
    ASSERT_TRUE(r.until(0x01, 2, 10 * kSec));
    r.w.run_for(500 * kMs);
    EXPECT_TRUE(peer.server.got.empty());
    EXPECT_EQ(r.w.sram()[kIapDoneFlag], 0xFF);

    plant(1);
    r.w.reset_pin();
    ASSERT_TRUE(r.until(0x01, 3, 10 * kSec));
    const auto replies = peer.server.of(0x0A);
    ASSERT_EQ(replies.size(), 1u);
    std::vector<uint8_t> p = {1};
    const auto v = hotel::version_field(kVersion);
    p.insert(p.end(), v.begin(), v.end());
    EXPECT_EQ(replies[0].f.bytes, hotel::make(0x0A, 0x8001, p, kHead));
    EXPECT_LT(replies[0].d.at_ns, r.got(0x01)[2].d.at_ns) << "before the registration";
    EXPECT_EQ(r.w.sram()[kIapDoneFlag], 0xFF);
    EXPECT_EQ(r.w.sram()[kIapCount], 0);
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

// After a power-on the SRAM is noise: a byte there that reads like "a
// download was installed" must not send an upgrade reply to whatever peer
// the noise names. Any other reset keeps what the download left.
TEST(ServerLink, PowerOnNoiseIsNoPendingUpgradeReply) {
    World w(unit_options());
    for (uint8_t noise : {uint8_t{1}, uint8_t{2}}) {
        w.sram()[kIapDoneFlag] = noise;
        w.power_on(true);
        w.run_for(500 * kMs);
        EXPECT_EQ(w.sram()[kIapDoneFlag], 0xFF) << int(noise);
    }
    w.sram()[kIapDoneFlag] = 1;
    w.reset_pin();
    w.run_for(500 * kMs);
    EXPECT_EQ(w.sram()[kIapDoneFlag], 1) << "a reset pin keeps a download's flag";
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
}
