#include "Drive/ZUK_485_Protocol/led_dim.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint16_t kRecordLen = Dev_Privately + sizeof(RS485_LED_INFO);
constexpr uint8_t kWayBits = 16;  // LEDWayCtrlFlag
constexpr uint8_t kFrameMax = 22;

// A dimmer record this driver may read whole and write back with a fresh
// check byte; anything else is left alone.
bool led_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.type == DEV_RS485_PWM && head.data_len >= kRecordLen && Dev_Record_Valid_With_Head(dev, head);
}

// Clamped while still 16 bits wide: a plain cast would turn 300 into 44.
uint8_t level_of(uint16_t v) { return v > LED_Level_Max ? LED_Level_Max : static_cast<uint8_t>(v); }

// The room's global brightness as the dimmers take it: a percent.
uint8_t room_global() { return level_of(DevActionGlobal.DimGlobalValue); }

uint8_t loop_count_of(uint16_t wanted, uint8_t max) {
    // An entry with no outputs still gets one loop, so the steps that walk the channels have
    // something to work on.
    if (wanted == 0) return 1;
    return wanted > max ? max : static_cast<uint8_t>(wanted);
}

void raise_light_max(uint8_t level) {
    // Works upwards only; a dimmer going darker does not lower the room's maximum.
    if (level > DevActionGlobal.DimLoopLightMax) DevActionGlobal.DimLoopLightMax = level;
}

void request_read(RS485_LED_INFO &info, uint8_t mode) {
    // The flag asks for the read and the count limits it: a count of 2 allows three frames, the
    // third clearing the flag. In the twelve-channel driver the query is sent whenever nothing
    // else is pending, whatever this flag says.
    info.LEDLightnessReadFlag = 1;
    info.LEDLightnessReadCnt = LED_Read_Repeats;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "调光读取置位，触发模式:%d 读取标志:%d", mode, info.LEDLightnessReadFlag);
}

void set_way(RS485_LED_INFO &info, uint16_t loop, uint8_t mode, uint8_t value) {
    info.DevCtrlWayBuf[loop] = mode;
    info.DevCtrlWayContect[loop] = value;
}

// Mode 48 keeps the brightness inside the room's limits, as the global
// settings device does.
uint16_t within_limits(uint8_t v) {
    // With limits 10 and 80, 90 becomes 80 and 5 becomes 10.
    if (v > DevActionGlobal.Dim_Upper_limit) return DevActionGlobal.Dim_Upper_limit;
    if (v < DevActionGlobal.Dim_Lower_limit) return DevActionGlobal.Dim_Lower_limit;
    return v;
}

// One word on one loop, single (group false) or group column. Levels are
// computed wider than a byte and kept at most 100.
void apply_word(RS485_LED_INFO &info, uint16_t loop, uint16_t start, bool group) {
    // The low byte is the mode and the high byte its value, so 0x3230 is mode 48 with value 50.
    const uint8_t mode = static_cast<uint8_t>(start & 0xFF);
    const uint8_t value = static_cast<uint8_t>(start >> 8);
    // Starts from the last target, not from a level read back from the module. Modes that leave
    // next alone write the same level again.
    const uint16_t lv = info.DevSendBuf[loop];
    uint16_t next = lv;
    bool raise = false;
    switch (mode) {
    case LED_MODE_OPEN:
    case LED_MODE_CLOSE:
        // The level comes from the word for both modes; a close with a nonzero value leaves the
        // loop lit.
        next = value;
        raise = group;
        break;
    // The level target stays as it was; the movement is staged apart from it and goes out as its
    // own frame.
    case LED_MODE_CYCLE_UP:
    case LED_MODE_CYCLE_DOWN: set_way(info, loop, mode, value); break;
    case LED_MODE_STOP:
        set_way(info, loop, mode, value);
        request_read(info, mode);
        break;
    case LED_MODE_UP:
        // 90 plus 20 makes 110 here and is cut to 100 at the end.
        next = lv + value;
        if (!group) request_read(info, mode);
        break;
    case LED_MODE_DOWN:
        // The floor of 0 is needed: 10 minus 20 stored in 16 bits would be 65526, and the final
        // clamp would turn that into full brightness.
        next = lv > value ? lv - value : 0;
        if (!group) request_read(info, mode);
        break;
    case LED_MODE_DIM_OPEN: {
        const uint8_t rel = info.LEDLightRelease[loop];
        // The stored release level wins over the word's value, and with both at 0 the loop opens
        // fully.
        next = rel ? rel : value ? value : LED_Level_Max;
        raise = group;
        break;
    }
    // Climbs in steps and then goes dark: with a value of 30 from 0, group words give 30, 60, 90,
    // 100 and then 0. LedUpDown marks that the top was reached, so it has to be kept in the record
    // between words.
    case LED_MODE_STEP_CYCLE:
        if (!group) break;
        if (info.LedUpDown[loop] == 0) {
            next = lv + value;
            if (next >= LED_Level_Max) {
                next = LED_Level_Max;
                info.LedUpDown[loop] = 1;
            }
        } else {
            next = 0;
            info.LedUpDown[loop] = 0;
        }
        break;
    case LED_MODE_LIGHT_ONLY:
        // A dark loop stays dark, so the word changes brightness without switching anything on.
        if (lv != 0) {
            next = value;
            raise = group;
        }
        break;
    case LED_MODE_UP_LIMIT:
        if (lv != 0) next = lv + value;
        break;
    case LED_MODE_DOWN_LIMIT:
        // Neither form puts out a lit loop. At level 20 with a value of 30 a single word leaves 20
        // as it is, while a group word goes to 1.
        if (!group) {
            if (lv > value) next = lv - value;
        } else if (lv != 0) {
            next = lv > value ? lv - value : 1;
        }
        break;
    // From here on the words change settings of the module or the room and leave the level alone;
    // sent to a single loop they do nothing.
    case LED_MODE_PWM_TIME: if (group) info.PWM_Set_Time = value; break;
    case LED_MODE_E6LD_TIME: if (group) info.E6LD_Set_Time = value; break;
    case LED_MODE_E2WQ_TIME: if (group) info.E2WQ_Set_Time = value; break;
    case LED_MODE_N20_TIME: if (group) info.N20_Set_Time = value; break;
    case LED_MODE_RGB_TIME: if (group) info.RGB_Set_Time = value; break;
    // Acts on the room: dimmers pick the new value up in their next send turn through room_global.
    case LED_MODE_GLOBAL: if (group) DevActionGlobal.DimGlobalValue = within_limits(value); break;
    case LED_MODE_UP_LIMIT_SET: if (group) DevActionGlobal.Dim_Upper_limit = level_of(value); break;
    case LED_MODE_DOWN_LIMIT_SET: if (group) DevActionGlobal.Dim_Lower_limit = level_of(value); break;
    default: break;
    }
    // The one place where a level is cut to the range, so the cases above may overshoot.
    const uint8_t level = level_of(next);
    info.DevSendBuf[loop] = level;
    if (raise) raise_light_max(level);
}

