/*
 * Turns scene outputs into pending commands in an IR sender's SRAM record, transmits them in the
 * port's send turns and clears them when the sender answers. Ir_Control_State only stores what is
 * wanted; app_rs485IrDis later picks one pending command, sends it and updates the link state;
 * App_Rs485_Ir_Check takes the answer. These three share nothing but the RS485_IR_INFO in the
 * record: each validates the record, copies the private part out, changes the copy and writes it
 * back whole with a new check byte.
 */
#include "Drive/ZUK_485_Protocol/ir_send.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"

namespace {

// Nine bytes surround the data in both frames: 9 + 4 for the air conditioner, 9 + 1 for the TV.
constexpr uint8_t kAirLen = 13;
constexpr uint8_t kTvLen = 10;

// The length test, 50 + 69 = 119 bytes at least, ensures that a whole RS485_IR_INFO lies under the
// check byte before it is read. On success head is filled for the caller; address 0 is refused
// without an SRAM access.
bool ir_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.type == DEV_RS485_IR_SEND && head.data_len >= IR_Record_Len && Dev_Record_Valid_With_Head(dev, head);
}

void dump(const char *what, const RS485_IR_INFO &info) {
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s %02X %02X %02X %02X", what, info.AirInfo[0], info.AirInfo[1],
                info.AirInfo[2], info.AirInfo[3]);
}

// Does not validate the record itself; app_rs485IrDis has done so before it gets here. The log
// call takes the SRAM addresses of port and baud, not their values.
void send_tv(uint32_t dev_addr, uint8_t cmd, uint8_t v) {
    const uint8_t addr = SRAM_Read_Byte(dev_addr + Dev_Addr);
    const uint8_t port = SRAM_Read_Byte(dev_addr + Dev_port);
    uint8_t frame[kTvLen];
    const uint16_t n = RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_IR_SEND, cmd, addr, &v, 1);
    MCU485_SendString(port, frame, n);
    LOG_Device_COMM_Send_Control_Record2(dev_addr + Dev_port, dev_addr + Dev_baud, frame, n);
}

// One send of a pending command: the last one clears it.
bool take_try(uint8_t &cnt, uint8_t &flag) {
    // With cnt starting at IR_Tries = 3, three sends leave 2, 1 and 0, and the fourth finds 0 and
    // clears the flag.
    if (cnt > 0) cnt = static_cast<uint8_t>(cnt - 1);
    else flag = 0;
    return true;
}

}  // namespace

void RS485_IrSend_Data_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    if (e.port != Polling_Port && e.port != Active_Port) return;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_RS485_IR_SEND, e.addr, e.port, e.baud, IR_Retry_Num, IR_Wait_Time, e.version);
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_Ir_Control_State;
    // With any other version the record still accepts outputs, but both transport slots stay
    // empty.
    if (e.version == IR_Protocol) {
        head.polling_cf = DEV_CB_app_rs485IrDis;
        head.processing_cf = DEV_CB_App_Rs485_Ir_Check;
    }
    RS485_IR_INFO info;
    // Zeros make AirInfo equal AirInfoLast, so a new record sends nothing until a first target
    // arrives.
    memset(&info, 0, sizeof info);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    if (e.port == Polling_Port) {
        // Counted only when the list took the record, so device_num does not include a refused
        // one.
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    } else {
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    }
}

