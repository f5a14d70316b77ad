// The thermostat's wire, protocol 3: its frames out, its acknowledgements
// and status frames in, and the server's report of a changed state.
#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"

namespace {

// One byte longer than the query: the frame carries a value byte after its command.
constexpr uint8_t kCtrlLen = 10;
constexpr uint8_t kQueryLen = 9;

// Status bytes.
constexpr uint8_t kPower = 7, kMode = 9, kSet = 10, kFan = 13, kValve = 16, kRoom = 20, kTenths = 21;

// Our fan order (1 low .. 3 high) and the wire's (1 high .. 3 low) map onto
// each other the same way.
uint8_t fan_swap(uint8_t v) { return v == 0 ? 0 : static_cast<uint8_t>(4 - v); }

// Sends a command that carries one value byte; the query has none and is built apart. A set
// temperature of 32, for example, leaves as command 03 with value 0x20.
void send_cmd(const Device_Public_Information_G &head, uint8_t cmd, uint8_t v, bool log) {
    uint8_t frame[kCtrlLen];
    const uint16_t n = RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_TEMP, head.addr, cmd, &v, 1);
    MCU485_SendString(head.port, frame, n);
    if (log) LOG_Device_COMM_Send_Control_Record(head.port, head.baud, frame, n);
}

// Tells whether dev is a thermostat record long enough to hold the whole private part, so a caller
// may then read RS485_TEMP_INFO from it. For a nonzero dev, head is filled even when the answer is
// false.
bool temp_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.type == DEV_RS485_TEMP && head.data_len >= TEMP_Record_Len && Dev_Record_Valid_With_Head(dev, head);
}

// Indexed by command minus TEMP_U9_CMD_POWER, so the order must stay that of commands 01 to 04.
const char *const kAckLine[] = {"温控器:%d 收到开关机回复，清开关机控制标志", "温控器:%d 收到模式回复，清模式控制标志",
                                "温控器:%d 收到设置温度回复，清设置温度控制标志", "温控器:%d 收到风速回复，清风速控制标志"};

// Clears the pending flag in the RAM copy only; it lasts because the caller writes the record
// back. The card and port commands return early, since 0x11 and 0x12 would index far past
// kAckLine, and an unknown command leaves through default for the same reason.
void acknowledged(const Device_Public_Information_G &head, uint8_t cmd, RS485_TEMP_INFO &info) {
    switch (cmd) {
    case TEMP_U9_CMD_POWER: info.TemStateCtrlFlag.TemOnOffCtrlVar = 0; break;
    case TEMP_U9_CMD_MODE: info.TemStateCtrlFlag.TemModeCtrlVar = 0; break;
    case TEMP_U9_CMD_SET: info.TemStateCtrlFlag.TemSetTCtrlVar = 0; break;
    case TEMP_U9_CMD_FAN: info.TemStateCtrlFlag.TemFanCtrlVar = 0; break;
    case TEMP_U9_CMD_CARD:
        info.CardFlag = 0;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器:%d 收到插卡同步回复", head.addr);
        return;
    case TEMP_U9_CMD_PORT:
        info.DevPort_Flag = 0;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器:%d 收到端口类型回复", head.addr);
        return;
    default: return;
    }
    Dbg_Println(DBG_BIT_DEVICE_STATUS, kAckLine[cmd - TEMP_U9_CMD_POWER], head.addr);
}

const char *mode_word(uint8_t m) {
    switch (m) {
    case TEMP_COLD: return "制冷";
    case TEMP_HOT: return "制热";
    default: return "通风";
    }
}
const char *fan_word(uint8_t f) {
    switch (f) {
    case TEMP_LOW: return "低速";
    case TEMP_MID: return "中速";
    case TEMP_HIGH: return "高速";
    default: return "自动";
    }
}

}  // namespace

void QEMOut_RS485_TempU9D_Data_Init(Device_Public_Information_G *head, RS485_TEMP_INFO *info) {
    head->polling_cf = DEV_CB_QEMOut_TempU9CycleCtrl;
    head->processing_cf = DEV_CB_QEMOut_Rs485_TempU9_Check;
    info->ValveSameFlag = 2;
    info->DevPort = 1;
}

uint8_t QEMOut_TempU9CycleCtrl(uint32_t dev_addr) {
    return TemSingleJudge(dev_addr, QEMOut_TempU9Ctrl, QEMOut_tempU9Cycle);
}

