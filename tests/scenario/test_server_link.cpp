// The server link on the whole unit, in board time.
#include <gtest/gtest.h>

#include "Board/world/world.h"

using namespace board;

namespace {

WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

constexpr uint32_t kIapDoneFlag = 0x8E606;

}  // namespace

// After a power-on the SRAM is noise: a byte there that reads like "a
// download was installed" must not send an upgrade reply to whatever peer
// the noise names. Any other reset keeps what the download left.
TEST(ServerLink, PowerOnNoiseIsNoPendingUpgradeReply) {
    World w(unit_options());
    for (uint8_t noise : {uint8_t{1}, uint8_t{2}}) {
        w.sram()[kIapDoneFlag] = noise;
        w.power_on(true);
        w.run_for(500 * kMs);
        EXPECT_EQ(w.sram()[kIapDoneFlag], 0xFF) << int(noise);
    }
    w.sram()[kIapDoneFlag] = 1;
    w.reset_pin();
    w.run_for(500 * kMs);
    EXPECT_EQ(w.sram()[kIapDoneFlag], 1) << "a reset pin keeps a download's flag";
    ASSERT_FALSE(w.crashed()) << w.crash_reason();
}