void report_level(uint8_t addr, uint8_t loop, uint8_t level) {
    // Loops are numbered from 1 in the report. Level 50 is reported as 0x3201, a dark loop as
    // plain 2.
    Udp_Addtion_Roomstate(DEV_RS485_PWM, addr, static_cast<uint16_t>(loop + 1),
                          level != 0 ? static_cast<uint16_t>(level << 8 | 1) : 2);
}

// ---- frames ----

void send_frame(const Device_Public_Information_G &head, RS485_LED_INFO &info, uint8_t add_to, uint8_t type_bits,
                uint8_t cmd, const uint8_t *para, uint8_t para_len, bool logged) {
    // Takes the next sequence number and keeps it in info, which is why the senders need a
    // writable info and a write-back afterwards.
    const uint8_t sn = ZUK_SN_Get(&info.LEDSn, 0, BUS_SN_Max);
    uint8_t frame[kFrameMax];
    const uint16_t len = BUS_Pkt_Build(frame, sizeof frame, BUS_Host_Addr, static_cast<uint8_t>(sn | type_bits),
                                       BUS_LED_DevType, add_to, cmd, para, para_len);
    if (len == 0) return;
    MCU485_SendString(head.port, frame, len);
    if (logged) LOG_Device_COMM_Send_Control_Record(head.port, head.baud, frame, len);
}

// The first loop flagged in LEDWayCtrlFlag (the flag is nonzero).
uint8_t first_way(const RS485_LED_INFO &info) {
    // The mask is searched from the lowest bit: 0x0014 gives 2. Stopping at 15 ends the search
    // even for an empty mask.
    const uint16_t f = info.LEDWayCtrlFlag;
    uint8_t i = 0;
    while (i < kWayBits - 1 && ((f >> i) & 1) == 0) ++i;
    return i;
}

// Action and direction of the continuous frame; the twelve-channel module
// counts its directions the other way round.
void way_codes(uint8_t way, bool n20, uint8_t &action, uint8_t &dir) {
    action = 0;
    dir = 0;
    if (way == LED_MODE_CYCLE_UP) action = 1, dir = n20 ? 1 : 0;
    else if (way == LED_MODE_CYCLE_DOWN) action = 1, dir = n20 ? 0 : 1;
    else if (way == LED_MODE_STOP) action = 2;
}

// ---- the shared part of both send turns ----

// Steps common to both protocols before the global brightness: new targets
// and new continuous commands become pending.
void stage_changes(RS485_LED_INFO &info, uint8_t n, bool e6ld) {
    // One difference is enough, since the levels frame carries the whole set: the first one found
    // copies all n targets and ends the loop.
    for (uint8_t i = 0; i < n; ++i) {
        if (info.DevSendBuf[i] == info.DevSendBuf_last[i]) continue;
        info.LEDCtrlFlag = 1;
        info.LEDCtrlCnt = LED_Repeats;
        info.DevReadBuf[i] = 1;
        memcpy(info.DevSendBuf_last, info.DevSendBuf, n);
        // The four-channel driver sends from DevSendBufNext, so new targets are staged there
        // unscaled; a brightness change in the same turn rescales them afterwards.
        if (e6ld) memcpy(info.DevSendBufNext, info.DevSendBuf, n);
        break;
    }
    // The mask has 16 bits, so movement on loops beyond the sixteenth is not staged.
    const uint8_t w = n < kWayBits ? n : kWayBits;
    for (uint8_t i = 0; i < w; ++i) {
        if (info.DevCtrlWayBuf[i] == info.DevCtrlWayBuf_last[i]) continue;
        info.LEDWayCtrlFlag = static_cast<uint16_t>(info.LEDWayCtrlFlag | (1u << i));
        info.LEDWayCtrlCnt = LED_Repeats;
        info.DevCtrlWayBuf_last[i] = info.DevCtrlWayBuf[i];
        if (!e6ld) Dbg_Println(DBG_BIT_DEVICE_STATUS, "调光控制方式置位:%d 有效回路：%d\n", info.LEDWayCtrlFlag, n);
    }
}

