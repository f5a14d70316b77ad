// The warm-restart record in the external SRAM: its bytes, when it is
// written, what a restore accepts, and the defaults when there is nothing to
// restore.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>

#include "Board/chip/local_board.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Record = std::array<uint8_t, 14>;

// Fields stand in stored order from byte 3 on: ele is byte 3, dim bytes 4 and 5, cct bytes 6 and
// 7, then one byte each up to neight at byte 13. The brace lists in the tests rely on this order.
struct Values {
    uint8_t ele;
    uint16_t dim;
    uint16_t cct;
    uint8_t sleep_mode;
    uint8_t sleep_light;
    uint8_t person;
    uint8_t card;
    uint8_t card_type;
    uint8_t neight;
};

// Built by hand from the stored layout, independent of the firmware's.
Record record_of(const Values &v) {
    // Byte 2 is the check byte and stays 0 while the sum is taken, so it does not count itself.
    Record r = {0xA8, 14, 0, v.ele,
                static_cast<uint8_t>(v.dim), static_cast<uint8_t>(v.dim >> 8),
                static_cast<uint8_t>(v.cct), static_cast<uint8_t>(v.cct >> 8),
                v.sleep_mode, v.sleep_light, v.person, v.card, v.card_type, v.neight};
    uint8_t sum = 0;
    for (uint8_t b : r) sum = static_cast<uint8_t>(sum + b);
    // Makes all 14 bytes add up to 0xFF modulo 256. For kRoom the other bytes sum to 0x27F, which
    // is 0x7F in a byte, and 0xFF - 0x7F gives the check byte 0x80.
    r[2] = static_cast<uint8_t>(0xFF - sum);
    return r;
}

// Writes the live fields and leaves the Last_ copies alone, so the save task still has a
// difference to find.
void set_live(const Values &v) {
    ZUK_DevAction_Manage_G &g = DevActionGlobal;
    Cond_Set(g.DevActionU64Cond, CondField::EleState, v.ele);
    g.DimGlobalValue = v.dim;
    g.CCTValue = v.cct;
    g.SleepMode_State = v.sleep_mode;
    g.SleepLight_State = v.sleep_light;
    g.Person_Detected = v.person;
    g.CardState = v.card;
    g.Rs485CardType = v.card_type;
    Cond_Set(g.DevActionU64Cond, CondField::NeightState, v.neight);
}

// A restore and a completed save must both leave the Last_ copies equal to the live fields, so one
// check serves for either.
void expect_live_and_saved(const Values &v) {
    const ZUK_DevAction_Manage_G &g = DevActionGlobal;
    EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::EleState), v.ele);
    EXPECT_EQ(g.DimGlobalValue, v.dim);
    EXPECT_EQ(g.CCTValue, v.cct);
    EXPECT_EQ(g.SleepMode_State, v.sleep_mode);
    EXPECT_EQ(g.SleepLight_State, v.sleep_light);
    EXPECT_EQ(g.Person_Detected, v.person);
    EXPECT_EQ(g.CardState, v.card);
    EXPECT_EQ(g.Rs485CardType, v.card_type);
    EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::NeightState), v.neight);
    EXPECT_EQ(g.Last_EleState, v.ele);
    EXPECT_EQ(g.Last_DimGlobalValue, v.dim);
    EXPECT_EQ(g.Last_CCTValue, v.cct);
    EXPECT_EQ(g.Last_SleepMode_State, v.sleep_mode);
    EXPECT_EQ(g.Last_SleepLight_State, v.sleep_light);
    EXPECT_EQ(g.Last_Person_Detected, v.person);
    EXPECT_EQ(g.Last_CardState, v.card);
    EXPECT_EQ(g.Last_Rs485CardType, v.card_type);
    EXPECT_EQ(g.Last_NeightState, v.neight);
}

// The two bytes of dim and of cct all differ, so a swapped byte order shows up. As decimal text
// the two are 4660 and 43981.
constexpr Values kRoom = {1, 0x1234, 0xABCD, 1, 1, 1, 2, 3, 2};
// Differs from the marker 0xA8, so a rewritten record changes at least byte 0 and untouched()
// notices it.
constexpr uint8_t kPoison = 0x5A;

