// The services device on a LocalBoard: its creation, the output slot's
// words and side effects, the data task's events, room-state entries and
// condition word, and the server's operations.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A room-state entry is six bytes with the loop number low byte first. That number is the loop's
// index plus one: loop 23 switched on is expected as entry6(24, 1), bytes 24, 0, 1 after the type
// and its zero.
Bytes entry6(uint16_t loop, uint8_t state) {
    return {Dev_Host_Service, 0, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), state, 0};
}

// Tests switch loops with control(), which goes through the output slot, then run the data task
// with pass(). What the task reported is read back from the room-state ring, the pending events
// and the condition word.
class Service : public test_module::BoardTest {
protected:
    // Holds because SetUp() points the list cells at the first slot, so the record create() makes
    // lands there.
    uint32_t rec = SRAM_Device_List_Start_Addr;

    // The four list cells share one address, so the lists start out empty. The three ring cells
    // are equal too, so no entry is waiting.
    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            set_cell(c, SRAM_Device_List_Start_Addr);
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
    }
    // The normal list's cell must move by exactly one record. A failed ASSERT leaves this helper
    // but not the calling test, so later failures in a test may stem from here.
    void create() {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = Dev_Host_Service;
        e.version = 1;
        ZUK_Nor_Dev_Service_For_Logic_Init(&e, nullptr, 0);
        ASSERT_EQ(u32(SRAM_NORMAL_Device_List_Addr), rec + SRAM_Device_List_Size);
        ASSERT_TRUE(Dev_Record_Valid(rec));
    }
    // A copy of the record's private part as it is now. Take a new one after a control() or
    // pass(), since the old copy does not follow.
    NOR_SERVICE_INFO info() {
        NOR_SERVICE_INFO i;
        memcpy(&i, sram() + rec + Dev_Privately, sizeof i);
        return i;
    }
    void control(uint16_t loop, uint16_t word) { QEM_Service_Control_State(0, 0, rec, loop, word); }
    void pass() { Dev_Service_Dis(rec); }
    // Walks from the ring's start to the write cell in steps of six, then rewinds that cell, so
    // the next call returns just what came after. It does not follow a wrap: a write address back
    // at the start reads as no entries.
    std::vector<Bytes> taken_entries() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        set_cell(SRAM_RoomState_Write_Addr, SRAM_RoomState_Ring_Start);
        return out;
    }
    // Events pending per loop, each consumed as a scene's input would.
    uint8_t event(uint16_t loop) {
        // Types are tried in rising order and the first one pending is returned; 0 means that none
        // of the four was.
        for (uint8_t t = 1; t <= 4; ++t)
            if (Dev_Service_InType_Get(rec, loop, t) == 1) return t;
        return 0;
    }
    uint8_t cond(CondField f) { return Cond_Get(DevActionGlobal.DevActionU64Cond, f); }
    // The first pass after creation settles loop 15 (it starts at 0).
    void settle() {
        pass();
        // Dropping this entry and the event below lets the tests compare whole entry lists without
        // loop 15's start-up report.
        taken_entries();
        (void)event(Service_16);
    }
};

}  // namespace

TEST_F(Service, CreationSetsTheLoopsAndThePowerChannel) {
    create();
    const NOR_SERVICE_INFO i = info();
    EXPECT_EQ(i.ServiceLoopValidNum, 64);
    for (int k = 0; k < 64; ++k) {
        // State 1 is on, 2 is off, and 0 is a loop not yet given either. Loop 13 starts on; loops
        // 0 to 12 and 21 start off.
        const uint8_t want = k == 13 ? 1 : (k <= 12 || k == 21) ? 2 : 0;
        EXPECT_EQ(i.DevServiceState[k], want) << k;
        // With the last state equal to the current one, the first pass has no change to report for
        // these loops.
        EXPECT_EQ(i.DevServiceStateLast[k], want) << k;
    }
    EXPECT_EQ(sram()[0xC012], 2);
    EXPECT_EQ(sram()[0xC013], 2);

    // A warm restart keeps the saved power state.
    set_cell(SRAM_NORMAL_Device_List_Addr, SRAM_Device_List_Start_Addr);
    // The list cell was rewound above, so create() builds over the same slot and its address check
    // still holds. The flag, the saved state and the reset reason are all set before creation,
    // which reads them.
    DevActionGlobal.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    DevActionGlobal.Last_EleState = 1;
    SRAM_Write_DW(1, SRAM_Reset_Reason);
    create();
    EXPECT_EQ(info().DevServiceState[0], 1);
    EXPECT_EQ(sram()[0xC012], 1);
}

