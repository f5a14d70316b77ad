// Whole boots from a logic file with the bus IO module on the bus port, the
// high-voltage outputs on its relays, low-voltage inputs and outputs on its
// channels and a key panel on the active port; the test's own module
// (tests/support/bus_io_peer.h) on UART3 and panel on UART2. Keys and inputs
// run scenes whose relays the module switches; the module restarts, goes
// silent, gives the clock and sends bad replies.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/bus_io_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/pc_test_client.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_busio::BusIoModule;
using test_rs485::Bytes;

namespace {

constexpr uint8_t kPanelAddr = 5, kLvAddr = 1;
constexpr uint8_t kPanel = 6, kHv = 1, kLvIn = 2, kLvOut = 3;
constexpr uint32_t kIoRecord = 0x100;  // first on the bus list
constexpr uint32_t kFaultRing = 0x031410, kFaultWrite = 0x031400;
constexpr uint32_t kMirror = 0xB000;

Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t delay = 0, uint8_t unit = 0) {
    Output o;
    o.type = type;
    o.addr = addr;
    o.loop = loop;
    o.way = way;
    o.delay = delay;
    o.unit = unit;
    return o;
}
Output relay(uint16_t loop, uint8_t way, uint8_t delay = 0, uint8_t unit = 0) {
    return out(kHv, 0, loop, way, delay, unit);
}

Scene scene(uint8_t in_type, uint8_t in_addr, uint16_t loop, uint16_t event, uint16_t number,
            std::vector<Output> outs) {
    Scene s;
    s.in_type = in_type;
    s.in_addr = in_addr;
    s.in_loop = loop;
    s.in_event = event;
    s.kind = 1;
    s.number = number;
    s.name = "scene " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

class BusIoRoom : public ::testing::Test {
protected:
    BusIoModule module;
    test_busio::BusIoWorldPeer bus{module};
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine line{9600};
    std::unique_ptr<World> w;

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        w->attach(2, &line);
        w->attach(3, &bus);
        LogicFileBuilder file;
        file.info();
        Device io(38, 0, kBusPort, 1);
        io.baud = 115200;
        file.device(io);
        Device hv(kHv, 0, kBusPort, 1);
        hv.baud = 115200;
        hv.output_num = 6;
        file.device(hv);
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        Device in(kLvIn, kLvAddr, kHostPort, 1);
        in.inputs = {{3, 2, 2, 0}};  // input 1: a dry contact, active low, 20 ms
        file.device(in);
        file.device(Device(kLvOut, kLvAddr, kHostPort, 1));
        for (const Scene &s : {
                 scene(kPanel, kPanelAddr, 1, 1, 1, {relay(1, 1)}),
                 scene(kPanel, kPanelAddr, 2, 1, 2, {relay(2, 1), relay(2, 2, 2, 2)}),  // a 2 s pulse
                 scene(kPanel, kPanelAddr, 3, 1, 3, {relay(6, 1), out(kLvOut, kLvAddr, 2, 1)}),
                 scene(kLvIn, kLvAddr, 1, 1, 4, {relay(3, 1)}),
                 scene(kLvIn, kLvAddr, 1, 3, 5, {relay(4, 1)}),
                 scene(kLvIn, kLvAddr, 1, 2, 6, {relay(3, 2)}),
             })
            file.scene(s);
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(4 * kSec);
        ASSERT_FALSE(w->crashed()) << w->crash_reason();
    }
    void press(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
    }
    bool until(const std::function<bool()> &done, uint64_t limit = 2 * kSec) { return w->run_until(done, limit); }
    std::vector<Bytes> fault_records() const {
        const uint8_t *m = w->sram();
        const uint32_t end = m[kFaultWrite] | m[kFaultWrite + 1] << 8 | m[kFaultWrite + 2] << 16;
        std::vector<Bytes> r;
        for (uint32_t a = kFaultRing; a + 6 <= end; a += 6)
            if (m[a] == 0xF1) r.emplace_back(m + a, m + a + 6);
        return r;
    }
    size_t frames_now() const { return module.frames.size(); }
    std::vector<uint8_t> commands_since(size_t from) const {
        std::vector<uint8_t> c = module.commands();
        return std::vector<uint8_t>(c.begin() + static_cast<long>(from), c.end());
    }
    // The PC test on the debug port: a request and the unit's reply.
    std::optional<pc_client::Reply> ask(const Bytes &req) {
        const size_t from = w->unit_tx(1).size();
        w->send(1, req, 512000, w->now());
        std::optional<pc_client::Reply> got;
        w->run_until(
            [&] {
                const pc_client::Split s = pc_client::split(w->unit_tx(1), from);
                if (s.frames.empty()) return false;
                got = s.frames.front();
                return true;
            },
            2 * kSec);
        return got;
    }
};

