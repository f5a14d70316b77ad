// Whole boots from a logic file with a key panel and its switch relays on
// the active port, the test's panel and relay module on the wire: a key
// press runs its scene and the relay and indicator frames go out; scenes
// whose conditions do not hold stay still; a multi-press group cycles;
// delayed and blinking outputs leave at their times; the sleep scene and
// the night light move through their states; bad key reports run nothing.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_rs485::Bytes;
using test_rs485::compact;

namespace {

constexpr uint8_t kAddr = 5;
constexpr uint8_t kPanel = 6, kHv = 1;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }

Output hv(uint16_t loop, uint8_t way, uint8_t delay = 0, uint8_t unit = 0) {
    Output o;
    o.type = kHv;
    o.addr = kAddr;
    o.loop = loop;
    o.way = way;
    o.delay = delay;
    o.unit = unit;
    return o;
}

// The key's indicator, following the scene's state.
Output indicator(uint16_t loop) {
    Output o;
    o.type = kPanel;
    o.addr = kAddr;
    o.loop = loop;
    o.way = 3;
    return o;
}

Scene key_scene(uint16_t number, uint16_t key, uint8_t kind, std::vector<Output> outs, uint64_t c = 0) {
    Scene s;
    s.in_type = kPanel;
    s.in_addr = kAddr;
    s.in_loop = static_cast<uint16_t>(key + 1);
    s.in_event = 1;  // a press
    s.kind = kind;
    s.number = number;
    s.name = "scene " + std::to_string(number);
    s.cond = c;
    s.outputs = std::move(outs);
    return s;
}

// Relay control frame for six relays: each 1 on, 0 off.
Bytes relay_frame(const std::vector<int> &on) {
    uint8_t m[2] = {0, 0};
    int i = 0;
    for (int v : on) {
        m[i / 4] = static_cast<uint8_t>(m[i / 4] | ((v ? 1 : 2) << (2 * (i % 4))));
        ++i;
    }
    return compact(kAddr, 0x76, {m[0], m[1]});
}

class KeyPress : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kAddr, 6, 8};
    test_rs485::RelayModule relays{kAddr};
    test_rs485::WorldLine line{9600};
    std::unique_ptr<World> w;

    void boot(const std::vector<Scene> &scenes, bool services = false) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        line.devices.relays = {&relays};
        w->attach(2, &line);
        LogicFileBuilder file;
        file.info();
        file.device(active_panel(kAddr, 6, 8));
        file.device(active_relays(kAddr, 6));
        if (services) file.device(Device(4, 0, kHostPort, 1));
        for (const Scene &s : scenes) file.scene(s);
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(60 * kSec);
        ASSERT_EQ(panel.maps.size(), 1u);
        panel.maps.clear();
        relays.frames.clear();
        relays.echoes.clear();
    }
    // A press and its release, the release 200 ms later.
    void click(int key) {
        w->send(2, panel.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(key), 9600, w->now());
    }
    std::vector<Bytes> controls() const {
        std::vector<Bytes> out;
        for (const Bytes &f : relays.frames)
            if (f.size() >= 2 && f[1] == 0x76) out.push_back(f);
        return out;
    }
};

// Key 1 switches do-not-disturb on through the services device; key 2's
// scene needs it on.
TEST_F(KeyPress, AServiceLoopSwitchedByAKeyIsReportedAndConditionsOtherScenes) {
    Output dnd;
    dnd.type = 4;
    dnd.addr = 0;
    dnd.loop = 2;
    dnd.way = 1;
    boot({key_scene(1, 1, 1, {dnd}), key_scene(2, 2, 1, {hv(4, 1)}, cond::set(0, cond::DndState, 1))}, true);
    auto entries = [&] {
        std::vector<Bytes> v;
        for (uint32_t a = 0xD010; a < u32(w->sram(), 0xD000); a += 6) v.emplace_back(w->sram() + a, w->sram() + a + 6);
        return v;
    };
    const Bytes dnd_on = {4, 0, 2, 0, 1, 0};
    click(2);
    w->run_for(1 * kSec);
    EXPECT_TRUE(controls().empty()) << "do-not-disturb is off";
    click(1);
    w->run_for(1 * kSec);
    const std::vector<Bytes> e = entries();
    EXPECT_NE(std::find(e.begin(), e.end(), dnd_on), e.end());
    click(2);
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({0, 0, 0, 1, 0, 0})}));
}

