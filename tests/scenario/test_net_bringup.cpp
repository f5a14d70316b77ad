// The whole unit's network bring-up in a World, in virtual time: the
// super-loop runs the state machine, the library's main task and its
// events; a test resolver answers the unit's three names. Until the server
// link stands, every start that reaches the end restarts through the MAC
// close, so the look-ups come round again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "Platform/net.h"
#include "tests/support/dns_peer.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

const Ip4 kUnit(127, 0, 0, 2), kResolver(127, 0, 0, 1);
const char *const kNames[] = {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"};

test_dns::Bytes query_bytes(uint16_t id, const std::string &name) {
    test_dns::Bytes q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    const test_dns::Bytes l = test_dns::labels(name);
    q.insert(q.end(), l.begin(), l.end());
    q.insert(q.end(), {0, 1, 0, 1});
    return q;
}

struct Unit {
    Unit() : w(options()) {
        for (uint8_t i = 0; i < 3; ++i) resolver.zone.a[kNames[i]] = {127, 0, 0, static_cast<uint8_t>(20 + i)};
        w.attach_net(&resolver, kResolver, 53);
    }
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        return o;
    }
    World w;
    test_dns::DnsPeer resolver;
};

TEST(NetBringUpUnit, EachStartAsksForTheThreeNamesAndTheNextStartFollowsTheMacClose) {
    Unit u;
    u.w.power_on();
    const uint64_t boot = u.w.now();
    ASSERT_TRUE(u.w.run_until([&] { return u.resolver.queries.size() == 3; }, 10 * kSec));
    // The cable pulled and plugged back: the link ends and the bring-up runs again.
    const uint64_t pulled = u.w.now() + 10 * kMs;
    u.w.set_phy(PHY_DISCONN, pulled);
    u.w.set_phy(PHY_100M_FLL, pulled + 100 * kMs);
    ASSERT_TRUE(u.w.run_until([&] { return u.resolver.queries.size() == 6; }, 10 * kSec));
    for (size_t i = 0; i < 6; ++i) {
        const Datagram &q = u.resolver.queries[i];
        EXPECT_EQ(q.src, kUnit) << i;
        EXPECT_EQ(q.src_port, 4000) << i;
        EXPECT_EQ(q.dst_port, 53) << i;
        EXPECT_EQ(q.data, query_bytes(static_cast<uint16_t>(0x1101 + i), kNames[i % 3])) << i;
    }
    // After the start-up: the link's 200 ms, DHCP's 200 ms and the socket's
    // 200 ms before the first; each answer 2 ms on, the next name at once.
    EXPECT_GT(u.resolver.queries[0].t - boot, 600 * kMs);
    EXPECT_LT(u.resolver.queries[0].t - boot, 2 * kSec);
    for (size_t i : {1, 2, 4, 5}) EXPECT_LT(u.resolver.queries[i].t - u.resolver.queries[i - 1].t, 20 * kMs) << i;
    // Round two: 1 s with the MAC closed, then the same bring-up again.
    const uint64_t gap = u.resolver.queries[3].t - pulled;
    EXPECT_GT(gap, 1600 * kMs);
    EXPECT_LT(gap, 1800 * kMs);
    EXPECT_EQ(u.w.net_stats().dhcp_starts, 2u);
}

TEST(NetBringUpUnit, NoLinkSendsNothingForThirtySecondsThenALinkBringsTheNamesOn) {
    Unit u;
    u.w.net().config().phy_at_boot = PHY_DISCONN;
    u.w.power_on();
    u.w.run_for(35 * kSec);
    EXPECT_TRUE(u.w.unit_datagrams().empty());
    EXPECT_EQ(u.w.net_stats().dhcp_starts, 0u);
    u.w.set_phy(PHY_100M_FLL, u.w.now() + 10 * kMs);
    ASSERT_TRUE(u.w.run_until([&] { return u.resolver.queries.size() == 3; }, 5 * kSec));
    EXPECT_EQ(u.resolver.names(), (std::vector<std::string>{kNames[0], kNames[1], kNames[2]}));
}

}  // namespace