class WarmRecord : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_sram();
        DevActionGlobal_Reset();
        set_reason(2);
    }
    // The report test switches a debug channel on; the switch is a global and would carry over
    // into the next test.
    void TearDown() override { Dbg_Switch = 0; }

    // Points straight into the simulated SRAM, so the tests see and plant bytes without going
    // through the firmware's own access routines.
    uint8_t *stored() { return board.sram() + SRAM_PowerOn_ParaInfo; }
    Record stored_record() {
        Record r;
        memcpy(r.data(), stored(), r.size());
        return r;
    }
    void put(const Record &r) { memcpy(stored(), r.data(), r.size()); }
    void poison() { memset(stored(), kPoison, 14); }
    bool untouched() {
        for (int i = 0; i < 14; ++i)
            if (stored()[i] != kPoison) return false;
        return true;
    }
    // Stores the reason as four bytes, lowest first, where the restore looks for it.
    void set_reason(uint32_t reason) {
        for (int i = 0; i < 4; ++i)
            board.sram()[SRAM_Reset_Reason + i] = static_cast<uint8_t>(reason >> (8 * i));
    }

    // The start-up order: cleared record, then the restore.
    uint8_t boot() {
        // Clearing the globals first proves that whatever they hold afterwards came from the SRAM
        // record or from the defaults, not from the values before the restart.
        DevActionGlobal_Reset();
        return SRAM_PowerOn_Restore_ParaInfo();
    }

    // Sets the millisecond counter by hand and gives the save task one look at that moment. No
    // simulated time passes.
    static void run_at(uint32_t ms) {
        SysTick_1ms = ms;
        LOG_Save_Global_Parameters();
    }
    // Leaves the task's private stamp at ms, whatever it held: of two looks
    // half the range apart at least one is due. Any change pending is
    // written on the way.
    static void sync_task_at(uint32_t ms) {
        // For ms = 10000 the looks fall at 0x80001F40, 8000 and 10000. If the first is due, the
        // second comes 0x80000000 later and is due too; if it is not, the second must be. Either
        // way the stamp is 8000 before the last look, which is then exactly 2000 ms on and due.
        // Unsigned wrap-around is intended here.
        const uint32_t a = ms - 2000u - 0x80000000u;
        run_at(a);
        run_at(a + 0x80000000u);
        run_at(ms);
    }
};

