// A device that drives outputs taken off its wire while the server changes
// its targets, then put back: within 10 s of board time after its first
// answer it holds the unit's targets as they are now, and no frame after
// its return carries a target it gave up on. One family a row: the switch
// relays, a key panel's indicators and a knob's brightness display on the
// active port, the four-channel dimmer and the thermostat on the polling
// port, the twelve-channel dimmer on the bus. Beside the table: a twelve-channel dimmer that
// restarted on its own and shows dark loops in its read-backs gets its
// levels again, and a room with every device in place sends nothing more
// than its own changes.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/knob_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using Bytes = std::vector<uint8_t>;
using C = hotel::Server::Control;

namespace {

constexpr uint8_t kHv = 1, kPanel = 6, kTherm = 7, kDimmer = 24, kKnob = 37, kGlobal = 56;
constexpr uint8_t kRelayAddr = 8, kPanelAddr = 5, kThermAddr = 9, kFourAddr = 3, kTwelveAddr = 6, kKnobAddr = 10;
constexpr uint32_t kRegister = 0x88000;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint16_t level(uint8_t v) { return static_cast<uint16_t>(v << 8 | 1); }
// A thermostat word: power (1 on), mode (2 heating), fan (1 low), set point.
uint16_t climate(int power, int mode, int fan, int set) {
    return static_cast<uint16_t>(power << 14 | mode << 12 | fan << 10 | set);
}
Bytes entry(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
            static_cast<uint8_t>(state >> 8)};
}

// Every family of the room, each device with its own line peer so that it
// alone can be taken off its wire.
class Room {
public:
    test_rs485::RelayModule relays{kRelayAddr};
    test_rs485::WorldLine relay_line{9600};
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine panel_line{9600};
    test_knob::Knob knob{kKnobAddr};
    test_knob::KnobLine knob_line{9600};
    test_dimmer::FourChannelDimmer four{kFourAddr, 4};
    test_dimmer::DimmerLine four_line{9600};
    test_dimmer::TwelveChannelDimmer twelve{4};
    test_dimmer::DimmerLine twelve_line{115200};
    test_therm::Thermostat therm{kThermAddr};
    test_climate::ClimateLine therm_line;
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    std::unique_ptr<World> w;
    uint16_t frame_no = 0x0100;

    Room() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        relay_line.devices.relays = {&relays};
        panel_line.devices.panels = {&panel};
        knob_line.knobs = {&knob};
        four_line.four = {&four};
        twelve_line.twelve = {&twelve};
        therm_line.thermostats = {&therm};
        w->attach(2, &relay_line);
        w->attach(2, &panel_line);
        w->attach(2, &knob_line);
        w->attach(0, &four_line);
        w->attach(3, &twelve_line);
        w->attach(0, &therm_line);
        w->attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w->attach_net(&dns, hotel::kServerIp, 53);
        LogicFileBuilder file;
        file.info();
        file.device(active_relays(kRelayAddr, 6));
        file.device(active_panel(kPanelAddr, 6, 8));
        file.device(Device(kKnob, kKnobAddr, kActivePort, 2));  // shows the global brightness
        Device d4(kDimmer, kFourAddr, kPollPort, 2);
        d4.output_num = 4;
        file.device(d4);
        Device d12(kDimmer, kTwelveAddr, kBusPort, 5);
        d12.baud = 115200;
        d12.output_num = 4;
        file.device(d12);
        file.device(Device(kTherm, kThermAddr, kPollPort, 3));
        file.device(Device(kGlobal, 1, kHostPort, 1));
        file.load_into(w->flash());
        uint8_t *reg = w->flash() + kRegister;
        put32(reg + 0xA0, 7200000);  // periodic report out of the way
        put32(reg + 0x4C, 2);        // rented
    }
    // Powered and registered with the server, the devices set up.
    void boot() {
        w->power_on();
        ASSERT_TRUE(w->run_until([&] { return !server.server.of(0x33).empty(); }, 60 * kSec));
        w->run_for(10 * kSec);
    }
    void command(const C &c) {
        server.send(*w, server.server.device_control(frame_no++, {c}), w->now() + kMs);
        w->run_for(500 * kMs);
    }
    // Every room-state entry the server got.
    std::vector<Bytes> told() const {
        std::vector<Bytes> all;
        for (const auto &g : server.server.of(0x36)) {
            const hotel::DevState d = hotel::dev_state(g.f);
            all.insert(all.end(), d.entries.begin(), d.entries.end());
        }
        return all;
    }
    bool told_of(const Bytes &e) const {
        for (const Bytes &t : told())
            if (t == e) return true;
        return false;
    }
};

