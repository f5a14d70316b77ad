#include "Drive/ZUK_485_Protocol/touch_switch.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// The least length a record needs before the private part may be read and written whole.
constexpr uint16_t kRecordLen = Dev_Privately + sizeof(RS485_SWI_INFO);
constexpr uint8_t kMultiMax = 126;
constexpr uint8_t kMapBytesMin = 2;


// A record this driver may read whole and write back with a fresh check
// byte: sound, and long enough to hold the private part. Anything else is
// left alone, so a damaged record never comes out looking sound.
bool panel_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.data_len >= kRecordLen && Dev_Record_Valid_With_Head(dev, head);
}

// A send turn with nothing to send, from the record and the one room value
// it follows (dark or not), is the same again while the record is not
// written: its slot is marked in SRAM_Watch_Panel_Idle, the value kept a bit
// a slot.
uint8_t idle_dark[(Device_Record_Max + 1 + 7) / 8];

bool turn_idle(uint32_t dev, bool dark) {
    const uint8_t r = Dev_Record_Region(dev);
    if (r == SRAM_Watch_None || !SRAM_Watch_Marked(SRAM_Watch_Panel_Idle, r)) return false;
    return ((idle_dark[r / 8] >> (r % 8)) & 1) == (dark ? 1 : 0);
}

void turn_idle_mark(uint32_t dev, bool dark) {
    const uint8_t r = Dev_Record_Region(dev);
    if (r == SRAM_Watch_None) return;
    const uint8_t bit = static_cast<uint8_t>(1u << (r % 8));
    idle_dark[r / 8] = static_cast<uint8_t>(dark ? idle_dark[r / 8] | bit : idle_dark[r / 8] & ~bit);
    SRAM_Watch_Mark(SRAM_Watch_Panel_Idle, r);
}

// The count comes from the stored record, so it is capped here before it bounds loops over the
// 32-entry arrays. outputs() does the same for the indicators.
uint8_t keys(const RS485_SWI_INFO &info) {
    return info.SwtInputValidNum > SWI_Key_Max ? SWI_Key_Max : info.SwtInputValidNum;
}
uint8_t outputs(const RS485_SWI_INFO &info) {
    return info.SwtOutputValidNum > SWI_Key_Max ? SWI_Key_Max : info.SwtOutputValidNum;
}


// The switch relays of the panel's address hear its keys too.
void echo_keys(uint8_t addr, const uint8_t *frame) {
    // Nothing is sent unless a relay device with the panel's address exists on the active port,
    // its record is sound and its HVSwitchFlag is 1.
    const uint32_t hv = Find_AllDevice_List_Information2(Active_Port, Dev_Host_HVout, addr);
    if (hv == 0 || !Dev_Record_Valid(hv)) return;
    if (SRAM_Read_Byte(hv + Dev_Privately + offsetof(NOR_HVOUT_INFO, HVSwitchFlag)) != 1) return;
    // The shortest key report already holds two map bytes, so both exist. They cover keys 1 to 8;
    // later keys are not echoed.
    const uint8_t keys2[2] = {frame[CPT_FRM_DATA], frame[CPT_FRM_DATA + 1]};
    uint8_t echo[5];
    const uint16_t n = RS485_Compact_Frame_Build(echo, sizeof echo, addr, SWI_CMD_KEY_ECHO, keys2, sizeof keys2);
    MCU485_SendString(Active_Port, echo, n);
}

// Indexed by the key event 1 to 3. Entry 0 is never printed because SWI_KEY_NONE is skipped before
// the lookup.
const char *const kKeyLine[] = {nullptr, "switch%d Dev%02X KeyPress Coord:%d", "switch%d Dev%02X KeyRelease Coord:%d",
                                "switch%d Dev%02X KeyHold  Coord:%d"};

}  // namespace

void ZUK_485_Dev_Touch_Switch_Init(Device_Public_Information_G *head, RS485_SWI_INFO *info) {
    info->SwtRelayLedCtrlCnt = head->retry_num;
    head->polling_cf = DEV_CB_QEM_Touch_SwitchCycleDis;
    head->processing_cf = DEV_CB_QEM_Rs485_Touch_Swi_Check;
}