// The module came up: its variant told, its inputs configured as the file
// says, nothing wrong in any frame it got.
TEST_F(BusIoRoom, StartUpConfiguresTheModuleFromTheLogicFile) {
    EXPECT_EQ(module.kind[0], 3);
    EXPECT_EQ(module.level_cfg[0], 1) << "active low";
    EXPECT_EQ(module.kind[6], 1) << "input 7 keeps the default key";
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
    EXPECT_EQ(w->sram()[kIoRecord], 0xF1);
}

TEST_F(BusIoRoom, AKeyPressSwitchesAModuleRelayThroughItsScene) {
    press(0);
    ASSERT_TRUE(until([&] { return module.relay[0] == 1; }));
    w->run_for(200 * kMs);
    EXPECT_EQ(w->sram()[kMirror] & 1, 1) << "the mirror follows the module's reply";
    for (int i = 1; i < 24; ++i) EXPECT_EQ(module.relay[i], 0) << i;
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

// A scene that switches a relay on and off again two seconds later.
TEST_F(BusIoRoom, ARelayPulse) {
    press(1);
    ASSERT_TRUE(until([&] { return module.relay[1] == 1; }));
    const uint64_t on = w->now();
    ASSERT_TRUE(until([&] { return module.relay[1] == 0; }, 3 * kSec));
    // Two seconds apart at the scene; each frame waits for its turn on the bus.
    EXPECT_GE(w->now() - on, 1800 * kMs);
    EXPECT_LE(w->now() - on, 2200 * kMs);
}

// Relay, output and clock pending together go out one a turn: relays first,
// then outputs, then the clock.
TEST_F(BusIoRoom, PendingFramesGoOutByPriority) {
    module.silent = true;
    press(2);
    ASSERT_TRUE(ask(pc_client::request(0x02, {0x25, 0x07, 0x01, 0x08, 0x30, 0x00, 2})));
    w->run_for(1 * kSec);
    const size_t from = frames_now();
    module.silent = false;
    ASSERT_TRUE(until([&] { return frames_now() >= from + 4; }));
    // The first frame may be a repeat the module only now hears.
    std::vector<uint8_t> c = commands_since(from);
    while (!c.empty() && c.front() == 0x21 && c.size() > 1 && c[1] == 0x21) c.erase(c.begin());
    ASSERT_GE(c.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(c.begin(), c.begin() + 4), (std::vector<uint8_t>{0x21, 0x23, 0x27, 0x20}));
    EXPECT_EQ(module.relay[5], 1);
    EXPECT_EQ(module.out[1], 1);
}

// A dry contact on input 1: its press, a hold two seconds later, its release.
TEST_F(BusIoRoom, ADryContactPressesHoldsAndReleasesThroughScenes) {
    module.level[0] = 1;
    ASSERT_TRUE(until([&] { return module.relay[2] == 1; }));
    const uint64_t pressed = w->now();
    ASSERT_TRUE(until([&] { return module.relay[3] == 1; }, 4 * kSec));
    EXPECT_GE(w->now() - pressed, 1 * kSec);
    EXPECT_LE(w->now() - pressed, 3 * kSec);
    module.level[0] = 0;
    ASSERT_TRUE(until([&] { return module.relay[2] == 0; }));
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

// The module restarts with its inputs unconfigured and its relays off: the
// unit configures it whole and sends its relays again. An input that went
// active meanwhile is not taken as a press: after the settle time the
// inputs as they stand are the new baseline, and only a change counts.
TEST_F(BusIoRoom, AModuleReportingOtherKindsIsReconfiguredAndGetsItsRelaysBack) {
    press(0);
    ASSERT_TRUE(until([&] { return module.relay[0] == 1; }));
    w->run_for(500 * kMs);
    const size_t from = frames_now();
    module.restart();
    module.level[0] = 1;
    ASSERT_TRUE(until([&] { return module.kind[0] == 3 && module.relay[0] == 1; }));
    // A reply with the wrong kinds, the configuration (twice: its first reply
    // tells the variant again), then every relay's code.
    EXPECT_EQ(commands_since(from), (std::vector<uint8_t>{0x20, 0x25, 0x25, 0x21}));
    w->run_for(1500 * kMs);
    EXPECT_EQ(module.relay[2], 0) << "no press from the restart";
    module.level[0] = 0;
    w->run_for(300 * kMs);
    module.level[0] = 1;
    ASSERT_TRUE(until([&] { return module.relay[2] == 1; }));
    EXPECT_EQ(module.relay[0], 1);
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

TEST_F(BusIoRoom, AModuleGoingOfflineAndBackLeavesItsFaultRecords) {
    ASSERT_TRUE(fault_records().empty());
    module.silent = true;
    w->run_for(1 * kSec);
    EXPECT_EQ(fault_records(), (std::vector<Bytes>{{0xF1, 0, 0, 0, 1, 1}}));
    press(0);
    w->run_for(1 * kSec);
    EXPECT_EQ(module.relay[0], 0) << "a silent module hears nothing";
    EXPECT_EQ(fault_records().size(), 1u) << "one record a transition";
    module.silent = false;
    ASSERT_TRUE(until([&] { return module.relay[0] == 1; }));
    w->run_for(100 * kMs);
    EXPECT_EQ(fault_records(), (std::vector<Bytes>{{0xF1, 0, 0, 0, 1, 1}, {0xF1, 0, 0, 0, 1, 0}}));
}

// The module's clock is the unit's clock, as the PC test reads it; an
// invalid clock gets the unit's own.
TEST_F(BusIoRoom, TheUnitTakesItsTimeFromTheModule) {
    module.set_clock({2026, 2, 3, 4, 5, 6, 0}, w->now());
    w->run_for(2 * kSec);
    const auto r = ask(pc_client::request(0x03));
    ASSERT_TRUE(r);
    ASSERT_GE(r->len(), 15u);
    EXPECT_EQ(Bytes(r->bytes.begin() + 8, r->bytes.begin() + 13), (Bytes{26, 2, 3, 4, 5}));
    EXPECT_EQ(r->bytes[14], 2) << "a Tuesday";
    const size_t from = frames_now();
    module.clock_mode = BusIoModule::Clock::Invalid;
    ASSERT_TRUE(until([&] {
        const std::vector<uint8_t> c = commands_since(from);
        return std::find(c.begin(), c.end(), 0x27) != c.end();
    }));
    for (size_t k = from; k < module.frames.size(); ++k)
        if (module.frames[k][6] == 0x27) EXPECT_EQ(module.frames[k][7], 0x26) << "the unit's clock: the module's last good one";
}

// Replies to the relay frame with a bad check byte, then one whose check
// byte holds but that is not the module's answer: the relay stays pending
// and is sent again, and only the second counts as heard in the exchange
// history (bit n-1 of exchange n, one exchange a frame sent).
TEST_F(BusIoRoom, BadRepliesChangeNothingAndAreCountedInTheHistory) {
    int left_bad = 1, left_foreign = 1;
    struct Mark {
        size_t exchange;
        bool heard;
    };
    std::vector<Mark> marks;
    int mirror_then = -1;
    module.mangle = [&](const Bytes &frame, Bytes &r) {
        if (frame[6] != 0x21) return;
        const size_t exchange = (module.frames.size() - 1) % 240 + 1;
        if (left_bad > 0) {
            --left_bad;
            r[5] ^= 0x10;
            marks.push_back({exchange, false});
        } else if (left_foreign > 0) {
            --left_foreign;
            r[2] = 0x01;  // another device type
            test_busio::reseal(r);
            marks.push_back({exchange, true});
            mirror_then = w->sram()[kMirror];
        }
    };
    press(0);
    ASSERT_TRUE(until([&] { return (w->sram()[kMirror] & 1) != 0; }));
    EXPECT_EQ(mirror_then, 0) << "the refused replies reached no mirror";
    size_t relay_frames = 0;
    for (const Bytes &f : module.frames) relay_frames += f[6] == 0x21;
    EXPECT_EQ(relay_frames, 3u);
    const uint8_t *h = w->sram() + kIoRecord + 50;
    ASSERT_EQ(marks.size(), 2u);
    for (const Mark &m : marks) {
        const size_t n = m.exchange - 1;
        EXPECT_EQ(((h[n / 8] >> (n % 8)) & 1) != 0, m.heard) << m.exchange;
    }
    const size_t good = (marks.back().exchange) % 240;  // the next exchange, 0-based
    EXPECT_EQ((h[good / 8] >> (good % 8)) & 1, 1);
    EXPECT_TRUE(fault_records().empty()) << "not offline after two refused replies";
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

}  // namespace
