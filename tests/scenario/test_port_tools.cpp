// The commissioning tools on a whole room: a service tool on the network
// borrows a port (passthrough and monitoring, its rate and its return to the
// port's own), and the PC test's device tests run on the debug port and over
// UDP against the room's devices: the bus IO module and its relays, the
// music module, a four-channel dimmer, and the loop-back on the polling port.
// The unit is seen only through its wires, its datagrams and its memories.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/bus_io_peer.h"
#include "tests/support/bus_music_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/pc_test_client.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint32_t kRegister = 0x88000;
const hotel::Head kHead{0x049E, 0x00, 0x01};
const Ip4 kTool(127, 0, 0, 7);
constexpr uint16_t kToolPort = 5070;
constexpr uint8_t kIoType = 38, kHv = 1, kLvIn = 2, kMusic = 21, kDimmer = 24;
const Bytes kPattern = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Several devices' peers on one line.
struct Tee : Peer {
    std::vector<Peer *> peers;
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        for (Peer *p : peers) p->on_unit_byte(w, uart, b);
    }
};

// A device on a line at its rate: when it hears `ask` it answers `reply`;
// it keeps every byte it heard at its rate.
struct Responder : Peer {
    uint32_t baud;
    Bytes ask, reply;
    Bytes heard;
    std::vector<uint32_t> rates;  // the rate of every byte the unit sent
    explicit Responder(uint32_t b) : baud(b) {}
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        rates.push_back(b.baud);
        uint8_t x;
        if (!hear_at(b, baud, x)) return;
        heard.push_back(x);
        if (!ask.empty() && heard.size() >= ask.size() &&
            Bytes(heard.end() - static_cast<long>(ask.size()), heard.end()) == ask)
            w.send(uart, reply, baud, b.t_end + 2 * kMs);
    }
};

// The loop-back rig on the polling port: every pattern comes straight back.
struct Rig : Peer {
    size_t patterns = 0;
    Bytes partial;
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        uint8_t x;
        if (!hear_at(b, 9600, x)) return;
        partial.push_back(x);
        if (partial.size() > kPattern.size()) partial.erase(partial.begin());
        if (partial == kPattern) {
            ++patterns;
            partial.clear();
            w.send(uart, kPattern, 9600, b.t_end + 2 * kMs);
        }
    }
};

class ToolsRoom : public ::testing::Test {
protected:
    test_busio::BusIoModule module;
    test_busio::BusIoWorldPeer io{module};
    test_music::WorldMusic music;
    test_dimmer::FourChannelDimmer four{0, 4};
    test_dimmer::DimmerLine poll_line{9600};
    Tee bus, poll;
    Rig rig;
    hotel::HotelPeer server, tool;
    hotel::DnsPeer dns;
    std::unique_ptr<World> w;
    uint16_t frame_no = 0x100;

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        poll_line.four = {&four};
        bus.peers = {&io, &music};
        poll.peers = {&poll_line, &rig};
        w->attach(3, &bus);
        w->attach(0, &poll);
        w->attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w->attach_net(&dns, hotel::kServerIp, 53);
        w->attach_net(&tool, kTool, kToolPort);
        uint8_t *reg = w->flash() + kRegister;
        put32(reg + 0x34, 600000);   // offline time
        put32(reg + 0xA0, 7200000);  // periodic report out of the way
        LogicFileBuilder file;
        file.info();
        Device m(kMusic, 1, kBusPort, 1);
        m.baud = 115200;
        file.device(m);
        Device d(kIoType, 0, kBusPort, 1);
        d.baud = 115200;
        file.device(d);
        Device hv(kHv, 0, kBusPort, 1);
        hv.baud = 115200;
        hv.output_num = 6;
        file.device(hv);
        Device in(kLvIn, 1, kHostPort, 1);
        in.inputs = {{3, 2, 2, 0}};  // input 1: a dry contact, active low
        file.device(in);
        Device d4(kDimmer, 0, kPollPort, 2);
        d4.output_num = 4;
        file.device(d4);
        file.load_into(w->flash());
        w->power_on(true);
        ASSERT_TRUE(w->run_until([&] { return !server.server.of(0x01).empty(); }, 10 * kSec));
        w->run_for(3 * kSec);
        ASSERT_FALSE(w->crashed()) << w->crash_reason();
    }
    void TearDown() override {
        EXPECT_TRUE(tool.server.bad.empty()) << "frames to the tool that fail the check";
        EXPECT_EQ(four.faults, std::vector<std::string>{});
    }

    // A datagram from the tool to the unit's main socket.
    void to_unit(uint8_t cmd, const Bytes &payload) {
        server.send(*w, hotel::make(cmd, ++frame_no, payload, kHead), w->now() + kMs, kTool, kToolPort);
    }
    std::vector<hotel::Server::Got> at_tool(uint8_t cmd) const { return tool.server.of(cmd); }
    // The PC test on the debug port: the frames the unit sent there within for_ns.
    std::vector<pc_client::Reply> pc(const Bytes &req, uint64_t for_ns = 1500 * kMs) {
        const size_t from = w->unit_tx(1).size();
        w->send(1, req, 512000, w->now());
        w->run_for(for_ns);
        return pc_client::split(w->unit_tx(1), from).frames;
    }
};

}  // namespace

