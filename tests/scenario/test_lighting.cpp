// Whole boots of a room's lighting: three rotary knobs (one per display
// mode) and a key panel on the active port, a four-channel LED dimmer on the
// polling port, and the colour-temperature, zone and global-settings
// devices bound to them by the logic file. The knobs turned through their
// modes with their display items acknowledged, colour temperature split
// into a warm and a cold channel, a zone scaling its loops and updating its
// knob, the global limits and leaving sleep, and the brightness kept over a
// warm restart.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/knob_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using test_dimmer::Bytes;

namespace {

constexpr uint8_t kPanelAddr = 5, kDimAddr = 3, kCtAddr = 1, kZoneAddr = 2, kGlobalAddr = 1;
constexpr uint8_t kGlobalKnob = 9, kLoopKnob = 10, kOwnKnob = 11;
constexpr uint8_t kPanel = 6, kDimmer = 24, kKnob = 37, kCt = 52, kGlobal = 56, kZone = 59;
constexpr uint32_t kPrivate = 50;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }
uint16_t u16(const uint8_t *m, uint32_t a) { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }

Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t content) {
    Output o;
    o.type = type;
    o.addr = addr;
    o.loop = loop;
    o.way = way;
    o.content = content;
    return o;
}

Scene key_scene(uint16_t number, uint16_t key, std::vector<Output> outs, uint8_t kind = 1) {
    Scene s;
    s.in_type = kPanel;
    s.in_addr = kPanelAddr;
    s.in_loop = static_cast<uint16_t>(key + 1);
    s.in_event = 1;
    s.kind = kind;
    s.number = number;
    s.name = "key " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}
// A scene of a knob's event (4 brightness, 7 colour temperature), with the
// knob's value as the outputs' content.
Scene knob_scene(uint16_t number, uint8_t knob, uint16_t event, std::vector<Output> outs) {
    Scene s;
    s.in_type = kKnob;
    s.in_addr = knob;
    s.in_loop = 5;
    s.in_event = event;
    s.kind = 12;
    s.number = number;
    s.name = "knob " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

Bytes entry6(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
    return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
            static_cast<uint8_t>(state >> 8)};
}

class Lighting : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine panel_line{9600};
    test_knob::Knob knob_g{kGlobalKnob}, knob_l{kLoopKnob}, knob_o{kOwnKnob};
    test_knob::KnobLine knob_line{9600};
    test_dimmer::FourChannelDimmer four{kDimAddr, 4};
    test_dimmer::DimmerLine poll_line{9600};
    std::unique_ptr<World> w;
    LogicFileBuilder file;

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        panel_line.devices.panels = {&panel};
        knob_line.knobs = {&knob_g, &knob_l, &knob_o};
        poll_line.four = {&four};
        w->attach(2, &panel_line);
        w->attach(2, &knob_line);
        w->attach(0, &poll_line);
    }
    void TearDown() override {
        EXPECT_EQ(four.faults, std::vector<std::string>{});
        for (const test_knob::Knob *k : {&knob_g, &knob_l, &knob_o})
            EXPECT_EQ(k->faults, std::vector<std::string>{}) << "knob " << int(k->addr);
        EXPECT_TRUE(panel.faults.empty());
        EXPECT_TRUE(poll_line.foreign.empty());
    }

    // The room: the colour-temperature loop 1 on dimmer channels 1 (warm)
    // and 2 (cold); the zone over dimmer loops 3 and 4, that colour loop
    // and the own-value knob.
    void boot(const std::vector<Scene> &scenes) {
        file.info();
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        const uint8_t modes[3][3] = {{kGlobalKnob, 0, 0}, {kLoopKnob, 20, 80}, {kOwnKnob, 10, 90}};
        for (int i = 0; i < 3; ++i) {
            Device k(kKnob, modes[i][0], kActivePort, 2);
            k.priproperty[0] = static_cast<uint8_t>(i);
            k.priproperty[1] = modes[i][1];
            k.priproperty[2] = modes[i][2];
            file.device(k);
        }
        Device d(kDimmer, kDimAddr, kPollPort, 2);
        d.output_num = 4;
        file.device(d);
        file.device(Device(kCt, kCtAddr, kHostPort, 1));
        file.device(Device(kZone, kZoneAddr, kHostPort, 1));
        file.device(Device(kGlobal, kGlobalAddr, kHostPort, 1));
        for (const Scene &s : scenes) file.scene(s);
        ColourMap map;
        map.addr = kCtAddr;
        map.loops.resize(2);
        map.loops[0].channels[0] = {kDimmer, kDimAddr, 1};
        map.loops[0].channels[1] = {kDimmer, kDimAddr, 2};
        map.loops[1].channels[0] = {kDimmer, 7, 1};  // no such dimmer: never driven
        map.loops[1].channels[1] = {kDimmer, 7, 2};
        file.colour_map(map);
        Zone zone;
        zone.addr = kZoneAddr;
        zone.entries = {{kDimmer, kDimAddr, 3, 0}, {kDimmer, kDimAddr, 0, 4}, {kCt, kCtAddr, 1, 0}, {kKnob, kOwnKnob, 0, 0}};
        file.zone(zone);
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
    void turn(const test_knob::Knob &k, const Bytes &f) {
        w->send(2, f, 9600, w->now());
        w->run_for(1000 * kMs);
    }
    uint32_t record(uint8_t type, uint8_t addr) const {
        for (uint32_t a = 0x100; a < 0xA000; a += 0x200)
            if (w->sram()[a] == type && w->sram()[a + 1] == addr && u16(w->sram(), a + 8) >= 50) return a;
        return 0;
    }
    std::vector<Bytes> roomstate() const {
        std::vector<Bytes> v;
        for (uint32_t a = 0xD010; a < u32(w->sram(), 0xD000); a += 6) v.emplace_back(w->sram() + a, w->sram() + a + 6);
        return v;
    }
    bool reported(const Bytes &e) const {
        for (const Bytes &r : roomstate())
            if (r == e) return true;
        return false;
    }
    // The level frames the dimmer got since index from.
    size_t level_frames(size_t from) const {
        size_t n = 0;
        for (size_t i = from; i < four.frames.size(); ++i) n += four.frames[i][6] == 0x21;
        return n;
    }
};