// Builds head and private part in RAM and adds them to the list of the entry's port. The port's
// device count rises only if the list took the record; for another port nothing is created.
void QEM_RS485_Switch_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_RS485_SWT, e.addr, e.port, e.baud, e.retry, e.writ_time, e.version);
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Swi_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_Dev_Swi_Output_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Dev_Swi_Loop_State;

    RS485_SWI_INFO info;
    memset(&info, 0, sizeof info);
    // The limit comes before the narrowing, so a count above 255 would end as 32 instead of
    // wrapping.
    info.SwtInputValidNum = e.input_num >= SWI_Key_Max ? SWI_Key_Max : static_cast<uint8_t>(e.input_num);
    info.SwtOutputValidNum = e.output_num >= SWI_Key_Max ? SWI_Key_Max : static_cast<uint8_t>(e.output_num);
    // The indicator directly behind the keys starts on.
    const uint8_t k = info.SwtInputValidNum;
    // Index k is the output after the k keys: with 6 keys it is the seventh. DevSendBuf_last is
    // still all zero, so the first send turn sees a difference and sends the map, provided the
    // panel has that many outputs.
    if (k == 5 || k == 6 || k == 8 || k == 25) info.DevSendBuf[k] = 1;
    if (e.version == SWI_Protocol_Touch) ZUK_485_Dev_Touch_Switch_Init(&head, &info);

    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    if (e.port == Polling_Port) {
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    } else if (e.port == Active_Port) {
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    }
}

uint8_t QEM_Rs485_Touch_Swi_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen) {
    uint8_t buf[SWI_Recv_Max];
    const uint8_t r = RS485_Compact_Frame_Receive(Data_addr, DataLen, SWI_Recv_Min, SWI_Recv_Max, buf, sizeof buf);
    if (r == RS485_FRAME_TOO_LONG) return 1;
    // The receive result is tested first, since buf holds a usable command only after
    // RS485_FRAME_OK.
    if (r != RS485_FRAME_OK || (buf[CPT_FRM_CMD] != SWI_CMD_KEYS && buf[CPT_FRM_CMD] != SWI_CMD_LED)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "不是触摸开关的数据，DevAdd:%d,len:%d", static_cast<int>(DevAdd), DataLen);
        return 1;
    }
    const uint8_t addr = buf[CPT_FRM_ADDR];
    // The frame belongs to the panel whose address it carries, not necessarily to the record
    // passed in. If the addresses differ, or no record was given, the panel is looked up on the
    // active port.
    uint32_t owner = DevAdd;
    if (DevAdd == 0 || SRAM_Read_Byte(DevAdd + Dev_Addr) != addr)
        owner = Find_AllDevice_List_Information2(Active_Port, DEV_RS485_SWT, addr);
    Device_Public_Information_G head;
    // The type is tested here because panel_record checks only length and soundness, and the
    // rotary knob shares the same private part.
    if (!panel_record(owner, head) || head.type != DEV_RS485_SWT) return 1;
    RS485_SWI_INFO info;
    Dev_Private_Read(owner, info);

    if (buf[CPT_FRM_CMD] == SWI_CMD_KEYS) echo_keys(addr, buf);
    QEM_Touch_Rs485_Swi_Pro(head, buf, info, static_cast<uint8_t>(DataLen));
    LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, DataLen);
    Dev_Private_Write(owner, info);
    return 0;
}

void QEM_Touch_Rs485_Swi_Pro(const Device_Public_Information_G &head, const uint8_t *frame, RS485_SWI_INFO &info,
                             uint8_t length) {
    RS485_LINK_G link = RS485_Link_Of(info);
    const bool back = RS485_Link_Good_Reply(&info.comm_record, &link, DEV_RS485_SWT, head.addr);
    if (back) DevActionGlobal.OffLineDevType = 0xFF;
    RS485_Link_Put(info, link);
    ZUK_Restore_Heard(&info.comm_record, back);

    if (frame[CPT_FRM_CMD] == SWI_CMD_LED) {
        info.SwtRelayLedCtrlFlag = 0;
        info.SwtRelayLedCtrlCnt = head.retry_num;
        // The map carries every indicator: the panel holds the targets.
        ZUK_Restore_Held(&info.comm_record);
        return;
    }
    if (frame[CPT_FRM_CMD] != SWI_CMD_KEYS || length < SWI_Recv_Min || length > SWI_Recv_Max) return;
    // Map bytes sit between the command and the sum: 4 keys each.
    const uint8_t carried = static_cast<uint8_t>(4 * length - 12);
    const uint8_t n = keys(info) < carried ? keys(info) : carried;
    bool any = false;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t c = static_cast<uint8_t>((frame[CPT_FRM_DATA + i / 4] >> (2 * (i % 4))) & 0x3);
        if (c == SWI_KEY_NONE) continue;
        any = true;
        info.DevReadBuf[i] = c;
        DevActionGlobal.Devi = static_cast<uint8_t>(head.DevCoord);
        Udp_Addtion_Roomstate(DEV_RS485_SWT, head.addr, i, c);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, kKeyLine[c], i + 1, head.addr, head.DevCoord);
    }
    if (any) DevActionGlobal.People_Flag = 1;
}

