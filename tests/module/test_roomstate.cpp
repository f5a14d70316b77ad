// The room-state ring writer: entry bytes, the wrap at 0xD7EA (an entry that
// ends exactly there, one split across it), repaired pointers, and a full
// ring that drops the newest entry instead of lapping its reader.
#include <gtest/gtest.h>

#include "tests/module/support/entry_ring_fixture.h"
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

using namespace board;

namespace {

// The area runs from 0xD010 to 0xD7EA, which is 2010 bytes or 335 entries of 6 bytes. The cases
// below rest on these numbers, so a moved ring needs new literals there.
constexpr uint32_t kW = SRAM_RoomState_Write_Addr, kR = SRAM_RoomState_Read_Addr, kS = SRAM_RoomState_Sent_Addr;
constexpr uint32_t kStart = SRAM_RoomState_Ring_Start, kEnd = SRAM_RoomState_Ring_End;

class RoomState : public EntryRingFixture<kW, kR, kS, kStart, kEnd> {
protected:
    void SetUp() override { start_board(1u << DBG_BIT_NET_STATUS); }
};

TEST_F(RoomState, EntryAtTheWritePointer) {
    // The last three rows hold a pointer outside the area: both at 0, the reader at 0xD7EB just
    // past the end, the writer at 0xD00F just below the start. Each must leave one entry at the
    // start of a reset ring. In the split row 0xD7E6, four bytes reach 0xD7EA and the other two
    // land at 0xD010 and 0xD011, so the writer ends at 0xD012.
    struct Case {
        uint32_t w, r;
        uint32_t at, first;  // where the entry starts and the bytes written there
        uint32_t w_after, r_after;
        bool split;
    } cases[] = {
        {kStart, kStart, kStart, 6, 0xD016, kStart, false},
        {0xD7E4, 0xD100, 0xD7E4, 6, kEnd, 0xD100, false},  // ends at the area end: kept
        {kEnd, 0xD100, kEnd, 0, 0xD016, 0xD100, true},     // ... the next goes to the start
        {0xD7E6, 0xD100, 0xD7E6, 4, 0xD012, 0xD100, true},
        {0, 0, kStart, 6, 0xD016, kStart, false},          // never initialised
        {0xD100, 0xD7EB, kStart, 6, 0xD016, kStart, false},
        {0xD00F, 0xD100, kStart, 6, 0xD016, kStart, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "w " << c.w << " r " << c.r);
        memset(sram() + 0xD000, 0, 0x800);
        pointers(c.w, c.r, 0xD0F0);
        Udp_Addtion_Roomstate(0x18, 0x03, 0x0102, 0x6401);
        const std::vector<uint8_t> e = {0x18, 0x03, 0x02, 0x01, 0x01, 0x64};
        EXPECT_EQ(sram_at(c.at, c.first), std::vector<uint8_t>(e.begin(), e.begin() + c.first));
        EXPECT_EQ(sram_at(kStart, 6 - c.first), std::vector<uint8_t>(e.begin() + c.first, e.end()));
        EXPECT_EQ(u32(kW), c.w_after);
        EXPECT_EQ(u32(kR), c.r_after);
        // A reader that kept its value means no repair took place, so the sent pointer must still
        // hold the 0xD0F0 set above.
        EXPECT_EQ(u32(kS), c.r_after == c.r ? 0xD0F0u : kStart) << "the repair resets all three";
        EXPECT_EQ(sram()[kEnd], 0) << "nothing at or behind the area end";
        const bool said = take_debug_text().find("Udp_Addtion_Roomstate overstep_1") != std::string::npos;
        EXPECT_EQ(said, c.split);
    }
}

TEST_F(RoomState, FullRingDropsTheNewEntry) {
    for (uint32_t r : {kStart, 0xD400u, kEnd}) {
        SCOPED_TRACE(testing::Message() << std::hex << "reader at " << r);
        memset(sram() + 0xD000, 0, 0x800);
        pointers(r, r, r);
        // Fills an empty ring to 334 entries, one fewer than the 335 that fit the area. The spare
        // entry keeps a full ring from having equal pointers, which mean empty.
        for (int i = 0; i < RoomState_Ring_Capacity; ++i)
            Udp_Addtion_Roomstate(1, 0, static_cast<uint16_t>(i + 1), static_cast<uint16_t>(2 - (i & 1)));
        const std::vector<uint8_t> data = sram_at(0xD000, 0x800);
        // Throws away the text of the filling calls, so the search below sees only what the
        // refused call prints.
        take_debug_text();

        Udp_Addtion_Roomstate(4, 0, 7, 1);
        EXPECT_EQ(sram_at(0xD000, 0x800), data) << "nothing written, no pointer moved";
        EXPECT_NE(take_debug_text().find("ring full"), std::string::npos);

        const auto q = queued();
        ASSERT_EQ(q.size(), 334u);
        for (int i = 0; i < 334; ++i)
            ASSERT_EQ(q[i], (std::vector<uint8_t>{1, 0, uint8_t(i + 1), uint8_t((i + 1) >> 8), uint8_t(2 - (i & 1)), 0}))
                << i;

        // The reader acknowledges two entries: room for two more.
        uint32_t nr = (r == kEnd ? kStart : r) + 12;
        if (nr >= kEnd) nr = kStart + (nr - kEnd);
        set_cell(kR, nr);
        Udp_Addtion_Roomstate(4, 0, 8, 1);
        Udp_Addtion_Roomstate(4, 0, 9, 1);
        // With two entries freed, this third one finds the ring full again. Entries 3 to 334 fill
        // places 0 to 331, then come 8 and 9, and 10 must not appear.
        Udp_Addtion_Roomstate(4, 0, 10, 1);
        const auto q2 = queued();
        ASSERT_EQ(q2.size(), 334u);
        EXPECT_EQ(q2[332], (std::vector<uint8_t>{4, 0, 8, 0, 1, 0}));
        EXPECT_EQ(q2[333], (std::vector<uint8_t>{4, 0, 9, 0, 1, 0}));
    }
}

}  // namespace
