// The unit's reports and the server's device control on the whole unit, in
// board time: a room with a key panel, its relays and the services device
// on the active port and the host list, a hotel server and a resolver on
// the network. A key press reaches the server in the device-state report
// with its exact bytes and is committed on the acknowledgement, or resent
// and given up without it; the room's power in the power-change report;
// the periodic report; the restart reason after each kind of reset; and
// the server's device commands switching a relay on the wire, once although
// sent twice, while commands for a loop the device lacks and frames too
// short for their entries do nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using test_rs485::Bytes;
using test_rs485::compact;

namespace {

constexpr uint8_t kAddr = 5;
constexpr uint8_t kPanel = 6, kHv = 1, kServices = 4;
constexpr uint32_t kRegister = 0x88000;
// The logic file's project code (its low 16 bits), MAC bytes 4 and 5.
const hotel::Head kHead{0x2345, 0x00, 0x01};

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way) { return Output{type, addr, loop, way}; }

Scene key_scene(uint16_t number, uint16_t key, std::vector<Output> outs) {
    return logic_test::key_scene(kPanel, kAddr, number, key, std::move(outs));
}

// The relay control frame for six relays: each 1 on, 0 off.
Bytes relay_frame(const std::vector<int> &on) {
    uint8_t m[2] = {0, 0};
    for (size_t i = 0; i < on.size(); ++i) m[i / 4] = static_cast<uint8_t>(m[i / 4] | ((on[i] ? 1 : 2) << (2 * (i % 4))));
    return compact(kAddr, 0x76, {m[0], m[1]});
}

Bytes entry(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
            static_cast<uint8_t>(state >> 8)};
}

// The payload of a device-state report of these room-state entries, no faults.
Bytes dev_state_payload(const std::vector<Bytes> &rooms) {
    Bytes p(7, 0);
    p.push_back(static_cast<uint8_t>(rooms.size()));
    for (const Bytes &e : rooms) p.insert(p.end(), e.begin(), e.end());
    p.push_back(0);
    return p;
}

class ServerReports : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kAddr, 6, 8};
    test_rs485::RelayModule relays{kAddr};
    test_rs485::WorldLine line{9600};
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    std::unique_ptr<World> w;

    // Key 0 switches relays 1 and 3 on; key 1 the room's power (services
    // loop 0) on, key 2 off.
    void boot(uint32_t periodic_ms = 7200000) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        line.devices.relays = {&relays};
        w->attach(2, &line);
        w->attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w->attach_net(&dns, hotel::kServerIp, 53);
        LogicFileBuilder file;
        file.info();
        file.device(active_panel(kAddr, 6, 8));
        file.device(active_relays(kAddr, 6));
        file.device(Device(kServices, 0, kHostPort, 1));
        file.scene(key_scene(1, 0, {out(kHv, kAddr, 1, 1), out(kHv, kAddr, 3, 1)}));
        file.scene(key_scene(2, 1, {out(kServices, 0, 1, 1)}));
        file.scene(key_scene(3, 2, {out(kServices, 0, 1, 2)}));
        file.load_into(w->flash());
        uint8_t *reg = w->flash() + kRegister;
        put32(reg + 0xA0, periodic_ms);  // UDPPeriodicTime
        put32(reg + 0x4C, 2);            // RoomRent: rented
        w->power_on();
        // Registered, and the restart-reason report acknowledged.
        ASSERT_TRUE(w->run_until([&] { return !server.server.of(0x33).empty(); }, 60 * kSec));
        w->run_for(14 * kSec);  // the rent and time queries given up (not built here)
        server.server.got.clear();
        relays.frames.clear();
        relays.controls = 0;
    }
    std::vector<Bytes> controls() const {
        std::vector<Bytes> v;
        for (const Bytes &f : relays.frames)
            if (f.size() >= 2 && f[1] == 0x76) v.push_back(f);
        return v;
    }
    std::vector<hotel::Server::Got> got(uint8_t cmd) const { return server.server.of(cmd); }
    bool until(uint8_t cmd, size_t n, uint64_t max_ns) {
        return w->run_until([&] { return got(cmd).size() >= n; }, max_ns);
    }
    // Every room-state entry the device-state reports carried, each frame
    // checked against its own list.
    std::vector<Bytes> reported(const std::vector<hotel::Server::Got> &frames) {
        std::vector<Bytes> all;
        for (const auto &g : frames) {
            const hotel::DevState d = hotel::dev_state(g.f);
            EXPECT_TRUE(d.ok);
            EXPECT_EQ(g.f.bytes, hotel::make(0x36, g.f.frame_no, dev_state_payload(d.entries), kHead));
            all.insert(all.end(), d.entries.begin(), d.entries.end());
        }
        return all;
    }
    uint32_t ring(uint32_t off) { return u32(w->sram(), 0xD000 + off); }
    void from_server(const Bytes &b) { server.send(*w, b, w->now() + kMs); }
};