TEST_F(KeyPress, OnePressSendsOneGroupedRelayFrameAndLightsTheKeysIndicator) {
    boot({key_scene(1, 0, 1, {hv(1, 1), hv(3, 1), indicator(1)})});
    w->send(2, panel.press(0), 9600, w->now());
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    w->run_for(500 * kMs);
    // Both outputs in one frame, acknowledged and not repeated.
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({1, 0, 1, 0, 0, 0})}));
    EXPECT_EQ(relays.relay[0], 1);
    EXPECT_EQ(relays.relay[2], 1);
    ASSERT_EQ(panel.maps.size(), 1u);
    EXPECT_EQ(panel.maps[0], compact(kAddr, 0x06, {0x41, 0x00}));
    EXPECT_TRUE(panel.faults.empty());
}

// Keys 1 and 2 have scenes on the room's power: off after a cold power-on,
// so only key 1's holds. A locked scene on key 3 never runs.
TEST_F(KeyPress, OnlyScenesWhoseConditionsHoldRun) {
    const uint64_t off = cond::set(0, cond::EleState, 2), on = cond::set(0, cond::EleState, 1);
    const uint64_t locked = cond::set(0, cond::DevActionOutFlag, 1);
    boot({key_scene(1, 1, 1, {hv(2, 1)}, off), key_scene(2, 2, 1, {hv(4, 1)}, on),
          key_scene(3, 3, 1, {hv(5, 1)}, locked)});
    click(2);
    click(3);
    w->run_for(1 * kSec);
    EXPECT_TRUE(controls().empty()) << "conditions that do not hold";
    click(1);
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    w->run_for(500 * kMs);
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({0, 1, 0, 0, 0, 0})}));
    // The failed ones stay failed after the room's state moved on.
    click(2);
    w->run_for(1 * kSec);
    EXPECT_EQ(controls().size(), 1u);
}

// Three numbered scenes on one key: each press runs the next, the fourth
// the first again.
TEST_F(KeyPress, AMultiPressGroupCyclesThroughItsScenes) {
    boot({key_scene(1, 4, 11, {hv(1, 1)}), key_scene(2, 4, 11, {hv(1, 2), hv(2, 1)}),
          key_scene(3, 4, 11, {hv(2, 2), hv(3, 1)})});
    const std::vector<Bytes> want = {relay_frame({1, 0, 0, 0, 0, 0}), relay_frame({0, 1, 0, 0, 0, 0}),
                                     relay_frame({0, 0, 1, 0, 0, 0}), relay_frame({1, 0, 1, 0, 0, 0})};
    for (size_t i = 0; i < want.size(); ++i) {
        click(4);
        ASSERT_TRUE(w->run_until([&] { return relays.controls >= i + 1; }, 1 * kSec)) << "press " << i + 1;
        w->run_for(500 * kMs);
        ASSERT_EQ(controls().size(), i + 1);
        EXPECT_EQ(controls().back(), want[i]) << "press " << i + 1;
    }
}

// Relay 1 at once, relay 2 two seconds later: the second frame leaves two
// seconds after the first, within the delay task's 20 ms and the relay's
// sending.
TEST_F(KeyPress, ADelayedOutputLeavesAtItsTime) {
    boot({key_scene(1, 0, 1, {hv(1, 1), hv(2, 1, 2, 2)})});
    const size_t from = line.frame_starts.size();
    w->send(2, panel.press(0), 9600, w->now());
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    const uint64_t first = w->now();
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 2; }, 3 * kSec));
    const uint64_t second = w->now();
    w->run_for(500 * kMs);
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({1, 0, 0, 0, 0, 0}), relay_frame({1, 1, 0, 0, 0, 0})}));
    EXPECT_GE(second - first, 1990 * kMs);
    EXPECT_LE(second - first, 2060 * kMs);
    EXPECT_GT(line.frame_starts.size(), from);
}

