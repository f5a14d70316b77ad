/*
 * Keeps one RS-485 rotary knob in step with the room's global brightness and colour temperature,
 * in both directions. The record in external SRAM is the shared state: callbacks read its private
 * part into RAM, change the copy and write it back through the registry. In its polling turn a
 * knob's stored values are compared with DevActionGlobal, differences become pending flags, and
 * one pending item is sent. Received frames clear those flags or, when the knob was turned, update
 * the globals and leave an event that the scene logic collects once. The record must first be
 * created from its logic-file entry.
 */
#include "Drive/ZUK_485_Protocol/knob.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"
#include "Platform/heap.h"

namespace {

constexpr uint16_t kRecordLen = Dev_Privately + sizeof(RS485_SWI_INFO);
constexpr uint8_t kValueByteLen = 0x05;
constexpr uint8_t kTurnedValueTag = 0x02;
constexpr uint8_t kBacklightOn = 100;

// A sound record long enough for the private part: anything else is left
// alone, so a damaged record never comes out looking sound.
bool knob_record(uint32_t dev, Device_Public_Information_G &head) {
    // Address 0 holds a list-end cell, not a record, so it serves as "no device".
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    // Type and length come from the head already read, so other devices are turned away before the
    // check sum costs any SRAM reads. The validity call relies on head being fresh: write nothing
    // to the record between the two calls.
    return head.type == Dev_Rs458_RotaryCtrl && head.data_len >= kRecordLen &&
           Dev_Record_Valid_With_Head(dev, head);
}

// Compares before narrowing: a count of 260 cut to a byte first would become 4 and slip under the
// cap.
uint8_t capped(uint16_t n) { return n >= SWI_Key_Max ? SWI_Key_Max : static_cast<uint8_t>(n); }

// The frame in a short-lived heap buffer, sent and logged; false when the
// heap had none (the item stays pending for the next turn).
bool send_item(const Device_Public_Information_G &head, uint8_t cmd, const uint8_t data[4]) {
    uint8_t *frame = static_cast<uint8_t *>(Heap_Malloc(KNOB_Send_Len));
    if (frame == nullptr) return false;
    const uint16_t n = RS485_Compact_Frame_Build(frame, KNOB_Send_Len, head.addr, cmd, data, 4);
    MCU485_SendString(head.port, frame, n);
    LOG_Device_COMM_Send_Control_Record(head.port, head.baud, frame, n);
    Heap_Free(frame);
    return true;
}

bool send_value(const Device_Public_Information_G &head, uint8_t k, uint16_t v) {
    // The value goes low byte first: 300 (0x012C) is sent as 2C 01, the order in which a turned
    // frame is decoded.
    const uint8_t d[4] = {kValueByteLen, k, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
    return send_item(head, KNOB_CMD_VALUE, d);
}

// The brightness the display shows, by mode.
uint16_t shown_brightness(const RS485_SWI_INFO &info) {
    // In KNOB_MODE_OWN the record itself is the source, as no global follows such a knob; an
    // unknown mode shows 0.
    switch (info.RotaryDisplayLight) {
    case KNOB_MODE_GLOBAL: return DevActionGlobal.DimGlobalValue;
    case KNOB_MODE_LOOP_MAX: return DevActionGlobal.DimLoopLightMax;
    case KNOB_MODE_OWN: return info.RotaryValue[KNOB_VALUE_BRIGHT];
    default: return 0;
    }
}

// A knob that acknowledges nothing loses one pending item every fifth send.
void drop_one(RS485_SWI_INFO &info) {
    // Clears just the first flag found, so the other pending items still get sends of their own.
    if (info.RotaryValue_Flag) info.RotaryValue_Flag = 0;
    else if (info.RotaryBL_Flag) info.RotaryBL_Flag = 0;
    else if (info.RL_Limit_Flag) info.RL_Limit_Flag = 0;
    else if (info.Rotary_PageFlag) info.Rotary_PageFlag = 0;
    else if (info.RotaryCCTValue_Flag) info.RotaryCCTValue_Flag = 0;
}

// The knob-turned frame, whole: the value bytes sit at 5 and 6.
bool turned_frame_ok(const uint8_t *f, uint16_t len) {
    // The length is tested first because the receive buffer is not initialised: bytes beyond a
    // shorter frame would be meaningless.
    return len == KNOB_Turned_Len && f[2] == kValueByteLen && f[4] == kTurnedValueTag &&
           (f[3] == KNOB_K_BRIGHT || f[3] == KNOB_K_CCT);
}

// Any accepted frame counts as a sign of life, not only an acknowledgement. The link counters are
// worked on as a copy and put back into info, so nothing reaches the SRAM until the caller writes
// the private part.
void good_reply(const Device_Public_Information_G &head, RS485_SWI_INFO &info) {
    RS485_LINK_G link = RS485_Link_Of(info);
    const bool back = RS485_Link_Good_Reply(&info.comm_record, &link, Dev_Rs458_RotaryCtrl, head.addr);
    if (back) Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rotary%d Device_Online", head.addr);
    RS485_Link_Put(info, link);
    ZUK_Restore_Heard(&info.comm_record, back);
}

}  // namespace

// Works on the RAM images of head and private part, so it has to run before the record is added. A
// knob with another protocol version skips it and keeps both engine callback slots empty.
void ZUKG2_485_Dev_Rotary_Switch_Init(Device_Public_Information_G *head, RS485_SWI_INFO *info) {
    head->polling_cf = DEV_CB_ZUKG2_Rotary_SwitchCycleDis;
    head->processing_cf = DEV_CB_ZUKG2_Rs485_Rotary_Swi_Check;
    // A warm restart keeps the brightness it restored; a cold start has 100 already.
    if (!Warm_Restart_Is_Warm()) DevActionGlobal.DimGlobalValue = DIM_GLOBAL_DEFAULT;
    // The matching last-sent fields stay zero from the caller's memset, so a nonzero start value
    // looks like a change in the first turn and is sent.
    info->RotaryBL = KNOB_BL_ON;
    info->Rotary_PageEn = KNOB_PAGES_DEFAULT;
}

void QEM_RS485_Rotary_Switch_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    // Knobs live only in the polling and active lists; an entry for another port creates no
    // record.
    if (e.port != Polling_Port && e.port != Active_Port) return;
    Device_Public_Information_G head =
        Dev_Head_Init(Dev_Rs458_RotaryCtrl, e.addr, e.port, e.baud, 0, 100, e.version);
    // These slots take callback handles, not function addresses.
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Rotary_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_Dev_Rotary_Output_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Dev_Rotary_Loop_State;

