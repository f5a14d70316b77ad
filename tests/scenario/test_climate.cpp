// A unit booted from a logic file with a thermostat and an IR sender on the
// polling port, a key panel on the active port and a music module on the
// bus port, each with the test's own device on its wire. Scenes: key 0 sets
// the thermostat; the thermostat's power-on makes the IR sender follow it;
// key 1 sends TV channel 12; the thermostat's cooling and its high fan light
// indicators 2 and 3.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/world/world.h"
#include "tests/support/bus_music_world_peer.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_rs485::compact;
using test_therm::Climate;
using test_therm::crc_frame;

namespace {

// Each pair is a device type and its address. The two lead every room-state and fault entry read
// back below, and they are also what a scene's input and outputs name.
constexpr uint8_t kPanel = 6, kPanelAddr = 5;
constexpr uint8_t kTherm = 7, kThermAddr = 9;
constexpr uint8_t kIr = 15, kIrAddr = 4;
// Offset of a device record's private part from the start of the record; therm_byte() counts from
// there.
constexpr uint32_t kPrivate = 50;
// Events of the thermostat, as a scene's input type.
constexpr uint16_t kPowerOn = 0x8020;                     // power, on
// The low bits say which field changed (0x20 power, 0x10 mode, 0x08 fan) and the high bits carry
// the new value where word() puts it. Cooling is thus 0x2010 and high fan 0x9808.
constexpr uint16_t kCooling = 0x0010 | 1 << 13;           // mode, cooling
constexpr uint16_t kFanHigh = 0x0008 | 3 << 11 | 0x8000;  // fan high, while on

// Little-endian read. The top byte is widened before its shift, because shifting it as an int
// could run into the sign bit.
uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }

// The thermostat's entries in the room-state ring (the panel's keys have theirs).
std::vector<Bytes> roomstate(const uint8_t *m) {
    std::vector<Bytes> out;
    // The word at 0xD000 is the offset just past the newest entry. Entries are six bytes from
    // 0xD010 on, and the walk is linear, so it holds only while the ring has not wrapped.
    for (uint32_t a = 0xD010; a < u32(m, 0xD000); a += 6)
        if (m[a] == 7) out.emplace_back(m + a, m + a + 6);
    return out;
}
// The thermostat's status word: room, set, valve, fan, mode, power.
uint16_t word(int room, int set, int fan, int mode, int on) {
    // Room and set point get five bits each, so a value above 31 would be cut. For example
    // word(26, 25, 2, 2, 1) is 26 + 25*32 + 2*2048 + 2*8192 + 32768 = 0xD33A, which entry() stores
    // as 0x3A, 0xD3.
    return static_cast<uint16_t>((room & 31) | (set & 31) << 5 | (fan & 3) << 11 | (mode & 3) << 13 | on << 15);
}
Bytes entry(uint16_t w) { return {kTherm, kThermAddr, 0, 0, uint8_t(w), uint8_t(w >> 8)}; }