void stage_settings(RS485_LED_INFO &info) {
    // The bits gathered in Dim_GV_Flag travel in the settings frame and tell what changed. The
    // last value starts at 0, so the twelve-channel module is sent a nonzero brightness on its
    // first turn.
    if (info.Dim_Global_Value_Last != info.Dim_Global_Value) {
        info.Dim_Global_Value_Last = info.Dim_Global_Value;
        info.Dim_GV_Flag = static_cast<uint8_t>(info.Dim_GV_Flag | LED_GV_Global);
    }
    if (info.LEDUpLightLimit != info.LEDUpLightLimitLast || info.LEDDownLightLimit != info.LEDDownLightLimitLast) {
        info.LEDUpLightLimitLast = info.LEDUpLightLimit;
        info.LEDDownLightLimitLast = info.LEDDownLightLimit;
        info.Dim_GV_Flag = static_cast<uint8_t>(info.Dim_GV_Flag | LED_GV_Limits);
    }
}

// After a frame went out: the link count, offline at the fifth unanswered
// send (pending settings dropped then), and the record written back.
uint8_t after_send(uint32_t dev_addr, const Device_Public_Information_G &head, RS485_LED_INFO &info,
                   const char *offline_line) {
    RS485_LINK_G link = RS485_Link_Of(info);
    const uint8_t r = RS485_Link_Sent(&info.comm_record, &link, DEV_RS485_PWM, head.addr);
    if (r == RS485_LINK_WENT_OFFLINE) Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s", offline_line);
    // Clearing the settings here lets levels and movement through again; while the flag is set it
    // holds them back in both send turns.
    if (r != RS485_LINK_COUNTED) info.Dim_GV_Flag = 0;
    RS485_Link_Put(info, link);
    info.inquire_tick = SysTick_1ms;
    // Written last so that the sequence number, the counts and the link state of this send are
    // kept together.
    Dev_Private_Write(dev_addr, info);
    return 1;
}

// A reply frame of this dimmer: read and checked (shell, sender, device
// type, LEN, check byte). False for anything else, which changes nothing.
bool take_reply(uint32_t data_addr, uint16_t len, uint8_t max_len, uint8_t from, uint8_t *buf, uint16_t buf_size,
                const char *bad_line) {
    // Checks run from the outside in: the receive result first, then sender, type and length, and
    // the check byte last. A wrong check byte is refused without a log line here.
    if (BUS_Pkt_Receive(data_addr, len, LED_Recv_Min, max_len, buf, buf_size) != BUS_PKT_RX_OK) return false;
    if (buf[PKT_ADD_FM] != from || buf[PKT_DevType] != BUS_LED_DevType || !BUS_Pkt_Len_OK(buf, len)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s", bad_line);
        return false;
    }
    return BUS_Pkt_Sum_OK(buf, len);
}

// The good-reply bookkeeping of both protocols. A module back online gets
// its levels again at its next send turn: the change that ran out while it
// was silent was lost.
void reply_taken(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    RS485_LINK_G link = RS485_Link_Of(info);
    const bool back = RS485_Link_Good_Reply(&info.comm_record, &link, DEV_RS485_PWM, head.addr);
    RS485_Link_Put(info, link);
    ZUK_Restore_Heard(&info.comm_record, back);
    if (back) Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rs485LED DEV_IS_ONLINE");
}

void levels_again(RS485_LED_INFO &info) {
    info.LEDCtrlFlag = 1;
    info.LEDCtrlCnt = LED_Repeats;
}

// The read-back reply's levels, channel `channels` down to 1 from PKT_PARA
// (as the level frame orders them), against the levels the unit last gave
// the module: a module that shows others gets them again. A reply without
// the levels, a level frame still pending and a loop dimming on its own
// (continuous up or down) are not compared.
void compare_read_back(RS485_LED_INFO &info, const uint8_t *buf, uint16_t len, uint8_t channels,
                       const uint8_t *given) {
    if (len < PKT_PARA + channels || info.LEDCtrlFlag == 1) return;
    const uint8_t n = LED_Loops(info) < channels ? LED_Loops(info) : channels;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t way = info.DevCtrlWayBuf_last[i];
        if (way == LED_MODE_CYCLE_UP || way == LED_MODE_CYCLE_DOWN) continue;
        const uint8_t shown = buf[PKT_PARA + channels - 1 - i];
        if (shown == given[i]) continue;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "LED CH%d 回读:%d 目标:%d", i + 1, shown, given[i]);
        levels_again(info);
        return;
    }
}

}  // namespace

uint8_t LED_Loops(const RS485_LED_INFO &info) {
    return info.LEDLoopValidNum > LED_Loop_Max ? LED_Loop_Max : info.LEDLoopValidNum;
}