TEST_F(ServerReports, AKeyPressIsReportedWithItsRelaysAndCommittedOnTheAcknowledgement) {
    boot();
    w->send(2, panel.press(0), 9600, w->now());
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    w->run_for(3 * kSec);
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({1, 0, 1, 0, 0, 0})}));
    // The press and both relays within one scan: one frame.
    const auto frames = got(0x36);
    ASSERT_EQ(frames.size(), 1u);
    const std::vector<Bytes> want = {entry(kPanel, kAddr, 0, 1), entry(kHv, kAddr, 1, 1), entry(kHv, kAddr, 3, 1)};
    EXPECT_EQ(frames[0].f.bytes, hotel::make(0x36, frames[0].f.frame_no, dev_state_payload(want), kHead));
    EXPECT_EQ(frames[0].f.bytes.size(), 26u + 3 * 6);
    EXPECT_EQ(ring(4), ring(0)) << "every entry committed";
    EXPECT_EQ(ring(8), ring(0));
    w->run_for(5 * kSec);
    EXPECT_EQ(got(0x36).size(), frames.size()) << "nothing is sent twice";
    EXPECT_TRUE(server.server.bad.empty());
}

TEST_F(ServerReports, WithoutAcknowledgementTheReportIsResentThenGivenUp) {
    boot();
    server.server.unacknowledged = {0x36};
    w->send(2, panel.press(0), 9600, w->now());
    ASSERT_TRUE(until(0x36, 1, 3 * kSec));
    w->run_for(20 * kSec);
    // Three times under one number, 2 s then 4 s apart, then given up.
    const auto frames = got(0x36);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1].f.bytes, frames[0].f.bytes);
    EXPECT_EQ(frames[2].f.bytes, frames[0].f.bytes);
    const uint64_t g1 = frames[1].d.at_ns - frames[0].d.at_ns, g2 = frames[2].d.at_ns - frames[1].d.at_ns;
    EXPECT_GE(g1, 2000 * kMs);
    EXPECT_LE(g1, 2200 * kMs);
    EXPECT_GE(g2, 4000 * kMs);
    EXPECT_LE(g2, 4200 * kMs);
    EXPECT_EQ(reported({frames[0]}).size(), 3u);
    // Given up: the entries are dropped, not sent again.
    EXPECT_EQ(ring(4), ring(0));
    const size_t n = frames.size();
    w->run_for(10 * kSec);
    EXPECT_EQ(got(0x36).size(), n);

    // A late acknowledgement of a given-up report changes nothing; the next
    // change goes in a report of its own.
    server.server.unacknowledged.clear();
    from_server(server.server.report_ack(0x36, frames.back().f.frame_no));
    w->run_for(500 * kMs);
    w->send(2, panel.press(1), 9600, w->now());
    ASSERT_TRUE(until(0x36, n + 1, 3 * kSec));
    w->run_for(1 * kSec);
    const auto all = got(0x36);
    const std::vector<hotel::Server::Got> after(all.begin() + static_cast<long>(n), all.end());
    const std::vector<Bytes> e = reported(after);
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e.front(), entry(kPanel, kAddr, 1, 1));
    EXPECT_EQ(ring(4), ring(0));
}

TEST_F(ServerReports, RoomPowerChangesGoInThePowerChangeReport) {
    boot();
    w->send(2, panel.press(1), 9600, w->now());
    ASSERT_TRUE(until(0x35, 1, 3 * kSec));
    const auto on = got(0x35);
    EXPECT_EQ(on[0].f.bytes, hotel::make(0x35, on[0].f.frame_no, {1, 0, 0, 0}, kHead));
    w->run_for(500 * kMs);
    w->send(2, panel.release(1), 9600, w->now());
    w->run_for(200 * kMs);
    w->send(2, panel.press(2), 9600, w->now());
    ASSERT_TRUE(until(0x35, 2, 3 * kSec));
    const auto off = got(0x35);
    EXPECT_EQ(off[1].f.bytes, hotel::make(0x35, off[1].f.frame_no, {2, 0, 0, 0}, kHead));
    EXPECT_GT(off[1].f.frame_no, on[0].f.frame_no);
    w->run_for(5 * kSec);
    EXPECT_EQ(got(0x35).size(), 2u) << "each acknowledged at once";
    EXPECT_EQ(w->sram()[0xC011], 0) << "no flag left";
    // The services loop is in the device-state report too.
    bool power_entry = false;
    for (const Bytes &e : reported(got(0x36))) power_entry |= e == entry(kServices, 0, 1, 2);
    EXPECT_TRUE(power_entry);
}