// The loop comes last because most outputs here use loop 1; the indicator scenes pass 2 or 3 and
// must then spell out the content as well.
Output out(uint8_t type, uint8_t addr, uint8_t way, uint8_t content = 0, uint16_t loop = 1) {
    Output o;
    o.type = type, o.addr = addr, o.loop = loop, o.way = way, o.content = content;
    return o;
}
Scene scene(uint16_t number, uint8_t in_type, uint8_t in_addr, uint16_t in_loop, uint16_t in_event,
            std::vector<Output> outs) {
    Scene s;
    s.in_type = in_type, s.in_addr = in_addr, s.in_loop = in_loop, s.in_event = in_event;
    s.number = number;
    s.name = "climate " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

class ClimateRoom : public ::testing::Test {
protected:
    test_therm::Thermostat therm{kThermAddr};
    test_ir::IrSender ir{kIrAddr};
    test_climate::ClimateLine poll_line;
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine active_line{9600};
    test_music::WorldMusic music;
    // Declared after the lines and devices, so it is destroyed before them: the world is given
    // bare pointers to the lines, and the lines hold bare pointers to the devices.
    std::unique_ptr<World> w;
    // Offset of the thermostat's record in SRAM, found by boot(); 0 means not found.
    uint32_t therm_rec = 0;

    // Each test calls this first. It returns a minute of simulated time after power-on, with one
    // thermostat entry in the ring and no prompt sent, which the tests take as their starting
    // point.
    void boot() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        poll_line.thermostats = {&therm};
        poll_line.senders = {&ir};
        active_line.devices.panels = {&panel};
        // The line numbers must agree with the ports in the logic file: 0 polling, 2 active, 3
        // bus. click() sends on 2 for the same reason.
        w->attach(0, &poll_line);
        w->attach(2, &active_line);
        w->attach(3, &music);

        LogicFileBuilder file;
        file.info();
        file.device(Device(21, 1, kBusPort, 1));
        Device t(kTherm, kThermAddr, kPollPort, 3);
        t.priproperty[1] = 0x05;  // mode, fan and power changes announced
        file.device(t);
        file.device(Device(kIr, kIrAddr, kPollPort, 1));
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        // On, heating, mid, 25.
        file.scene(scene(1, kPanel, kPanelAddr, 1, 1, {out(kTherm, kThermAddr, 25, 0x68)}));
        // The output names no temperature or mode of its own; what the IR sender transmits comes
        // from the thermostat's status. Scenes on the thermostat use loop 0, while those on the
        // panel use the key's index plus one.
        file.scene(scene(2, kTherm, kThermAddr, 0, kPowerOn, {out(kIr, kIrAddr, 0)}));
        file.scene(scene(3, kPanel, kPanelAddr, 2, 1, {out(kIr, kIrAddr, 4, 12)}));
        file.scene(scene(4, kTherm, kThermAddr, 0, kCooling, {out(kPanel, kPanelAddr, 1, 0, 2)}));
        file.scene(scene(5, kTherm, kThermAddr, 0, kFanHigh, {out(kPanel, kPanelAddr, 1, 0, 3)}));
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(60 * kSec);
        // Device records lie 0x200 bytes apart from 0x100 on, with the type in their first byte,
        // so the thermostat is found without relying on its place in the list.
        for (uint32_t a = 0x100; a < 0x2000; a += 0x200)
            if (w->sram()[a] == kTherm) therm_rec = a;
        ASSERT_NE(therm_rec, 0u);
    }
    uint8_t therm_byte(uint32_t off) { return w->sram()[therm_rec + kPrivate + off]; }
    // Byte 6 is the command. Status queries (0x0A) arrive all the time and are left out, so that
    // the settings can be compared as an exact list.
    std::vector<Bytes> controls_since(size_t from) const {
        std::vector<Bytes> out;
        for (size_t k = from; k < therm.frames.size(); ++k)
            if (therm.frames[k][6] != 0x0A) out.push_back(therm.frames[k]);
        return out;
    }
    // Collects the prompt numbers, low byte first, of everything since power-on, so callers
    // compare growing totals. The size test comes first to keep f[12] in range.
    std::vector<uint16_t> prompts() const {
        std::vector<uint16_t> out;
        for (const Bytes &f : music.module.frames)
            if (f.size() > 12 && f[7] == 0x22 && f[10] == 1) out.push_back(static_cast<uint16_t>(f[11] | f[12] << 8));
        return out;
    }
    // The release is only put on the wire here; it takes effect once the caller runs the world
    // further.
    void click(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
    }
};

