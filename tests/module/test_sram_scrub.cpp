// The SRAM scrub on the chip model: damage put into the SRAM behind the
// driver is found within a round, drops what the readers kept of that slot
// only, and is left as it is.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Drive/MAIN/sram_scrub.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"
#include "tests/module/support/module_fixture.h"

namespace {

constexpr uint32_t kRecords[] = {0x100, 0x300, 0x500};
constexpr uint16_t kScenes = 40, kNodes = 20;

class Scrub : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        for (uint32_t a : kRecords) plant(a, 0x2F, static_cast<uint8_t>(a >> 8), 120);
        set_cell(SRAM_NORMAL_Device_List_Addr, 0x700);
        // Scenes 0..39 name the records in turn as their input, each noted
        // as the scene task notes them.
        DevActionGlobal.DevActionNum = kScenes;
        for (uint16_t s = 0; s < kScenes; ++s) set_cell(DevAction_Slot_Addr(s) + DevAction_DevAddrIn, kRecords[s % 3]);
        for (uint16_t s = 0; s < kScenes; ++s) SRAM_Scene_Note_Set(s, static_cast<uint8_t>(s % 3));
        auto ix = std::make_unique<DevDly_Link_Index>();
        DevDly_Link_Index_Init(ix.get());
        for (uint16_t l = 0; l < kNodes; ++l) DevDly_Link_Add(ix.get(), 1, 0x100, l);
        for (uint16_t n = 0; n < kNodes; ++n)
            DevDly_InfoSet(DevDly_Node_Addr(n), 1, 0x0001, Dev_Dly_Value{10, DEV_DLY_UNIT_MIN}, 0);
        for (uint8_t set = 0; set < SRAM_Watch_Sets; ++set)
            for (uint32_t a : kRecords) SRAM_Watch_Mark(set, SRAM_Watch_Region(a));
        debug_on(1u << DBG_BIT_SYS_STATUS);
    }
    // Board time with the scrub called once a millisecond, as the loop would.
    void run_ms(uint32_t ms) {
        for (uint32_t t = 0; t < ms; ++t) {
            SRAM_Scrub_Task();
            board.advance(board::kMs);
        }
    }
    bool marked_anywhere(uint32_t a) {
        for (uint8_t set = 0; set < SRAM_Watch_Sets; ++set)
            if (SRAM_Watch_Marked(set, SRAM_Watch_Region(a))) return true;
        return false;
    }
    bool marked_everywhere(uint32_t a) {
        for (uint8_t set = 0; set < SRAM_Watch_Sets; ++set)
            if (!SRAM_Watch_Marked(set, SRAM_Watch_Region(a))) return false;
        return true;
    }
};

TEST_F(Scrub, DamageIsFoundWithinARoundAndOnlyItsSlotIsForgotten) {
    run_ms(SRAM_Scrub_Round_ms / 2);  // somewhere in a round
    const uint32_t rec = kRecords[1];
    const uint32_t scene = DevAction_Slot_Addr(7) + DevAction_DevAddrIn;
    const uint32_t node = DevDly_Node_Addr(16);
    ASSERT_TRUE(board.damage_sram(rec + 100, {0x5A}));
    ASSERT_TRUE(board.damage_sram(scene + 1, {0x07}));  // the record it names moves
    ASSERT_TRUE(board.damage_sram(node + 11, {0x33}));
    const std::vector<uint8_t> image = sram_at(0, 0x500000);
    forget_debug_lines();

    run_ms(SRAM_Scrub_Round_ms + 50);

    EXPECT_FALSE(marked_anywhere(rec)) << "every set forgets the damaged record";
    EXPECT_TRUE(marked_everywhere(kRecords[0]));
    EXPECT_TRUE(marked_everywhere(kRecords[2]));
    EXPECT_FALSE(Dev_Record_Valid(rec));
    for (uint16_t s = 0; s < kScenes; ++s)
        EXPECT_EQ(SRAM_Scene_Note(s) == SRAM_Scene_Note_None, s == 7) << "scene " << s;
    for (uint16_t n = 0; n < kNodes; ++n) EXPECT_EQ(DevDly_Armed_Is(n), n != 16) << "node " << n;
    EXPECT_EQ(sram_at(0, 0x500000), image) << "the scrub writes nothing, the damage stays";
    const std::vector<std::string> lines = debug_lines();
    // The node's step was still to come in the round the damage fell in.
    EXPECT_EQ(lines, (std::vector<std::string>{"SRAM scrub: delay node 004F8110 damaged",
                                               "SRAM scrub: device record 00000300 damaged",
                                               "SRAM scrub: scene record 00401C00 damaged"}));

    // The delay task does not run the node, nor arm it again.
    ZUK_DevDly_Process(node);
    DevDly_InfoSet(node, 1, 0x0001, Dev_Dly_Value{0, 0}, 0);
    EXPECT_FALSE(DevDly_Armed_Is(16));
    EXPECT_EQ(sram_at(0, 0x500000), image);

    // Rounds with nothing damaged forget nothing more.
    run_ms(2 * SRAM_Scrub_Round_ms);
    EXPECT_TRUE(marked_everywhere(kRecords[0]));
    EXPECT_EQ(SRAM_Scene_Note(8), 8 % 3);
    EXPECT_TRUE(DevDly_Armed_Is(15));
}

// What a round reads: each record's covered bytes, the word of each noted
// scene only, every node with its check byte, spread over the round.
TEST_F(Scrub, ARoundReadsWhatItVouchesForSpreadOverTheRound) {
    for (uint16_t s = 20; s < kScenes; ++s) SRAM_Scene_Note_Set(s, SRAM_Scene_Note_None);
    run_ms(SRAM_Scrub_Round_ms);  // one whole round, to start the next at a known step
    const board::BusStats a = board.control().bus_stats;
    uint64_t most = 0, last = a.sram_bytes;
    for (uint32_t t = 0; t < SRAM_Scrub_Round_ms; ++t) {
        SRAM_Scrub_Task();
        const uint64_t now = board.control().bus_stats.sram_bytes;
        most = now - last > most ? now - last : most;
        last = now;
        board.advance(board::kMs);
    }
    const uint64_t bytes = board.control().bus_stats.sram_bytes - a.sram_bytes;
    // The end cells read again by the registry (16 + 4); records: the
    // length (2 + 4), then 120 bytes (+ 4); 20 noted scenes (4 + 4); 20
    // nodes in two steps (17 n + 4, n + 4).
    const uint64_t want = 20 + 3 * (6 + 124) + 20 * 8 + (15 * 17 + 4 + 15 + 4) + (5 * 17 + 4 + 5 + 4);
    EXPECT_EQ(bytes, want);
    EXPECT_LE(most, 6u + 512u + 4u * 4u) << "no step reads more than a whole record would";
}

}  // namespace
