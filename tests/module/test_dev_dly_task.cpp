// Delayed and blinking outputs: arming a node, the 10 ms task running it at
// its time (with a full node list, and across the millisecond counter's
// wrap), blinking and its finish, scene references, and what a task run
// reads from the SRAM.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/stand_in_output.h"
#include "tests/module/support/test_devices.h"

namespace {

constexpr uint32_t kRelay = 0x100;

struct Fired {
    uint32_t at;  // SysTick_1ms
    uint16_t loop;
    uint16_t word;
};

class Delay : public test_module::BoardTest {
protected:
    std::vector<Fired> fired;

    void SetUp() override {
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        test_dev::reset_all();
        stand_in::dev_addr_ctrl_calls().clear();
        stand_in::intercept_dev_addr_ctrl = true;
        Device_Public_Information_G h = test_dev::make_head(1, 5, 0, 0, 0, 0, 0, -1);
        Struct_Dev_Fun_Info f = h.DevFunInfo;
        f.Dev_Output_Ctrl = test_dev::logic_handle(0, 1);
        h.DevFunInfo = f;
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, kRelay);
        test_dev::logic_fake(0).output = [this](uint32_t, uint16_t, uint32_t, uint16_t loop, uint16_t w) {
            fired.push_back({SysTick_1ms, loop, w});
        };
    }
    void TearDown() override {
        test_dev::reset_all();
        stand_in::intercept_dev_addr_ctrl = false;
    }

    // Nodes for loops 0..n-1 of the relay record.
    void nodes(uint16_t n) {
        auto ix = std::make_unique<DevDly_Link_Index>();
        DevDly_Link_Index_Init(ix.get());
        for (uint16_t l = 0; l < n; ++l) DevDly_Link_Add(ix.get(), 1, kRelay, l);
        ASSERT_EQ(DevActionGlobal.DevDlyNum, n);
    }
    // The main loop as far as the delay task goes: a pass every millisecond.
    void run_ms(uint32_t ms) {
        for (uint32_t i = 0; i < ms; ++i) {
            ZUK_DevDly_Task();
            board.advance(board::kMs);
        }
    }
    // Starts the millisecond counter at v (the test owns time).
    void clock_at(uint32_t v) {
        SysTick_1ms = v;
        run_ms(20);  // the task's own stamp catches up
        fired.clear();
    }
    Struct_Dev_Dly node(uint16_t n) {
        Struct_Dev_Dly d;
        memcpy(&d, sram() + DevDly_Node_Addr(n), sizeof d);
        return d;
    }
    void arm(uint16_t n, uint16_t word, uint8_t count, uint8_t unit) {
        DevDly_InfoSet(DevDly_Node_Addr(n), 1, word, Dev_Dly_Value{count, unit}, 0);
    }
};

TEST_F(Delay, ArmingSetsTheNodeAndAnUnchangedSettingIsNotWritten) {
    nodes(3);
    const uint32_t t0 = SysTick_1ms;
    arm(1, 0x0001, 10, DEV_DLY_UNIT_MIN);
    Struct_Dev_Dly d = node(1);
    EXPECT_EQ(d.DlyExcuteFlag, 1);
    EXPECT_EQ(d.DlyExcuteTime, t0 + 600000);
    EXPECT_EQ(d.DevOutputType, 0x0001);
    EXPECT_EQ(d.DlyBlinkTime.DelayCont, 10);
    EXPECT_EQ(d.DlyBlinkTime.DelayWeight, DEV_DLY_UNIT_MIN);
    EXPECT_EQ(d.DevDlyAddr, kRelay);  // the core stays

    // A second arming of the shared node replaces word and due time.
    board.advance(5 * board::kMs);
    arm(1, 0x0002, 3, DEV_DLY_UNIT_S);
    EXPECT_EQ(node(1).DevOutputType, 0x0002);
    EXPECT_EQ(node(1).DlyExcuteTime, SysTick_1ms + 3000);

    // An invalid unit, address 0 and an address that is no node change nothing.
    const std::vector<uint8_t> before = sram_at(DevDly_Node_Addr(0), 3 * 17);
    DevDly_InfoSet(DevDly_Node_Addr(1), 0, 0x0001, Dev_Dly_Value{1, 5}, 0);
    DevDly_InfoSet(0, 1, 0x0001, Dev_Dly_Value{1, 1}, 0);
    DevDly_InfoSet(DevDly_Node_Addr(1) + 1, 1, 0x0001, Dev_Dly_Value{1, 1}, 0);
    DevDly_InfoSet(DevDly_Node_Addr(3), 1, 0x0001, Dev_Dly_Value{1, 1}, 0);  // not created
    EXPECT_EQ(sram_at(DevDly_Node_Addr(0), 3 * 17), before);
    EXPECT_EQ(sram()[DevDly_Node_Addr(3) + 12], 0);
}