TEST_F(ServerReports, PeriodicReportAtItsIntervalWithTheRoomsState) {
    boot(10000);
    w->send(2, panel.press(1), 9600, w->now());  // power on
    w->run_for(1 * kSec);
    server.server.got.clear();
    ASSERT_TRUE(until(0x34, 2, 25 * kSec));
    const auto p = got(0x34);
    // Power on (bits 0-1), no card reader; services loops 0 (power) and 13
    // (warning, on from the start) on; rented; global brightness 100.
    const Bytes payload = {4, 1, 0, 0, 0x01, 0x20, 0, 0, 0, 0, 0, 0, 2, 0, 100, 0, 0, 0, 0};
    for (const auto &g : p) EXPECT_EQ(g.f.bytes, hotel::make(0x34, g.f.frame_no, payload, kHead));
    const uint64_t gap = p[1].d.at_ns - p[0].d.at_ns;
    EXPECT_GE(gap, 8900 * kMs) << "ten scans of 0.9 s";
    EXPECT_LE(gap, 9200 * kMs);
}

TEST(ServerRestartReason, EachKindOfResetIsReportedOnce) {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    World w(o);
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    w.attach_net(&server, hotel::kServerIp, hotel::kServerPort);
    w.attach_net(&dns, hotel::kServerIp, 53);
    w.set_launcher_text("Launcher_H7R_V04.8");
    Bytes launcher = {'L', 'a', 'u', 'n', 'c', 'h', 'e', 'r', '_', 'H', '7', 'R', '_', 'V', '0', '4', '.', '8', 0, 0};
    struct Step {
        const char *what;
        uint8_t reason;
    } steps[] = {{"power-on", 2}, {"reset pin", 3}, {"software reset", 1}, {"watchdog", 5}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        server.server.got.clear();
        if (s.reason == 2) {
            w.power_on();
        } else {
            if (s.reason == 1) w.set_next_launcher_flags(0, 0);
            if (s.reason == 5) w.set_next_launcher_flags(2, 2);
            w.reset_pin();
        }
        ASSERT_TRUE(w.run_until([&] { return !server.server.of(0x33).empty(); }, 60 * kSec));
        w.run_for(20 * kSec);
        const auto r = server.server.of(0x33);
        ASSERT_EQ(r.size(), 1u) << "once per reset, acknowledged";
        Bytes p = launcher;
        p.push_back(s.reason);
        const hotel::Head no_logic_file{0x049E, 0x00, 0x01};  // the default project code
        EXPECT_EQ(r[0].f.bytes, hotel::make(0x33, r[0].f.frame_no, p, no_logic_file));
        // Numbered from 0x8001 after each reset, behind the queries that may go out first.
        EXPECT_GE(r[0].f.frame_no, 0x8001);
        EXPECT_LE(r[0].f.frame_no, 0x8003);
    }
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
}

TEST_F(ServerReports, ServerCommandsSwitchARelayOnceAndRefuseWhatTheDeviceLacks) {
    boot();
    using C = hotel::Server::Control;
    const Bytes on2 = server.server.device_control(0x0042, {C{kHv, kAddr, 2, 1}});
    from_server(on2);
    from_server(on2);  // the same frame again
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    w->run_for(2 * kSec);
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({0, 1, 0, 0, 0, 0})}));
    EXPECT_EQ(relays.relay[1], 1);

    // A loop beyond the six outputs, a frame without entries, a count
    // beyond the entries carried: acknowledged, nothing switched.
    Bytes bare = hotel::make(0x0F, 0x0044, {}, kHead);
    from_server(server.server.device_control(0x0043, {C{kHv, kAddr, 7, 1}}));
    from_server(bare);
    from_server(server.server.device_control(0x0045, {}, 60));
    w->run_for(2 * kSec);
    EXPECT_EQ(controls().size(), 1u);
    // Every frame acknowledged to its sender with its own number.
    std::vector<uint16_t> acks;
    for (const auto &d : w->unit_datagrams())
        if (d.data.size() == 17 && d.data[8] == 0x0F) acks.push_back(static_cast<uint16_t>(d.data[9] | d.data[10] << 8));
    EXPECT_EQ(acks, (std::vector<uint16_t>{0x0042, 0x0042, 0x0043, 0x0044, 0x0045}));
    // The switch reaches the server as a room-state change.
    bool reported_on = false;
    for (const Bytes &e : reported(got(0x36))) reported_on |= e == entry(kHv, kAddr, 2, 1);
    EXPECT_TRUE(reported_on);
    ASSERT_FALSE(w->crashed()) << w->crash_reason();
}

}  // namespace