// ---- the device ----

void QEM_RS485_LED_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    if (e.port != Polling_Port && e.port != Active_Port && e.port != Bus_port) return;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_RS485_PWM, e.addr, e.port, e.baud, LED_Retry, LED_Wait_Ms, e.version);
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_LED_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_QEM_LED_Read_State;
    head.DevFunInfo.Dev_Output_Group_Ctrl = DEV_CB_QEM_LED_Group_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_Group_State_Get_ptr = DEV_CB_QEM_LED_Group_Read;

    RS485_LED_INFO info;
    memset(&info, 0, sizeof info);
    info.PWM_Set_Time = LED_Fade_Default;
    info.E6LD_Set_Time = LED_Fade_Default;
    info.E2WQ_Set_Time = LED_Fade_Default;
    info.N20_Set_Time = LED_Fade_Default;
    info.RGB_Set_Time = LED_Fade_Default;
    info.Dim_Global_Value = DIM_GLOBAL_DEFAULT;
    // A warm restart keeps the brightness the room had.
    if (!Warm_Restart_Is_Warm()) DevActionGlobal.DimGlobalValue = DIM_GLOBAL_DEFAULT;
    // Creating a dimmer opens the room's limits again, also after a warm restart.
    DevActionGlobal.Dim_Upper_limit = LED_Level_Max;
    DevActionGlobal.Dim_Lower_limit = 0;
    // Another protocol has no transport; its loops still index only the arrays.
    info.LEDLoopValidNum = loop_count_of(e.output_num, LED_Loop_Max);
    // These fill in the callbacks and tighten the loop count to the protocol, so they run before
    // head and info are handed to the list.
    if (e.version == LED_Protocol_E6LD) QEM_RS485_E6LD_Data_Init(&head, &info, e.output_num);
    if (e.version == LED_Protocol_N20) QEM_RS485_N20Dim_Data_Init(&head, &info, e.output_num);

    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    switch (e.port) {
    case Polling_Port:
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
        break;
    case Active_Port:
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
        break;
    default:
        if (Add_BUS_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            BUS485_Info.device_num = static_cast<uint8_t>(BUS485_Info.device_num + 1);
        break;
    }
}

// Stages a word for one loop; the frame follows in the send turn, which finds the target differing
// from its last copy.
void QEM_LED_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t loop, uint16_t start) {
    Device_Public_Information_G head;
    if (!led_record(devaddr, head)) return;
    RS485_LED_INFO info;
    Dev_Private_Read(devaddr, info);
    if (loop >= LED_Loops(info)) return;
    // These five values are what a single word can alter in apply_word, so comparing them shows
    // whether the record needs writing. A new single mode that changes another field has to be
    // added here, or its change is lost.
    const uint8_t level = info.DevSendBuf[loop];
    const uint8_t way = info.DevCtrlWayBuf[loop], content = info.DevCtrlWayContect[loop];
    const uint8_t read = info.LEDLightnessReadFlag, read_cnt = info.LEDLightnessReadCnt;
    apply_word(info, loop, start, false);
    if (info.DevSendBuf[loop] == level && info.DevCtrlWayBuf[loop] == way && info.DevCtrlWayContect[loop] == content &&
        info.LEDLightnessReadFlag == read && info.LEDLightnessReadCnt == read_cnt)
        return;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "DevSendBuf loop:%d,start:%d", loop, start);
    Dev_Private_Write(devaddr, info);
}

void QEM_LED_Group_Ctrl(uint32_t, uint16_t, uint32_t devaddr, uint32_t CtrlFlag, uint8_t CtrlNum, uint16_t *start) {
    // Record 0 would be the list cells and the first record.
    Device_Public_Information_G head;
    if (start == nullptr || !led_record(devaddr, head)) return;
    RS485_LED_INFO was, info;
    Dev_Private_Read(devaddr, was);
    info = was;
    const uint8_t loops = LED_Loops(info);
    const uint8_t n = CtrlNum < loops ? CtrlNum : loops;
    for (uint8_t i = 0; i < n; ++i) {
        if (((CtrlFlag >> i) & 1) == 0) continue;
        const uint16_t w = start[i];
        apply_word(info, i, w, true);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s 回路:%d 配置:%04X ", "QEM_LED_Group_Ctrl", i, w);
        if ((w & 0xFF) == LED_MODE_STOP)
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "模式:%d，标志:%d", w & 0xFF, info.LEDLightnessReadFlag);
    }
    Dev_Private_Update(devaddr, was, info);
}