// A frame the tool queues goes out on the active port at the rate it set,
// the device's answer comes back as a 0x71 frame that names that rate, and
// when the tool stops refreshing, the port is back at 9600.
TEST_F(ToolsRoom, PassthroughCarriesAFrameAndItsReplyAtTheToolsRateThenTheRateReturns) {
    Responder dev(19200);
    dev.ask = {0x55, 0x01, 0x02, 0xAA};
    dev.reply = {0x55, 0x81, 0x7F, 0xAA};
    w->attach(2, &dev);
    to_unit(0x70, {2, 2, 3, 5, 2});  // port 2, 19200, 10 s, passthrough
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0x70).empty(); }, kSec));
    EXPECT_EQ(at_tool(0x70)[0].f.payload(), (Bytes{2, 1}));
    Bytes send = {3, 2, 2};
    send.insert(send.end(), dev.ask.begin(), dev.ask.end());
    to_unit(0x70, send);
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0x71).empty(); }, 2 * kSec));
    EXPECT_EQ(dev.heard, dev.ask);
    Bytes up = {2, 3};
    up.insert(up.end(), dev.reply.begin(), dev.reply.end());
    EXPECT_EQ(at_tool(0x71)[0].f.payload(), up);
    EXPECT_GE(at_tool(0x71)[0].f.frame_no, 0x8000) << "the unit's own numbers";

    // Unrefreshed for 10 s: the port speaks 9600 again.
    w->run_for(13 * kSec);
    EXPECT_EQ(w->baud_of(2), 9600u);
    to_unit(0x70, {1, 2});
    ASSERT_TRUE(w->run_until([&] { return at_tool(0x70).size() >= 2; }, kSec));
    EXPECT_EQ(at_tool(0x70)[1].f.payload(), (Bytes{1, 1})) << "normal mode";
    EXPECT_FALSE(w->crashed()) << w->crash_reason();
}

// No answer within the frame's time-out: the tool is told with 0x70 {3, 3}.
// A send with no frame after its time-out byte puts nothing on the wire; a
// frame longer than a passthrough frame goes out as its first 480 bytes.
TEST_F(ToolsRoom, AMissedReplyIsToldAndShortOrLongSendsAreBounded) {
    Responder dev(9600);
    w->attach(2, &dev);
    to_unit(0x70, {2, 2, 1, 30, 2});
    w->run_for(200 * kMs);
    dev.rates.clear();
    to_unit(0x70, {3, 2, 1});     // nothing after the time-out byte
    to_unit(0x70, {3, 2});        // not even that
    w->run_for(3 * kSec);
    EXPECT_TRUE(dev.rates.empty()) << "nothing sent";
    EXPECT_TRUE(at_tool(0x71).empty());
    for (const auto &g : at_tool(0x70)) EXPECT_NE(g.f.payload(), (Bytes{3, 3}));

    Bytes big = {3, 2, 1};
    for (int i = 0; i < 500; ++i) big.push_back(static_cast<uint8_t>(i));
    to_unit(0x70, big);
    ASSERT_TRUE(w->run_until([&] {
        for (const auto &g : at_tool(0x70))
            if (g.f.payload() == Bytes{3, 3}) return true;
        return false;
    }, 5 * kSec));
    EXPECT_EQ(dev.heard, Bytes(big.begin() + 3, big.begin() + 3 + 480));
}