TEST_F(Lighting, ColourTemperatureSplitsIntoAWarmAndAColdChannelInOneFrame) {
    boot({key_scene(1, 0, {out(kCt, kCtAddr, 1, 1, 80), out(kCt, kCtAddr, 1, 3, 25)}),
          key_scene(2, 1, {out(kCt, kCtAddr, 1, 0x1C, 10)})});
    // The map bound at start-up: one dimmer listed, the missing one not.
    const uint32_t ct = record(kCt, kCtAddr);
    ASSERT_NE(ct, 0u);
    EXPECT_EQ(w->sram()[ct + kPrivate + 321], 1) << "dimmers listed";
    EXPECT_EQ(u32(w->sram(), ct + kPrivate + 322), record(kDimmer, kDimAddr));
    const size_t f = four.frames.size();
    press(0);
    EXPECT_EQ(level_frames(f), 1u) << "both channels in one group command";
    EXPECT_EQ(four.level[0], 20) << "warm: 80 x 25 / 100";
    EXPECT_EQ(four.level[1], 60) << "cold: 80 x 75 / 100";
    EXPECT_TRUE(reported(entry6(kCt, kCtAddr, 1, 0x5001)));
    EXPECT_TRUE(reported(entry6(48, kCtAddr, 1, 25 << 8 | 3)));
    // A step up of 10 shares out by the colour temperature, as dimmer steps.
    press(1);
    EXPECT_EQ(four.level[0], 22) << "20 + 10 x 25 / 100";
    EXPECT_EQ(four.level[1], 67) << "60 + 10 x 75 / 100";
    EXPECT_EQ(w->sram()[ct + kPrivate + 225], 0x80 | 90);
}