void QEM_Touch_Switch_ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info) {
    const uint8_t n = outputs(info);
    // Up to 16 outputs give 2 map bytes, 17 give 3 and 32 give 4, which fills map.
    const uint8_t map_len = n <= 16 ? kMapBytesMin : static_cast<uint8_t>((n + 7) / 8);
    uint8_t map[SWI_Key_Max / 8] = {};
    for (uint8_t i = 0; i < n; ++i)
        if (info.DevSendBuf[i]) map[i / 8] = static_cast<uint8_t>(map[i / 8] | (1u << (i % 8)));
    uint8_t frame[3 + sizeof map];
    const uint16_t len = RS485_Compact_Frame_Build(frame, sizeof frame, head.addr, SWI_CMD_LED, map, map_len);
    MCU485_SendString(head.port, frame, len);
    LOG_Device_COMM_Send_Control_Record(head.port, head.baud, frame, len);
}

uint8_t QEM_Touch_SwitchCycleDis(uint32_t DevAdd) {
    const bool dark = Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::EleState) == ELE_STATE_OFF ||
                      DevActionGlobal.SleepMode_State == 1;
    if (turn_idle(DevAdd, dark)) return 0;
    Device_Public_Information_G head;
    if (!panel_record(DevAdd, head)) return 0;
    RS485_SWI_INFO info;
    Dev_Private_Read(DevAdd, info);
    const uint8_t n = outputs(info);
    if (n > 0) info.DevSendBuf[n - 1] = dark ? 0 : 1;
    for (uint8_t i = 0; i < n; ++i) {
        if (info.DevSendBuf[i] == info.DevSendBuf_last[i]) continue;
        info.SwtRelayLedCtrlFlag = 1;
        memcpy(info.DevSendBuf_last, info.DevSendBuf, n);
        break;
    }
    // The panel back after it went silent: the map as it is now, with the
    // usual tries; while it stays silent, one map now and then.
    if (info.SwtRelayLedCtrlFlag != 1 && ZUK_Restore_Take(&info.comm_record)) {
        info.SwtRelayLedCtrlFlag = 1;
        info.SwtRelayLedCtrlCnt = head.retry_num;
    } else if (info.SwtRelayLedCtrlFlag != 1 && ZUK_Restore_Ask_Due(&info.comm_record)) {
        info.SwtRelayLedCtrlFlag = 1;
        info.SwtRelayLedCtrlCnt = 1;
    }
    if (info.SwtRelayLedCtrlFlag != 1) {
        // An ask now and then follows the clock, not the record: no idle mark while one is owed.
        if (!ZUK_Restore_Asking(&info.comm_record)) turn_idle_mark(DevAdd, dark);
        return 0;
    }

    uint8_t sent = 0;
    if (info.SwtRelayLedCtrlCnt > 0) {
        info.SwtRelayLedCtrlCnt = static_cast<uint8_t>(info.SwtRelayLedCtrlCnt - 1);
        QEM_Touch_Switch_ctrl(head, info);
        sent = 1;
    } else {
        info.SwtRelayLedCtrlCnt = head.retry_num;
        info.SwtRelayLedCtrlFlag = 0;
        ZUK_Restore_Gave_Up(&info.comm_record);
        RS485_LINK_G link = RS485_Link_Of(info);
        if (RS485_Link_Go_Offline(&link, DEV_RS485_SWT, head.addr))
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "TouchSwitch %d DEV_IS_OFFLINE", head.addr);
        RS485_Link_Put(info, link);
        DevActionGlobal.OffLineDevType = head.type;
        DevActionGlobal.OffLineDevAddr = head.addr;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "TouchSwitch Offline,type:%d addr:%d", head.type, head.addr);
    }
    ZUK_Communication_Record(&info.comm_record, ZUK_COMM_SEND, 0);
    Dev_Private_Write(DevAdd, info);
    return sent;
}

