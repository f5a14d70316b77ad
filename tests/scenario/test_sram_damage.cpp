// Damage in the SRAM behind the unit's driver, as a brown-out or a flipped
// bit leaves it, in a room with a key panel and its switch relays on the
// active port: the damaged record, scene or delay node is found within 10 s
// of board time and then treated as one that fails its check, no driver's
// write-back gives it a fresh check byte, and the rest of the room goes on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/pc_test_client.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_rs485::Bytes;

namespace {

constexpr uint8_t kAddr = 5, kOtherAddr = 6;
constexpr uint8_t kPanel = 6, kHv = 1;
constexpr uint32_t kScene0 = 0x400000, kNode0 = 0x4F8000;
constexpr uint32_t kSceneOutputs = 64, kOutputLen = 16, kNodeLoop = 5;

Output hv(uint16_t loop, uint8_t way, uint8_t delay = 0, uint8_t unit = 0, uint8_t addr = kAddr) {
    return Output{kHv, addr, loop, way, 0, delay, unit};
}

Scene key_scene(uint16_t number, uint16_t key, std::vector<Output> outs) {
    return logic_test::key_scene(kPanel, kAddr, number, key, std::move(outs));
}

class SramDamage : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kAddr, 6, 8};
    test_rs485::RelayModule relays{kAddr};
    test_rs485::RelayModule other{kOtherAddr};  // a second module, for the rest of the room
    test_rs485::WorldLine line{9600};
    std::unique_ptr<World> w;

    void boot(const std::vector<Scene> &scenes) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        line.devices.relays = {&relays, &other};
        w->attach(2, &line);
        LogicFileBuilder file;
        file.info();
        file.device(active_panel(kAddr, 6, 8));
        file.device(active_relays(kAddr, 6));
        file.device(active_relays(kOtherAddr, 6));
        for (const Scene &s : scenes) file.scene(s);
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(60 * kSec);
        // The unit's channels on, as a PC test tool turns them on.
        w->send(1, pc_client::debug_mask(0x0F), 512000, w->now());
        w->run_for(500 * kMs);
    }
    uint32_t record_of(uint8_t type) const {
        for (uint32_t a = 0x100; a < 0x9F00; a += 0x200)
            if (w->sram()[a] == type && w->sram()[a + 1] == kAddr) return a;
        return 0;
    }
    bool intact(uint32_t a) const {
        const uint16_t len = static_cast<uint16_t>(w->sram()[a + 8] | w->sram()[a + 9] << 8);
        uint8_t s = 0;
        for (uint32_t i = 0; i < len && len <= 512; ++i) s = static_cast<uint8_t>(s + w->sram()[a + i]);
        return len >= 50 && len <= 512 && s == 0xFF;
    }
    // One bit of a byte flipped.
    void flip(uint32_t a, uint8_t bit = 0x10) { ASSERT_TRUE(w->damage_sram(a, {static_cast<uint8_t>(w->sram()[a] ^ bit)})); }
    void click(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
        w->run_for(800 * kMs);
    }
    std::string debug_since(size_t from) const { return w->unit_text(1).substr(from); }
    static std::string hex(uint32_t a) {
        char b[16];
        snprintf(b, sizeof b, "%08X", a);
        return b;
    }
};

// The relay module's record damaged after it was checked and trusted: found
// within 10 s (the scrub's line and the engine's own), no frame goes to the
// module any more, and the panel and the other module go on.
TEST_F(SramDamage, ADamagedDeviceRecordIsFoundAndItsDeviceLeftAlone) {
    boot({key_scene(1, 0, {hv(1, 1)}), key_scene(2, 1, {hv(1, 1, 0, 0, kOtherAddr)})});
    click(0);
    ASSERT_EQ(relays.controls, 1u) << "the room works before the damage";
    const uint32_t rec = record_of(kHv);
    ASSERT_NE(rec, 0u);
    const size_t text = w->unit_text(1).size();
    flip(rec + 60);
    ASSERT_TRUE(w->run_until([&] { return debug_since(text).find("Read_Dev Fail: " + hex(rec)) != std::string::npos; },
                             10 * kSec));
    EXPECT_NE(debug_since(text).find("SRAM scrub: device record " + hex(rec) + " damaged"), std::string::npos);

    const size_t heard = relays.frames.size();
    click(0);  // its scene would switch the relay
    click(1);  // the other module's
    w->run_for(5 * kSec);
    EXPECT_EQ(relays.frames.size(), heard) << "no frame to the damaged device";
    EXPECT_EQ(other.controls, 1u) << "the panel and the other module go on";
    EXPECT_EQ(other.relay[0], 1);
    EXPECT_FALSE(intact(rec)) << "still damaged: nothing gave it a fresh check byte";
}