// Each node looked at once per DevDlyNum runs, a 1 s delay on a full list
// would end about 19 s late: it ends at its time now, however many are armed.
TEST_F(Delay, ADelayEndsWithin20msOfItsTimeOnAFullNodeList) {
    nodes(DevDlyNumMax);
    // Every node armed, far off; then 60 of them re-armed, four due together
    // each second from 1 s on.
    for (uint16_t n = 0; n < DevDlyNumMax; ++n) arm(n, 0x0001, 200, DEV_DLY_UNIT_H);
    const uint32_t t0 = SysTick_1ms;
    for (uint16_t k = 0; k < 60; ++k)
        arm(static_cast<uint16_t>(k * 31), static_cast<uint16_t>(0x0100 + k), static_cast<uint8_t>(k / 4 + 1),
            DEV_DLY_UNIT_S);
    run_ms(17000);
    ASSERT_EQ(fired.size(), 60u);
    for (const Fired &f : fired) {
        const uint16_t k = static_cast<uint16_t>(f.word - 0x0100);
        const uint32_t due = t0 + 1000u * (k / 4 + 1);
        EXPECT_GE(f.at, due) << k;
        EXPECT_LE(f.at, due + 20) << k;
        EXPECT_EQ(f.loop, k * 31);
        EXPECT_EQ(node(f.loop).DlyExcuteFlag, 0);
    }
}

TEST_F(Delay, AnIdleRunReadsNothingAndARunReadsOneNodePerStep) {
    nodes(DevDlyNumMax);
    run_ms(50);
    uint64_t b0 = board.control().bus_stats.sram_bytes;
    run_ms(1000);
    EXPECT_EQ(board.control().bus_stats.sram_bytes - b0, 0u);  // nothing armed

    arm(7, 0x0001, 1, DEV_DLY_UNIT_S);
    b0 = board.control().bus_stats.sram_bytes;
    run_ms(1100);
    ASSERT_EQ(fired.size(), 1u);
    // The node with its check byte read and written once, and the target's
    // head read for its slot.
    EXPECT_LE(board.control().bus_stats.sram_bytes - b0, 2u * (17 + 4 + 1 + 4) + (50 + 4));
}

// The plain comparison of the due time with the counter would run a delay
// armed just before the wrap at once, and one looked at just after the wrap
// some 49.7 days late.
TEST_F(Delay, DelaysAndBlinksKeepTheirTimesAcrossTheCountersWrap) {
    nodes(4);
    clock_at(0xFFFFFFFFu - 300);
    const uint32_t t0 = SysTick_1ms;
    arm(0, 0x0001, 1, DEV_DLY_UNIT_S);                                   // due after the wrap
    arm(1, 0x0002, 200, DEV_DLY_UNIT_MS);                                // due before it
    DevDly_InfoSet(DevDly_Node_Addr(2), 1, 0x0104, Dev_Dly_Value{100, 1}, 1);  // a blink through it
    run_ms(1100);
    std::vector<Fired> relay;
    uint32_t blinks = 0;
    for (const Fired &f : fired) {
        if (f.loop == 2) {
            ++blinks;
            continue;
        }
        relay.push_back(f);
    }
    ASSERT_EQ(relay.size(), 2u);
    EXPECT_EQ(relay[0].loop, 1);
    EXPECT_GE(static_cast<uint32_t>(relay[0].at - t0), 200u);
    EXPECT_LE(static_cast<uint32_t>(relay[0].at - t0), 220u);
    EXPECT_EQ(relay[1].loop, 0);
    EXPECT_GE(static_cast<uint32_t>(relay[1].at - t0), 1000u);
    EXPECT_LE(static_cast<uint32_t>(relay[1].at - t0), 1020u);
    EXPECT_LT(relay[1].at, 1000u);  // after the wrap
    EXPECT_GE(blinks, 10u);
    EXPECT_LE(blinks, 11u);
}

