/*
 * Keeps the wanted relay states of a high-voltage output device and answers scene queries from
 * them; no relay frame is built here. Creation picks the back-end by version and the device list
 * by port. The single and group commands check the record, change targets in a RAM copy and store
 * it through one shared tail, while the getters read just the bytes they need. The back-ends work
 * on the same record, so DevHVoutState and the resend flag are the link between a command and its
 * sending.
 */
#include "Drive/ZUK_Nor_Dev/hv_out.h"

#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/swi_relay.h"

namespace {

constexpr uint8_t kN4Retries = 2;
constexpr uint16_t kN4WaitMs = 40;
constexpr uint8_t kRetries = 3;
constexpr uint16_t kWaitMs = 100;

// The count as the record holds it, never beyond the loops a record has.
uint8_t loops(const NOR_HVOUT_INFO &info) {
    return info.HVoutLoopValidNum > HVOUT_Loop_Max ? HVOUT_Loop_Max : info.HVoutLoopValidNum;
}

// The record is written back with a fresh check byte: a damaged one must not
// come out of that looking sound, so it is left alone.
bool usable(uint32_t devaddr) { return devaddr != 0 && Dev_Record_Valid(devaddr); }

// Shared end of both command functions, reached only when a target changed or a resend was
// requested. A device on the active port is also announced to that port, just before its record is
// written.
void hand_over_and_write(uint32_t devaddr, const NOR_HVOUT_INFO &info) {
    if (SRAM_Read_Byte(devaddr + Dev_port) == Active_Port) ZUK_Active_Set_List_Addr(devaddr);
    HVout_Info_Write(devaddr, info);
}

}  // namespace

void HVout_Info_Read(uint32_t dev, NOR_HVOUT_INFO &info) { Dev_Private_Read(dev, info); }
void HVout_Info_Write(uint32_t dev, const NOR_HVOUT_INFO &info) { Dev_Private_Write(dev, info); }

void ZUK_Nor_Dev_HVout_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    const bool n4 = e.version == HVOUT_Version_N4Relay;
    // Version 1 runs with 2 retries and 40 ms, the other versions with 3 and 100 ms.
    Device_Public_Information_G head = Dev_Head_Init(Dev_Host_HVout, e.addr, e.port, e.baud,
                                                     n4 ? kN4Retries : kRetries, n4 ? kN4WaitMs : kWaitMs, e.version);
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_HVout_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_HVout_Loop_State;
    head.DevFunInfo.Dev_Output_Group_Ctrl = DEV_CB_QEM_HVout_Group_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_Group_State_Get_ptr = DEV_CB_QEM_HVout_Group_Read;

    NOR_HVOUT_INFO info;
    memset(&info, 0, sizeof info);
    // Keeps the count within 1 to 24: an entry with 0 outputs gets one loop, one with 30 gets 24.
    info.HVoutLoopValidNum = e.output_num > HVOUT_Loop_Max ? HVOUT_Loop_Max
                             : e.output_num == 0           ? 1
                                                           : static_cast<uint8_t>(e.output_num);
    // The back-end init has to run before the record is appended, so that what it sets in head and
    // info goes in with it.
    if (n4) QEM_RS485_N4RELAY_Data_Init(&head, &info);
    if (e.version == HVOUT_Version_SwiRelay) QEM_RS485_SwiRELAY_Data_Init(&head, &info);

    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    switch (e.port) {
    case Polling_Port:
        // Counted only when the list took the device, so that device_num does not run ahead of the
        // list.
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
        break;
    case Active_Port:
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
        break;
    case Bus_port:
        if (Add_BUS_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            BUS485_Info.device_num = static_cast<uint8_t>(BUS485_Info.device_num + 1);
        break;
    default: break;
    }
}

void QEM_HVout_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    if (devaddr == 0 || (start != HVOUT_CMD_ON && start != HVOUT_CMD_OFF)) return;
    if (!usable(devaddr)) return;
    NOR_HVOUT_INFO info;
    HVout_Info_Read(devaddr, info);
    if (DevOutputLoop >= loops(info)) return;
    const uint8_t target = start == HVOUT_CMD_ON ? 1 : 0;
    // A command for the state already staged normally ends here. With HVSwitchFlag 1 it asks for a
    // resend instead: the target stays, and only HVSwitchCtrlFlag tells the back-end to send it
    // again.
    if (info.DevHVoutState[DevOutputLoop] == target) {
        if (info.HVSwitchFlag != 1) return;
        info.HVSwitchCtrlFlag = 1;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "HVDevSendBuf loop:%d,start:%d", DevOutputLoop, start);
    } else {
        info.DevHVoutState[DevOutputLoop] = target;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "HVOUT loop:%d,start:%d", DevOutputLoop, start);
    }
    hand_over_and_write(devaddr, info);
}