// Sends one field of the control target TemStateCtrl, not of the reported TemState. TemSingleJudge
// gets this function as a callback and picks CtrlWay.
void QEMOut_TempU9Ctrl(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info, uint8_t CtrlWay) {
    const TemState_Struct t = info.TemStateCtrl;
    uint8_t cmd = 0, v = 0;
    switch (CtrlWay) {
    case TEMP_CTRL_POWER: cmd = TEMP_U9_CMD_POWER, v = t.on_off == TEMP_STATE_ON ? 1 : 0; break;
    case TEMP_CTRL_MODE: cmd = TEMP_U9_CMD_MODE, v = (t.mode >= TEMP_COLD && t.mode <= TEMP_WIND) ? t.mode : 0; break;
    // Undoes the storage form: a stored 0 goes out as 32.
    case TEMP_CTRL_SET: cmd = TEMP_U9_CMD_SET, v = t.set_t == 0 ? TEMTEMPCONVER : t.set_t; break;
    // The range check comes before the swap because 4 - v wraps for larger values: 5 would become
    // 255. TEMP_LOW (1) goes out as 3, and an invalid speed as 0, automatic.
    case TEMP_CTRL_FAN: cmd = TEMP_U9_CMD_FAN, v = t.fan <= TEMP_HIGH ? fan_swap(t.fan) : 0; break;
    default: return;
    }
    send_cmd(head, cmd, v, true);
}

void QEMOut_tempU9Cycle(const Device_Public_Information_G &head) {
    uint8_t frame[kQueryLen];
    const uint16_t n =
        RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_TEMP, head.addr, TEMP_U9_CMD_QUERY, nullptr, 0);
    MCU485_SendString(head.port, frame, n);
}

void QEMOut_tempU9CardCtrl(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info) {
    send_cmd(head, TEMP_U9_CMD_CARD, info.CardEn, true);
}

void ZUK_U9Temp_PortSet_Send(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info) {
    send_cmd(head, TEMP_U9_CMD_PORT, info.DevPort, true);
}

uint8_t QEMOut_TempU9CtrDataProc(const Device_Public_Information_G &head, const uint8_t *b, RS485_TEMP_INFO &info) {
    // A value outside its table is no state of the thermostat's: the frame
    // changes nothing.
    const uint8_t set = b[kSet], room = b[kRoom];
    // Runs before info is touched, so a rejected frame leaves even the tenths as they were. The
    // set temperature is tested in its wire form: 32 passes, while 0 is refused.
    if (b[kPower] > 1 || b[kMode] < TEMP_COLD || b[kMode] > TEMP_WIND || b[kFan] > 3 || set < TEMP_Set_Min ||
        set > TEMTEMPCONVER || room > TEMP_U9_Room_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器地址:%d 状态值超出范围 %d %d %d %d %d", head.addr, b[kPower], b[kMode],
                    set, b[kFan], room);
        return 0;
    }
    RS485_TEMP_BASIC s;
    s.state.on_off = b[kPower];
    s.state.mode = b[kMode];
    s.state.set_t = set == TEMTEMPCONVER ? 0 : set;
    s.state.fan = fan_swap(b[kFan]);
    // A byte of 0x0A, for example, gives valve 1 (bit 3) and automatic speed 2, mid.
    s.state.valve = (b[kValve] >> 3) & 1;
    s.FanAutoRelay = b[kValve] & 0x07;
    s.state.indoor_t = room;
    // Bad tenths do not reject the frame; they count as 0. A change of the tenths alone does not
    // make the result nonzero.
    if (b[kTenths] < 10) {
        info.indoor_dec_temp = b[kTenths];
    } else {
        info.indoor_dec_temp = 0;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "dec ERR:%d", b[kTenths]);
    }

    uint8_t changed = 0;
    const TemState_Struct was = info.TemState;
    // The byte compare works because the struct is packed and has no padding. FanAutoRelay lies
    // outside the state and needs its own test.
    if (memcmp(&s.state, &was, sizeof was) != 0 || s.FanAutoRelay != info.FanAutoRelay) {
        Temp_Action_Set(&s, &info);
        const TemState_Struct n = info.TemState;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器地址:%d 状态：%s %s %s %s 设置温度:%d 室内温度:%d", head.addr,
                    n.on_off ? "开机" : "关机", mode_word(n.mode), fan_word(n.fan), n.valve ? "阀开" : "阀关",
                    n.set_t == 0 ? TEMTEMPCONVER : n.set_t, n.indoor_t);
        changed = 1;
    }

    // A copy, so that levelling the room temperature below does not alter the record.
    TemState_Struct last = info.TemStateLast;
    const TemState_Struct now = info.TemState;
    if (memcmp(&last, &now, sizeof last) != 0) {
        // The room temperature alone travels with the next report.
        last.indoor_t = now.indoor_t;
        if (memcmp(&last, &now, sizeof last) != 0) {
            // Each reportable change restarts the hold: with changes at 0 and 1500 ms, the report
            // leaves with the first valid status from 3500 ms on.
            info.udp_flag = 1;
            info.udp_tick = SysTick_1ms;
        }
        // Moves on before the report is sent; udp_flag alone remembers that one is due. A newer
        // room temperature thus gets into a waiting report.
        info.TemStateLast = now;
        changed = 1;
    }
    // The unsigned difference survives the tick's wrap: from 0xFFFFFF00 to 0x00000700 it is 0x800,
    // or 2048 ms.
    if (info.udp_flag == 1 && static_cast<uint32_t>(SysTick_1ms - info.udp_tick) >= TEMP_U9_Report_Hold_ms) {
        info.udp_tick = SysTick_1ms;
        info.udp_flag = 0;
        const uint16_t word = Dev_Temp_State_Data(info.TemStateLast);
        Udp_Addtion_Roomstate(DEV_RS485_TEMP, head.addr, 0, word);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "写入日志:%04x", word);
        changed = 1;
    }
    return changed;
}