TEST_F(ClimateRoom, AKeySetsTheThermostatByPriorityWithTriesAndItsPowerOnIsMirroredAndAnnounced) {
    boot();
    EXPECT_EQ(therm.port_type, 1) << "told its port at start";
    EXPECT_EQ(therm_byte(36 + 5), 0) << "the first status taken: off";
    EXPECT_EQ(roomstate(w->sram()), (std::vector<Bytes>{entry(word(26, 24, 3, 1, 0))}));
    EXPECT_TRUE(prompts().empty()) << "nothing is announced at start";

    therm.miss = 1;  // the first power frame is lost
    const size_t from = therm.frames.size();
    click(0);
    // The fan is the last of the four settings sent, so once it has arrived the list is complete.
    // The lost power frame still counts as received, hence 0x01 twice before the others.
    ASSERT_TRUE(w->run_until([&] { return therm.climate.fan == 2; }, 5 * kSec));
    EXPECT_EQ(controls_since(from),
              (std::vector<Bytes>{crc_frame(3, kThermAddr, 0x01, {1}), crc_frame(3, kThermAddr, 0x01, {1}),
                                  crc_frame(3, kThermAddr, 0x02, {2}), crc_frame(3, kThermAddr, 0x03, {25}),
                                  crc_frame(3, kThermAddr, 0x04, {2})}));
    EXPECT_EQ(therm.climate, (Climate{1, 2, 25, 2, 0, 0, 26, 0}));

    // The status that tells it on: the IR sender follows, the power-on is
    // announced, and the server hears of it once the hold-back is over.
    ASSERT_TRUE(w->run_until([&] { return !ir.air.empty(); }, 3 * kSec));
    EXPECT_EQ(ir.air, (std::vector<test_ir::Air>{{25, 1, 2, 1}}));
    EXPECT_EQ(ir.frames[0], test_ir::crc_frame(4, 0x01, kIrAddr, {25, 1, 2, 1}));
    ASSERT_TRUE(w->run_until([&] { return !prompts().empty(); }, 2 * kSec));
    EXPECT_EQ(prompts(), (std::vector<uint16_t>{11}));
    ASSERT_TRUE(w->run_until([&] { return roomstate(w->sram()).size() == 2; }, 4 * kSec));
    EXPECT_EQ(roomstate(w->sram()).back(), entry(word(26, 25, 2, 2, 1)));
    // Extra time in which a repeated IR frame or a second prompt would show up.
    w->run_for(2 * kSec);
    EXPECT_EQ(ir.air.size(), 1u) << "acknowledged once, sent once";
    EXPECT_EQ(prompts().size(), 1u) << "one prompt for one status";
    EXPECT_TRUE(therm.faults.empty());
    EXPECT_TRUE(ir.faults.empty());
    EXPECT_TRUE(music.module.faults.empty());
}

TEST_F(ClimateRoom, TheIrSenderRepeatsATvChannelUntilAcknowledged) {
    boot();
    // Two sends go without an acknowledgement and the third gets one, so exactly three are
    // expected; the 3 s after them would reveal a fourth.
    ir.unanswered = 2;
    click(1);
    ASSERT_TRUE(w->run_until([&] { return ir.channels.size() >= 3; }, 5 * kSec));
    w->run_for(3 * kSec);
    EXPECT_EQ(ir.channels, (std::vector<uint8_t>{12, 12, 12}));
    EXPECT_EQ(ir.frames.back(), test_ir::crc_frame(4, 0x04, kIrAddr, {12}));
    EXPECT_TRUE(ir.air.empty());
    EXPECT_TRUE(ir.faults.empty());
}