// The frames of one command a dimmer got from index `from` on.
std::vector<Bytes> of_cmd(const std::vector<Bytes> &frames, size_t from, uint8_t at, uint8_t cmd) {
    std::vector<Bytes> v;
    for (size_t i = from; i < frames.size(); ++i)
        if (frames[i].size() > at && frames[i][at] == cmd) v.push_back(frames[i]);
    return v;
}

// The level frames (command 0x21, len bytes, channel 1's level last) since
// from that carry another level for channel 1 than want.
std::vector<std::string> stale_levels(const std::vector<Bytes> &frames, size_t from, size_t len, uint8_t want) {
    std::vector<std::string> v;
    for (const Bytes &f : of_cmd(frames, from, 6, 0x21))
        if (f.size() == len && f[len - 1] != want) v.push_back("level " + std::to_string(f[len - 1]));
    return v;
}

struct Family {
    const char *name;
    int uart;
    board::Peer *(*line)(Room &);
    size_t (*heard)(const Room &);                 // frames the device got so far
    std::vector<C> before;                         // targets the device takes while on its wire
    bool (*holds_before)(const Room &);
    std::vector<C> while_off;                      // the server's changes while it is off its wire
    bool (*holds)(const Room &);                   // the device at the targets as they are now
    // What a frame got since `from` carries that is not a current target.
    std::vector<std::string> (*stale)(const Room &, size_t from);
    std::vector<Bytes> told_after;                 // room-state entries the server gets only once it is back
};

