#include "Drive/Logging/power_on_para.h"

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint8_t NEIGHT_UNKNOWN = 0xFF;  // never a 2-bit value

uint32_t polling_tick = 0;  // SysTick_1ms at the last look

// The night state the record in SRAM holds. The scene engine keeps
// Last_NeightState in step with the live value, so that copy alone would
// never show a change of the night state to the save.
uint8_t record_neight = NEIGHT_UNKNOWN;

bool record_valid(const SRAM_PowerOn_ParaInfo_t &r) {
    // The flag and length are tested first: an area of all 0x00 or all 0xFF bytes is refused here
    // without summing.
    if (r.flag != POWERON_PARA_FLAG || r.len != POWERON_PARA_LEN) return false;
    // CheckSum is the complement of the sum: 0 when the sum is 0xFF.
    return CheckSum(reinterpret_cast<const uint8_t *>(&r), POWERON_PARA_LEN) ==
           static_cast<uint8_t>(POWERON_PARA_SUM ^ 0xFF);
}

}  // namespace

void LOG_Save_Global_Parameters(void) {
    const uint32_t now = SysTick_1ms;
    if (static_cast<uint32_t>(now - polling_tick) < POWERON_PARA_SAVE_PERIOD_MS) return;
    polling_tick = now;

    ZUK_DevAction_Manage_G &g = DevActionGlobal;
    const uint8_t ele = Cond_Get(g.DevActionU64Cond, CondField::EleState);
    const uint8_t neight = Cond_Get(g.DevActionU64Cond, CondField::NeightState);
    const bool same = ele == g.Last_EleState && g.DimGlobalValue == g.Last_DimGlobalValue &&
                      g.CCTValue == g.Last_CCTValue &&
                      g.SleepMode_State == g.Last_SleepMode_State &&
                      g.SleepLight_State == g.Last_SleepLight_State &&
                      g.Person_Detected == g.Last_Person_Detected &&
                      g.CardState == g.Last_CardState && g.Rs485CardType == g.Last_Rs485CardType &&
                      neight == g.Last_NeightState && neight == record_neight;
    if (same) return;

    g.Last_EleState = ele;
    g.Last_DimGlobalValue = g.DimGlobalValue;
    g.Last_CCTValue = g.CCTValue;
    g.Last_SleepMode_State = g.SleepMode_State;
    g.Last_SleepLight_State = g.SleepLight_State;
    g.Last_Person_Detected = g.Person_Detected;
    g.Last_CardState = g.CardState;
    g.Last_Rs485CardType = g.Rs485CardType;
    g.Last_NeightState = neight;

    SRAM_PowerOn_ParaInfo_t r = {};
    r.flag = POWERON_PARA_FLAG;
    r.len = POWERON_PARA_LEN;
    r.check = 0;
    r.EleState = g.Last_EleState;
    r.DimGlobalValue = g.Last_DimGlobalValue;
    r.CCTValue = g.Last_CCTValue;
    r.SleepMode_State = g.Last_SleepMode_State;
    r.SleepLight_State = g.Last_SleepLight_State;
    r.Person_Detected = g.Last_Person_Detected;
    r.CardState = g.Last_CardState;
    r.Rs485CardType = g.Last_Rs485CardType;
    r.NeightState = g.Last_NeightState;
    r.check = CheckSum(reinterpret_cast<const uint8_t *>(&r), POWERON_PARA_LEN);

    Dbg_Println_Sys("%s %d", "LOG_Save_Global_Parameters", g.Last_DimGlobalValue);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&r), POWERON_PARA_LEN, SRAM_PowerOn_ParaInfo);
    record_neight = neight;
}

uint8_t SRAM_PowerOn_Restore_ParaInfo(void) {
    SRAM_PowerOn_ParaInfo_t r;
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&r), POWERON_PARA_LEN, SRAM_PowerOn_ParaInfo);
    ZUK_DevAction_Manage_G &g = DevActionGlobal;

    if (!record_valid(r)) {
        const bool warm = Reset_Reason_Is_Warm(SRAM_Read_DW(SRAM_Reset_Reason));
        Cond_Set(g.DevActionU64Cond, CondField::NeightState, NEIGHT_STATE_NIGHT_LIGHT);
        g.SleepMode_State = 0;
        Cond_Set(g.DevActionU64Cond, CondField::EleState, warm ? ELE_STATE_ON : ELE_STATE_OFF);
        g.sram_save_flag = 0;
        record_neight = NEIGHT_UNKNOWN;
        return 1;
    }

    // A record that sums right may still carry stray bits: each value is cut
    // to its field so it cannot reach the rest of the condition word.
    g.Last_EleState = r.EleState & Cond_Mask(CondField::EleState);
    g.Last_DimGlobalValue = r.DimGlobalValue;
    g.Last_CCTValue = r.CCTValue;
    g.Last_SleepMode_State = r.SleepMode_State;
    g.Last_SleepLight_State = r.SleepLight_State;
    g.Last_Person_Detected = r.Person_Detected;
    g.Last_CardState = r.CardState;
    g.Last_Rs485CardType = r.Rs485CardType;
    g.Last_NeightState = r.NeightState & Cond_Mask(CondField::NeightState);

    Cond_Set(g.DevActionU64Cond, CondField::EleState, g.Last_EleState);
    g.DimGlobalValue = g.Last_DimGlobalValue;
    g.CCTValue = g.Last_CCTValue;
    g.SleepMode_State = g.Last_SleepMode_State;
    g.SleepLight_State = g.Last_SleepLight_State;
    g.Person_Detected = g.Last_Person_Detected;
    g.CardState = g.Last_CardState;
    g.Rs485CardType = g.Last_Rs485CardType;
    Cond_Set(g.DevActionU64Cond, CondField::NeightState, g.Last_NeightState);
    g.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    record_neight = g.Last_NeightState;

    Dbg_Println_Sys("Last_EleState:%d ", g.Last_EleState);
    Dbg_Println_Sys("Last_DimGlobalValue:%d ", g.Last_DimGlobalValue);
    Dbg_Println_Sys("Last_CCTValue:%d ", g.Last_CCTValue);
    Dbg_Println_Sys("Last_SleepMode_State:%d ", g.Last_SleepMode_State);
    Dbg_Println_Sys("Last_SleepLight_State:%d ", g.Last_SleepLight_State);
    Dbg_Println_Sys("Last_Person_Detected:%d ", g.Last_Person_Detected);
    Dbg_Println_Sys("Last_CardState:%d ", g.Last_CardState);
    Dbg_Println_Sys("Last_NeightState:%d ", g.Last_NeightState);
    return 0;
}

bool Warm_Restart_Is_Warm(void) {
    return DevActionGlobal.sram_save_flag == SRAM_SAVE_FLAG_RESTORED &&
           Reset_Reason_Is_Warm(SRAM_Read_DW(SRAM_Reset_Reason));
}