TEST_F(Service, SwitchedLoopsBecomeEventsEntriesAndTheConditionWord) {
    create();
    settle();
    control(Service_Clean, SERVICE_CMD_ON);
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(3, 1)});
    EXPECT_EQ(event(Service_Clean), 1);
    // Do-not-disturb on while cleaning is on: cleaning goes off.
    control(Service_Dnd, SERVICE_CMD_ON);
    pass();
    // Entries come in loop order within a pass: do-not-disturb is loop 1 and cleaning loop 2,
    // hence numbers 2 and 3.
    EXPECT_EQ(taken_entries(), (std::vector<Bytes>{entry6(2, 1), entry6(3, 2)}));
    EXPECT_EQ(event(Service_Dnd), 1);
    EXPECT_EQ(event(Service_Clean), 2);
    EXPECT_EQ(event(Service_Clean), 0) << "consumed";
    EXPECT_EQ(cond(CondField::DndState), 1);
    EXPECT_EQ(cond(CondField::CleanState), 2);
    EXPECT_EQ(cond(CondField::WarningState), 1);
    // Loop 23 drives loop 13 the other way.
    control(23, SERVICE_CMD_ON);
    pass();
    // Loop 13 was created on, so switching loop 23 on turns it off: entry 14 with state 2, and
    // WarningState goes from 1 to 2.
    EXPECT_EQ(taken_entries(), (std::vector<Bytes>{entry6(14, 2), entry6(24, 1)}));
    EXPECT_EQ(cond(CondField::WarningState), 2);

    // Words other than the four, loops beyond 63, no record: nothing.
    const Bytes before(sram() + rec, sram() + rec + SRAM_Device_List_Size);
    control(Service_Call, 0x0101);
    control(Service_Call, 5);
    control(64, SERVICE_CMD_ON);
    control(Service_Sos, SERVICE_CMD_ARM_FIRST_POWER_ON);  // loop 0 only
    QEM_Service_Control_State(0, 0, 0, Service_Call, SERVICE_CMD_ON);
    // The whole record is compared, so a refused call that altered a neighbouring loop or a flag
    // would show as well.
    EXPECT_EQ(Bytes(sram() + rec, sram() + rec + SRAM_Device_List_Size), before);
    EXPECT_EQ(Service_Loop_State(rec, 64), 0);
    EXPECT_EQ(Service_Loop_State(0, 1), 0);
    EXPECT_EQ(Service_Loop_State(rec, Service_Dnd), 1);
}

TEST_F(Service, RoomPowerFirstPowerOnAndPowerOnly) {
    create();
    settle();
    // Armed: the next switch-on is a first power-on.
    control(Service_Ele, SERVICE_CMD_ARM_FIRST_POWER_ON);
    control(Service_Ele, SERVICE_CMD_ON);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1);
    // Moves the clock off zero, so the time stamp check below cannot be met by a cell that was
    // never written. The stamp must lie between t0 and the tick after the pass.
    board.advance(7 * board::kMs);
    const uint32_t t0 = SysTick_1ms;
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(1, 1)});
    EXPECT_EQ(event(Service_Ele), SERVICE_EVENT_FIRST_POWER_ON);
    // The pass uses up the arming, so a later switch-on is an ordinary one unless it is armed
    // again.
    EXPECT_EQ(info().is_first_power_on, 0);
    EXPECT_EQ(cond(CondField::EleState), 1);
    EXPECT_EQ(sram()[0xC012], 1);
    EXPECT_GE(u32(0xC01C), t0) << "the change's time";
    EXPECT_LE(u32(0xC01C), SysTick_1ms);
    EXPECT_GT(t0, 0u);

    // Power-only without an armed first power-on: no entry, the word at once, event 4.
    control(Service_Ele, SERVICE_CMD_OFF);
    pass();
    taken_entries();
    (void)event(Service_Ele);
    // Cleared because the earlier switch-on left it at 1; the 1 expected below must come from the
    // power-only command.
    DevActionGlobal.CardInFlag = 0;
    control(Service_Ele, SERVICE_CMD_POWER_ONLY);
    // Checked before pass(), since this path updates the condition word inside the command itself.
    EXPECT_EQ(cond(CondField::EleState), 1);
    EXPECT_EQ(DevActionGlobal.CardInFlag, 1);
    pass();
    EXPECT_TRUE(taken_entries().empty());
    EXPECT_EQ(event(Service_Ele), SERVICE_EVENT_POWER_ONLY);

    // Power-only with it armed: the data task sees the switch-on.
    control(Service_Ele, SERVICE_CMD_OFF);
    pass();
    taken_entries();
    (void)event(Service_Ele);
    control(Service_Ele, SERVICE_CMD_ARM_FIRST_POWER_ON);
    control(Service_Ele, SERVICE_CMD_POWER_ONLY);
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(1, 1)});
    EXPECT_EQ(event(Service_Ele), SERVICE_EVENT_FIRST_POWER_ON);
}