const Family kFamilies[] = {
    {"SwitchRelays", 2, [](Room &r) -> board::Peer * { return &r.relay_line; },
     [](const Room &r) { return r.relays.frames.size(); },
     {C{kHv, kRelayAddr, 1, 1}, C{kHv, kRelayAddr, 3, 1}},
     [](const Room &r) { return r.relays.relay[0] == 1 && r.relays.relay[2] == 1; },
     {C{kHv, kRelayAddr, 1, 2}, C{kHv, kRelayAddr, 3, 2}},
     [](const Room &r) { return r.relays.relay[0] == 0 && r.relays.relay[2] == 0; },
     [](const Room &r, size_t from) {
         std::vector<std::string> v;
         const Bytes all_off = test_rs485::compact(kRelayAddr, 0x76, {0xAA, 0x0A});
         for (const Bytes &f : of_cmd(r.relays.frames, from, 1, 0x76))
             if (f != all_off) v.push_back("relay frame " + std::to_string(f[2]) + " " + std::to_string(f[3]));
         return v;
     },
     {entry(kHv, kRelayAddr, 1, 2), entry(kHv, kRelayAddr, 3, 2)}},
    {"KeyPanelIndicators", 2, [](Room &r) -> board::Peer * { return &r.panel_line; },
     [](const Room &r) { return r.panel.maps.size(); },
     {C{kPanel, kPanelAddr, 2, 1}},
     [](const Room &r) { return static_cast<bool>(r.panel.lit[1]); },
     {C{kPanel, kPanelAddr, 2, 2}, C{kPanel, kPanelAddr, 4, 1}},
     [](const Room &r) { return !r.panel.lit[1] && r.panel.lit[3]; },
     [](const Room &r, size_t from) {
         std::vector<std::string> v;
         for (size_t i = from; i < r.panel.maps.size(); ++i)
             if ((r.panel.maps[i][2] & 0x7F) != 0x48) v.push_back("map " + std::to_string(r.panel.maps[i][2]));
         return v;
     },
     {}},
    {"FourChannelDimmer", 0, [](Room &r) -> board::Peer * { return &r.four_line; },
     [](const Room &r) { return r.four.frames.size(); },
     {C{kDimmer, kFourAddr, 1, level(60)}},
     [](const Room &r) { return r.four.level[0] == 60; },
     {C{kDimmer, kFourAddr, 1, level(30)}, C{kDimmer, kFourAddr, 1, level(20)}},
     [](const Room &r) { return r.four.level[0] == 20; },
     [](const Room &r, size_t from) { return stale_levels(r.four.frames, from, 14, 20); },
     {}},
    {"TwelveChannelDimmer", 3, [](Room &r) -> board::Peer * { return &r.twelve_line; },
     [](const Room &r) { return r.twelve.frames.size(); },
     {C{kDimmer, kTwelveAddr, 1, level(60)}},
     [](const Room &r) { return r.twelve.level[0] == 60; },
     {C{kDimmer, kTwelveAddr, 1, level(30)}, C{kDimmer, kTwelveAddr, 1, level(40)}},
     [](const Room &r) { return r.twelve.level[0] == 40; },
     [](const Room &r, size_t from) { return stale_levels(r.twelve.frames, from, 22, 40); },
     {}},
    {"Thermostat", 0, [](Room &r) -> board::Peer * { return &r.therm_line; },
     [](const Room &r) { return r.therm.frames.size(); },
     {},
     [](const Room &r) { return r.therm.count(0x0A) > 0 && r.therm.climate.power == 0; },
     {C{kTherm, kThermAddr, 1, climate(1, 2, 1, 22)}, C{kTherm, kThermAddr, 1, climate(1, 2, 1, 23)}},
     [](const Room &r) {
         const test_therm::Climate &c = r.therm.climate;
         return c.power == 1 && c.mode == 2 && c.fan == 1 && c.set == 23;
     },
     [](const Room &r, size_t from) {
         std::vector<std::string> v;
         for (size_t i = from; i < r.therm.frames.size(); ++i) {
             const Bytes &f = r.therm.frames[i];
             if (f.size() == 10 && f[6] == 0x03 && f[7] != 23) v.push_back("set " + std::to_string(f[7]));
         }
         return v;
     },
     {}},
    {"KnobBrightness", 2, [](Room &r) -> board::Peer * { return &r.knob_line; },
     [](const Room &r) { return r.knob.frames.size(); },
     {},
     [](const Room &r) { return r.knob.brightness == 100; },
     {C{kGlobal, 1, 1, level(70)}, C{kGlobal, 1, 1, level(50)}},
     [](const Room &r) { return r.knob.brightness == 50; },
     [](const Room &r, size_t from) {
         std::vector<std::string> v;
         for (size_t i = from; i < r.knob.frames.size(); ++i) {
             const Bytes &f = r.knob.frames[i];
             if (f.size() == 7 && f[1] == 0x0A && f[3] == 0x01 && f[4] != 50) v.push_back("brightness " + std::to_string(f[4]));
         }
         return v;
     },
     {}},
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

class RestoreTargets : public ::testing::TestWithParam<Family> {};

TEST_P(RestoreTargets, ADeviceBackOnItsWireGetsTheCurrentTargetsWithinTenSecondsOfItsFirstAnswer) {
    const Family &f = GetParam();
    Room r;
    ASSERT_NO_FATAL_FAILURE(r.boot());
    for (const C &c : f.before) r.command(c);
    ASSERT_TRUE(r.w->run_until([&] { return f.holds_before(r); }, 10 * kSec)) << "set up";
    r.w->run_for(2 * kSec);

    board::Peer *line = f.line(r);
    r.w->detach(f.uart, line);
    for (const C &c : f.while_off) r.command(c);
    r.w->run_for(20 * kSec);  // every try of the change spent, the device offline
    for (const Bytes &e : f.told_after) EXPECT_FALSE(r.told_of(e)) << "told before the device held it";

    const size_t at_mend = f.heard(r);
    r.w->attach(f.uart, line);
    // The dimmers missed frames: their sequence check starts anew.
    r.four.restarted();
    r.twelve.restarted();
    ASSERT_TRUE(r.w->run_until([&] { return f.heard(r) > at_mend; }, 30 * kSec)) << "asked again once back";
    // Its answer goes out 3 ms after the frame.
    EXPECT_TRUE(r.w->run_until([&] { return f.holds(r); }, 10 * kSec)) << "the current targets within 10 s";
    r.w->run_for(5 * kSec);
    EXPECT_TRUE(f.holds(r));
    EXPECT_EQ(f.stale(r, at_mend), std::vector<std::string>{}) << "nothing it gave up on is replayed";
    for (const Bytes &e : f.told_after) EXPECT_TRUE(r.told_of(e)) << "the server told once the device holds it";

    EXPECT_EQ(r.four.faults, std::vector<std::string>{});
    EXPECT_EQ(r.twelve.faults, std::vector<std::string>{});
    EXPECT_EQ(r.knob.faults, std::vector<std::string>{});
    EXPECT_EQ(r.therm.faults, std::vector<std::string>{});
    EXPECT_TRUE(r.panel.faults.empty());
    ASSERT_FALSE(r.w->crashed()) << r.w->crash_reason();
}

INSTANTIATE_TEST_SUITE_P(Families, RestoreTargets, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family> &i) { return std::string(i.param.name); });