// A blinking indicator: key 1's second indicator toggles once a second
// while its scene is on.
TEST_F(KeyPress, ABlinkingIndicatorTogglesAtItsPeriod) {
    Output blink = indicator(2);
    blink.way = 14;
    blink.delay = 1;
    blink.unit = 2;
    boot({key_scene(1, 1, 1, {hv(1, 1), blink})});
    w->send(2, panel.press(1), 9600, w->now());
    // When each map reached the panel, and whether it lit indicator 2.
    std::vector<std::pair<uint64_t, bool>> seen;
    const uint64_t end = w->now() + 5500 * kMs;
    while (w->now() < end) {
        const size_t n = panel.maps.size();
        w->run_until([&] { return panel.maps.size() > n; }, end - w->now());
        if (panel.maps.size() > n) seen.emplace_back(w->now(), (panel.maps.back()[2] >> 1) & 1);
    }
    std::vector<uint64_t> toggles;
    bool was = false;
    for (auto [t, lit] : seen) {
        if (lit != was) toggles.push_back(t);
        was = lit;
    }
    ASSERT_GE(toggles.size(), 5u);
    for (size_t i = 1; i < toggles.size(); ++i) {
        EXPECT_GE(toggles[i] - toggles[i - 1], 980 * kMs) << "toggle " << i;
        EXPECT_LE(toggles[i] - toggles[i - 1], 1040 * kMs) << "toggle " << i;
    }
    EXPECT_TRUE(panel.faults.empty());
}

// The room has a night light: the sleep scene (number 4) switches relay 3
// on. Key 0's scene is night-light related; key 2's is not. A cold
// power-on leaves the night light on in the room's state.
TEST_F(KeyPress, TheSleepSceneAndTheNightLightGoThroughTheirStates) {
    Scene sleep = key_scene(4, 5, 4, {hv(3, 1)});
    boot({key_scene(1, 0, 1, {hv(1, 1), hv(3, 1)}, cond::set(0, cond::NeightFlag, 1)), sleep,
          key_scene(2, 2, 1, {hv(1, 2)})});
    struct Step {
        int key;
        std::vector<int> relays;
        const char *what;
    };
    const Step steps[] = {
        {0, {1, 0, 1, 0, 0, 0}, "night light closed, then key 0's scene"},
        {5, {1, 0, 0, 0, 0, 0}, "asleep: the sleep scene's outputs close"},
        {2, {0, 0, 0, 0, 0, 0}, "a scene with no night-light part runs as ever"},
        {0, {0, 0, 1, 0, 0, 0}, "asleep: key 0 opens the night light, not its scene"},
        {0, {1, 0, 1, 0, 0, 0}, "night light: key 0 closes it, then runs its scene"},
        {5, {1, 0, 0, 0, 0, 0}, "asleep again"},
        {5, {1, 0, 1, 0, 0, 0}, "the sleep key while asleep opens the night light"},
    };
    for (const Step &st : steps) {
        const size_t before = relays.controls;
        click(st.key);
        w->run_for(1 * kSec);
        EXPECT_GT(relays.controls, before) << st.what;
        std::vector<int> now(relays.relay, relays.relay + 6);
        EXPECT_EQ(now, st.relays) << st.what;
        if (!controls().empty()) EXPECT_EQ(controls().back(), relay_frame(st.relays)) << st.what;
    }
}

// Reports a panel must not act on: a wrong sum, cut short, another
// address, and a key behind the panel's six (its map has room for eight).
// None runs a scene; the next good press does.
TEST_F(KeyPress, BadKeyReportsRunNoScene) {
    boot({key_scene(1, 0, 1, {hv(1, 1)}), key_scene(2, 7, 1, {hv(2, 1)})});
    Bytes bad_sum = panel.press(0);
    bad_sum.back() ^= 0x01;
    const Bytes good = panel.press(0);
    const Bytes short_one(good.begin(), good.end() - 1);
    test_rs485::KeyPanel other{kAddr + 1, 6, 8};
    const std::vector<Bytes> bad = {bad_sum, short_one, other.press(0), panel.press(7)};
    for (const Bytes &f : bad) {
        w->send(2, f, 9600, w->now());
        w->run_for(300 * kMs);
    }
    w->run_for(1 * kSec);
    EXPECT_TRUE(controls().empty());
    EXPECT_EQ(relays.relay[1], 0);
    click(0);
    ASSERT_TRUE(w->run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    w->run_for(500 * kMs);
    EXPECT_EQ(controls(), (std::vector<Bytes>{relay_frame({1, 0, 0, 0, 0, 0})}));
}

}  // namespace