void Ir_Control_State(uint32_t CfgDevAddIn, uint16_t, uint32_t devaddr, uint16_t, uint16_t state) {
    Device_Public_Information_G head;
    if (!ir_record(devaddr, head)) return;
    RS485_IR_INFO info;
    Dev_Private_Read(devaddr, info);
    dump("RS485IRInfo.AirInfo start:", info);

    Device_Public_Information_G in;
    bool thermostat = false;
    // A source that is no valid thermostat record falls through to the TV branch, where state
    // decides.
    if (CfgDevAddIn != 0) {
        Dev_Head_Read(CfgDevAddIn, &in);
        thermostat = in.type == DEV_RS485_TEMP && in.data_len >= TEMP_Record_Len &&
                     Dev_Record_Valid_With_Head(CfgDevAddIn, in);
    }
    if (thermostat) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器控制红外转发");
        TemState_Struct t;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&t), sizeof t,
                       CfgDevAddIn + Dev_Privately + offsetof(RS485_TEMP_INFO, TemState));
        // An out-of-range power or mode keeps the previous target value. The sender's modes lie
        // one below the thermostat's, so cooling becomes 0.
        if (t.on_off <= 1) info.AirInfo[0] = t.on_off;
        if (t.mode >= TEMP_COLD && t.mode <= TEMP_WIND) info.AirInfo[1] = static_cast<uint8_t>(t.mode - 1);
        info.AirInfo[2] = t.set_t == 0 ? TEMTEMPCONVER : t.set_t;
        // The sender knows only fan speeds 1 to 3, so automatic is sent as medium.
        info.AirInfo[3] = t.fan == TEMP_FANAUTO ? TEMP_MID : t.fan;
    } else if (state != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "电视触发");
        // For example, 0x0500 is key 5, 0x0001 is power by way 1, 0x0302 is key 3, and 0x0C04 is
        // channel 12.
        const uint8_t w = static_cast<uint8_t>(state), v = static_cast<uint8_t>(state >> 8);
        uint8_t kind = IR_TV_KEY;
        switch (w) {
        case 0:
            if (v != 0) info.IrCtrlTvData = v;
            break;
        case 1:
        case 2:
            if (v != 0) {
                info.IrCtrlTvData = v;
            } else {
                info.IrCtrlTvData = IR_Power;
                info.IrTvState = w;
            }
            break;
        case 4:
            kind = IR_TV_CHANNEL;
            info.IrCtrlTvData = v;
            break;
        default:
            // The last command again, as what it was: a channel number is
            // no key code. Nothing before the first command.
            kind = info.IrTvStateRs485;
            break;
        }
        // There is a single TV slot: a new command replaces one still pending and starts its sends
        // afresh. A repeat before any first command has kind 0 and leaves the slot alone.
        if (kind == IR_TV_KEY || kind == IR_TV_CHANNEL) {
            info.IrCtrlTvFlag = kind;
            info.IrCtrlTvCnt = IR_Tries;
            info.IrTvStateRs485 = kind;
        }
    }
    dump("RS485IRInfo.AirInfo end:", info);
    Dev_Private_Write(devaddr, info);
}

void IR_Air_Ctrl(uint32_t dev_addr, const RS485_IR_INFO &info) {
    const uint8_t addr = SRAM_Read_Byte(dev_addr + Dev_Addr);
    const uint8_t port = SRAM_Read_Byte(dev_addr + Dev_port);
    // Reorders the stored power, mode, temperature, fan into the frame's order: {1, 0, 24, 2} goes
    // out as 24, 1, 2, 0.
    const uint8_t d[4] = {info.AirInfo[2], info.AirInfo[0], info.AirInfo[3], info.AirInfo[1]};
    uint8_t frame[kAirLen];
    const uint16_t n = RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_IR_SEND, IR_CMD_AIR, addr, d, sizeof d);
    MCU485_SendString(port, frame, n);
    LOG_Device_COMM_Send_Control_Record2(dev_addr + Dev_port, dev_addr + Dev_baud, frame, n);
}

void IR_TVNo_Ctrl(uint32_t dev_addr, const RS485_IR_INFO &info) { send_tv(dev_addr, IR_CMD_CHANNEL, info.IrCtrlTvData); }