TEST_F(Lighting, AZoneScalesTheLoopsThatAreOnAndShowsItsValueOnItsKnob) {
    boot({key_scene(1, 0, {out(kDimmer, kDimAddr, 3, 1, 90), out(kDimmer, kDimAddr, 4, 2, 0)}),
          key_scene(2, 1, {out(kCt, kCtAddr, 1, 1, 80), out(kCt, kCtAddr, 1, 3, 25)}),
          key_scene(3, 2, {out(kZone, kZoneAddr, 1, 1, 50)}),
          key_scene(5, 3, {out(kZone, kZoneAddr, 1, 1, 200)})});
    const uint32_t zone = record(kZone, kZoneAddr);
    ASSERT_NE(zone, 0u);
    EXPECT_EQ(w->sram()[zone + kPrivate + 2], 2) << "dimmer and colour bindings";
    EXPECT_EQ(w->sram()[zone + kPrivate + 3], 1) << "one knob";
    EXPECT_EQ(w->sram()[zone + kPrivate + 31 + 2], 2) << "dimmer loops 3 and 4";
    press(0);
    press(1);
    ASSERT_EQ(four.level[2], 90);
    knob_o.frames.clear();
    const size_t rs = roomstate().size();
    press(2);
    EXPECT_EQ(four.level[2], 50) << "on: 50 x 100 / 100";
    EXPECT_EQ(four.level[3], 0) << "off stays off";
    EXPECT_EQ(four.level[0], 12) << "the colour loop at 50: warm 50 x 25 / 100";
    EXPECT_EQ(four.level[1], 37);
    // 1.5 s after the value: reported once, and shown on the bound knob.
    w->run_for(1 * kSec);
    const std::vector<Bytes> all = roomstate();
    const std::vector<Bytes> after(all.begin() + static_cast<long>(rs), all.end());
    size_t zone_reports = 0;
    for (const Bytes &e : after) zone_reports += e == entry6(kZone, kZoneAddr, 0, 50 << 8);
    EXPECT_EQ(zone_reports, 1u);
    EXPECT_EQ(knob_o.brightness, 50);
    ASSERT_FALSE(knob_o.frames.empty());
    EXPECT_EQ(knob_o.frames.back(), test_knob::sealed({kOwnKnob, 0x0A, 0x05, 0x01, 50, 0}));
    EXPECT_EQ(w->sram()[record(kKnob, kOwnKnob) + kPrivate + 253], 0) << "acknowledged";
    // A zone value beyond 100 is full, never a level above it.
    press(3);
    w->run_for(1 * kSec);
    EXPECT_EQ(four.level[2], 100);
    EXPECT_EQ(knob_o.brightness, 100);
}

TEST_F(Lighting, KnobsTurnedThroughTheirModesWithTheirDisplaysAcknowledged) {
    boot({key_scene(1, 0, {out(kDimmer, kDimAddr, 3, 1, 90), out(kCt, kCtAddr, 1, 1, 80)}),
          knob_scene(2, kOwnKnob, 4, {out(kCt, kCtAddr, 1, 1, 0)}),
          knob_scene(3, kGlobalKnob, 7, {out(kCt, kCtAddr, 1, 3, 0)})});
    // Start-up: the global knob shows 100; the room has no power, so every
    // backlight is off; the page mask 9. Each item once, acknowledged.
    EXPECT_EQ(knob_g.frames, (std::vector<Bytes>{test_knob::sealed({kGlobalKnob, 0x0A, 5, 1, 100, 0}),
                                                 test_knob::sealed({kGlobalKnob, 0x0C, 5, 1, 2, 0}),
                                                 test_knob::sealed({kGlobalKnob, 0x0D, 9, 0, 0, 0})}));
    EXPECT_EQ(knob_l.backlight, false);
    EXPECT_EQ(knob_l.pages, 9u);
    EXPECT_EQ(knob_o.brightness, std::nullopt) << "the own value starts at 0, as the knob";
    press(0);
    // The loop knob shows the highest loop brightness a scene set.
    EXPECT_EQ(knob_l.brightness, 90);

    // Global mode: the room's brightness, applied once by the dimmer.
    size_t f = four.frames.size();
    turn(knob_g, knob_g.turn_bright(40));
    EXPECT_EQ(level_frames(f), 1u);
    EXPECT_EQ(four.level[2], 36) << "90 at 40 %";
    const uint32_t kg = record(kKnob, kGlobalKnob);
    EXPECT_EQ(u16(w->sram(), kg + kPrivate + 243), 40);
    EXPECT_EQ(knob_g.brightness, 100) << "the knob shows its own turn: nothing sent back";

    // Loop-maximum mode, limits 20..80: above the limit changes nothing,
    // below it takes the lower limit, and the display follows.
    const uint32_t kl = record(kKnob, kLoopKnob);
    turn(knob_l, knob_l.turn_bright(85));
    EXPECT_EQ(u16(w->sram(), kl + kPrivate + 243), 90);
    turn(knob_l, knob_l.turn_bright(10));
    EXPECT_EQ(u16(w->sram(), kl + kPrivate + 243), 20);

    // Own-value mode drives a scene: its value becomes the colour loop's.
    f = four.frames.size();
    turn(knob_o, knob_o.turn_bright(60));
    EXPECT_EQ(u16(w->sram(), record(kKnob, kOwnKnob) + kPrivate + 243), 60);
    EXPECT_EQ(w->sram()[record(kCt, kCtAddr) + kPrivate + 225], 0x80 | 60);
    EXPECT_EQ(four.level[1], 60) << "cold 60 at cct 0: a new level goes out as set";

    // The colour-temperature knob: 4000 is the room's value; as a loop's
    // share it is full warm, never a level beyond the channel.
    turn(knob_g, knob_g.turn_cct(4000));
    EXPECT_EQ(w->sram()[record(kCt, kCtAddr) + kPrivate + 240], 100);
    EXPECT_EQ(four.level[0], 60) << "warm 60";
    EXPECT_EQ(four.level[1], 0);
    w->run_for(1 * kSec);
    EXPECT_EQ(knob_l.cct, 4000) << "the other knobs show the room's colour temperature";
    EXPECT_EQ(knob_o.cct, 4000);
    for (uint8_t a : {kGlobalKnob, kLoopKnob, kOwnKnob}) {
        const uint32_t r = record(kKnob, a);
        EXPECT_EQ(w->sram()[r + kPrivate + 253] + w->sram()[r + kPrivate + 257] + w->sram()[r + kPrivate + 272], 0)
            << "knob " << int(a) << ": nothing left to acknowledge";
        EXPECT_EQ(w->sram()[r + kPrivate + 176], 0) << "online";
    }
}