    RS485_SWI_INFO info;
    memset(&info, 0, sizeof info);
    info.RotaryDisplayLight = e.priproperty[0];
    // Limits are kept only for these two modes. A knob in global mode is checked against the
    // limits in DevActionGlobal, so its own stay 0.
    if (info.RotaryDisplayLight == KNOB_MODE_LOOP_MAX || info.RotaryDisplayLight == KNOB_MODE_OWN) {
        info.RL_Lower_limit = e.priproperty[1];
        info.RL_Upper_limit = e.priproperty[2];
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rotary%d 亮度对应回路最高亮度 %d~%d", e.addr, info.RL_Lower_limit,
                    info.RL_Upper_limit);
    } else if (info.RotaryDisplayLight == KNOB_MODE_GLOBAL) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rotary%d 亮度对应全局亮度", e.addr);
    }
    info.SwtInputValidNum = capped(e.input_num);
    info.SwtOutputValidNum = capped(e.output_num);
    if (e.version == KNOB_Protocol_G2) ZUKG2_485_Dev_Rotary_Switch_Init(&head, &info);

    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    if (e.port == Polling_Port) {
        // A refused record is not counted. Polling knobs have to be added before active ones: the
        // active list starts where the polling list ended at that time, so a later polling record
        // would take the first active slot.
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    } else if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK) {
        Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    }
}