namespace {

// The latched keys of the panel last asked for: the scene task asks for
// each of its scenes at every visit of the panel. Read in one transaction
// and held while the record's mark in SRAM_Watch_Panel_Keys stands.
struct KeysCopy {
    uint8_t region;  // the slot's watch region; 0 (the cells) for none
    uint8_t key[SWI_Input_Loop_Max];
};
KeysCopy keys_copy;

uint8_t latched_key(uint32_t dev, uint16_t loop) {
    const uint32_t at = dev + Dev_Privately + offsetof(RS485_SWI_INFO, DevReadBuf);
    const uint8_t r = Dev_Record_Region(dev);
    if (r == SRAM_Watch_None) return SRAM_Read_Byte(at + loop);
    if (keys_copy.region != r || !SRAM_Watch_Marked(SRAM_Watch_Panel_Keys, r)) {
        SRAM_Read_Buff(keys_copy.key, SWI_Input_Loop_Max, at);
        keys_copy.region = r;
        SRAM_Watch_Mark(SRAM_Watch_Panel_Keys, r);
    }
    return keys_copy.key[loop];
}

}  // namespace

uint8_t Dev_Swi_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) {
    if (DevInputLoop >= SWI_Input_Loop_Max || DevAddr == 0) return 0;
    // The scene task asks at every visit: one byte decides most of them.
    if (latched_key(DevAddr, DevInputLoop) != DevInputType) return 0;
    Device_Public_Information_G head;
    if (!panel_record(DevAddr, head)) return 0;
    RS485_SWI_INFO was, info;
    Dev_Private_Read(DevAddr, was);
    info = was;
    if (info.DevReadBuf[DevInputLoop] != DevInputType) return 0;
    info.DevReadBuf[DevInputLoop] = SWI_KEY_NONE;
    const uint8_t shared = info.MultiValidNo[DevInputLoop];
    if (shared >= 1 && shared <= kMultiMax) {
        uint8_t next = static_cast<uint8_t>(info.MultiNumber[DevInputLoop] + 1);
        if (next > shared) next = 1;
        info.MultiNumber[DevInputLoop] = next;
    }
    Dev_Private_Update(DevAddr, was, info);
    const uint8_t r = static_cast<uint8_t>(2 * info.MultiNumber[DevInputLoop] + 1);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "开关动作清空：%d", r);
    return r;
}

// Stores the wanted state of one output; the frame follows in the panel's send turn. An output
// beyond the count or an unknown type changes nothing.
void Dev_Swi_Output_Ctrl(uint32_t, uint16_t, uint32_t DevAddr, uint16_t DevOutputLoop, uint16_t DevOutputType) {
    Device_Public_Information_G head;
    if (!panel_record(DevAddr, head)) return;
    RS485_SWI_INFO info;
    Dev_Private_Read(DevAddr, info);
    const uint8_t n = outputs(info);
    if (DevOutputLoop >= n) return;
    const bool last = DevOutputLoop == n - 1;
    uint8_t target;
    // Only the low byte selects the action: 0x0102 acts as 2.
    switch (static_cast<uint8_t>(DevOutputType)) {
    case 1:
        target = 1;
        // Switching the last output also switches sleep mode. The send turn derives that indicator
        // from SleepMode_State, so storing the target alone would not last. This happens even when
        // the target is already set.
        if (last) {
            DevActionGlobal.SleepMode_State = 0;
            DevActionGlobal.SleepLight_State = 1;
        }
        break;
    case 2:
        target = 0;
        if (last) {
            DevActionGlobal.SleepMode_State = 1;
            DevActionGlobal.SleepLight_State = 0;
        }
        break;
    case 4: target = info.DevSendBuf[DevOutputLoop] == 1 ? 0 : 1; break;
    default: return;
    }
    // An unchanged target costs no SRAM write and does not list the panel on the active port.
    if (info.DevSendBuf[DevOutputLoop] == target) return;
    info.DevSendBuf[DevOutputLoop] = target;
    if (head.port == Active_Port) ZUK_Active_Set_List_Addr(DevAddr);
    Dev_Private_Write(DevAddr, info);
}

// Asked at every visit of the scene task: only the count and the one target.
uint16_t Dev_Swi_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0) return 0;
    const uint32_t info = devaddr + Dev_Privately;
    // The count is capped so that an accepted loop number stays inside DevSendBuf. With 16
    // outputs, loop 15 is the last to get an answer.
    uint8_t n = SRAM_Read_Byte(info + offsetof(RS485_SWI_INFO, SwtOutputValidNum));
    if (n > SWI_Key_Max) n = SWI_Key_Max;
    if (DevOutputLoop >= n) return 0;
    return SRAM_Read_Byte(info + offsetof(RS485_SWI_INFO, DevSendBuf) + DevOutputLoop) != 0 ? 1 : 2;
}

// Unlike Dev_Swi_Loop_State it has no test for 0, so the caller must pass the address of an
// existing panel record.
uint8_t Get_Switch_Online_Status(uint32_t devaddr) {
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(RS485_SWI_INFO, DevOffline)) != 0 ? 2 : 1;
}
