// First light of the lock-step: boots, runs, echoes across the wire.
#include <gtest/gtest.h>

#include "Board/world/world.h"

using namespace board;

namespace {
struct Echo : Peer {
    // Collects what the unit sends, for the test to inspect; it sends nothing back itself.
    void on_unit_byte(World &, int, const WireByte &b) override { got.push_back(b); }
    std::vector<WireByte> got;
};
}  // namespace

TEST(WorldSmoke, ProbeEchoesAcrossTheWire) {
    WorldOptions o;
    o.unit_path = TESSEL_PROBE_UNIT_PATH;
    World w(o);
    Echo peer;
    w.attach(3, &peer);
    w.power_on();
    w.run_for(1 * kMs);
    const uint8_t frame[] = {1, 2, 3};
    w.send(3, frame, 3, 115200, w.now() + 100 * kUs);
    w.run_for(5 * kMs);
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
    ASSERT_EQ(peer.got.size(), 3u);
    // The probe answers each byte plus one: 1 comes back as 2 and 3 as 4.
    EXPECT_EQ(peer.got[0].byte, 2);
    EXPECT_EQ(peer.got[2].byte, 4);
    // Exactly 1 ms + 5 ms: only run_for moves the clock here, not send.
    EXPECT_EQ(w.now(), 6 * kMs);
}