// Returns 0 when the frame was taken and 1 when it was refused. The record is found by the address
// inside the frame; DevAdd is used only for the debug text. All changes collect in the RAM copy
// and are written once at the end.
uint8_t ZUKG2_Rs485_Rotary_Swi_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen) {
    uint8_t buf[KNOB_Recv_Max];
    const uint8_t r = RS485_Compact_Frame_Receive(Data_addr, DataLen, KNOB_Recv_Min, KNOB_Recv_Max, buf, sizeof buf);
    if (r == RS485_FRAME_TOO_LONG) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rotary DataLen Err:%d", DataLen);
        return 1;
    }
    // This range also bounds what the switch's default case can meet: the page command and any
    // code in between without a case of its own.
    if (r != RS485_FRAME_OK || buf[CPT_FRM_CMD] < KNOB_CMD_TURNED || buf[CPT_FRM_CMD] > KNOB_CMD_PAGES) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "不是旋钮开关的数据，DevAdd:%d,len:%d", static_cast<int>(DevAdd), DataLen);
        return 1;
    }
    const uint8_t cmd = buf[CPT_FRM_CMD];
    // Only these frames carry what the knob means; anything else of these
    // commands changes nothing.
    if (cmd == KNOB_CMD_TURNED && !turned_frame_ok(buf, DataLen)) return 1;
    if (cmd == KNOB_CMD_VALUE && buf[3] != KNOB_K_BRIGHT && buf[3] != KNOB_K_CCT) return 1;

    const uint32_t owner = Find_AllDevice_List_Information2(Active_Port, Dev_Rs458_RotaryCtrl, buf[CPT_FRM_ADDR]);
    Device_Public_Information_G head;
    if (!knob_record(owner, head)) return 1;
    RS485_SWI_INFO info;
    Dev_Private_Read(owner, info);
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "Rotary Input Buff:", buf, DataLen);

    switch (cmd) {
    case KNOB_CMD_TURNED: ZUKG2_Rotary_Rs485_Swi_Pro(head, buf, info); break;
    // An acknowledgement ends the resending of its item; the key byte tells which of the two
    // values was confirmed.
    case KNOB_CMD_VALUE:
        good_reply(head, info);
        if (buf[3] == KNOB_K_BRIGHT) info.RotaryValue_Flag = 0;
        else info.RotaryCCTValue_Flag = 0;
        break;
    case KNOB_CMD_LIMITS: good_reply(head, info), info.RL_Limit_Flag = 0; break;
    case KNOB_CMD_BACKLIGHT: good_reply(head, info), info.RotaryBL_Flag = 0; break;
    default: good_reply(head, info), info.Rotary_PageFlag = 0; break;
    }
    LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, DataLen);
    // Written even if a turned frame changed no value, because good_reply has updated the link
    // state in info.
    Dev_Private_Write(owner, info);
    return 0;
}

// The caller must supply at least KNOB_Turned_Len bytes: that length is assumed here, and only the
// content is checked again. The reply is counted before the check, so a frame with an unusable
// value still shows that the knob is alive.
void ZUKG2_Rotary_Rs485_Swi_Pro(const Device_Public_Information_G &head, const uint8_t *frame,
                                RS485_SWI_INFO &info) {
    good_reply(head, info);
    if (!turned_frame_ok(frame, KNOB_Turned_Len)) return;
    // Bytes 2C 01 give 0x012C, which is 300.
    uint16_t v = static_cast<uint16_t>(frame[5] | frame[6] << 8);
    const uint16_t shown = info.RotaryValue[KNOB_VALUE_BRIGHT];
    if (frame[3] == KNOB_K_CCT) {
        if (v == info.RotaryValue[KNOB_VALUE_CCT]) return;
        // Record and global are set together. With only the global changed, the next polling turn
        // would see a difference and send the knob its own value back.
        info.RotaryValue[KNOB_VALUE_CCT] = v;
        DevActionGlobal.CCTValue = v;
        // The event stays in the record until Dev_Rotary_InType_Get collects it. Unchanged values
        // return earlier and raise none.
        info.DevReadBuf[KNOB_Event_Loop] = KNOB_EVENT_CCT;
        DevActionGlobal.Devi = static_cast<uint8_t>(head.DevCoord);
    } else {
        switch (info.RotaryDisplayLight) {
        case KNOB_MODE_GLOBAL:
            // In global mode a value outside the shared limits is dropped, leaving brightness and
            // event untouched.
            if (v < DevActionGlobal.Dim_Lower_limit || v > DevActionGlobal.Dim_Upper_limit) return;
            if (v == shown) return;
            DevActionGlobal.DimGlobalValue = v;
            break;
        case KNOB_MODE_LOOP_MAX:
        case KNOB_MODE_OWN:
            // With a lower limit of 10, a reported 4 is taken as 10; if 10 was already stored,
            // that is no change and no event follows.
            if (v < info.RL_Lower_limit) v = info.RL_Lower_limit;
            else if (v > info.RL_Upper_limit) v = shown;
            if (v == shown) return;
            // A knob in its own mode keeps the value in its record only; the shared loop maximum
            // stays as it is.
            if (info.RotaryDisplayLight == KNOB_MODE_LOOP_MAX) DevActionGlobal.DimLoopLightMax = v;
            break;
        default: return;
        }
        info.RotaryValue[KNOB_VALUE_BRIGHT] = v;
        info.DevReadBuf[KNOB_Event_Loop] = KNOB_EVENT_BRIGHT;
        DevActionGlobal.Devi = static_cast<uint8_t>(head.DevCoord);
    }
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "switch%d Dev%02X KeyRotary Coord:%d", frame[3], head.addr, head.DevCoord);
}