// Monitoring the bus port: every frame the unit sends there and every
// frame a device answers is copied up, with the bus's rate code.
TEST_F(ToolsRoom, MonitoringCopiesEveryBusFrameUp) {
    to_unit(0x70, {2, 3, 7, 10, 3});  // bus port, 115200, 20 s, monitoring
    w->run_for(200 * kMs);
    const size_t io_from = module.frames.size(), music_from = music.module.frames.size();
    w->run_for(3 * kSec);
    ASSERT_GT(module.frames.size(), io_from);
    std::vector<Bytes> up;
    for (const auto &g : at_tool(0x71)) {
        const Bytes p = g.f.payload();
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(p[1], 7);
        up.emplace_back(p.begin() + 2, p.end());
    }
    auto copied = [&](const Bytes &f) { return std::find(up.begin(), up.end(), f) != up.end(); };
    for (size_t i = io_from; i + 1 < module.frames.size(); ++i) EXPECT_TRUE(copied(module.frames[i])) << i;
    for (size_t i = music_from; i + 1 < music.module.frames.size(); ++i)
        EXPECT_TRUE(copied(music.module.frames[i])) << i;
    EXPECT_GT(up.size(), 2 * (module.frames.size() - io_from) - 2) << "the replies too";
    // Unrefreshed, the copies stop.
    w->run_for(22 * kSec);
    const size_t n = at_tool(0x71).size();
    w->run_for(2 * kSec);
    EXPECT_EQ(at_tool(0x71).size(), n);
}

// The control tests on the debug port: the module's relays (2 bits each),
// its outputs, a play on the music module (acknowledged with the request's
// sequence), a dimmer channel (not acknowledged), a device that is not
// there (nothing).
TEST_F(ToolsRoom, ControlTestsOnTheDebugPortReachEachDevice) {
    auto acks = [](const std::vector<pc_client::Reply> &r) {
        size_t n = 0;
        for (const auto &f : r) n += f.bytes.size() == 9 && f.bytes[7] == 0x17 && f.bytes[8] == 1;
        return n;
    };
    auto r = pc(pc_client::request(0x07, {2, 0xF1, 0, 0x21, 0x1B}, 3));
    EXPECT_EQ(acks(r), 0u);
    EXPECT_EQ(module.relay[0], 1) << "3 toggles an off relay on";
    EXPECT_EQ(module.relay[1], 0);
    EXPECT_EQ(module.relay[2], 1);
    EXPECT_EQ(module.relay[3], 0);
    // The output report of the control test: 15 bytes, type 2, the module's state.
    bool report = false;
    for (const auto &f : r)
        report |= f.bytes.size() == 15 && f.bytes[7] == 0x17 && f.bytes[8] == 2 && f.bytes[9] == 0xF1;
    EXPECT_TRUE(report);

    pc(pc_client::request(0x07, {2, 0xF1, 0, 0x23, 0x01, 0x00}, 4));
    EXPECT_EQ(module.out[0], 1);

    r = pc(pc_client::request(0x07, {2, 0x15, 1, 0x22, 1, 3, 7}, 5));
    ASSERT_EQ(acks(r), 1u);
    for (const auto &f : r)
        if (f.bytes.size() == 9) EXPECT_EQ(f.bytes[1] & 0x0F, 5) << "the request's sequence";
    EXPECT_EQ(music.module.player.dir, 3);
    EXPECT_EQ(music.module.player.track, 7);

    r = pc(pc_client::request(0x07, {2, 0x18, 0, 0x21, 2, 60, 0}, 6), 3 * kSec);
    EXPECT_EQ(acks(r), 0u);
    EXPECT_EQ(four.level[1], 60);

    r = pc(pc_client::request(0x07, {2, 0x15, 9, 0x22, 1, 3, 7}, 7));
    EXPECT_EQ(acks(r), 0u) << "no music module at 9";

    // Any other device: its 6-byte control command, acknowledged. Here
    // relay loop 5 of the high-voltage device, which the module switches.
    const auto relays = module.relay;
    r = pc(pc_client::request(0x07, {2, 0x01, 0, 5, 0, 1, 0}, 8));
    EXPECT_EQ(acks(r), 1u);
    EXPECT_NE(module.relay, relays);
    // A relay request cut short of its command changes nothing and is not
    // acknowledged.
    r = pc(pc_client::request(0x07, {2, 0x01, 0, 6, 0}, 9));
    EXPECT_EQ(acks(r), 0u);
    EXPECT_FALSE(w->crashed()) << w->crash_reason();
}

