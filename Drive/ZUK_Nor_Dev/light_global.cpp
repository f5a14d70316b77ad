/*
 * Gives scenes an output that writes room-wide settings instead of driving hardware. A command
 * changes DevActionGlobal directly, and its word then goes into the room state; the device's own
 * record only supplies the address for that report.
 */
#include "Drive/ZUK_Nor_Dev/light_global.h"

#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

void ZUK_Nor_Dev_GlobalSet_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    Device_Public_Information_G head = Dev_Head_Init(Dev_Virtual_GlobalSet, dev_info->addr, Host_Port, 0, 0, 0, 0);
    // Starts from an empty callback set, so only the two entries below are filled, whatever
    // Dev_Head_Init put there.
    Struct_Dev_Fun_Info fun{};
    fun.Dev_Data_Process = DEV_CB_Dev_GlobalSet_Dis;
    fun.Dev_Output_Ctrl = DEV_CB_ZUK_GlobalSet_Control_State;
    head.DevFunInfo = fun;
    const NOR_GlobalSet_INFO g{};
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&g), sizeof g);
}

void Dev_GlobalSet_Dis(uint32_t) {}

void ZUK_GlobalSet_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    if (devaddr == 0 || DevOutputLoop >= GlobalSet_Loop_Max) return;
    const uint8_t mode = static_cast<uint8_t>(start);
    const uint8_t v = static_cast<uint8_t>(start >> 8);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "GlobalSet-Mode:%02X State:%2X ctr_loop:%2x", mode, v, DevOutputLoop);
    if (mode == GLOBALSET_MODE_BRIGHT) {
        uint8_t b = v;
        // With limits 10 and 90, a value of 95 becomes 90 and 5 becomes 10.
        if (b > DevActionGlobal.Dim_Upper_limit) b = DevActionGlobal.Dim_Upper_limit;
        else if (b < DevActionGlobal.Dim_Lower_limit) b = DevActionGlobal.Dim_Lower_limit;
        DevActionGlobal.DimGlobalValue = b;
        Dbg_Println(DBG_BIT_COLOR_STATUS, "GlobalSet_Inf Global_light:%d,ctr_mode:%d,", b, mode);
    } else if (mode == GLOBALSET_MODE_SLEEP && v == 1) {
        Dev_SleepState_Set();
        Dbg_Println(DBG_BIT_COLOR_STATUS, "GlobalSet_Inf SleepState:%d,ctr_mode:%d,", DevActionGlobal.SleepMode_State,
                    mode);
    } else {
        // Unknown modes, and mode 5 with a value other than 1, are not reported.
        return;
    }
    Udp_Addtion_Roomstate(Dev_Virtual_GlobalSet, SRAM_Read_Byte(devaddr + Dev_Addr), DevOutputLoop, start);
}

void Dev_SleepState_Set(void) {
    Dev_Action_U64Cond &c = DevActionGlobal.DevActionU64Cond;
    // Acts only in sleep mode with the sleep light still off, so a repeated call changes nothing
    // here.
    if (DevActionGlobal.SleepMode_State == 1 && DevActionGlobal.SleepLight_State == 0) {
        DevActionGlobal.SleepMode_State = 0;
        DevActionGlobal.SleepLight_State = 1;
        Cond_Set(c, CondField::NeightState, NEIGHT_STATE_NORMAL);
    }
    // Covers a night light outside that case; after the block above the state is already normal.
    if (Cond_Get(c, CondField::NeightState) == NEIGHT_STATE_NIGHT_LIGHT) Cond_Set(c, CondField::NeightState, NEIGHT_STATE_NORMAL);
}
