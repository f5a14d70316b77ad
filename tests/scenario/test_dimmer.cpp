// Whole boots with LED dimmers: a four-channel dimmer on the polling port
// and a twelve-channel dimmer on the bus, the test's modules on the wires,
// and a key panel on the active port whose presses run the scenes that dim
// them. The frames each protocol sends, one a turn; the global brightness
// applied once by each; the brightness kept over a warm restart; levels and
// loops beyond the dimmers' own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using test_dimmer::Bytes;
using test_dimmer::packet;

namespace {

constexpr uint8_t kPanelAddr = 5, kFourAddr = 3, kTwelveAddr = 8;
constexpr uint8_t kPanel = 6, kDimmer = 24;
constexpr uint32_t kRecords = 0x100, kSlot = 0x200;

Output dim(uint8_t addr, uint16_t loop, uint8_t way, uint8_t content) {
    Output o;
    o.type = kDimmer;
    o.addr = addr;
    o.loop = loop;
    o.way = way;
    o.content = content;
    return o;
}

Scene key_scene(uint16_t number, uint16_t key, std::vector<Output> outs) {
    Scene s;
    s.in_type = kPanel;
    s.in_addr = kPanelAddr;
    s.in_loop = static_cast<uint16_t>(key + 1);
    s.in_event = 1;
    s.kind = 1;
    s.number = number;
    s.name = "dim " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

// The commands of frames, in order.
std::vector<int> commands(const std::vector<Bytes> &frames) {
    std::vector<int> v;
    for (const Bytes &f : frames) v.push_back(f[6]);
    return v;
}
// Frames from index from on, without the twelve-channel read-backs.
std::vector<Bytes> since(const std::vector<Bytes> &frames, size_t from, bool drop_reads = true) {
    std::vector<Bytes> v;
    for (size_t i = from; i < frames.size(); ++i)
        if (!drop_reads || frames[i][6] != 0x20) v.push_back(frames[i]);
    return v;
}
Bytes tail(const Bytes &f) { return Bytes(f.begin() + 6, f.end()); }

class Dimmer : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine panel_line{9600};
    test_dimmer::FourChannelDimmer four{kFourAddr, 4};
    test_dimmer::TwelveChannelDimmer twelve{12};
    test_dimmer::DimmerLine poll_line{9600};
    test_dimmer::DimmerLine bus_line{115200};
    std::unique_ptr<World> w;
    LogicFileBuilder file;

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        panel_line.devices.panels = {&panel};
        poll_line.four = {&four};
        bus_line.twelve = {&twelve};
        w->attach(2, &panel_line);
        w->attach(0, &poll_line);
        w->attach(3, &bus_line);
    }
    void TearDown() override {
        EXPECT_EQ(four.faults, std::vector<std::string>{});
        EXPECT_EQ(twelve.faults, std::vector<std::string>{});
        EXPECT_TRUE(poll_line.foreign.empty());
        EXPECT_TRUE(bus_line.foreign.empty());
    }

    void boot(const std::vector<Scene> &scenes, uint16_t four_loops = 4, uint16_t twelve_loops = 12) {
        file.info();
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        Device d4(kDimmer, kFourAddr, kPollPort, 2);
        d4.output_num = four_loops;
        file.device(d4);
        Device d12(kDimmer, kTwelveAddr, kBusPort, 5);
        d12.baud = 115200;
        d12.output_num = twelve_loops;
        file.device(d12);
        for (const Scene &s : scenes) file.scene(s);
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(20 * kSec);
    }
    void press(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
        w->run_for(1500 * kMs);
    }
    // The twelve-channel record: the bus list's first.
    uint32_t twelve_rec() const { return kRecords; }
    // The four-channel record: the polling list's first.
    uint32_t four_rec() { return kRecords + kSlot; }
};

