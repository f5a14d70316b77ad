// A unit that crashes fails the test, even when the crash comes after the
// test's last check (tests/support/world_check.h); a test that means to see
// one says so. The board probe crashes on its 'A' command.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>

#include "Board/world/world.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

WorldOptions probe_options() {
    WorldOptions o;
    o.unit_path = TESSEL_PROBE_UNIT_PATH;
    return o;
}

// Boots the probe, checks what a test would, then has it crash; nothing
// looks at crashed() afterwards.
void boot_check_then_crash(World &w) {
    w.power_on();
    w.run_for(20 * kMs);
    EXPECT_NE(w.unit_text(1).find("boot a=1"), std::string::npos) << w.unit_text(1);
    w.send(1, {'A'}, 115200, w.now());
    w.run_for(20 * kMs);
}

}  // namespace

TEST(WorldCrash, FailsTheTestWhenNoCheckLookedAfterIt) {
    EXPECT_NONFATAL_FAILURE(
        {
            World w(probe_options());
            boot_check_then_crash(w);
        },
        "the unit crashed: unit killed by signal");
}

TEST(WorldCrash, AnExpectedCrashPasses) {
    test_world::CrashExpected expected;
    {
        World w(probe_options());
        boot_check_then_crash(w);
        EXPECT_TRUE(w.crashed());
    }
    EXPECT_EQ(expected.crashes(), 1);
    EXPECT_NE(expected.last_reason().find("signal"), std::string::npos) << expected.last_reason();
}

TEST(WorldCrash, AnExpectedCrashThatDoesNotComeFails) {
    EXPECT_NONFATAL_FAILURE(
        {
            test_world::CrashExpected expected;
            World w(probe_options());
            w.power_on();
            w.run_for(20 * kMs);
        },
        "a crash was expected");
}
