// Device health: the 240-exchange history against a model of it, the marks
// that bring a device back to its targets, and the device-fault ring (its split entry at the wrap point, repaired pointers,
// and a full ring that never laps its reader) read from the SRAM array.
#include <gtest/gtest.h>

#include "tests/module/support/entry_ring_fixture.h"
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

using namespace board;

namespace {

bool bit(const ZUK_COMM_RECORD_G &r, int n) { return (r.record[n / 8] >> (n % 8)) & 1; }

TEST(CommRecord, HistoryOf240ExchangesWraps) {
    ZUK_COMM_RECORD_G r;
    memset(&r, 0, sizeof r);
    bool answered[240] = {};
    for (int n = 0; n < 240; ++n) {
        ZUK_Communication_Record(&r, ZUK_COMM_SEND, 0);
        ASSERT_EQ(r.num, n + 1);
        ASSERT_FALSE(bit(r, n));
        answered[n] = n % 3 != 0;
        if (answered[n]) ZUK_Communication_Record(&r, ZUK_COMM_REPLY, 1);
        ASSERT_EQ(r.continue_fail_num, answered[n] ? 0 : 1);
    }
    EXPECT_EQ(r.full_flag, 0);
    for (int n = 0; n < 240; ++n) ASSERT_EQ(bit(r, n), answered[n]) << "exchange " << n;

    // The 241st send starts over at bit 0.
    ZUK_Communication_Record(&r, ZUK_COMM_SEND, 0);
    EXPECT_EQ(r.num, 1);
    EXPECT_EQ(r.full_flag, 1);
    EXPECT_FALSE(bit(r, 0));
    EXPECT_TRUE(bit(r, 1)) << "older history kept";
    ZUK_Communication_Record(&r, ZUK_COMM_SEND, 0);
    EXPECT_EQ(r.continue_fail_num, 2);
    EXPECT_EQ(r.comm_percent, 0);
}

TEST(CommRecord, RepliesAndOtherOptions) {
    ZUK_COMM_RECORD_G r;
    memset(&r, 0, sizeof r);
    r.continue_fail_num = 7;
    ZUK_Communication_Record(&r, ZUK_COMM_REPLY, 1);  // before any send
    EXPECT_EQ(r.continue_fail_num, 0);
    for (uint8_t b : r.record) ASSERT_EQ(b, 0);
    EXPECT_EQ(r.num, 0);

    ZUK_Communication_Record(&r, ZUK_COMM_SEND, 0);
    const ZUK_COMM_RECORD_G sent = r;
    const uint8_t nothing[][2] = {{ZUK_COMM_REPLY, 0}, {ZUK_COMM_REPLY, 2}, {0, 1}, {3, 1}, {0xFF, 0xFF}};
    for (const auto &o : nothing) {
        ZUK_Communication_Record(&r, o[0], o[1]);
        EXPECT_EQ(memcmp(&r, &sent, sizeof r), 0) << int(o[0]) << "/" << int(o[1]);
    }

    // Sends without replies: the count stops at 255 instead of reading as a reply.
    for (int i = 0; i < 300; ++i) ZUK_Communication_Record(&r, ZUK_COMM_SEND, 0);
    EXPECT_EQ(r.continue_fail_num, 255);

    // A count beyond the history (a damaged record) sets no bit.
    memset(&r, 0, sizeof r);
    r.num = 250;
    r.continue_fail_num = 3;
    ZUK_Communication_Record(&r, ZUK_COMM_REPLY, 1);
    EXPECT_EQ(r.num, 250);
    EXPECT_EQ(r.continue_fail_num, 0);
    EXPECT_EQ(r.comm_percent, 0);
    EXPECT_EQ(r.full_flag, 0);
    for (uint8_t b : r.record) ASSERT_EQ(b, 0);
}

// The marks that bring a device back to its targets: asks every 3 s, also
// across the wrap of the seconds stamp; an answer owes the targets only
// after a give-up or an offline spell, once; a held acknowledgement clears.
TEST(RestoreMarks, AsksWhileGivenUpAndOwesTheTargetsOnceItAnswers) {
    const uint32_t saved = SysTick_1s;
    ZUK_COMM_RECORD_G r;
    memset(&r, 0, sizeof r);
    SysTick_1s = 0x1FE;  // low byte 254: the stamp wraps on the way
    ZUK_Restore_Heard(&r, false);
    EXPECT_FALSE(ZUK_Restore_Take(&r)) << "a plain answer owes nothing";
    EXPECT_FALSE(ZUK_Restore_Ask_Due(&r)) << "nothing given up: no asks";

    EXPECT_TRUE(ZUK_Restore_Gave_Up(&r));
    SysTick_1s = 0x200;
    EXPECT_FALSE(ZUK_Restore_Ask_Due(&r));
    EXPECT_FALSE(ZUK_Restore_Gave_Up(&r)) << "asked already: the stamp stays";
    SysTick_1s = 0x201;
    EXPECT_TRUE(ZUK_Restore_Ask_Due(&r)) << "3 s on, over the wrap";
    EXPECT_FALSE(ZUK_Restore_Ask_Due(&r));
    SysTick_1s = 0x204;
    EXPECT_TRUE(ZUK_Restore_Ask_Due(&r));

    ZUK_Restore_Heard(&r, false);
    SysTick_1s = 0x300;
    EXPECT_FALSE(ZUK_Restore_Ask_Due(&r)) << "answered: no more asks";
    EXPECT_TRUE(ZUK_Restore_Take(&r));
    EXPECT_FALSE(ZUK_Restore_Take(&r)) << "once";

    ZUK_Restore_Heard(&r, true);  // back from offline
    ZUK_Restore_Held(&r);
    EXPECT_FALSE(ZUK_Restore_Take(&r)) << "the device acknowledged its targets";
    EXPECT_EQ(r.num, 0);
    EXPECT_EQ(r.continue_fail_num, 0);
    SysTick_1s = saved;
}

constexpr uint32_t kW = SRAM_DevFault_Write_Addr, kR = SRAM_DevFault_Read_Addr, kS = SRAM_DevFault_Sent_Addr;
constexpr uint32_t kStart = SRAM_DevFault_Ring_Start, kEnd = SRAM_DevFault_Ring_End;

class FaultRing : public EntryRingFixture<kW, kR, kS, kStart, kEnd> {
protected:
    void SetUp() override { start_board((1u << DBG_BIT_NET_STATUS) | (1u << DBG_BIT_LOGIC_STATUS)); }
};

TEST_F(FaultRing, EntryAtTheWritePointer) {
    struct Case {
        uint32_t w, r;
        uint32_t at;             // where the entry starts
        uint32_t first;          // bytes written there; the rest from kStart
        uint32_t w_after, r_after;
    } cases[] = {
        {0x31500, 0x31500, 0x31500, 6, 0x31506, 0x31500},
        {0x31FFA, 0x31FFA, 0x31FFA, 4, 0x31412, 0x31FFA},  // split at the wrap point
        {0x31FF8, 0x31FF8, 0x31FF8, 6, kEnd, 0x31FF8},     // ends exactly at it
        {kEnd, kEnd, kEnd, 0, 0x31416, kEnd},              // ... and the next goes to the start
        {0, 0, kStart, 6, 0x31416, kStart},                // SRAM never initialised
        {0x31500, 0x31FFF, kStart, 6, 0x31416, kStart},    // a read pointer out of range
        {0x3140F, 0x31500, kStart, 6, 0x31416, kStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "w " << c.w << " r " << c.r);
        memset(sram() + 0x31400, 0, 0xC00);
        pointers(c.w, c.r, 0x31444);
        Write_Device_Fault_State(0x07, 0x21, In_ErrFun_LineState, DEV_IS_OFFLINE);
        const std::vector<uint8_t> e = {0x07, 0x21, 0, 0, 1, 1};
        EXPECT_EQ(sram_at(c.at, c.first), std::vector<uint8_t>(e.begin(), e.begin() + c.first));
        EXPECT_EQ(sram_at(kStart, 6 - c.first), std::vector<uint8_t>(e.begin() + c.first, e.end()));
        EXPECT_EQ(u32(kW), c.w_after);
        EXPECT_EQ(u32(kR), c.r_after);
        EXPECT_EQ(u32(kS), c.r_after == c.r ? 0x31444u : kStart) << "the repair resets all three";
        if (c.first > 0 && c.first < 6) EXPECT_NE(take_debug_text().find("overstep_1 00031FFA!!!"), std::string::npos);
    }
    take_debug_text();
    pointers(0x31500, 0x31500, 0x31500);
    Write_Device_Fault_State(0x0A, 1, In_ErrFun_LineState, DEV_IS_ONLINE);
    EXPECT_NE(take_debug_text().find("Write_Device_Fault_State SRAM addr:00031500"), std::string::npos);
}

TEST_F(FaultRing, FullRingDropsTheNewEntry) {
    for (uint32_t r : {kStart, 0x31800u, kEnd}) {
        SCOPED_TRACE(testing::Message() << std::hex << "reader at " << r);
        memset(sram() + 0x31400, 0, 0xC00);
        pointers(r, r, r);
        for (int i = 0; i < DevFault_Ring_Capacity; ++i)
            Write_Device_Fault_State(static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 1, i & 1);
        const uint32_t w = u32(kW);
        const std::vector<uint8_t> data = sram_at(0x31400, 0xC00);
        take_debug_text();

        Write_Device_Fault_State(0xEE, 0xEE, 1, 1);
        EXPECT_EQ(sram_at(0x31400, 0xC00), data) << "nothing written, no pointer moved";
        EXPECT_NE(take_debug_text().find("ring full"), std::string::npos);

        const auto q = queued();
        ASSERT_EQ(q.size(), 508u) << "the reader still sees every entry";
        for (int i = 0; i < 508; ++i)
            ASSERT_EQ(q[i], (std::vector<uint8_t>{uint8_t(i), uint8_t(i >> 8), 0, 0, 1, uint8_t(i & 1)})) << i;

        // Once the reader has taken one, there is room for one.
        set_cell(kR, u32(kR) == kEnd ? kStart + 6 : (u32(kR) + 6 > kEnd ? kStart + (u32(kR) + 6 - kEnd) : u32(kR) + 6));
        Write_Device_Fault_State(0xAB, 0xCD, 1, 0);
        EXPECT_NE(u32(kW), w);
        ASSERT_EQ(queued().size(), 508u);
        EXPECT_EQ(queued().back(), (std::vector<uint8_t>{0xAB, 0xCD, 0, 0, 1, 0}));
        Write_Device_Fault_State(0xEE, 0xEE, 1, 1);
        EXPECT_EQ(queued().size(), 508u);
    }
}

}  // namespace
