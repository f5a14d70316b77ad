// The dry-contact curtain on a LocalBoard: commands into states through a
// stop and the one-second delay, the data task's events and room-state
// entries, and the stop and reverse that may not let the motor run on.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/NET/roomstate.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/curtain.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kAddr = 3;

class Curtain : public test_module::BoardTest {
protected:
    uint32_t rec = SRAM_Device_List_Start_Addr;

    void SetUp() override {
        start_time_base();
        start_sram();
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = Dev_NodeCurtain;
        e.addr = kAddr;
        ZUK_Nor_Dev_Curtain_Logic_Init(&e, nullptr, 0);
        ASSERT_TRUE(Dev_Record_Valid(rec));
    }
    void command(uint16_t word) { QEM_Curtain_Control_State(0, 0, rec, 0, word); }
    // Data-task passes every 5 ms for ms; the states it reported, each with the event it raised.
    std::vector<std::pair<uint8_t, uint8_t>> run(uint32_t ms) {
        std::vector<std::pair<uint8_t, uint8_t>> out;
        for (uint32_t t = 0; t < ms; t += 5) {
            board.advance(5 * board::kMs);
            Dev_Curtain_Dis(rec);
            const uint32_t w = u32(SRAM_RoomState_Write_Addr);
            if (w == SRAM_RoomState_Ring_Start) continue;
            const uint8_t *e = sram() + SRAM_RoomState_Ring_Start;
            EXPECT_EQ(Bytes(e, e + 4), (Bytes{Dev_NodeCurtain, kAddr, 0, 0}));
            uint8_t event = 0;
            for (uint8_t t : {1, 2, 6})
                if (Dev_Curtain_InType_Get(rec, 0, t) == 1) event = t;
            out.emplace_back(e[4], event);
            set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        }
        return out;
    }
    uint16_t state() { return Curtain_Loop_State(rec, 0); }
    using Seen = std::vector<std::pair<uint8_t, uint8_t>>;
};

}  // namespace

TEST_F(Curtain, AChangeOfDirectionStopsFirstAndTravelsASecondLater) {
    command(CURTAIN_OPEN);  // a fresh curtain: as from a running one
    EXPECT_EQ(state(), 1) << "a delayed open reads as open";
    EXPECT_EQ(run(995), (Seen{{6, 6}}));
    EXPECT_EQ(run(20), (Seen{{1, 1}}));
    command(CURTAIN_CLOSE);
    EXPECT_EQ(run(20), (Seen{{6, 6}}));
    EXPECT_EQ(run(960), Seen{});
    EXPECT_EQ(run(40), (Seen{{2, 2}}));
    EXPECT_EQ(state(), 2);

    // Stopped, and still for 5 s: the next open travels at once.
    command(CURTAIN_STOP);
    EXPECT_EQ(run(5000), (Seen{{6, 6}}));
    command(0x0501);  // the content byte is ignored
    EXPECT_EQ(run(5), (Seen{{1, 1}}));

    // A second open within the second restarts the delay.
    command(CURTAIN_CLOSE);
    EXPECT_EQ(run(500), (Seen{{6, 6}}));
    command(CURTAIN_OPEN);
    EXPECT_EQ(run(900), Seen{});
    command(CURTAIN_OPEN);
    EXPECT_EQ(run(900), Seen{});
    EXPECT_EQ(run(200), (Seen{{1, 1}}));

    command(9);  // no such command
    command(CURTAIN_OPEN);  // already opening
    EXPECT_EQ(run(2000), Seen{});
    EXPECT_EQ(Curtain_Loop_State(0, 0), 0);
}

TEST_F(Curtain, ReverseGoesTheOtherWayThroughTheStop) {
    command(CURTAIN_CLOSE);
    run(1100);
    command(CURTAIN_STOP);
    EXPECT_EQ(run(2000), (Seen{{6, 6}}));
    command(CURTAIN_REVERSE);  // after a closing: opens
    EXPECT_EQ(run(5), (Seen{{1, 1}}));
    command(CURTAIN_REVERSE);  // moving: no change
    EXPECT_EQ(run(2000), Seen{});
}

// A stop while a travel waits for its delay: the curtain does not move
// afterwards (a scene that closes relies on it). A reverse in that time
// replaces the pending travel; the motor never changes direction without
// the stop and the delay.
TEST_F(Curtain, NothingRunsOnAfterAStop) {
    command(CURTAIN_OPEN);
    run(1100);
    command(CURTAIN_CLOSE);
    EXPECT_EQ(run(300), (Seen{{6, 6}}));
    command(CURTAIN_STOP);
    EXPECT_EQ(state(), 6);
    EXPECT_EQ(run(3000), Seen{});

    command(CURTAIN_CLOSE);  // still for 3 s: at once
    EXPECT_EQ(run(5), (Seen{{2, 2}}));

    command(CURTAIN_OPEN);
    EXPECT_EQ(run(300), (Seen{{6, 6}}));
    command(CURTAIN_REVERSE);  // the last travel closed: open, after its own delay
    EXPECT_EQ(run(800), Seen{});
    EXPECT_EQ(run(300), (Seen{{1, 1}}));
}