namespace {

// The loop count and the levels of a few dimmer records, for the scene
// task's reads at every visit: an entry holds while its slot's mark in
// SRAM_Watch_LED_Levels stands. One entry per slot number modulo the count.
constexpr uint8_t kLevelCopies = 16;
struct LevelCopy {
    uint8_t region;  // the slot's watch region; 0 (the cells) for none
    uint8_t loops;   // the loop count, at most LED_Loop_Max
    uint8_t same;    // leading loops whose level is the one last reported
    uint8_t level[LED_Loop_Max];
};
LevelCopy level_copies[kLevelCopies];

// The copy of a record at the start of a slot, read when it is not held;
// none for anything else.
const LevelCopy *level_copy(uint32_t dev) {
    const uint8_t r = Dev_Record_Region(dev);
    if (r == SRAM_Watch_None) return nullptr;
    LevelCopy &c = level_copies[r % kLevelCopies];
    if (c.region == r && SRAM_Watch_Marked(SRAM_Watch_LED_Levels, r)) return &c;
    const uint32_t at = dev + Dev_Privately;
    uint8_t loops = SRAM_Read_Byte(at + offsetof(RS485_LED_INFO, LEDLoopValidNum));
    if (loops > LED_Loop_Max) loops = LED_Loop_Max;
    uint8_t saved[LED_Loop_Max];
    if (loops) {
        SRAM_Read_Buff(c.level, loops, at + offsetof(RS485_LED_INFO, DevSendBuf));
        SRAM_Read_Buff(saved, loops, at + offsetof(RS485_LED_INFO, DevSaveBuf));
    }
    uint8_t same = 0;
    while (same < loops && c.level[same] == saved[same]) ++same;
    c.region = r;
    c.loops = loops;
    c.same = same;
    SRAM_Watch_Mark(SRAM_Watch_LED_Levels, r);
    return &c;
}

}  // namespace

// Asked at every visit of the scene task: reads the count and the loops'
// levels, and writes only when a level is to be reported.
uint16_t QEM_LED_Group_Read(uint32_t devaddr, uint8_t SceneType, uint32_t ReadFlag, uint8_t ReadNum,
                            uint16_t *start) {
    if (devaddr == 0 || start == nullptr) return 0;
    const uint32_t at = devaddr + Dev_Privately;
    const LevelCopy *copy = level_copy(devaddr);
    uint8_t loops = copy ? copy->loops : SRAM_Read_Byte(at + offsetof(RS485_LED_INFO, LEDLoopValidNum));
    if (loops > LED_Loop_Max) loops = LED_Loop_Max;
    const uint8_t n = ReadNum < loops ? ReadNum : loops;
    uint8_t level[LED_Loop_Max], saved[LED_Loop_Max];
    if (copy) {
        memcpy(level, copy->level, n);
        // Equal to the reported levels as far as asked: saved is not needed.
        if (n <= copy->same) memcpy(saved, level, n);
        else SRAM_Read_Buff(saved, n, at + offsetof(RS485_LED_INFO, DevSaveBuf));
    } else if (n) {
        SRAM_Read_Buff(level, n, at + offsetof(RS485_LED_INFO, DevSendBuf));
        SRAM_Read_Buff(saved, n, at + offsetof(RS485_LED_INFO, DevSaveBuf));
    }
    uint16_t answer = 0;
    if (SceneType == 1) {
        answer = 1;
        for (uint8_t i = 0; i < n; ++i) {
            if (((ReadFlag >> i) & 1) == 0) continue;
            const uint8_t mode = static_cast<uint8_t>(start[i] & 0xFF);
            const uint8_t value = static_cast<uint8_t>(start[i] >> 8);
            bool differs = false;
            if (mode == LED_MODE_OPEN || mode == LED_MODE_CLOSE) differs = (level[i] == 0) != (value == 0);
            else if (mode == LED_MODE_DIM_OPEN) {
                const uint8_t rel = SRAM_Read_Byte(at + offsetof(RS485_LED_INFO, LEDLightRelease) + i);
                differs = level[i] != (rel ? rel : value);
            }
            if (differs) answer = 2;
        }
    } else if (SceneType == 2) {
        // Light mode, as the relays answer it: 1 when a loop that should be
        // lit is dark.
        answer = 2;
        for (uint8_t i = 0; i < n; ++i) {
            if (((ReadFlag >> i) & 1) == 0) continue;
            const uint8_t mode = static_cast<uint8_t>(start[i] & 0xFF);
            if (mode == LED_MODE_OPEN && (start[i] >> 8) != 0 && level[i] == 0) answer = 1;
        }
    }
    if (n == 0 || memcmp(level, saved, n) == 0) return answer;
    // A damaged record is left as it is: no report, no fresh check byte.
    if (!Dev_Record_Valid(devaddr) || SRAM_Read_Byte(devaddr + Dev_Type) != DEV_RS485_PWM ||
        SRAM_Read_Word(devaddr + Dev_DataLen) < kRecordLen)
        return answer;
    const uint8_t addr = SRAM_Read_Byte(devaddr + Dev_Addr);
    for (uint8_t i = 0; i < n; ++i)
        if (saved[i] != level[i]) report_level(addr, i, level[i]);
    Dev_Record_Write(devaddr, static_cast<uint16_t>(at - devaddr + offsetof(RS485_LED_INFO, DevSaveBuf)), level, n);
    return answer;
}

// Asked at every visit of the scene task: only the count and the one level.
uint16_t QEM_LED_Read_State(uint32_t devaddr, uint16_t loop) {
    if (devaddr == 0) return 0;
    if (const LevelCopy *c = level_copy(devaddr)) return loop < c->loops ? level_of(c->level[loop]) : 0;
    const uint32_t at = devaddr + Dev_Privately;
    uint8_t n = SRAM_Read_Byte(at + offsetof(RS485_LED_INFO, LEDLoopValidNum));
    if (n > LED_Loop_Max) n = LED_Loop_Max;
    if (loop >= n) return 0;
    return level_of(SRAM_Read_Byte(at + offsetof(RS485_LED_INFO, DevSendBuf) + loop));
}