TEST_F(WarmRecord, SavedRecordBytes) {
    // A valid record that differs from kRoom, so the restore succeeds and the later write has to
    // replace it.
    put(record_of({2, 100, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(boot(), 0);
    sync_task_at(10'000);
    set_live(kRoom);
    run_at(12'000);
    // Spelled out as literals so that record_of is tested against them as well; the other tests
    // then lean on record_of alone.
    const Record want = {0xA8, 0x0E, 0x80, 0x01, 0x34, 0x12, 0xCD,
                         0xAB, 0x01, 0x01, 0x01, 0x02, 0x03, 0x02};
    EXPECT_EQ(stored_record(), want);
    EXPECT_EQ(record_of(kRoom), want);
    expect_live_and_saved(kRoom);
}

TEST_F(WarmRecord, SaveThenRestoreGivesTheValuesBack) {
    sync_task_at(5'000);
    set_live(kRoom);
    run_at(7'000);

    set_reason(1);
    ASSERT_EQ(boot(), 0);
    expect_live_and_saved(kRoom);
    EXPECT_EQ(DevActionGlobal.sram_save_flag, SRAM_SAVE_FLAG_RESTORED);
    // Nothing else of the condition word is set by the restore.
    Dev_Action_U64Cond only{};
    Cond_Set(only, CondField::EleState, kRoom.ele);
    Cond_Set(only, CondField::NeightState, kRoom.neight);
    // Comparing the whole 64-bit word catches a stray bit in any field, which reading single
    // fields would miss.
    EXPECT_EQ(Cond_Load(DevActionGlobal.DevActionU64Cond), Cond_Load(only));
}

TEST_F(WarmRecord, ValidRecordIsRestoredWhateverTheResetReason) {
    put(record_of(kRoom));
    for (uint32_t reason = 1; reason <= 7; ++reason) {
        SCOPED_TRACE(reason);
        set_reason(reason);
        ASSERT_EQ(boot(), 0);
        expect_live_and_saved(kRoom);
        // Being warm depends on the reason, while the restore does not: reasons 2, 4, 6 and 7 get
        // their values back too, yet do not count as warm.
        EXPECT_EQ(Warm_Restart_Is_Warm(), reason == 1 || reason == 3 || reason == 5);
    }
}

TEST_F(WarmRecord, RecordsThatAreNotValid) {
    struct Case {
        const char *what;
        Record rec;
    };
    const Record good = record_of(kRoom);
    // Lowering the length by one and raising the check byte by one, 0x80 to 0x81, keeps the sum,
    // so the length test alone must refuse this record.
    Record len13 = good;  // the check byte still makes the sum 0xFF
    len13[1] = 13;
    len13[2] = static_cast<uint8_t>(len13[2] + 1);
    Record len13_old_check = good;
    len13_old_check[1] = 13;
    Record marker = good;
    marker[0] = 0xA9;
    // The same balance for the marker: 0xA9 is one more than 0xA8, so the check byte drops to
    // 0x7F.
    marker[2] = static_cast<uint8_t>(marker[2] - 1);
    Record sum = good;
    // Turns 0x12 into 0x13 with marker and length intact, which leaves the sum as the sole ground
    // for refusal.
    sum[5] ^= 0x01;
    Record erased;
    erased.fill(0xFF);
    const Record zero = {};
    const Case cases[] = {
        {"length 13, sum right", len13}, {"length 13, old check", len13_old_check},
        {"marker 0xA9, sum right", marker}, {"one bit flipped", sum},
        {"all 0xFF", erased}, {"all zero", zero},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        put(c.rec);
        set_reason(1);
        EXPECT_EQ(boot(), 1);
        const ZUK_DevAction_Manage_G &g = DevActionGlobal;
        EXPECT_EQ(g.sram_save_flag, 0);
        // Reason 1 counts as warm beside a valid record; without one it must not.
        EXPECT_FALSE(Warm_Restart_Is_Warm());
        EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::NeightState), NEIGHT_STATE_NIGHT_LIGHT);
        EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::EleState), ELE_STATE_ON);
        EXPECT_EQ(g.SleepMode_State, 0);
        EXPECT_EQ(g.DimGlobalValue, 100);
        EXPECT_EQ(g.Last_DimGlobalValue, 100);
        EXPECT_EQ(g.CCTValue, 0);
        EXPECT_EQ(g.CardState, 0);
        EXPECT_EQ(g.Person_Detected, 0);
        // The failed restore fills in the live defaults but leaves these copies at 0. That
        // difference is what gets a fresh record written later.
        EXPECT_EQ(g.Last_EleState, 0);
        EXPECT_EQ(g.Last_NeightState, 0);
    }
}

TEST_F(WarmRecord, WithoutARecordPowerStartsOnOnlyAfterAWarmReset) {
    // 1 software, 2 power-on, 3 reset pin, 4 wake-up, 5 and 6 watchdog, 7 unknown.
    const uint8_t want[8] = {0, ELE_STATE_ON, ELE_STATE_OFF, ELE_STATE_ON, ELE_STATE_OFF,
                             ELE_STATE_ON, ELE_STATE_OFF, ELE_STATE_OFF};
    for (uint32_t reason = 1; reason <= 7; ++reason) {
        SCOPED_TRACE(reason);
        put({});
        set_reason(reason);
        ASSERT_EQ(boot(), 1);
        EXPECT_EQ(Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::EleState), want[reason]);
    }
}

TEST_F(WarmRecord, RestoredValuesStayInTheirFields) {
    // Sums right, but bytes 3 and 13 carry bits beyond their fields.
    Values v = kRoom;
    v.ele = 0xFF;
    v.neight = 0xFF;
    put(record_of(v));
    ASSERT_EQ(boot(), 0);
    // The power field is three bits wide from bit 5 and the night field two bits from bit 57, so
    // 0xFF is cut to 7 and 3. An unmasked write would spill into neighbouring fields.
    const uint64_t ele_bits = uint64_t{7} << 5;
    const uint64_t neight_bits = uint64_t{3} << 57;
    EXPECT_EQ(Cond_Load(DevActionGlobal.DevActionU64Cond), ele_bits | neight_bits);
    EXPECT_EQ(DevActionGlobal.Last_EleState, 7);
    EXPECT_EQ(DevActionGlobal.Last_NeightState, 3);
}

// Two bases: from zero, and a stamp just before the millisecond counter wraps.
class SaveTiming : public WarmRecord, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SaveTiming, ChangesWithinTwoSecondsGiveOneWriteWithTheLaterValues) {
    const uint32_t t0 = GetParam();
    put(record_of({2, 100, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(boot(), 0);
    sync_task_at(t0);
    poison();

    DevActionGlobal.DimGlobalValue = 40;
    // Too early to write: the value 40 must never reach the record, since it is replaced by 60
    // before the task is due.
    run_at(t0 + 300);
    DevActionGlobal.DimGlobalValue = 60;
    DevActionGlobal.CardState = 1;
    run_at(t0 + 1999);
    EXPECT_TRUE(untouched()) << "written before 2 s had passed";

    run_at(t0 + 2000);
    EXPECT_EQ(stored_record(), record_of({2, 60, 0, 0, 0, 0, 1, 0, 0}));

    // Nothing changed since: the record stays as it is.
    poison();
    // The looks at 2500 and 3999 are not yet due, those from 4000 on are. Neither kind may write
    // when nothing has changed.
    for (uint32_t dt : {2500u, 3999u, 4000u, 6000u, 60'000u}) run_at(t0 + dt);
    EXPECT_TRUE(untouched());
}

// 0xFFFFFC00 lies 1024 ms before the wrap, so t0 + 300 is still before it while t0 + 2000 comes
// out as 976. The elapsed time must therefore be taken by unsigned subtraction.
INSTANTIATE_TEST_SUITE_P(Bases, SaveTiming, ::testing::Values(0u, 0xFFFFFC00u));

TEST_F(WarmRecord, NothingWrittenWhileTheRestoredValuesHold) {
    put(record_of(kRoom));
    ASSERT_EQ(boot(), 0);
    poison();
    sync_task_at(3'000);
    // Each look comes 2000 ms after the one before, so every one is due and could write if it saw
    // a difference.
    for (uint32_t t = 5'000; t <= 21'000; t += 2'000) run_at(t);
    EXPECT_TRUE(untouched());
}

TEST_F(WarmRecord, FirstRunAfterAFailedRestoreWritesAFreshRecord) {
    memset(stored(), 0x37, 14);  // what a power loss leaves
    set_reason(2);
    ASSERT_EQ(boot(), 1);
    sync_task_at(10'000);  // the first look that is due writes
    // Power is off because reason 2 is not a warm reset; the level 100 and the night light are the
    // defaults the failed restore set.
    EXPECT_EQ(stored_record(), record_of({ELE_STATE_OFF, 100, 0, 0, 0, 0, 0, 0,
                                          NEIGHT_STATE_NIGHT_LIGHT}));
    ASSERT_EQ(boot(), 0);
}

TEST_F(WarmRecord, NightStateChangeIsSavedThoughTheSceneEngineCopiedIt) {
    put(record_of(kRoom));  // night light on
    ASSERT_EQ(boot(), 0);
    sync_task_at(3'000);
    // The scene engine ends the night light and refreshes its copy at once.
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::NeightState, NEIGHT_STATE_NORMAL);
    // Live field and copy now agree, so a task that compared just these two would miss the change.
    DevActionGlobal.Last_NeightState = NEIGHT_STATE_NORMAL;
    run_at(5'000);
    Values v = kRoom;
    v.neight = NEIGHT_STATE_NORMAL;
    EXPECT_EQ(stored_record(), record_of(v));

    poison();
    run_at(7'000);
    EXPECT_TRUE(untouched());
}

TEST_F(WarmRecord, RestoreAndSaveReportOnTheSystemChannel) {
    UART1_BaudRateCfg(512000);
    UART_FrameCfg(1);
    Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
    put(record_of(kRoom));
    ASSERT_EQ(boot(), 0);
    sync_task_at(3'000);
    DevActionGlobal.DimGlobalValue = 60;
    run_at(5'000);
    // Lets simulated time run so that the UART can finish sending before the output is collected.
    board.advance(2 * board::kMs);

    std::string out;
    for (const auto &e : board.events_of(board::EventKind::TxByte))
        if (e.unit == 1) out += static_cast<char>(e.a);
    const char *lines[] = {
        "Last_EleState:1 ",       "Last_DimGlobalValue:4660 ", "Last_CCTValue:43981 ",
        "Last_SleepMode_State:1 ", "Last_SleepLight_State:1 ", "Last_Person_Detected:1 ",
        "Last_CardState:2 ",      "Last_NeightState:2 ",       "LOG_Save_Global_Parameters 60",
    };
    size_t at = 0;
    for (const char *l : lines) {
        // Searching on from the end of the previous match fixes the order of the lines but allows
        // other text between them.
        const size_t found = out.find(l, at);
        ASSERT_NE(found, std::string::npos) << l << " in\n" << out;
        at = found + strlen(l);
    }
}

}  // namespace
