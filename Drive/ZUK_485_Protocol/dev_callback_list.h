// The system's device callbacks. Each driver adds its functions here; the
// position in the list is the handle (first = 1), so entries are only ever
// appended, never reordered.
//   X(handle name, kind, function)
// The headers declaring the listed functions come with the list, so a table
// compiles from this header alone.
#pragma once

#include "Drive/PC_TEST/pc_test.h"
#include "Drive/ZUK_485_Protocol/card_reader.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/card_state.h"
#include "Drive/ZUK_485_Protocol/knob.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/ir_send.h"
#include "Drive/ZUK_485_Protocol/swi_relay.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/curtain.h"
#include "Drive/ZUK_Nor_Dev/energy_save.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "Drive/ZUK_Nor_Dev/colour_temp.h"
#include "Drive/ZUK_Nor_Dev/light_global.h"
#include "Drive/ZUK_Nor_Dev/virtual_time.h"
#include "Drive/ZUK_Nor_Dev/zone.h"
#include "Drive/ZUK_Nor_Dev/virtual_card.h"

// Each row is used twice, so one edit keeps handles and table in step: DEV_CB_ENUM_ROW takes the
// name for Dev_Cb_Handle, and DEV_CB_TABLE_ROW takes kind and function for Dev_Callback_Table.
// DEV_CB_QEM_Rs485_CardState_Check, the second row, gets handle 2 and table index 1. Removing a
// row shifts the later handles just as reordering does, and records kept in SRAM over a reset
// would then name other functions. The kind is pasted after Dev_Cb_Kind::, so it must be a bare
// enumerator name. The eight function types all differ, so a row with the wrong kind does not
// compile.
#define DEV_CALLBACK_LIST(X)                                                     \
    X(DEV_CB_QEM_CardState_CycleDis, Polling, QEM_CardState_CycleDis)            \
    X(DEV_CB_QEM_Rs485_CardState_Check, Processing, QEM_Rs485_CardState_Check)   \
    X(DEV_CB_Dev_VirtualTime_Dis, DataProcess, Dev_VirtualTime_Dis)              \
    X(DEV_CB_Dev_VirtualTime_InType_Get, InputTypeGet, Dev_VirtualTime_InType_Get) \
    X(DEV_CB_QEM_VirtualTime_Control_State, OutputCtrl, QEM_VirtualTime_Control_State) \
    X(DEV_CB_VirtualTime_Loop_State, OutputLoopStateGet, VirtualTime_Loop_State) \
    X(DEV_CB_ZUK_PC_DEVICE_TEST_Cycle_Call, Polling, ZUK_PC_DEVICE_TEST_Cycle_Call) \
    X(DEV_CB_ZUK_PC_DEVICE_TEST_Data_Processing, Processing, ZUK_PC_DEVICE_TEST_Data_Processing) \
    X(DEV_CB_QEM_HVout_Control_State, OutputCtrl, QEM_HVout_Control_State)      \
    X(DEV_CB_HVout_Loop_State, OutputLoopStateGet, HVout_Loop_State)            \
    X(DEV_CB_QEM_HVout_Group_Ctrl, OutputGroupCtrl, QEM_HVout_Group_Ctrl)       \
    X(DEV_CB_QEM_HVout_Group_Read, OutputLoopGroupStateGet, QEM_HVout_Group_Read) \
    X(DEV_CB_QEM_SwiRELAYCycleCtrl, Polling, QEM_SwiRELAYCycleCtrl)             \
    X(DEV_CB_QEM_Rs485_SwiRELAY_Check, Processing, QEM_Rs485_SwiRELAY_Check)    \
    X(DEV_CB_QEM_Touch_SwitchCycleDis, Polling, QEM_Touch_SwitchCycleDis)       \
    X(DEV_CB_QEM_Rs485_Touch_Swi_Check, Processing, QEM_Rs485_Touch_Swi_Check)  \
    X(DEV_CB_Dev_Swi_InType_Get, InputTypeGet, Dev_Swi_InType_Get)              \
    X(DEV_CB_Dev_Swi_Output_Ctrl, OutputCtrl, Dev_Swi_Output_Ctrl)              \
    X(DEV_CB_Dev_Swi_Loop_State, OutputLoopStateGet, Dev_Swi_Loop_State)         \
    X(DEV_CB_Dev_Service_Dis, DataProcess, Dev_Service_Dis)                      \
    X(DEV_CB_Dev_Service_InType_Get, InputTypeGet, Dev_Service_InType_Get)       \
    X(DEV_CB_QEM_Service_Control_State, OutputCtrl, QEM_Service_Control_State)   \
    X(DEV_CB_Service_Loop_State, OutputLoopStateGet, Service_Loop_State)         \
    X(DEV_CB_Dev_Curtain_Dis, DataProcess, Dev_Curtain_Dis)                      \
    X(DEV_CB_Dev_Curtain_InType_Get, InputTypeGet, Dev_Curtain_InType_Get)       \
    X(DEV_CB_QEM_Curtain_Control_State, OutputCtrl, QEM_Curtain_Control_State)   \
    X(DEV_CB_Curtain_Loop_State, OutputLoopStateGet, Curtain_Loop_State)         \
    X(DEV_CB_ZUK_RS485_Card_Cycle_Dis, Polling, ZUK_RS485_Card_Cycle_Dis)        \
    X(DEV_CB_ZUK_Rs485_Card_Check, Processing, ZUK_Rs485_Card_Check)             \
    X(DEV_CB_Dev_Rs485_Card_InType_Get, InputTypeGet, Dev_Rs485_Card_InType_Get) \
    X(DEV_CB_ZUK_BUS_N4MUSIC_Cycle_Call, Polling, ZUK_BUS_N4MUSIC_Cycle_Call)    \
    X(DEV_CB_ZUK_BUS_N4MUSIC_Data_Processing, Processing, ZUK_BUS_N4MUSIC_Data_Processing) \
    X(DEV_CB_Logic_Music_Ctrl, OutputCtrl, Logic_Music_Ctrl)                    \
    X(DEV_CB_Dev_Music_Loop_State, OutputLoopStateGet, Dev_Music_Loop_State) \
    X(DEV_CB_ZUK_BUS_N4IO_Cycle_Call, Polling, ZUK_BUS_N4IO_Cycle_Call)         \
    X(DEV_CB_ZUK_BUS_N4IO_Data_Processing, Processing, ZUK_BUS_N4IO_Data_Processing) \
    X(DEV_CB_QEM_N4RELAYCycleCtrl, Polling, QEM_N4RELAYCycleCtrl)               \
    X(DEV_CB_QEM_Rs485_N4RELAY_Check, Processing, QEM_Rs485_N4RELAY_Check)      \
    X(DEV_CB_Dev_LVinput_Dis, DataProcess, Dev_LVinput_Dis)                     \
    X(DEV_CB_Dev_LVinput_InType_Get, InputTypeGet, Dev_LVinput_InType_Get)      \
    X(DEV_CB_Dev_LVoutput_Dis, DataProcess, Dev_LVoutput_Dis)                   \
    X(DEV_CB_QEM_LVoutput_Control_State, OutputCtrl, QEM_LVoutput_Control_State) \
    X(DEV_CB_LVoutput_Loop_State, OutputLoopStateGet, LVoutput_Loop_State) \
    X(DEV_CB_QEM_LED_Control_State, OutputCtrl, QEM_LED_Control_State)          \
    X(DEV_CB_QEM_LED_Read_State, OutputLoopStateGet, QEM_LED_Read_State)        \
    X(DEV_CB_QEM_LED_Group_Ctrl, OutputGroupCtrl, QEM_LED_Group_Ctrl)           \
    X(DEV_CB_QEM_LED_Group_Read, OutputLoopGroupStateGet, QEM_LED_Group_Read)   \
    X(DEV_CB_QEM_E6LDCycleCtrl, Polling, QEM_E6LDCycleCtrl)                     \
    X(DEV_CB_QEM_Rs485_E6LD_Check, Processing, QEM_Rs485_E6LD_Check)            \
    X(DEV_CB_QEM_N20DimCycleCtrl, Polling, QEM_N20DimCycleCtrl)                 \
    X(DEV_CB_QEM_Rs485_N20Dim_Check, Processing, QEM_Rs485_N20Dim_Check) \
    X(DEV_CB_ZUKG2_Rotary_SwitchCycleDis, Polling, ZUKG2_Rotary_SwitchCycleDis) \
    X(DEV_CB_ZUKG2_Rs485_Rotary_Swi_Check, Processing, ZUKG2_Rs485_Rotary_Swi_Check) \
    X(DEV_CB_Dev_Rotary_InType_Get, InputTypeGet, Dev_Rotary_InType_Get)     \
    X(DEV_CB_Dev_Rotary_Output_Ctrl, OutputCtrl, Dev_Rotary_Output_Ctrl)      \
    X(DEV_CB_Dev_Rotary_Loop_State, OutputLoopStateGet, Dev_Rotary_Loop_State) \
    X(DEV_CB_Dev_ColorTemp_Dis, DataProcess, Dev_ColorTemp_Dis)              \
    X(DEV_CB_ZUK_ColorTemp_Control_State, OutputCtrl, ZUK_ColorTemp_Control_State) \
    X(DEV_CB_ZUK_ColorTemp_Read_State, OutputLoopStateGet, ZUK_ColorTemp_Read_State) \
    X(DEV_CB_ZUK_Nor_Dev_ZoneControl_Dis, DataProcess, ZUK_Nor_Dev_ZoneControl_Dis) \
    X(DEV_CB_ZUK_Nor_Dev_ZoneControl_Control_State, OutputCtrl, ZUK_Nor_Dev_ZoneControl_Control_State) \
    X(DEV_CB_Dev_GlobalSet_Dis, DataProcess, Dev_GlobalSet_Dis)              \
    X(DEV_CB_ZUK_GlobalSet_Control_State, OutputCtrl, ZUK_GlobalSet_Control_State) \
    X(DEV_CB_QEMOut_TempU9CycleCtrl, Polling, QEMOut_TempU9CycleCtrl)           \
    X(DEV_CB_QEMOut_Rs485_TempU9_Check, Processing, QEMOut_Rs485_TempU9_Check)  \
    X(DEV_CB_Dev_TEMPCTRL_InType_Get, InputTypeGet, Dev_TEMPCTRL_InType_Get)    \
    X(DEV_CB_Dev_TEMPCTRL_Ctrl, OutputCtrl, Dev_TEMPCTRL_Ctrl)                  \
    X(DEV_CB_Get_ZUK485_TEMP_Status, OutputLoopStateGet, Get_ZUK485_TEMP_Status) \
    X(DEV_CB_app_rs485IrDis, Polling, app_rs485IrDis)                           \
    X(DEV_CB_App_Rs485_Ir_Check, Processing, App_Rs485_Ir_Check)                \
    X(DEV_CB_Ir_Control_State, OutputCtrl, Ir_Control_State) \
    X(DEV_CB_Dev_Carbon_Dis, DataProcess, Dev_Carbon_Dis)                        \
    X(DEV_CB_Dev_Carbon_InType_Get, InputTypeGet, Dev_Carbon_InType_Get)         \
    X(DEV_CB_QEM_Carbon_Control_State, OutputCtrl, QEM_Carbon_Control_State)     \
    X(DEV_CB_Carbon_Loop_State, OutputLoopStateGet, Carbon_Loop_State) \
    X(DEV_CB_Dev_VirtualCard_Dis, DataProcess, Dev_VirtualCard_Dis)              \
    X(DEV_CB_Dev_VirtualCard_InType_Get, InputTypeGet, Dev_VirtualCard_InType_Get) \
    X(DEV_CB_ZUK_VirtualCard_Control_State, OutputCtrl, ZUK_VirtualCard_Control_State)