TEST_F(Lighting, TheGlobalSettingsKeepBrightnessInItsLimitsAndLeaveSleep) {
    boot({key_scene(1, 0, {out(kDimmer, kDimAddr, 1, 49, 60), out(kDimmer, kDimAddr, 2, 50, 20)}),
          key_scene(2, 1, {out(kGlobal, kGlobalAddr, 1, 1, 80)}),
          key_scene(3, 2, {out(kGlobal, kGlobalAddr, 1, 1, 10)}),
          key_scene(4, 3, {out(kGlobal, kGlobalAddr, 1, 5, 0)}, 4),  // the sleep scene
          key_scene(5, 4, {out(kGlobal, kGlobalAddr, 1, 5, 1)})});
    const uint32_t kg = record(kKnob, kGlobalKnob);
    press(0);  // limits 20..60
    press(1);
    EXPECT_EQ(u16(w->sram(), kg + kPrivate + 243), 60) << "80 held at the upper limit";
    EXPECT_EQ(knob_g.brightness, 60);
    EXPECT_TRUE(reported(entry6(kGlobal, kGlobalAddr, 0, 80 << 8 | 1)));
    press(2);
    EXPECT_EQ(knob_g.brightness, 20) << "10 raised to the lower limit";
    // The knob in global mode keeps to the same limits.
    turn(knob_g, knob_g.turn_bright(70));
    EXPECT_EQ(u16(w->sram(), kg + kPrivate + 243), 20);
    turn(knob_g, knob_g.turn_bright(45));
    EXPECT_EQ(u16(w->sram(), kg + kPrivate + 243), 45);

    // Asleep, then the global settings' wake: the warm-restart record holds
    // the sleep state within 2 s of a change.
    auto global_reports = [&] {
        size_t n = 0;
        for (const Bytes &e : roomstate()) n += e[0] == kGlobal;
        return n;
    };
    const size_t rs = global_reports();
    press(3);
    w->run_for(2 * kSec);
    EXPECT_EQ(w->sram()[0xE100 + 8], 1) << "asleep";
    EXPECT_EQ(global_reports(), rs) << "leaving sleep with value 0 does nothing";
    press(4);
    w->run_for(2 * kSec);
    EXPECT_EQ(w->sram()[0xE100 + 8], 0) << "awake";
    EXPECT_EQ(w->sram()[0xE100 + 9], 1) << "the sleep light on";
    EXPECT_TRUE(reported(entry6(kGlobal, kGlobalAddr, 0, 1 << 8 | 5)));
}

TEST_F(Lighting, TheBrightnessAKnobSetIsKeptOverAWarmRestart) {
    boot({key_scene(1, 0, {out(kDimmer, kDimAddr, 3, 1, 90)})});
    press(0);
    turn(knob_g, knob_g.turn_bright(35));
    ASSERT_EQ(four.level[2], 31);
    w->run_for(3 * kSec);  // the warm-restart record is written
    knob_g.frames.clear();
    four.restarted();
    w->reset_pin();
    w->run_for(20 * kSec);
    EXPECT_EQ(knob_g.brightness, 35) << "the knob shows the kept brightness";
    EXPECT_EQ(w->sram()[record(kDimmer, kDimAddr) + kPrivate + 269], 35);
    EXPECT_EQ(w->sram()[record(kCt, kCtAddr) + kPrivate + 285], 35);
    ASSERT_FALSE(knob_g.frames.empty());
    EXPECT_EQ(knob_g.frames[0], test_knob::sealed({kGlobalKnob, 0x0A, 5, 1, 35, 0}));
}

}  // namespace