// Sends at most one command per call, so a pending TV command waits while the air conditioner's
// flag is set.
uint8_t app_rs485IrDis(uint32_t dev_addr) {
    Device_Public_Information_G head;
    if (!ir_record(dev_addr, head)) return 0;
    RS485_IR_INFO info;
    Dev_Private_Read(dev_addr, info);
    // A target that changes while the old one is still being sent restarts the count with the new
    // values. Copying it to AirInfoLast at once means a thermostat repeating the same state
    // triggers nothing more.
    if (memcmp(info.AirInfo, info.AirInfoLast, sizeof info.AirInfo) != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "空调参数变化");
        info.IrCtrlAirFlag = 1;
        info.IrCtrlAirCnt = IR_Tries;
        memcpy(info.AirInfoLast, info.AirInfo, sizeof info.AirInfo);
    }
    uint8_t cnt, flag;
    if (info.IrCtrlAirFlag == 1) {
        cnt = info.IrCtrlAirCnt, flag = info.IrCtrlAirFlag;
        take_try(cnt, flag);
        info.IrCtrlAirCnt = cnt, info.IrCtrlAirFlag = flag;
        IR_Air_Ctrl(dev_addr, info);
    } else if (info.IrCtrlTvFlag == IR_TV_KEY || info.IrCtrlTvFlag == IR_TV_CHANNEL) {
        // Kept before take_try, which zeroes the flag on the last send; without it that send of a
        // key would go out as a channel number.
        const uint8_t kind = info.IrCtrlTvFlag;
        cnt = info.IrCtrlTvCnt, flag = info.IrCtrlTvFlag;
        take_try(cnt, flag);
        info.IrCtrlTvCnt = cnt, info.IrCtrlTvFlag = flag;
        if (kind == IR_TV_KEY) send_tv(dev_addr, IR_CMD_KEY, info.IrCtrlTvData);
        else IR_TVNo_Ctrl(dev_addr, info);
    } else {
        // An idle turn leaves before the link bookkeeping, so it neither counts as an unanswered
        // send nor rewrites the record.
        return 0;
    }
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Sent(&info.comm_record, &link, DEV_RS485_IR_SEND, head.addr) == RS485_LINK_WENT_OFFLINE)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_IRSEND LogInfo_Device_Offline...........");
    RS485_Link_Put(info, link);
    Dev_Private_Write(dev_addr, info);
    return 1;
}

uint8_t App_Rs485_Ir_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    // Bounds len before anything is read, so the frame fits buf.
    if (len > CRC_FRM_IR_SEND_Max || len < IR_Recv_Min) return 1;
    Device_Public_Information_G head;
    if (!ir_record(dev_addr, head)) return 1;
    const RS485_CRC_Rule_G rule{CRC_FRM_IR_SEND_Max, CRC_FRM_Shell_Len, CRC_FRM_TYPE_IR_SEND, CRC_FRM_B6, head.addr};
    uint8_t buf[CRC_FRM_IR_SEND_Max];
    const uint8_t r = RS485_CRC_Frame_Receive(data_addr, len, &rule, buf, sizeof buf);
    if (r != RS485_FRAME_OK) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "红外转发数据不对:%d 地址:%d", r, head.addr);
        return 1;
    }
    RS485_IR_INFO info;
    Dev_Private_Read(dev_addr, info);
    RS485_LINK_G link = RS485_Link_Of(info);
    // Any well-formed frame from this address proves the link, even if its command is not one
    // handled below.
    if (RS485_Link_Good_Reply(&info.comm_record, &link, DEV_RS485_IR_SEND, head.addr))
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Device_Online", "IR Send");
    RS485_Link_Put(info, link);
    const uint8_t cmd = buf[CRC_FRM_B5];
    if (cmd == IR_CMD_KEY || cmd == IR_CMD_CHANNEL || cmd == IR_CMD_AIR) {
        // Clearing the flag loses no newer target: AirInfo then still differs from AirInfoLast,
        // and the next send turn raises the flag again.
        if (cmd == IR_CMD_AIR) info.IrCtrlAirFlag = 0;
        else info.IrCtrlTvFlag = IR_TV_NONE;
        LOG_Device_COMM_Control_Reply_Record(head.port, head.baud, buf, len);
    }
    Dev_Private_Write(dev_addr, info);
    return 0;
}
