// The NOR flash as a part of its own, seen from the world: a power cut in the
// middle of a save of the register block tears the erase it came in, a reset
// does not; either way the next boot holds a whole block.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/pc_test_client.h"

using namespace board;

namespace {

constexpr uint64_t kStartup = 1500 * kMs;
constexpr uint32_t kSramBlock = 0x8E900, kBlock = 0x88000, kCopy = 0x89000, kLen = 0x400;
constexpr uint32_t kRoomNumber = 0x44;

struct Unit {
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        return o;
    }
    World w{options()};
    std::vector<uint8_t> old_block = std::vector<uint8_t>(kLen);

    // A block saved by an earlier firmware: no second copy. The log gate as
    // start-up sets it, so the block in SRAM stays as it was loaded.
    Unit() {
        for (uint32_t i = 0; i < kLen; ++i) old_block[i] = static_cast<uint8_t>(i * 7 + 3);
        const uint8_t gate[4] = {0x7F, 0, 0, 0};
        memcpy(&old_block[0x54], gate, 4);
        memcpy(w.flash() + kBlock, old_block.data(), kLen);
    }
    std::vector<uint8_t> new_block() const {
        std::vector<uint8_t> b = old_block;
        const uint32_t room = 1234;
        memcpy(&b[kRoomNumber], &room, 4);
        return b;
    }
    std::vector<uint8_t> in_sram() { return {w.sram() + kSramBlock, w.sram() + kSramBlock + kLen}; }
    std::vector<uint8_t> in_flash(uint32_t at) { return {w.flash() + at, w.flash() + at + kLen}; }

    void boot() {
        w.set_next_launcher_flags(1, 0);
        w.power_on(true);
        w.run_for(kStartup);
        ASSERT_FALSE(w.crashed()) << w.crash_reason();
    }
    // The PC test writes the room number; the save runs until its erase of
    // the block's sector is under way.
    void save_until_the_blocks_erase() {
        w.send(1, pc_client::write_registers({{kRoomNumber, 1234}}), 512000, w.now());
        const NorState &n = w.control().nor;
        // The erase starts at a chip-select edge of the flash: watch them.
        w.log_select_edges(true);
        ASSERT_TRUE(w.run_until([&] { return n.op_cmd == 0x20 && n.op_base == kBlock && w.now() < n.busy_until; },
                                2 * kSec));
        w.log_select_edges(false);
        w.run_for(20 * kMs);
        ASSERT_LT(w.now(), n.busy_until) << "still erasing";
    }
};

TEST(NorPower, APowerCutInTheBlocksEraseTearsItAndTheNextBootTakesTheCopy) {
    Unit u;
    ASSERT_NO_FATAL_FAILURE(u.boot());
    ASSERT_EQ(u.in_sram(), u.old_block);
    ASSERT_NO_FATAL_FAILURE(u.save_until_the_blocks_erase());
    EXPECT_EQ(u.in_flash(kCopy), u.new_block()) << "the copy comes first";

    u.w.set_nor_tear(NorTear{1, 100});
    u.w.clear_unit_tx(1);
    u.w.power_cycle();
    EXPECT_EQ(u.w.control().nor.stats.ops_cut, 1u);
    EXPECT_EQ(u.w.flash()[kBlock + 0x100], 0xFF) << "a tenth of the sector erased";
    EXPECT_EQ(u.w.flash()[kBlock + 0x3FF], u.old_block[0x3FF]) << "the rest as it was";
    u.w.run_for(kStartup);
    EXPECT_EQ(u.in_sram(), u.new_block());
    EXPECT_EQ(u.in_flash(kBlock), u.new_block()) << "written back where the server reads it";
    EXPECT_NE(u.w.unit_text(1).find("Register block taken from its copy"), std::string::npos);
}

TEST(NorPower, AResetInTheBlocksEraseLetsTheEraseFinishAndTheNextBootTakesTheCopy) {
    Unit u;
    ASSERT_NO_FATAL_FAILURE(u.boot());
    ASSERT_NO_FATAL_FAILURE(u.save_until_the_blocks_erase());
    const uint64_t erase_end = u.w.control().nor.busy_until;
    u.w.reset_pin();
    EXPECT_EQ(u.w.control().nor.busy_until, erase_end) << "the part goes on through the reset";
    u.w.run_for(kStartup);
    EXPECT_EQ(u.w.control().nor.stats.ops_cut, 0u);
    EXPECT_EQ(u.in_sram(), u.new_block());
    EXPECT_EQ(u.in_flash(kBlock), u.new_block());
}

}  // namespace