// The same over UDP: the device list, then the control tests, which answer
// only for the music module.
TEST_F(ToolsRoom, DeviceListAndControlTestsOverUdp) {
    to_unit(0xD1, {});
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0xD1).empty(); }, kSec));
    const auto list = at_tool(0xD1)[0].f;
    EXPECT_EQ(list.frame_no, frame_no);
    const Bytes p = list.payload();
    ASSERT_FALSE(p.empty());
    ASSERT_EQ(p.size(), 1u + 3 * p[0]);
    bool io_online = false, music_online = false;
    for (size_t i = 1; i < p.size(); i += 3) {
        io_online |= p[i] == 0xF1 && p[i + 1] == 0 && p[i + 2] == 1;
        music_online |= p[i] == 0x15 && p[i + 1] == 1 && p[i + 2] == 1;
    }
    EXPECT_TRUE(io_online);
    EXPECT_TRUE(music_online);

    to_unit(0xD3, {2, 0x15, 1, 0x22, 1, 3, 7});
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0xD3).empty(); }, kSec));
    const auto reply = at_tool(0xD3)[0].f;
    EXPECT_EQ(reply.frame_no, frame_no);
    EXPECT_EQ(reply.payload(), (Bytes{0x12, 0x15, 1, 1, 0}));
    w->run_for(1500 * kMs);
    EXPECT_EQ(music.module.player.dir, 3);
    EXPECT_EQ(music.module.player.track, 7);
    to_unit(0xD3, {2, 0xF1, 0, 0x21, 0x04});  // relay 1 on
    w->run_for(1500 * kMs);
    EXPECT_EQ(module.relay[1], 1);
    to_unit(0xD3, {2, 0xF1, 0, 0x23, 0x00, 0x01});  // output 4 high
    w->run_for(1500 * kMs);
    EXPECT_EQ(module.out[4], 1);
    to_unit(0xD3, {2, 0x18, 0, 0x21, 3, 40});
    w->run_for(3 * kSec);
    EXPECT_EQ(four.level[2], 40);
    EXPECT_EQ(at_tool(0xD3).size(), 1u) << "no reply for these";
}

// The loop-back test: exactly 100 patterns on the polling port; the rig
// returns them all and the count goes back where the test was started.
TEST_F(ToolsRoom, LoopBackOnTheDebugPortAndOverUdp) {
    const size_t from = w->unit_tx(1).size();
    w->send(1, pc_client::request(0x07, {3}), 512000, w->now());
    w->run_for(80 * kSec);
    EXPECT_EQ(rig.patterns, 100u);
    bool result = false;
    for (const auto &f : pc_client::split(w->unit_tx(1), from).frames)
        result |= f.bytes.size() == 10 && f.bytes[7] == 0x17 && f.bytes[8] == 3 && f.bytes[9] == 100;
    EXPECT_TRUE(result);

    rig.patterns = 0;
    to_unit(0xD3, {3});
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0xD3).empty(); }, 80 * kSec));
    EXPECT_EQ(rig.patterns, 100u);
    const auto r = at_tool(0xD3)[0].f;
    EXPECT_EQ(r.payload(), (Bytes{0x13, 100}));
    EXPECT_GE(r.frame_no, 0x8000);
    // The polling port serves its dimmer again.
    to_unit(0xD3, {2, 0x18, 0, 0x21, 1, 30});
    w->run_for(3 * kSec);
    EXPECT_EQ(four.level[0], 30);
    EXPECT_FALSE(w->crashed()) << w->crash_reason();
}

// The input test: each change of an input is reported where the test was
// started, on the debug port as a 15-byte report, over UDP as a 0xD3 report
// with the unit's own frame number; after its minute, no more reports.
TEST_F(ToolsRoom, InputTestReportsChangesOnTheDebugPortAndOverUdp) {
    auto inputs = [](const std::vector<pc_client::Reply> &r) {
        size_t n = 0;
        for (const auto &f : r) n += f.bytes.size() == 15 && f.bytes[7] == 0x17 && f.bytes[8] == 1 && f.bytes[9] == 0xF1;
        return n;
    };
    const size_t from = w->unit_tx(1).size();
    w->send(1, pc_client::request(0x07, {1, 0xF1, 0, 1}), 512000, w->now());
    w->run_for(500 * kMs);
    module.level[0] = 1;
    w->run_for(1500 * kMs);
    EXPECT_GE(inputs(pc_client::split(w->unit_tx(1), from).frames), 1u);

    to_unit(0xD3, {1, 0xF1, 0, 1});
    w->run_for(500 * kMs);
    module.level[0] = 0;
    ASSERT_TRUE(w->run_until([&] { return !at_tool(0xD3).empty(); }, 2 * kSec));
    const auto r = at_tool(0xD3)[0].f;
    const Bytes p = r.payload();
    ASSERT_EQ(p.size(), 7u);
    EXPECT_EQ(Bytes(p.begin(), p.begin() + 3), (Bytes{0x11, 0xF1, 0}));
    EXPECT_GE(r.frame_no, 0x8000);
    // A minute on, the test is over.
    w->run_for(61 * kSec);
    const size_t n = at_tool(0xD3).size();
    module.level[0] = 1;
    w->run_for(2 * kSec);
    EXPECT_EQ(at_tool(0xD3).size(), n);
}