bool ZUKG2_Rotary_Switch_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info) {
    return send_value(head, KNOB_K_BRIGHT, shown_brightness(info));
}

bool ZUKG2_Rotary_CCTValue_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &) {
    return send_value(head, KNOB_K_CCT, DevActionGlobal.CCTValue);
}

bool ZUKG2_Rotary_BL_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info) {
    // The record holds an on/off state while the frame carries a level: 100 for on, 0 otherwise.
    const uint8_t d[4] = {kValueByteLen, 0x01, kTurnedValueTag,
                          static_cast<uint8_t>(info.RotaryBL == KNOB_BL_ON ? kBacklightOn : 0)};
    return send_item(head, KNOB_CMD_BACKLIGHT, d);
}

bool ZUKG2_Rotary_PageEn_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info) {
    // The 32-bit page setting goes low byte first: 0x00000103 is sent as 03 01 00 00.
    const uint32_t p = info.Rotary_PageEn;
    const uint8_t d[4] = {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p >> 16),
                          static_cast<uint8_t>(p >> 24)};
    return send_item(head, KNOB_CMD_PAGES, d);
}

// One polling turn: note what changed, send at most one frame, count the send, store the record.
// Returns 1 only when a frame went out.
uint8_t ZUKG2_Rotary_SwitchCycleDis(uint32_t DevAdd) {
    Device_Public_Information_G head;
    if (!knob_record(DevAdd, head)) return 0;
    RS485_SWI_INFO info;
    Dev_Private_Read(DevAdd, info);

    // Worked out afresh each turn, so a backlight state set elsewhere in the record lasts only
    // until here.
    const bool dark = Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::EleState) == ELE_STATE_OFF ||
                      DevActionGlobal.SleepMode_State == 1;
    info.RotaryBL = dark ? KNOB_BL_OFF : KNOB_BL_ON;
    const uint16_t shown = info.RotaryValue[KNOB_VALUE_BRIGHT];
    // The new value is stored at once while the flag remains. With 60 stored and 80 global, this
    // turn stores 80 and flags it; the next finds no difference but still resends, until the knob
    // acknowledges or the item is dropped. A knob in its own mode has no global to compare with.
    if (info.RotaryDisplayLight == KNOB_MODE_GLOBAL && shown != DevActionGlobal.DimGlobalValue) {
        info.RotaryValue[KNOB_VALUE_BRIGHT] = DevActionGlobal.DimGlobalValue;
        info.RotaryValue_Flag = 1;
    } else if (info.RotaryDisplayLight == KNOB_MODE_LOOP_MAX && shown != DevActionGlobal.DimLoopLightMax) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Set DimLoopLightMax: %d - %d", shown, DevActionGlobal.DimLoopLightMax);
        info.RotaryValue[KNOB_VALUE_BRIGHT] = DevActionGlobal.DimLoopLightMax;
        info.RotaryValue_Flag = 1;
    }
    if (info.RotaryValue[KNOB_VALUE_CCT] != DevActionGlobal.CCTValue) {
        info.RotaryValue[KNOB_VALUE_CCT] = DevActionGlobal.CCTValue;
        info.RotaryCCTValue_Flag = 1;
    }
    if (info.RotaryBL != info.RotaryBL_Last) {
        info.RotaryBL_Last = info.RotaryBL;
        info.RotaryBL_Flag = 1;
    }
    if (info.Rotary_PageEn != info.Rotary_PageEnLast) {
        info.Rotary_PageEnLast = info.Rotary_PageEn;
        info.Rotary_PageFlag = 1;
    }

    // The knob back after it went silent: every display item as it is now.
    if (ZUK_Restore_Take(&info.comm_record)) {
        info.RotaryValue_Flag = 1;
        info.RotaryBL_Flag = 1;
        info.RotaryCCTValue_Flag = 1;
        info.Rotary_PageFlag = 1;
    }

    // One item per turn in fixed order: brightness, backlight, colour temperature, pages. A later
    // item waits until those before it are acknowledged or dropped.
    bool sent;
    if (info.RotaryValue_Flag) sent = ZUKG2_Rotary_Switch_Ctrl(head, info);
    else if (info.RotaryBL_Flag) sent = ZUKG2_Rotary_BL_Ctrl(head, info);
    else if (info.RotaryCCTValue_Flag) sent = ZUKG2_Rotary_CCTValue_Ctrl(head, info);
    else if (info.Rotary_PageFlag) sent = ZUKG2_Rotary_PageEn_Ctrl(head, info);
    // While it stays silent: the brightness once now and then, as a question.
    else if (ZUK_Restore_Ask_Due(&info.comm_record)) sent = ZUKG2_Rotary_Switch_Ctrl(head, info);
    else return 0;
    if (!sent) {
        // Nothing went out: what changed above is kept, the item stays pending.
        Dev_Private_Write(DevAdd, info);
        return 0;
    }

    // Reached only after a real send, so a turn without heap memory does not count against the
    // knob.
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Sent(&info.comm_record, &link, Dev_Rs458_RotaryCtrl, head.addr) != RS485_LINK_COUNTED) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rotary%d Device_Offline", head.addr);
        drop_one(info);
        ZUK_Restore_Gave_Up(&info.comm_record);
        // Reset in the local copy, so it must come before RS485_Link_Put; the next series of sends
        // then starts from zero.
        link.DevSendCnt = 0;
    }
    RS485_Link_Put(info, link);
    Dev_Private_Write(DevAdd, info);
    return 1;
}

