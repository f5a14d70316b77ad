// Whole boots from a logic file with the music module on the bus port and a
// key panel on the active port, the test's module and panel on the wires:
// the module's settings at start-up and the status queries after them, a
// key press playing music through its scene, volume and source, the sleep
// scene stopping the music, replies the unit must not take, and a power cut
// taking the module offline and back.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/bus_music_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_music::Bytes;

namespace {

constexpr uint8_t kPanelAddr = 5;
constexpr uint8_t kPanel = 6, kMusic = 21;
constexpr uint32_t kMusicRec = 0x100;  // the bus list's first record
constexpr uint32_t kMirror = 0xB006;   // status, volume, file number (u16)
constexpr uint32_t kInfo = kMusicRec + 50;
constexpr uint32_t kFailRun = kInfo + 31;  // the history's sends since the last good reply

uint16_t u16(const uint8_t *m, uint32_t a) { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }

Output music(uint16_t word) {
    Output o;
    o.type = kMusic;
    o.addr = 1;
    o.loop = 1;
    o.way = static_cast<uint8_t>(word);
    o.content = static_cast<uint8_t>(word >> 8);
    return o;
}
Output indicator(uint16_t loop) {
    Output o;
    o.type = kPanel;
    o.addr = kPanelAddr;
    o.loop = loop;
    o.way = 3;
    return o;
}

// A dimmer the file does not list: the sleep scene's light output, which
// gives the room its night light.
Output lamp() {
    Output o;
    o.type = 24;
    o.addr = 9;
    o.loop = 1;
    o.way = 1;
    return o;
}

Scene key_scene(uint16_t number, uint16_t key, uint8_t kind, std::vector<Output> outs, uint64_t c = 0) {
    Scene s;
    s.in_type = kPanel;
    s.in_addr = kPanelAddr;
    s.in_loop = static_cast<uint16_t>(key + 1);
    s.in_event = 1;
    s.kind = kind;
    s.number = number;
    s.name = "scene " + std::to_string(number);
    s.cond = c;
    s.outputs = std::move(outs);
    return s;
}

class MusicBoot : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine line{9600};
    test_music::WorldMusic bus;
    test_music::MusicModule &module = bus.module;
    std::unique_ptr<World> w;

    void boot(const std::vector<Scene> &scenes) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        w->attach(2, &line);
        w->attach(3, &bus);
        LogicFileBuilder file;
        file.info();
        file.device(active_panel(kPanelAddr, 6, 8));
        Device m(kMusic, 1, kBusPort, 1);
        m.baud = 115200;
        file.device(m);
        for (const Scene &s : scenes) file.scene(s);
        file.load_into(w->flash());
        w->power_on(true);
        ASSERT_TRUE(w->run_until([&] { return module.count(0x20) >= 2 && !panel.maps.empty(); }, 60 * kSec));
        w->run_for(100 * kMs);
    }
    void click(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
        w->run_for(100 * kMs);  // a frame of its own before the next key's
    }
    std::vector<Bytes> frames_of(uint8_t cmd, size_t from = 0) const {
        std::vector<Bytes> out;
        for (size_t i = from; i < module.frames.size(); ++i)
            if (module.frames[i][7] == cmd) out.push_back(module.frames[i]);
        return out;
    }
    Bytes mirror() { return Bytes(w->sram() + kMirror, w->sram() + kMirror + 4); }
};

Bytes para(const Bytes &f) { return Bytes(f.begin() + 8, f.end()); }