// After start: the four-channel dimmer gets its settings and nothing else;
// the twelve-channel one its settings, all channels off, its version query
// and then read-backs.
TEST_F(Dimmer, StartUpFramesOnEachProtocol) {
    boot({});
    EXPECT_EQ(four.frames, (std::vector<Bytes>{packet(0, 1, 3, kFourAddr, 0x23, {0x80, 100, 0, 0, 1})}));
    ASSERT_GE(twelve.frames.size(), 5u);
    EXPECT_EQ(twelve.frames[0], packet(0, 1, 3, 1, 0x23, {0x80, 100, 0, 0}));
    EXPECT_EQ(twelve.frames[1], packet(0, 3, 3, 1, 0x21, {0xFF, 0x0F, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(twelve.frames[2], packet(0, 3, 3, 1, 0x26));
    EXPECT_EQ(since(twelve.frames, 3), std::vector<Bytes>{}) << "then only read-backs";
    // The version reached the record.
    EXPECT_EQ(w->sram()[twelve_rec() + 50 + 272], twelve.version);
}

// One key dims one loop, another a group of loops on each dimmer: one level
// frame per change, with every level of the dimmer.
TEST_F(Dimmer, AKeyDimsALoopAndAnotherAGroupWithTheExactFrames) {
    boot({key_scene(1, 0, {dim(kFourAddr, 2, 1, 60), dim(kTwelveAddr, 3, 1, 45)}),
          key_scene(2, 1,
                    {dim(kFourAddr, 1, 1, 10), dim(kFourAddr, 4, 1, 100), dim(kTwelveAddr, 1, 1, 20),
                     dim(kTwelveAddr, 12, 1, 90), dim(kTwelveAddr, 7, 1, 70)})});
    const size_t f4 = four.frames.size(), f12 = twelve.frames.size();
    press(0);
    std::vector<Bytes> got4 = since(four.frames, f4), got12 = since(twelve.frames, f12);
    ASSERT_EQ(got4.size(), 1u);
    EXPECT_EQ(tail(got4[0]), (Bytes{0x21, 0x0F, 30, 0, 0, 0, 60, 0}));
    ASSERT_EQ(got12.size(), 1u);
    EXPECT_EQ(tail(got12[0]), (Bytes{0x21, 0xFF, 0x0F, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 45, 0, 0}));
    const size_t g4 = four.frames.size(), g12 = twelve.frames.size();
    press(1);
    got4 = since(four.frames, g4);
    got12 = since(twelve.frames, g12);
    ASSERT_EQ(got4.size(), 1u);
    EXPECT_EQ(tail(got4[0]), (Bytes{0x21, 0x0F, 30, 0, 100, 0, 60, 10}));
    ASSERT_EQ(got12.size(), 1u);
    EXPECT_EQ(tail(got12[0]), (Bytes{0x21, 0xFF, 0x0F, 30, 90, 0, 0, 0, 0, 70, 0, 0, 0, 45, 0, 20}));
    EXPECT_EQ(four.level[0], 10);
    EXPECT_EQ(twelve.level[11], 90);
}

// A scene that changes the global brightness, levels and a continuous
// command at once: each protocol sends them one frame a turn, each after the
// last one's reply; the four-channel levels scaled once, the twelve-channel
// module given the brightness.
TEST_F(Dimmer, SeveralChangesLeaveOneFrameATurnAndTheGlobalBrightnessOnce) {
    boot({key_scene(1, 0,
                    {dim(kFourAddr, 1, 1, 80), dim(kFourAddr, 2, 7, 5), dim(kFourAddr, 3, 48, 50),
                     dim(kTwelveAddr, 1, 1, 80), dim(kTwelveAddr, 2, 8, 5)}),
          key_scene(2, 1, {dim(kFourAddr, 3, 1, 30)})});
    const size_t f4 = four.frames.size(), f12 = twelve.frames.size();
    const size_t h4 = poll_line.heard.size(), h12 = bus_line.heard.size();
    press(0);
    const std::vector<Bytes> got4 = since(four.frames, f4), got12 = since(twelve.frames, f12);
    EXPECT_EQ(commands(got4), (std::vector<int>{0x21, 0x22}));
    ASSERT_EQ(got4.size(), 2u);
    EXPECT_EQ(tail(got4[0]), (Bytes{0x21, 0x0F, 30, 0, 0, 0, 0, 40})) << "80 at half brightness";
    EXPECT_EQ(tail(got4[1]), (Bytes{0x22, 0x02, 1, 0, 5}));
    EXPECT_EQ(commands(got12), (std::vector<int>{0x23, 0x21, 0x22}));
    ASSERT_EQ(got12.size(), 3u);
    EXPECT_EQ(tail(got12[0]), (Bytes{0x23, 0x80, 50, 0, 0}));
    EXPECT_EQ(got12[1][21], 80) << "sent as set";
    EXPECT_EQ(tail(got12[2]), (Bytes{0x22, 0x02, 0x00, 1, 0, 5}));
    EXPECT_EQ(twelve.effective(0), 40);
    // Frames of one dimmer are a reply window apart: never two in one turn.
    for (const auto *line : {&poll_line, &bus_line}) {
        const size_t from = line == &poll_line ? h4 : h12;
        for (size_t i = from + 1; i < line->heard.size(); ++i)
            EXPECT_GT(line->heard[i].t_end - line->heard[i - 1].t_end, 20 * kMs);
    }
    // A later level of the four-channel dimmer goes out as set, the others too.
    const size_t g4 = four.frames.size();
    press(1);
    const std::vector<Bytes> later = since(four.frames, g4);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(tail(later[0]), (Bytes{0x21, 0x0F, 30, 0, 0, 30, 0, 80}));
}

// The brightness a scene set survives a warm restart: the twelve-channel
// module is given it again and the four-channel record takes it.
TEST_F(Dimmer, TheGlobalBrightnessIsKeptOverAWarmRestart) {
    boot({key_scene(1, 0, {dim(kTwelveAddr, 1, 48, 35)})});
    press(0);
    ASSERT_EQ(twelve.global, 35);
    w->run_for(3 * kSec);  // the warm-restart record is written
    const size_t f12 = twelve.frames.size();
    twelve.global = 100;
    four.restarted();
    twelve.restarted();
    w->reset_pin();
    w->run_for(20 * kSec);
    ASSERT_GT(twelve.frames.size(), f12);
    EXPECT_EQ(tail(twelve.frames[f12]), (Bytes{0x23, 0x80, 35, 0, 0}));
    EXPECT_EQ(twelve.global, 35);
    EXPECT_EQ(w->sram()[four_rec() + 50 + 269], 35);
}

// Levels above 100 go out as full; loops beyond a dimmer's own (by the
// file's count, or beyond the module's channels) change nothing on the wire.
TEST_F(Dimmer, OutOfRangeLevelsAndLoops) {
    boot({key_scene(1, 0, {dim(kFourAddr, 1, 1, 200), dim(kTwelveAddr, 2, 1, 255)}),
          key_scene(2, 1, {dim(kFourAddr, 3, 1, 50), dim(kTwelveAddr, 5, 1, 50), dim(kTwelveAddr, 13, 1, 50)})},
         2, 4);
    const size_t f4 = four.frames.size(), f12 = twelve.frames.size();
    press(0);
    std::vector<Bytes> got4 = since(four.frames, f4), got12 = since(twelve.frames, f12);
    ASSERT_EQ(got4.size(), 1u);
    EXPECT_EQ(tail(got4[0]), (Bytes{0x21, 0x0F, 30, 0, 80, 80, 0, 100})) << "two loops from the file";
    ASSERT_EQ(got12.size(), 1u);
    EXPECT_EQ(tail(got12[0]), (Bytes{0x21, 0xFF, 0x0F, 30, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0}));
    const size_t g4 = four.frames.size(), g12 = twelve.frames.size();
    press(1);
    EXPECT_EQ(since(four.frames, g4), std::vector<Bytes>{}) << "loop 3 of two";
    EXPECT_EQ(since(twelve.frames, g12), std::vector<Bytes>{}) << "loops 5 and 13 of four";
}

// A silent module goes offline and its level change runs out; answering
// again, it gets the levels it missed.
TEST_F(Dimmer, AModuleBackOnlineGetsTheLevelsItMissed) {
    boot({key_scene(1, 0, {dim(kFourAddr, 1, 1, 70), dim(kFourAddr, 2, 9, 0)}),
          key_scene(2, 1, {dim(kFourAddr, 3, 9, 0)})});
    four.answer = false;
    press(0);
    w->run_for(5 * kSec);
    EXPECT_EQ(four.count(0x21), 4u) << "three repeats and the last";
    EXPECT_EQ(four.count(0x22), 3u);
    EXPECT_EQ(w->sram()[four_rec() + 50 + 263], 1) << "offline";
    four.answer = true;
    const size_t f4 = four.frames.size();
    press(1);
    const std::vector<Bytes> got = since(four.frames, f4, false);
    EXPECT_EQ(commands(got), (std::vector<int>{0x22, 0x21, 0x20}));
    EXPECT_EQ(four.level[0], 70);
    EXPECT_EQ(w->sram()[four_rec() + 50 + 263], 0) << "online";
}

}  // namespace