uint8_t Get_Bus_N20_Dim_COMM_Info(uint32_t devaddr, uint8_t info_type) {
    // 0xFF means no answer; 0 is what a record holds until a version reply has been stored.
    if (devaddr == 0 || info_type != 1) return 0xFF;
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(RS485_LED_INFO, N20_Dim_Ver));
}

// ---- four-channel protocol ----

void QEM_RS485_E6LD_Data_Init(Device_Public_Information_G *BUS_Public, RS485_LED_INFO *Rs485LED, uint16_t LoopNum) {
    BUS_Public->polling_cf = DEV_CB_QEM_E6LDCycleCtrl;
    BUS_Public->processing_cf = DEV_CB_QEM_Rs485_E6LD_Check;
    Rs485LED->LEDLoopValidNum = loop_count_of(LoopNum, LED_E6LD_Loop_Max);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "添加E6LD设备，回路:%d", Rs485LED->LEDLoopValidNum);
}

void QEM_E6LD_GlobalValue_Set(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    // Sends LED_Level_Max where the twelve-channel driver sends the room's brightness, because the
    // levels of this protocol are already scaled by the unit.
    const uint8_t p[] = {info.Dim_GV_Flag, LED_Level_Max, info.LEDUpLightLimit, info.LEDDownLightLimit, 1};
    send_frame(head, info, head.addr, 0, LED_CMD_SETTINGS, p, sizeof p, false);
}

void QEM_Rs485_E6LD_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    const uint8_t n = LED_Loops(info);
    uint8_t p[3 + LED_E6LD_Loop_Max] = {0x0F, info.E6LD_Set_Time, 0x00};
    // Channels are laid out backwards: with four of them, the first goes to p[6] and the fourth to
    // p[3].
    for (uint8_t ch = 0; ch < LED_E6LD_Loop_Max; ++ch)
        p[3 + LED_E6LD_Loop_Max - 1 - ch] = ch < n ? info.DevSendBufNext[ch] : LED_E6LD_Unused_Level;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "E6LD Dim_Time:%d \r\n", info.E6LD_Set_Time);
    send_frame(head, info, head.addr, 0, LED_CMD_LEVELS, p, sizeof p, true);
}

void QEM_Rs485_E6LD_Way_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    // The mask names the flagged loops, but action, direction and value come from the first one,
    // so loops staged together share its command.
    const uint8_t first = first_way(info);
    uint8_t action, dir;
    way_codes(info.DevCtrlWayBuf_last[first], false, action, dir);
    const uint8_t p[] = {static_cast<uint8_t>(info.LEDWayCtrlFlag & 0xFF), action, dir, info.DevCtrlWayContect[first]};
    send_frame(head, info, head.addr, 0, LED_CMD_WAY, p, sizeof p, true);
}

uint8_t QEM_E6LDCycleCtrl(uint32_t dev_addr) {
    Device_Public_Information_G head;
    if (!led_record(dev_addr, head)) return 0;
    RS485_LED_INFO info;
    Dev_Private_Read(dev_addr, info);
    const uint8_t n = LED_Loops(info);
    stage_changes(info, n, true);
    if (ZUK_Restore_Take(&info.comm_record)) levels_again(info);
    // The unit applies the room's brightness: a change rescales the levels once.
    const uint8_t g = room_global();
    if (info.Dim_Global_Value != g) {
        info.Dim_Global_Value = g;
        info.Dim_Global_Value_Last = g;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "E6LDFun 全局亮度改变: %d", g);
        for (uint8_t i = 0; i < n; ++i) {
            info.LEDCtrlFlag = 1;
            info.LEDCtrlCnt = LED_Repeats;
            info.DevReadBuf[i] = 1;
            info.DevSendBufNext[i] = static_cast<uint8_t>(info.DevSendBuf[i] * g / 100);
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "E6LDFun-CH%d亮度:%d - %d", i + 1, info.DevSendBuf[i],
                        info.DevSendBufNext[i]);
        }
    }
    stage_settings(info);

    if (info.Dim_GV_Flag != 0) {
        QEM_E6LD_GlobalValue_Set(head, info);
    } else if (info.LEDCtrlFlag == 1) {
        if (info.LEDCtrlCnt > 0) info.LEDCtrlCnt = static_cast<uint8_t>(info.LEDCtrlCnt - 1);
        else info.LEDCtrlFlag = 0;
        QEM_Rs485_E6LD_Ctrl(head, info);
    } else if (info.LEDWayCtrlFlag != 0) {
        if (info.LEDWayCtrlCnt == 0) {
            info.LEDWayCtrlFlag = 0;
            Dev_Private_Write(dev_addr, info);
            return 0;
        }
        info.LEDWayCtrlCnt = static_cast<uint8_t>(info.LEDWayCtrlCnt - 1);
        QEM_Rs485_E6LD_Way_Ctrl(head, info);
    } else if (info.LEDLightnessReadFlag != 0) {
        if (info.LEDLightnessReadCnt > 0) info.LEDLightnessReadCnt = static_cast<uint8_t>(info.LEDLightnessReadCnt - 1);
        else info.LEDLightnessReadFlag = 0;
        send_frame(head, info, head.addr, 0, LED_CMD_READ, nullptr, 0, false);
    } else if (ZUK_Restore_Ask_Due(&info.comm_record)) {
        // Silent since it was last sent something: asked for its levels now
        // and then, so that it is found again.
        send_frame(head, info, head.addr, 0, LED_CMD_READ, nullptr, 0, false);
    } else {
        if (info.DevSendCnt > 0 && ZUK_Restore_Gave_Up(&info.comm_record)) Dev_Private_Write(dev_addr, info);
        return 0;
    }
    return after_send(dev_addr, head, info, "Rs485E6LED DEV_IS_OFFLINE");
}