TEST_F(MusicBoot, ANewModuleGetsItsSettingsThenIsAskedItsStatusOnEveryFreeTurn) {
    boot({});
    const std::vector<uint8_t> first(module.commands.begin(), module.commands.begin() + 7);
    EXPECT_EQ(first, (std::vector<uint8_t>{0x21, 0x23, 0x29, 0x2A, 0x2C, 0x20, 0x20}));
    EXPECT_EQ(module.player.default_volume, 25);
    EXPECT_EQ(module.player.global, 60);
    EXPECT_EQ(module.player.music, 9);
    EXPECT_EQ(module.player.mode, 2);
    // Idle: nothing but status queries, one a turn, the bus idle 20 ms after each reply.
    const size_t from = module.frames.size();
    w->run_for(2 * kSec);
    const std::vector<uint8_t> idle = module.commands_since(from);
    EXPECT_EQ(idle, std::vector<uint8_t>(idle.size(), 0x20));
    EXPECT_GT(idle.size(), 40u);
    for (size_t i = from + 1; i < module.frames.size(); ++i) EXPECT_GT(bus.ends[i] - bus.ends[i - 1], 20 * kMs);
    // The stopped module's state mirrored for the server; a change follows.
    EXPECT_EQ(mirror(), (Bytes{2, 20, 0, 0}));
    module.player.track = 0x0203;
    module.player.volume = 17;
    ASSERT_TRUE(w->run_until([&] { return mirror() == Bytes{2, 17, 3, 2}; }, 200 * kMs));
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

TEST_F(MusicBoot, AKeyPressPlaysMusicAndSetsVolumeAndSourceThroughItsScenes) {
    boot({key_scene(1, 0, 1, {music(0x0010)}), key_scene(2, 1, 1, {music(0x0670), music(0x08A0)}),
          key_scene(3, 2, 1, {music(0x0713)})});
    click(0);
    ASSERT_TRUE(w->run_until([&] { return module.count(0x22) >= 1; }, 1 * kSec));
    EXPECT_EQ(para(frames_of(0x22).back()), (Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(w->run_until([&] { return mirror()[0] == 0; }, 200 * kMs)) << "playing, as the module reports";
    // Music level 6 and 80 % in one volume command.
    const size_t volumes = module.count(0x23);
    click(1);
    ASSERT_TRUE(w->run_until([&] { return module.count(0x23) > volumes; }, 1 * kSec));
    w->run_for(300 * kMs);
    EXPECT_EQ(module.count(0x23), volumes + 1);
    EXPECT_EQ(para(frames_of(0x23).back()), (Bytes{1, 0x12, 0, 80, 0, 0, 0, 18, 9, 9, 0}));
    EXPECT_EQ(module.player.music, 18);
    EXPECT_EQ(module.player.global, 80);
    // Prompt 7, once: the module reports directory 1 and file 7.
    click(2);
    ASSERT_TRUE(w->run_until([&] { return module.count(0x22) >= 2; }, 1 * kSec));
    EXPECT_EQ(para(frames_of(0x22).back()), (Bytes{1, 7, 1, 7, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(w->run_until([&] { return mirror() == Bytes{0, 20, 7, 0}; }, 200 * kMs));
    EXPECT_EQ(module.player.dir, 1);
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
    EXPECT_TRUE(panel.faults.empty());
}

// The room has a night light: key 0's scene (night-light related) plays
// music; the sleep scene (number 4) on key 5 puts the room to sleep, and
// the sleep key again opens the night light and stops the music.
TEST_F(MusicBoot, TheSleepKeyWhileAsleepStopsTheMusic) {
    boot({key_scene(1, 0, 1, {music(0x0010)}, cond::set(0, cond::NeightFlag, 1)),
          key_scene(4, 5, 4, {indicator(6), lamp()})});
    click(0);
    ASSERT_TRUE(w->run_until([&] { return module.count(0x22) >= 1; }, 1 * kSec));
    ASSERT_TRUE(w->run_until([&] { return module.player.status == 0 && mirror()[0] == 0; }, 500 * kMs));
    click(5);
    w->run_for(1 * kSec);
    EXPECT_EQ(module.count(0x22), 1u) << "going to sleep leaves the music to the guest";
    click(5);
    ASSERT_TRUE(w->run_until([&] { return module.count(0x22) >= 2; }, 1 * kSec));
    EXPECT_EQ(para(frames_of(0x22).back()), (Bytes{1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0})) << "halt";
    ASSERT_TRUE(w->run_until([&] { return mirror()[0] == 1; }, 500 * kMs));
    EXPECT_EQ(module.player.status, 1);
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

// Status replies spoiled on the way: none is taken, the history counts the
// exchange unanswered, and the repeat (same number, 0x40) gets the state in.
TEST_F(MusicBoot, BadRepliesChangeNothingAndCountAsUnanswered) {
    boot({});
    auto reseal = [](Bytes &f) {
        f[4] = static_cast<uint8_t>(f.size());
        f[5] = static_cast<uint8_t>(f.size() >> 8);
        f[6] = test_music::check_byte(f);
    };
    const std::vector<std::pair<const char *, std::function<void(Bytes &)>>> spoils = {
        {"check byte", [](Bytes &f) { f[6] ^= 0x10; }},
        {"sequence", [&](Bytes &f) { f[1] = (f[1] + 1) & 0x0F, reseal(f); }},
        {"source address", [&](Bytes &f) { f[0] = 2, reseal(f); }},
        {"device type", [&](Bytes &f) { f[2] = 0xF1, reseal(f); }},
        {"destination", [&](Bytes &f) { f[3] = 1, reseal(f); }},
        {"LEN", [&](Bytes &f) { f[6] = 0, f[4] = 20, f[6] = test_music::check_byte(f); }},
        {"error result", [&](Bytes &f) { f[8] = 0xE4, reseal(f); }},
        {"status cut to 20 bytes", [&](Bytes &f) { f.pop_back(), reseal(f); }},
        {"33 bytes", [&](Bytes &f) { f.resize(33, 0), reseal(f); }},
    };
    uint16_t track = 1;
    for (const auto &[what, spoil] : spoils) {
        SCOPED_TRACE(what);
        ++track;
        const Bytes before = mirror();
        // The next answer is a status reply: spoil it, and see the repeat arrive.
        const size_t n = module.frames.size();
        ASSERT_TRUE(w->run_until([&] { return module.frames.size() > n; }, 200 * kMs));
        w->run_for(1 * kMs);
        module.spoil = spoil;
        module.player.track = track;
        const size_t m = module.frames.size();
        ASSERT_TRUE(w->run_until([&] { return module.frames.size() > m + 1; }, 200 * kMs));
        EXPECT_EQ(module.frames.back()[1] & 0x40, 0x40) << "a repeat";
        w->run_for(2 * kMs);  // the repeat's turn written back, its answer not yet in
        EXPECT_EQ(w->sram()[kFailRun], 2) << "the spoiled exchange and the repeat";
        EXPECT_EQ(mirror(), before);
        ASSERT_TRUE(w->run_until([&] { return u16(w->sram(), kMirror + 2) == track; }, 200 * kMs));
        EXPECT_EQ(w->sram()[kFailRun], 0);
    }
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

// Its power cut: offline at the sixth unanswered send, with one fault
// record; back with its own defaults, it is online again with a second
// fault record and gets its settings once more.
TEST_F(MusicBoot, AModuleWhosePowerWasCutGoesOfflineAndGetsItsSettingsWhenBack) {
    boot({});
    auto faults = [&] {
        std::vector<Bytes> out;
        const uint8_t *m = w->sram();
        const uint32_t end = m[0x31400] | m[0x31401] << 8 | m[0x31402] << 16;
        for (uint32_t a = 0x31410; a < end; a += 6) out.emplace_back(m + a, m + a + 6);
        return out;
    };
    const std::vector<Bytes> before = faults();
    module.power_off();
    ASSERT_TRUE(w->run_until([&] { return w->sram()[kInfo + 37] == 1; }, 1 * kSec)) << "offline";
    std::vector<Bytes> want = before;
    want.push_back({0x15, 1, 0, 0, 1, 1});
    EXPECT_EQ(faults(), want);
    w->run_for(1 * kSec);
    EXPECT_EQ(faults(), want) << "one record while it stays silent";
    module.power_on();
    const size_t from = module.frames.size();
    ASSERT_TRUE(w->run_until([&] { return w->sram()[kInfo + 37] == 0; }, 500 * kMs)) << "online";
    want.push_back({0x15, 1, 0, 0, 1, 0});
    EXPECT_EQ(faults(), want);
    ASSERT_TRUE(w->run_until([&] { return frames_of(0x2C, from).size() == 1; }, 500 * kMs));
    const std::vector<uint8_t> seen = module.commands_since(from);
    EXPECT_EQ(std::vector<uint8_t>(seen.end() - 5, seen.end()), (std::vector<uint8_t>{0x21, 0x23, 0x29, 0x2A, 0x2C}));
    EXPECT_EQ(module.player.global, 60);
    EXPECT_EQ(module.player.music, 9);
    EXPECT_TRUE(module.faults.empty()) << module.faults[0];
}

}  // namespace