TEST_F(ClimateRoom, AChangeOnTheThermostatsOwnKeysReachesScenesThePromptAndTheServerAfterTheHoldBack) {
    boot();
    click(0);
    // Both effects of key 0 must be over before the baseline is taken, or its late report would be
    // counted as the thermostat's own.
    ASSERT_TRUE(w->run_until([&] { return !prompts().empty() && roomstate(w->sram()).size() == 2; }, 8 * kSec));
    music.module.player.status = 2;  // the prompt has played
    panel.maps.clear();
    const size_t reports = roomstate(w->sram()).size();

    // Cooling with automatic fan, one above the set point: mid, no high fan.
    therm.press(Climate{1, 1, 24, 0, 0, 0, 25, 0});
    ASSERT_TRUE(w->run_until([&] { return !panel.maps.empty(); }, 3 * kSec));
    EXPECT_EQ(panel.maps.back(), compact(kPanelAddr, 0x06, {0x42, 0x00})) << "the cooling scene";
    ASSERT_TRUE(w->run_until([&] { return prompts().size() == 2; }, 2 * kSec));
    EXPECT_EQ(prompts().back(), 0xA0) << "cooling announced";
    w->run_for(800 * kMs);
    EXPECT_EQ(roomstate(w->sram()).size(), reports) << "held back";
    ASSERT_TRUE(w->run_until([&] { return roomstate(w->sram()).size() == reports + 1; }, 3 * kSec));
    // The report carries the fan setting, 0 for automatic, and not the speed the unit works out
    // from the temperatures.
    EXPECT_EQ(roomstate(w->sram()).back(), entry(word(25, 24, 0, 1, 1)));

    // The automatic fan: two above is no event, three above is high.
    therm.climate.room = 26;
    w->run_for(2 * kSec);
    EXPECT_EQ(panel.maps.size(), 1u);
    // 27 is three above the set point of 24, so the high-fan event fires although the fan setting
    // is still automatic. Indicator 3 adds 0x04 to the earlier 0x42, leaving indicator 2 lit.
    therm.climate.room = 27;
    ASSERT_TRUE(w->run_until([&] { return panel.maps.size() == 2; }, 3 * kSec));
    EXPECT_EQ(panel.maps.back(), compact(kPanelAddr, 0x06, {0x46, 0x00})) << "the high-fan scene";
    w->run_for(3 * kSec);
    EXPECT_EQ(roomstate(w->sram()).size(), reports + 1) << "the room temperature alone is no report";
    EXPECT_TRUE(therm.faults.empty());
    EXPECT_TRUE(panel.faults.empty());
}

TEST_F(ClimateRoom, ABadOrImpossibleStatusChangesNothingAndASilentThermostatGoesOffline) {
    boot();
    // The six status bytes, private offsets 36 to 41, kept to show that no part of a refused
    // status is stored.
    const std::vector<uint8_t> state(w->sram() + therm_rec + kPrivate + 36, w->sram() + therm_rec + kPrivate + 42);
    const size_t queries = therm.count(0x0A);
    therm.spoil_status = true;
    w->run_for(1 * kSec);
    EXPECT_GE(therm.count(0x0A), queries + 2);
    // Mode 7 does not fit the two mode bits of the status word. Power is set along with it, so
    // accepting even part of this status would run scene 2 and show in ir.air.
    therm.climate.mode = 7;
    therm.climate.power = 1;
    w->run_for(3 * kSec);
    EXPECT_EQ(std::vector<uint8_t>(w->sram() + therm_rec + kPrivate + 36, w->sram() + therm_rec + kPrivate + 42),
              state);
    EXPECT_EQ(roomstate(w->sram()).size(), 1u);
    EXPECT_EQ(therm_byte(88), 0) << "still online: it answers";
    EXPECT_TRUE(ir.air.empty()) << "no power-on";

    // Like the ring's, this word is the offset just past the newest fault entry, so the next entry
    // starts at the value saved here. Growth by exactly six bytes means that going offline is
    // logged once.
    const uint32_t faults = u32(w->sram(), 0x31400);
    therm.silent = true;
    w->run_for(4 * kSec);
    EXPECT_EQ(therm_byte(88), 1) << "offline";
    ASSERT_EQ(u32(w->sram(), 0x31400), faults + 6);
    EXPECT_EQ(Bytes(w->sram() + faults, w->sram() + faults + 6), (Bytes{kTherm, kThermAddr, 0, 0, 1, 1}));
}

}  // namespace