uint8_t QEM_Rs485_E6LD_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    if (len > LED_E6LD_Recv_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "接收数据长度超出范围!!");
        return 1;
    }
    Device_Public_Information_G head;
    if (!led_record(dev_addr, head)) return 1;
    uint8_t buf[LED_E6LD_Recv_Max];
    if (!take_reply(data_addr, len, LED_E6LD_Recv_Max, head.addr, buf, sizeof buf,
                    "E6LD设备地址不对或者类型不对或者长度不对!!"))
        return 1;
    const uint8_t code = buf[PKT_CMD];
    if (code < LED_ACK_READ || code > LED_ACK_SETTINGS) return 1;
    RS485_LED_INFO info;
    Dev_Private_Read(dev_addr, info);
    reply_taken(head, info);
    switch (code) {
    case LED_ACK_READ:
        info.LEDLightnessReadFlag = 0;
        // What the module reports is not taken: the targets stay the unit's.
        Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "E6LD Now Buff:", buf, len);
        compare_read_back(info, buf, len, LED_E6LD_Loop_Max, info.DevSendBufNext);
        break;
    case LED_ACK_LEVELS:
        info.LEDCtrlFlag = 0;
        ZUK_Restore_Held(&info.comm_record);
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
        break;
    case LED_ACK_WAY:
        info.LEDWayCtrlFlag = 0;
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
        break;
    default: info.Dim_GV_Flag = 0; break;
    }
    Dev_Private_Write(dev_addr, info);
    return 0;
}

// ---- twelve-channel protocol ----

void QEM_RS485_N20Dim_Data_Init(Device_Public_Information_G *BUS_Public, RS485_LED_INFO *Rs485LED,
                                uint16_t LoopNum) {
    BUS_Public->polling_cf = DEV_CB_QEM_N20DimCycleCtrl;
    BUS_Public->processing_cf = DEV_CB_QEM_Rs485_N20Dim_Check;
    Rs485LED->LEDLoopValidNum = loop_count_of(LoopNum, LED_N20_Loop_Max);
    Rs485LED->Read_N20_Dim_Ver_Flag = 1;
    Rs485LED->Read_N20_Dim_Ver_Cnt = LED_N20_Ver_Queries;
    // With the count still at 0 this gives one levels frame, which brings the module to the
    // record's targets at the start.
    Rs485LED->LEDCtrlFlag = 1;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "添加N20Dim设备，回路:%d", Rs485LED->LEDLoopValidNum);
}

void QEM_N20_GlobalValue_Set(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    // The module does the scaling itself, so the room's brightness goes out here and DevSendBuf is
    // sent unscaled.
    const uint8_t p[] = {info.Dim_GV_Flag, info.Dim_Global_Value, info.LEDUpLightLimit, info.LEDDownLightLimit};
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "QEM_N20_GlobalValue_Set Buff", p, sizeof p);
    send_frame(head, info, BUS_Module_Addr, 0, LED_CMD_SETTINGS, p, sizeof p, true);
}

void QEM_Rs485_N20Dim_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    const uint8_t n = LED_Loops(info);
    uint8_t p[3 + LED_N20_Loop_Max] = {0xFF, 0x0F, info.N20_Set_Time};
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "N20调光渐变时间:%d \r\n", info.N20_Set_Time);
    // Channels behind the configured loops stay dark.
    for (uint8_t ch = 0; ch < LED_N20_Loop_Max; ++ch) {
        const uint8_t v = ch < n ? static_cast<uint8_t>(info.DevSendBuf[ch] & 0x7F) : 0;
        // Backwards as well: of twelve channels the first lands in p[14] and the twelfth in p[3].
        p[3 + LED_N20_Loop_Max - 1 - ch] = v;
        if (ch < n) Dbg_Println(DBG_BIT_DEVICE_STATUS, "N20Dimming CH%d:%d \r\n", ch + 1, v);
    }
    send_frame(head, info, BUS_Module_Addr, 0x01, LED_CMD_LEVELS, p, sizeof p, true);
}

void QEM_Rs485_N20Dim_Way_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    const uint8_t first = first_way(info);
    uint8_t action, dir;
    way_codes(info.DevCtrlWayBuf_last[first], true, action, dir);
    // Sixteen mask bits, low byte first: loops 1 and 10 make 0x0201 and travel as 01 02.
    const uint16_t f = info.LEDWayCtrlFlag;
    const uint8_t p[] = {static_cast<uint8_t>(f & 0xFF), static_cast<uint8_t>(f >> 8), action, dir,
                         info.DevCtrlWayContect[first]};
    send_frame(head, info, BUS_Module_Addr, 0, LED_CMD_WAY, p, sizeof p, true);
}