// Blink every 5 ms: a toggle at each run; the stop request lets the next run
// apply the configured word and the one after it word 2, then nothing more.
TEST_F(Delay, ABlinkTogglesEachPeriodAndFinishesWithOff) {
    nodes(2);
    DevDly_InfoSet(DevDly_Node_Addr(1), 1, 0x0104, Dev_Dly_Value{5, DEV_DLY_UNIT_MS}, 1);
    run_ms(100);
    EXPECT_GE(fired.size(), 9u);
    for (const Fired &f : fired) EXPECT_EQ(f.word, 0x0104);
    for (size_t i = 1; i < fired.size(); ++i) EXPECT_LE(fired[i].at - fired[i - 1].at, 20u);
    fired.clear();
    DevDly_InfoSet(DevDly_Node_Addr(1), 1, 0x0001, Dev_Dly_Value{5, DEV_DLY_UNIT_MS}, 2);
    EXPECT_EQ(node(1).DlyBlinkFlag, 2);
    run_ms(200);
    ASSERT_EQ(fired.size(), 2u);
    EXPECT_EQ(fired[0].word, 0x0001);
    EXPECT_EQ(fired[1].word, 2);
    EXPECT_EQ(node(1).DlyExcuteFlag, 0);
    EXPECT_EQ(node(1).DlyBlinkFlag, 0);
}

TEST_F(Delay, ADisarmedNodeDoesNotRun) {
    nodes(1);
    arm(0, 0x0001, 50, DEV_DLY_UNIT_MS);
    DevDly_InfoSet(DevDly_Node_Addr(0), 0, 0x0001, Dev_Dly_Value{0, 1}, 0);
    run_ms(200);
    EXPECT_TRUE(fired.empty());
}

// Unit 0: due time 0, run at the next run whatever the counter shows.
TEST_F(Delay, NoUnitMeansAtOnce) {
    nodes(1);
    clock_at(0x90000000u);
    arm(0, 0x0001, 3, DEV_DLY_UNIT_NONE);
    EXPECT_EQ(node(0).DlyExcuteTime, 0u);
    run_ms(15);
    EXPECT_EQ(fired.size(), 1u);
}

TEST_F(Delay, ASceneReferenceRunsTheSceneAndAMissingTargetOnlyDisarms) {
    auto ix = std::make_unique<DevDly_Link_Index>();
    DevDly_Link_Index_Init(ix.get());
    const uint32_t ref = DevDly_Link_Add(ix.get(), 0, 0x400C00, 7);
    const uint32_t gone = DevDly_Link_Add(ix.get(), 1, 0, 2);
    DevDly_InfoSet(ref, 1, 0x0002, Dev_Dly_Value{1, DEV_DLY_UNIT_S}, 0);
    DevDly_InfoSet(gone, 1, 0x0001, Dev_Dly_Value{1, DEV_DLY_UNIT_S}, 0);
    run_ms(1100);
    EXPECT_EQ(stand_in::dev_addr_ctrl_calls(),
              (std::vector<stand_in::DevAddrCtrlCall>{{0x400C00, 1, 1, 0x0002}}));
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(sram()[gone + 12], 0);
}

TEST_F(Delay, WithoutNodesTheTaskDoesNothing) {
    run_ms(10);
    const uint64_t b0 = board.control().bus_stats.sram_bytes;
    run_ms(100);
    EXPECT_EQ(board.control().bus_stats.sram_bytes, b0);
}

}  // namespace