namespace {
// The scene task asks for states at every visit: the getters read the count
// and the states they need, not the whole private part.
uint8_t loop_count(uint32_t devaddr) {
    const uint8_t n = SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(NOR_HVOUT_INFO, HVoutLoopValidNum));
    return n > HVOUT_Loop_Max ? HVOUT_Loop_Max : n;
}
// Record offset 50 + 40 = 90 for loop 0, with one byte for each further loop.
constexpr uint32_t kStatesAt = Dev_Privately + offsetof(NOR_HVOUT_INFO, DevHVoutState);
}  // namespace

// Answers with the staged target, not a state read back from the relay: a command shows here as
// soon as it is stored. Nothing is written, so the check byte is not tested.
uint16_t HVout_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0) return 0;
    if (DevOutputLoop >= loop_count(devaddr)) return 0;
    return SRAM_Read_Byte(devaddr + kStatesAt + DevOutputLoop) != 0 ? 1 : 2;
}

void QEM_HVout_Group_Ctrl(uint32_t, uint16_t, uint32_t devaddr, uint32_t CtrlFlag, uint8_t CtrlNum,
                          uint16_t *start) {
    if (start == nullptr || !usable(devaddr)) return;
    NOR_HVOUT_INFO info;
    HVout_Info_Read(devaddr, info);
    // At most 24, so the shift below stays inside 32 bits and the arrays inside their slots.
    const uint8_t n = CtrlNum > loops(info) ? loops(info) : CtrlNum;
    uint8_t changes = 0;
    for (uint8_t j = 0; j < n; ++j) {
        // Mask 0b101 with the words 1, 2, 2 turns loop 0 on and loop 2 off and skips loop 1. A
        // selected word other than 1 or 2 leaves its target alone.
        if (!(CtrlFlag & (1u << j))) continue;
        if (start[j] == HVOUT_CMD_ON && info.DevHVoutState[j] != 1) {
            info.DevHVoutState[j] = 1;
            ++changes;
        } else if (start[j] == HVOUT_CMD_OFF && info.DevHVoutState[j] != 0) {
            info.DevHVoutState[j] = 0;
            ++changes;
        }
    }
    // Resends are considered only when no target moved. One real change stores the record without
    // a resend request.
    if (changes == 0) {
        if (info.HVSwitchFlag != 1) return;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "HVDevSendBuf loopCtrl");
        // A request still waiting is enough; leaving here saves another write of the whole record.
        if (info.HVSwitchCtrlFlag != 0) return;
        info.HVSwitchCtrlFlag = 1;
    }
    hand_over_and_write(devaddr, info);
}

// Type 1 asks whether all selected loops match, type 2 whether any loop that wants on is still
// off. With both loops wanted on and states 1, 0, type 1 gives 2 and type 2 gives 1. Loops beyond
// the record's count are not looked at, and with none selected the answers are 1 and 2.
uint16_t QEM_HVout_Group_Read(uint32_t devaddr, uint8_t SceneType, uint32_t ReadFlag, uint8_t ReadNum,
                              uint16_t *start) {
    if (devaddr == 0 || start == nullptr || (SceneType != 1 && SceneType != 2)) return 0;
    const uint8_t count = loop_count(devaddr);
    const uint8_t n = ReadNum > count ? count : ReadNum;
    uint8_t state[HVOUT_Loop_Max];
    // One block read for all loops; a count of 0 skips it, and the loop below does not run either.
    if (n) SRAM_Read_Buff(state, n, devaddr + kStatesAt);
    for (uint8_t i = 0; i < n; ++i) {
        if (!(ReadFlag & (1u << i))) continue;
        const bool on = state[i] != 0;
        if (SceneType == 1 && ((start[i] == HVOUT_CMD_ON && !on) || (start[i] == HVOUT_CMD_OFF && on))) return 2;
        if (SceneType == 2 && start[i] == HVOUT_CMD_ON && !on) return 1;
    }
    return SceneType == 1 ? 1 : 2;
}
