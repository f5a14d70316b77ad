// The firmware itself on the simulated board: start-up, the fed watchdog,
// and a hard fault that ends in a watchdog reset.
#include <gtest/gtest.h>

#include "Board/world/world.h"
#include "Platform/gpio.h"

using namespace board;

namespace {

WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

bool has_change(const World &w, uint8_t port, uint8_t pin, uint8_t mode) {
    for (const PinChange &c : w.pin_log())
        if (c.port == port && c.pin == pin && c.mode == mode) return true;
    return false;
}

}  // namespace

TEST(Boot, StartsTheMemoriesAndFeedsTheWatchdog) {
    World w(unit_options());
    w.power_on();
    w.run_for(3 * kSec);
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
    EXPECT_EQ(w.boots().size(), 1u) << "the super-loop feeds the watchdog, so no reset";
    // The SPI memories' select line is a 20 mA output, clock and data out too.
    EXPECT_TRUE(has_change(w, 0, 12, GPIO_ModeOut_PP_20mA));
    EXPECT_TRUE(has_change(w, 0, 13, GPIO_ModeOut_PP_5mA) || has_change(w, 0, 13, GPIO_ModeOut_PP_20mA));
    EXPECT_TRUE(has_change(w, 0, 15, GPIO_ModeIN_PU)) << "data in with pull-up";
}

TEST(Boot, HardFaultEndsInAWatchdogReset) {
    World w(unit_options());
    w.power_on();
    w.run_for(1 * kSec);
    const uint64_t fault_at = w.now();
    w.inject_hard_fault(fault_at);
    w.run_for(1 * kSec);
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
    ASSERT_EQ(w.boots().size(), 2u);
    EXPECT_EQ(w.boots()[1].cause, ResetCause::Watchdog);
    // 131 counts after the last feed, which came just before the fault.
    const uint64_t expected = 131ull * w.config().watchdog_count_ns;
    EXPECT_NEAR(static_cast<double>(w.boots()[1].t - fault_at), static_cast<double>(expected),
                static_cast<double>(w.config().watchdog_count_ns));
}