uint8_t QEMOut_Rs485_TempU9_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    // Bounds len by the size of buf before anything is received into it.
    if (len > CRC_FRM_TEMP_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "U9 Temp 接收数据长度超出范围!!");
        return 1;
    }
    Device_Public_Information_G head;
    if (!temp_record(dev_addr, head)) return 1;
    const RS485_CRC_Rule_G rule{CRC_FRM_TEMP_Max, CRC_FRM_Shell_Len, CRC_FRM_TYPE_TEMP, CRC_FRM_B5, head.addr};
    uint8_t buf[CRC_FRM_TEMP_Max];
    const uint8_t r = RS485_CRC_Frame_Receive(data_addr, len, &rule, buf, sizeof buf);
    if (r == RS485_FRAME_BAD_SHELL) Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Addr:%d Check Error", "U9 Temp", head.addr);
    if (r != RS485_FRAME_OK) return 1;

    // From here on the work is done on this RAM copy, which the single write at the end stores.
    RS485_TEMP_INFO info;
    Dev_Private_Read(dev_addr, info);
    RS485_LINK_G link = RS485_Link_Of(info);
    const uint8_t stated = buf[CRC_FRM_LEN];
    // The stated length is three less than the whole frame: 7 for the 10-byte acknowledgement, 21
    // for the 24-byte status.
    if (stated == TEMP_U9_LEN_ACK || stated == TEMP_U9_LEN_STATUS) {
        const bool back = RS485_Link_Good_Reply(&info.comm_record, &link, DEV_RS485_TEMP, head.addr);
        if (back) Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Device_Online", "U9 Temp");
        RS485_Link_Put(info, link);
        ZUK_Restore_Heard(&info.comm_record, back);
    } else {
        // Taken as an answer, but it tells nothing of the thermostat's
        // state: it neither brings it back online nor says so in the log.
        ZUK_Communication_Record(&info.comm_record, ZUK_COMM_REPLY, 1);
        info.DevSendCnt = 0;
    }
    if (stated == TEMP_U9_LEN_ACK) {
        acknowledged(head, buf[CRC_FRM_B6], info);
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
    } else if (stated == TEMP_U9_LEN_STATUS) {
        // Only a status that changed something is logged, with the time since the last send turn
        // that sent.
        if (QEMOut_TempU9CtrDataProc(head, buf, info))
            LOG_Device_COMM_ASK_TO_Reply_Record(head.port, head.baud,
                                                static_cast<uint32_t>(SysTick_1ms - info.inquire_tick), buf, len);
        // TemSingleJudge queries on the polling port only, so on the active port a status frame
        // itself triggers the next query.
        if (head.port == Active_Port) QEMOut_tempU9Cycle(head);
    }
    // Unconditional: link state, cleared flags and tenths must be stored even when the status
    // reported no change.
    Dev_Private_Write(dev_addr, info);
    return 0;
}