TEST_F(Service, TheSleepRequestLivesOnlyInSleepMode) {
    create();
    pass();  // loop 15 starts at 0: the first pass sets it off and says so
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(16, 2)});
    EXPECT_EQ(event(Service_16), 2);

    control(Service_16, SERVICE_CMD_ON);
    pass();
    // The pass puts the loop back to off, which is what was last reported, so there is no change
    // to tell.
    EXPECT_TRUE(taken_entries().empty());
    EXPECT_EQ(event(Service_16), 0);
    EXPECT_EQ(info().DevServiceState[Service_16], 2);

    // In sleep mode it stays, with the night state when the room has a night light.
    DevActionGlobal.SleepMode_State = 1;
    // The flag has to be set before the command, as the night state is checked straight after it,
    // ahead of any pass.
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::NeightFlag, 1);
    control(Service_16, SERVICE_CMD_ON);
    EXPECT_EQ(cond(CondField::NeightState), NEIGHT_STATE_ASLEEP);
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(16, 1)});
    EXPECT_EQ(DevActionGlobal.Service_16, 1);
    // Leaving sleep mode turns it off at the next pass, though nothing wrote the record.
    pass();
    // This pass shows that the request holds while sleep mode lasts, so the entry below is due to
    // the mode change alone.
    EXPECT_TRUE(taken_entries().empty());
    DevActionGlobal.SleepMode_State = 0;
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(16, 2)});
}

TEST_F(Service, AQuietPassReadsNothing) {
    create();
    settle();
    pass();
    // The count is taken after one more pass, so work left over from settle() is not charged to
    // the ten quiet ones.
    const uint64_t before = board.control().bus_stats.sram_bytes;
    for (int i = 0; i < 10; ++i) pass();
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before);
    // A quiet pass must still notice a later command; otherwise skipping the reads would lose it.
    control(Service_Call, SERVICE_CMD_ON);
    pass();
    EXPECT_EQ(taken_entries(), std::vector<Bytes>{entry6(4, 1)});
}

TEST_F(Service, TheServersOperations) {
    uint8_t map[8] = {};
    EXPECT_EQ(ServiceInfo_Get_ALL_Loop_State(map), 1) << "no device";
    EXPECT_EQ(ServiceInfo_Set_RoomState(1), 1);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(1, 1), 1);
    EXPECT_EQ(ServiceInfo_Set_first_power_on(1), 1);
    create();
    settle();

    control(Service_Ele, SERVICE_CMD_ON);
    EXPECT_EQ(ServiceInfo_Get_ALL_Loop_State(map), 0);
    // Bit n % 8 of byte n / 8 is set for a loop that is on. Loop 0 gives 0x01 in byte 0 and loop
    // 13 gives 0x20 in byte 1; states 0 and 2 both leave the bit clear.
    EXPECT_EQ(Bytes(map, map + 8), (Bytes{0x01, 0x20, 0, 0, 0, 0, 0, 0}));

    struct Case {
        uint8_t state;
        uint8_t loops[4];
        uint8_t first;
    };
    // Room state n turns on loop 23 + n and turns the other three of loops 24 to 27 off. States 1
    // and 2 also arm the first power-on.
    for (const Case &c : {Case{1, {1, 2, 2, 2}, 1}, Case{3, {2, 2, 1, 2}, 0}, Case{2, {2, 1, 2, 2}, 1},
                          Case{4, {2, 2, 2, 1}, 0}}) {
        // Disarmed before each case, so a 1 afterwards comes from the room state and not from the
        // case before.
        ServiceInfo_Set_first_power_on(0);
        EXPECT_EQ(ServiceInfo_Set_RoomState(c.state), 0);
        const NOR_SERVICE_INFO i = info();
        EXPECT_EQ(Bytes(i.DevServiceState + 24, i.DevServiceState + 28), Bytes(c.loops, c.loops + 4)) << int(c.state);
        EXPECT_EQ(i.is_first_power_on, c.first) << int(c.state);
    }
    const Bytes before(sram() + rec, sram() + rec + SRAM_Device_List_Size);
    // An unknown room state still returns 0, so the result does not tell the caller that nothing
    // was changed.
    EXPECT_EQ(ServiceInfo_Set_RoomState(5), 0);
    EXPECT_EQ(Bytes(sram() + rec, sram() + rec + SRAM_Device_List_Size), before);

    // Virtual-card ports: neither reported nor raised.
    pass();
    taken_entries();
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(1, 1), 0);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(2, 1), 0);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(10, 2), 0);
    // Ports run from 1 to 10: a port outside that range returns 2, and a state of 0 on a valid
    // port returns 3.
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(0, 1), 2);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(11, 1), 2);
    EXPECT_EQ(ServiceInfo_Set_VirtualCard_LoopState(3, 0), 3);
    const NOR_SERVICE_INFO i = info();
    EXPECT_EQ(i.DevServiceState[Service_Door], 2);
    // Port 2 is loop 31 and port 10 is loop 39. Both loops were created at 0, so these values can
    // only come from the calls above.
    EXPECT_EQ(i.DevServiceState[31], 1);
    EXPECT_EQ(i.DevServiceState[39], 2);
    pass();
    EXPECT_TRUE(taken_entries().empty());
    EXPECT_EQ(event(31), 0);
}