TEST(RestoreTargetsTwelveChannel, AModuleThatRestartedDarkGetsItsLevelsAgainFromItsReadBacks) {
    Room r;
    ASSERT_NO_FATAL_FAILURE(r.boot());
    r.command(C{kDimmer, kTwelveAddr, 1, level(60)});
    r.command(C{kDimmer, kTwelveAddr, 3, level(25)});
    ASSERT_TRUE(r.w->run_until([&] { return r.twelve.level[0] == 60 && r.twelve.level[2] == 25; }, 5 * kSec));
    r.w->run_for(2 * kSec);
    const size_t levels = r.twelve.count(0x21);

    // Its power dipped: every channel dark, as its read-backs now say.
    r.twelve.level.assign(12, 0);
    EXPECT_TRUE(r.w->run_until([&] { return r.twelve.level[0] == 60 && r.twelve.level[2] == 25; }, 10 * kSec));
    r.w->run_for(5 * kSec);
    EXPECT_EQ(r.twelve.count(0x21), levels + 1) << "once: the read-backs agree again";
    EXPECT_EQ(r.twelve.faults, std::vector<std::string>{});
}

TEST(RestoreTargetsQuietRoom, WithEveryDeviceInPlaceOnlyTheChangesGoOut) {
    Room r;
    ASSERT_NO_FATAL_FAILURE(r.boot());
    r.w->run_for(10 * kSec);
    const size_t relays = r.relays.frames.size(), maps = r.panel.maps.size(), knob = r.knob.frames.size(),
                 four = r.four.frames.size(), levels12 = r.twelve.count(0x21);
    r.w->run_for(20 * kSec);
    EXPECT_EQ(r.relays.frames.size(), relays) << "the relays hold their targets: nothing to ask";
    EXPECT_EQ(r.panel.maps.size(), maps);
    EXPECT_EQ(r.knob.frames.size(), knob);
    EXPECT_EQ(r.four.frames.size(), four) << "an idle four-channel dimmer is not polled";
    EXPECT_EQ(r.twelve.count(0x21), levels12) << "read-backs that agree send no levels";
}

}  // namespace