void QEM_Rs485_N20Dim_Ver_Read(const Device_Public_Information_G &head, RS485_LED_INFO &info) {
    send_frame(head, info, BUS_Module_Addr, 0, LED_CMD_VERSION, nullptr, 0, true);
}

uint8_t QEM_N20DimCycleCtrl(uint32_t dev_addr) {
    Device_Public_Information_G head;
    if (!led_record(dev_addr, head)) return 0;
    RS485_LED_INFO info;
    Dev_Private_Read(dev_addr, info);
    const uint8_t n = LED_Loops(info);
    stage_changes(info, n, false);
    if (ZUK_Restore_Take(&info.comm_record)) levels_again(info);
    // The module applies the room's brightness: it only needs the new value.
    const uint8_t g = room_global();
    if (info.Dim_Global_Value != g) {
        info.Dim_Global_Value = g;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N20DimFun--全局亮度改变:%d", g);
    }
    stage_settings(info);

    if (info.Dim_GV_Flag != 0) {
        QEM_N20_GlobalValue_Set(head, info);
    } else if (info.LEDCtrlFlag == 1) {
        if (info.LEDCtrlCnt > 0) info.LEDCtrlCnt = static_cast<uint8_t>(info.LEDCtrlCnt - 1);
        else info.LEDCtrlFlag = 0;
        QEM_Rs485_N20Dim_Ctrl(head, info);
    } else if (info.LEDWayCtrlFlag != 0) {
        if (info.LEDWayCtrlCnt == 0) {
            info.LEDWayCtrlFlag = 0;
            Dev_Private_Write(dev_addr, info);
            return 0;
        }
        info.LEDWayCtrlCnt = static_cast<uint8_t>(info.LEDWayCtrlCnt - 1);
        QEM_Rs485_N20Dim_Way_Ctrl(head, info);
    } else if (info.Read_N20_Dim_Ver_Flag != 0) {
        // The version queries do not count towards going offline.
        info.DevSendCnt = 0;
        if (info.Read_N20_Dim_Ver_Cnt == 0) {
            info.Read_N20_Dim_Ver_Flag = 0;
            Dev_Private_Write(dev_addr, info);
            return 0;
        }
        info.Read_N20_Dim_Ver_Cnt = static_cast<uint8_t>(info.Read_N20_Dim_Ver_Cnt - 1);
        QEM_Rs485_N20Dim_Ver_Read(head, info);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "QEM_Rs485_N20Dim_Ver_Read:%d,%d", head.type, head.addr);
    } else {
        send_frame(head, info, BUS_Module_Addr, 0, LED_CMD_READ, nullptr, 0, false);
    }
    return after_send(dev_addr, head, info, "Rs485 N20 LED DEV_IS_OFFLINE");
}

uint8_t QEM_Rs485_N20Dim_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    if (len > LED_N20_Recv_Max) return 1;
    Device_Public_Information_G head;
    if (!led_record(dev_addr, head)) return 1;
    uint8_t buf[LED_N20_Recv_Max];
    if (!take_reply(data_addr, len, LED_N20_Recv_Max, BUS_Module_Addr, buf, sizeof buf, "N20Dim 格式不对")) return 1;
    const uint8_t code = buf[PKT_CMD];
    const bool ack = code >= LED_ACK_READ && code <= LED_ACK_SETTINGS;
    // The version reply carries its version behind the code.
    if (!ack && !(code == LED_ACK_VERSION && len >= LED_Ver_Recv_Min)) return 1;
    RS485_LED_INFO info;
    Dev_Private_Read(dev_addr, info);
    reply_taken(head, info);
    switch (code) {
    case LED_ACK_READ:
        info.LEDLightnessReadFlag = 0;
        // The first read-back after start: the record was created with every
        // loop off, as the module starts. Targets staged since are kept.
        if (info.init_flag == 0) {
            for (uint8_t i = 0; i < LED_Loops(info); ++i)
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "N20Dimming CH%d Init State:%d", i + 1, info.DevSendBuf[i]);
            info.init_flag = 1;
        }
        {
            uint8_t given[LED_N20_Loop_Max];
            for (uint8_t i = 0; i < LED_N20_Loop_Max; ++i) given[i] = static_cast<uint8_t>(info.DevSendBuf[i] & 0x7F);
            compare_read_back(info, buf, len, LED_N20_Loop_Max, given);
        }
        break;
    case LED_ACK_LEVELS:
        info.LEDCtrlFlag = 0;
        ZUK_Restore_Held(&info.comm_record);
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
        break;
    case LED_ACK_WAY:
        info.LEDWayCtrlFlag = 0;
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
        break;
    case LED_ACK_SETTINGS:
        info.Dim_GV_Flag = 0;
        Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "N20 Global Set Ack:", buf, len);
        break;
    default:
        info.Read_N20_Dim_Ver_Flag = 0;
        info.N20_Dim_Ver = buf[PKT_PARA];
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "QEM_Rs485_N20Dim_Check36:%d", info.N20_Dim_Ver);
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
        break;
    }
    Dev_Private_Write(dev_addr, info);
    return 0;
}
