// A whole boot with a dry-contact curtain driven by the keys of a panel on
// the active port (the test's panel on the wire): opened, reversed in its
// travel by a close, stopped, reversed from standing, and stopped before a
// delayed travel began. Each state is a room-state entry at its time, and
// scenes on the curtain's events light the panel's indicators (1 opening,
// 2 closing, both dark when stopped), as a motor's relays would follow.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;

namespace {

constexpr uint8_t kPanel = 6, kPanelAddr = 5, kCurtain = 5, kCurtainAddr = 3;
constexpr uint8_t kOpen = 1, kClose = 2, kReverse = 4, kStop = 6;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }

Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way) {
    Output o;
    o.type = type, o.addr = addr, o.loop = loop, o.way = way;
    return o;
}
Scene scene(uint16_t number, uint8_t in_type, uint8_t in_addr, uint16_t in_loop, uint16_t in_event,
            std::vector<Output> outs) {
    Scene s;
    s.in_type = in_type, s.in_addr = in_addr, s.in_loop = in_loop, s.in_event = in_event;
    s.number = number;
    s.name = "curtain " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

struct Seen {
    int state;
    uint64_t ms;  // after the key's press
};

class CurtainRoom : public ::testing::Test {
protected:
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine line{9600};
    std::unique_ptr<World> w;
    uint32_t read_to = 0xD010;

    void boot() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.devices.panels = {&panel};
        w->attach(2, &line);
        LogicFileBuilder file;
        file.info();
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        file.device(Device(kCurtain, kCurtainAddr, kHostPort, 0));
        // Keys 0..3: open, close, stop, reverse.
        const uint8_t ways[] = {kOpen, kClose, kStop, kReverse};
        for (uint16_t k = 0; k < 4; ++k)
            file.scene(scene(k + 1, kPanel, kPanelAddr, k + 1, 1, {out(kCurtain, kCurtainAddr, 1, ways[k])}));
        file.scene(scene(5, kCurtain, kCurtainAddr, 1, kOpen, {out(kPanel, kPanelAddr, 1, 1), out(kPanel, kPanelAddr, 2, 2)}));
        file.scene(scene(6, kCurtain, kCurtainAddr, 1, kClose, {out(kPanel, kPanelAddr, 1, 2), out(kPanel, kPanelAddr, 2, 1)}));
        file.scene(scene(7, kCurtain, kCurtainAddr, 1, kStop, {out(kPanel, kPanelAddr, 1, 2), out(kPanel, kPanelAddr, 2, 2)}));
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(20 * kSec);
        read_to = u32(w->sram(), 0xD000);
    }
    // Presses the key (released 200 ms later) and watches the curtain for
    // ms: its states as they are reported, with their times.
    std::vector<Seen> key(int k, uint64_t ms = 2000) {
        const uint64_t t0 = w->now();
        w->send(2, panel.press(k), 9600, t0);
        std::vector<Seen> seen;
        for (uint64_t t = 0; t < ms; t += 10) {
            if (t == 200) w->send(2, panel.release(k), 9600, w->now());
            w->run_for(10 * kMs);
            const uint8_t *m = w->sram();
            for (; read_to < u32(m, 0xD000); read_to += 6)
                if (m[read_to] == kCurtain) {
                    EXPECT_EQ(m[read_to + 1], kCurtainAddr);
                    seen.push_back({m[read_to + 4], (w->now() - t0) / kMs});
                }
        }
        return seen;
    }
    std::vector<int> states(const std::vector<Seen> &s) {
        std::vector<int> v;
        for (const Seen &x : s) v.push_back(x.state);
        return v;
    }
    bool lit(int ind) const { return panel.lit[ind - 1]; }
};

}  // namespace

TEST_F(CurtainRoom, OpenedReversedInItsTravelStoppedAndNeverRunningOnAfterAStop) {
    boot();
    // Open: stopped at once, opening a second later.
    std::vector<Seen> s = key(0);
    ASSERT_EQ(states(s), (std::vector<int>{kStop, kOpen}));
    EXPECT_LT(s[0].ms, 200u);
    EXPECT_GE(s[1].ms - s[0].ms, 1000u);
    EXPECT_LT(s[1].ms - s[0].ms, 1100u);
    EXPECT_TRUE(lit(1));
    EXPECT_FALSE(lit(2));

    // Close while opening: the motor stops first and closes a second later.
    w->run_for(3 * kSec);
    s = key(1);
    ASSERT_EQ(states(s), (std::vector<int>{kStop, kClose}));
    EXPECT_GE(s[1].ms - s[0].ms, 1000u);
    EXPECT_LT(s[1].ms - s[0].ms, 1100u);
    EXPECT_FALSE(lit(1));
    EXPECT_TRUE(lit(2));

    // Stop, and after standing for three seconds reverse: the other way
    // from the last travel, at once.
    w->run_for(2 * kSec);
    EXPECT_EQ(states(key(2)), (std::vector<int>{kStop}));
    EXPECT_FALSE(lit(1));
    EXPECT_FALSE(lit(2));
    w->run_for(3 * kSec);
    s = key(3);
    ASSERT_EQ(states(s), (std::vector<int>{kOpen}));
    EXPECT_LT(s[0].ms, 200u);
    EXPECT_TRUE(lit(1));
    EXPECT_EQ(states(key(3)), std::vector<int>{}) << "a reverse while moving does nothing";

    // Close, and stop before its delay is over: nothing runs on.
    EXPECT_EQ(states(key(1, 400)), (std::vector<int>{kStop}));
    EXPECT_EQ(states(key(2, 3000)), std::vector<int>{});
    EXPECT_FALSE(lit(1));
    EXPECT_FALSE(lit(2));
}