// The panel's record damaged, then a key pressed at once, while the engine
// still trusts the record: the panel's driver takes the press and writes its
// record back, moving the check byte only by what it wrote. The damage
// stays, the scrub finds it, and the panel's later presses run nothing.
TEST_F(SramDamage, ADriversWriteBackDoesNotLaunderDamage) {
    boot({key_scene(1, 0, {hv(1, 1)}), key_scene(2, 1, {hv(2, 1)})});
    const uint32_t rec = record_of(kPanel);
    ASSERT_NE(rec, 0u);
    const uint16_t len = static_cast<uint16_t>(w->sram()[rec + 8] | w->sram()[rec + 9] << 8);
    flip(rec + len - 1);
    click(0);
    w->run_for(10 * kSec);
    EXPECT_FALSE(intact(rec));
    const size_t controls = relays.controls;
    click(1);
    w->run_for(2 * kSec);
    EXPECT_EQ(relays.controls, controls) << "a damaged panel's key runs no scene";
    EXPECT_FALSE(intact(rec));
}

// A scene checked and noted by earlier visits, then damaged (its output's
// loop): not fired at the next press, with the scene task's line; the other
// key's scene runs.
TEST_F(SramDamage, ADamagedSceneIsNotFired) {
    boot({key_scene(1, 0, {hv(1, 1)}), key_scene(2, 1, {hv(2, 1)})});
    click(0);
    ASSERT_EQ(relays.controls, 1u);
    w->run_for(3 * kSec);  // every scene visited and noted since
    const size_t text = w->unit_text(1).size();
    flip(kScene0 + kSceneOutputs + 2, 0x02);  // loop 0 becomes 2
    click(0);
    w->run_for(2 * kSec);
    EXPECT_EQ(relays.controls, 1u) << "the damaged scene did not fire";
    EXPECT_NE(debug_since(text).find("动作参数校验未通过:0"), std::string::npos);
    click(1);
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 2; }, 2 * kSec));
    EXPECT_EQ(relays.relay[1], 1);
    EXPECT_EQ(relays.relay[2], 0);
}

// A delayed output's node damaged while it waits (its loop): it is not run
// when due, a later arming of it is refused, and the scene's undelayed
// output still goes.
TEST_F(SramDamage, ADamagedDelayNodeIsNotRun) {
    boot({key_scene(1, 0, {hv(1, 1), hv(2, 1, 5, 2)}), key_scene(2, 1, {hv(1, 2)})});
    click(0);
    ASSERT_EQ(relays.controls, 1u);
    const size_t text = w->unit_text(1).size();
    flip(kNode0 + kNodeLoop, 0x02);  // loop 1 becomes 3
    w->run_for(10 * kSec);
    EXPECT_EQ(relays.controls, 1u) << "the damaged node did not run";
    EXPECT_EQ(relays.relay[1], 0);
    EXPECT_EQ(relays.relay[3], 0);
    EXPECT_NE(debug_since(text).find("SRAM scrub: delay node " + hex(kNode0) + " damaged"), std::string::npos);

    click(1);  // relay 1 off
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 2; }, 2 * kSec));
    click(0);  // relay 1 on again; the delay is refused
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 3; }, 2 * kSec));
    w->run_for(8 * kSec);
    EXPECT_EQ(relays.controls, 3u);
    EXPECT_EQ(relays.relay[0], 1);
    EXPECT_NE(debug_since(text).find("delay node " + hex(kNode0) + ": check failed"), std::string::npos);
}

}  // namespace