// Asking consumes the event: the first matching question gets 1 and clears it, so one turn of the
// knob triggers once.
uint8_t Dev_Rotary_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) {
    if (DevInputLoop >= SWI_Input_Loop_Max || DevAddr == 0) return 0;
    // The scene task asks at every visit: one byte decides most of them.
    const uint32_t at = DevAddr + Dev_Privately + offsetof(RS485_SWI_INFO, DevReadBuf) + DevInputLoop;
    // This quick read is not covered by a validity check, so a match is confirmed below on the
    // verified record before it counts.
    if (SRAM_Read_Byte(at) != DevInputType) return 0;
    Device_Public_Information_G head;
    if (!knob_record(DevAddr, head)) return 0;
    RS485_SWI_INFO info;
    Dev_Private_Read(DevAddr, info);
    if (info.DevReadBuf[DevInputLoop] != DevInputType) return 0;
    // Asking for type 0 matches an empty slot; there is nothing to clear, so the write is spared.
    if (info.DevReadBuf[DevInputLoop] != 0) {
        info.DevReadBuf[DevInputLoop] = 0;
        Dev_Private_Write(DevAddr, info);
    }
    return 1;
}

// Nothing to do: the display follows the globals through the polling turn, not through scene
// outputs.
void Dev_Rotary_Output_Ctrl(uint32_t, uint16_t, uint32_t, uint16_t, uint16_t) {}

// Returns 1 for a loop that is on, 2 for off and 0 for a loop the knob does not have.
uint16_t Dev_Rotary_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0) return 0;
    const uint32_t info = devaddr + Dev_Privately;
    uint8_t n = SRAM_Read_Byte(info + offsetof(RS485_SWI_INFO, SwtOutputValidNum));
    // The count is read without checking the record, so it is capped again to keep the loop index
    // below SWI_Key_Max.
    if (n > SWI_Key_Max) n = SWI_Key_Max;
    if (DevOutputLoop >= n) return 0;
    return SRAM_Read_Byte(info + offsetof(RS485_SWI_INFO, DevSendBuf) + DevOutputLoop) != 0 ? 1 : 2;
}

// Uses the device list's coding, 1 online and 2 offline. It does not check the record;
// Gets_the_state_of_all_devices has done so before it asks.
uint8_t Get_Rotary_Switch_Online_Status(uint32_t devaddr) {
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(RS485_SWI_INFO, DevOffline)) != 0 ? 2 : 1;
}
