/*
 * Registers the card reader's record, sends its frames, and turns its status replies into room
 * state and a scene event. The private part of the record lives in external SRAM: each callback
 * works on a local copy and must write it back for a change to last. The send callback either
 * announces the port type or asks for the status; the receive callback compares the answer with
 * the last reported card and latches an event on a difference. Dev_Rs485_Card_InType_Get later
 * hands that event to the logic once.
 */
#include "Drive/ZUK_485_Protocol/card_reader.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint32_t kBaud = 9600;
// The card channels of the power-change block: value, last reported; the
// card type's the same; their change times.
constexpr uint32_t kCardValue = SRAM_PowerChange_Block + 3;  // 0xC014
// These four bytes must stay adjacent, from 0xC014 to 0xC017: the cold start clears them in one
// loop from kCardValue to kTypeReported.
constexpr uint32_t kCardReported = kCardValue + 1;
constexpr uint32_t kTypeValue = kCardValue + 2;              // 0xC016
constexpr uint32_t kTypeReported = kCardValue + 3;
constexpr uint32_t kCardTime = SRAM_PowerChange_Block + 15;  // 0xC020
constexpr uint32_t kTypeTime = SRAM_PowerChange_Block + 19;  // 0xC024
static_assert(kCardValue == 0xC014 && kCardTime == 0xC020 && kTypeTime == 0xC024);

constexpr RS485_CRC_Rule_G kRule = {CRC_FRM_CARD_Max, 7, CRC_FRM_TYPE_CARD, CRC_FRM_B5, CRC_FRM_CARD_Reply_Addr};

void read_info(uint32_t dev, RS485_CARD_INFO &info) { Dev_Private_Read(dev, info); }
void write_info(uint32_t dev, const RS485_CARD_INFO &info) { Dev_Private_Write(dev, info); }

// A type beyond the known ones is a card in without a type: type + 2 would
// give no event at all (254) or another one's code.
uint8_t event_of(uint8_t flag, uint8_t type) {
    if (flag == 0) return CARD_EVENT_OUT;
    return type == CARDIDNOBODY || type > CARDIDM1 ? CARD_EVENT_IN : static_cast<uint8_t>(type + 2);
}

// A status carries S and T after the command: 11 bytes.
constexpr uint16_t kStatusLen = CRC_FRM_Shell_Len + 2;

}  // namespace

// Builds the record from the logic file's entry and adds it to the list of its port. Only
// CARD_Protocol_1 gets the send and receive callbacks here. The card channels are written before
// the port is looked at, so this happens even when no record is added.
void ZUK_RS485_Card_Data_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_RS485_CARD, e.addr, e.port, kBaud, e.retry, e.writ_time, e.version);
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Rs485_Card_InType_Get;
    RS485_CARD_INFO info;
    memset(&info, 0, sizeof info);
    if (e.version == CARD_Protocol_1) {
        head.polling_cf = DEV_CB_ZUK_RS485_Card_Cycle_Dis;
        head.processing_cf = DEV_CB_ZUK_Rs485_Card_Check;
        // DevPort_Last is still 0 from the memset. This difference is what makes the first send
        // turn announce the port type.
        info.DevPort = 1;
        info.DevInitFlag = 0;
    }
    if (Warm_Restart_Is_Warm()) {
        // The last-reported copies get the same values, so the restored card does not itself count
        // as a change.
        info.Rs485CardFlag = info.Rs485CardFlagLast = DevActionGlobal.CardState;
        info.Rs485CardType = info.Rs485CardTypeLast = DevActionGlobal.Rs485CardType;
        // The channel codes a card in as 1 and a card out as 2; the cold start below writes 0,
        // neither of the two.
        const uint8_t card = DevActionGlobal.CardState == 1 ? 1 : 2;
        SRAM_Write_Byte(card, kCardValue);
        SRAM_Write_Byte(card, kCardReported);
        SRAM_Write_Byte(DevActionGlobal.Rs485CardType, kTypeValue);
        SRAM_Write_Byte(DevActionGlobal.Rs485CardType, kTypeReported);
        // The restored card is the baseline: a card pulled during the
        // restart is a change at the first status, not a silent start.
        if (e.version == CARD_Protocol_1) info.DevInitFlag = 1;
    } else {
        for (uint32_t a = kCardValue; a <= kTypeReported; ++a) SRAM_Write_Byte(0, a);
    }
    SRAM_Write_DW(SysTick_1ms, kCardTime);
    SRAM_Write_DW(SysTick_1ms, kTypeTime);
    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    if (e.port == Polling_Port) {
        // The port's count grows only when the record really was added, so it matches the list.
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    } else if (e.port == Active_Port) {
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    }
}

// Changes info, the communication record and the query stamp, but does not store it; the caller
// must write it back.
void ZUK_RS485_Card_Polling_Send(const Device_Public_Information_G &head, RS485_CARD_INFO &info) {
    uint8_t frame[CRC_FRM_Shell_Len];
    const uint16_t len =
        RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_CARD, head.addr, CARD_CMD_STATUS, nullptr, 0);
    MCU485_SendString(head.port, frame, len);
    ZUK_Communication_Record(&info.comm_record, ZUK_COMM_SEND, 0);
    // ZUK_Rs485_Card_Check subtracts this from the time of a change to log how long the reply
    // took.
    info.inquire_tick = SysTick_1ms;
}

void ZUK_RS485_Card_PortType_Send(const Device_Public_Information_G &head, const RS485_CARD_INFO &info) {
    uint8_t frame[CRC_FRM_Shell_Len + 1];
    const uint8_t v = info.DevPort;
    const uint16_t len =
        RS485_CRC_Frame_Build(frame, sizeof frame, CRC_FRM_TYPE_CARD, head.addr, CARD_CMD_PORT_TYPE, &v, 1);
    MCU485_SendString(head.port, frame, len);
}

// Sends at most one frame per turn: a changed port type first, then the same announcement again
// while it is unacknowledged, and only then a status query. Status queries therefore wait until
// the announcement is settled.
uint8_t ZUK_RS485_Card_Cycle_Dis(uint32_t dev_addr) {
    if (dev_addr == 0) return 0;
    Device_Public_Information_G head;
    Dev_Head_Read(dev_addr, &head);
    // Written back with a fresh check byte: a damaged record is left alone.
    if (!Dev_Record_Valid_With_Head(dev_addr, head)) return 0;
    RS485_CARD_INFO info;
    read_info(dev_addr, info);
    if (info.DevPort != info.DevPort_Last) {
        info.DevPort_Last = info.DevPort;
        info.DevPort_Flag = 1;
        ZUK_RS485_Card_PortType_Send(head, info);
    } else if (info.DevPort_Flag == 1) {
        ZUK_RS485_Card_PortType_Send(head, info);
    } else if (head.port == Polling_Port) {
        ZUK_RS485_Card_Polling_Send(head, info);
    } else {
        // On another port there is nothing to say once the port type is settled. Leaving here
        // keeps the silent turn from being counted as an unanswered send.
        return 0;
    }
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Sent(nullptr, &link, DEV_RS485_CARD, head.addr) == RS485_LINK_WENT_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_Card LogInfo_Device_Offline...........");
        // Gives up the announcement once the reader is offline, so the following turns on the
        // polling port use the status query instead.
        info.DevPort_Flag = 0;
    }
    // The link counters were changed in a separate copy and must go back into info before it is
    // stored.
    RS485_Link_Put(info, link);
    write_info(dev_addr, info);
    return 1;
}

// Any frame that passes the shell and record checks is taken and counts as a sign of life, even
// with an unknown command or a status too short for S and T.
uint8_t ZUK_Rs485_Card_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    if (dev_addr == 0) return 1;
    if (len > CRC_FRM_CARD_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_Card Check_Len Fail!");
        return 1;
    }
    uint8_t buf[CRC_FRM_CARD_Max];
    const uint8_t r = RS485_CRC_Frame_Receive(data_addr, len, &kRule, buf, sizeof buf);
    if (r == RS485_FRAME_TOO_SHORT || r == RS485_FRAME_TOO_LONG) return 1;
    if (r != RS485_FRAME_OK) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "校验文件头不对或校验不对!!");
        return 1;
    }
    Device_Public_Information_G head;
    Dev_Head_Read(dev_addr, &head);
    // Checked before anything is changed, since the write at the end would otherwise store data
    // taken from a damaged record.
    if (!Dev_Record_Valid_With_Head(dev_addr, head)) return 1;
    RS485_CARD_INFO info;
    read_info(dev_addr, info);
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Good_Reply(&info.comm_record, &link, DEV_RS485_CARD, head.addr))
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Dev_Card LogInfo_Device_Online...........");
    RS485_Link_Put(info, link);

    const uint8_t cmd = buf[CRC_FRM_B6];
    if (cmd == CARD_CMD_STATUS && len >= kStatusLen) {
        // Cycle_Dis sends no status queries on the active port; there a received status is
        // answered with a status frame from here.
        if (head.port == Active_Port) ZUK_RS485_Card_Polling_Send(head, info);
        const uint8_t s = buf[CRC_FRM_DATA];
        // S of 0 is card out, 1 or 2 card in. Any other value keeps the previous flag, while the
        // type is still taken over.
        if (s == 0) info.Rs485CardFlag = 0;
        else if (s == 1 || s == 2) info.Rs485CardFlag = 1;
        info.Rs485CardType = buf[CRC_FRM_DATA + 1];
        if (head.port == Polling_Port && info.DevInitFlag == 0) {
            info.DevInitFlag = 1;
            // Makes the comparison below find no difference, so a card already in at a cold start
            // raises no event.
            info.Rs485CardFlagLast = info.Rs485CardFlag;
            info.Rs485CardTypeLast = info.Rs485CardType;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "第一次通讯 %d %d %d", head.addr, info.Rs485CardFlag, info.Rs485CardType);
        }
    } else if (cmd == CARD_CMD_PORT_TYPE) {
        // The acknowledgement's content is not looked at; its arrival alone ends the repeats and
        // lets status queries start.
        info.DevPort_Flag = 0;
    }

    // A change of type alone is enough: swapping a type 1 card for a type 3 card between two
    // statuses gives event 5 with no card-out event before it.
    if (info.DevInitFlag == 1 &&
        (info.Rs485CardFlag != info.Rs485CardFlagLast || info.Rs485CardType != info.Rs485CardTypeLast)) {
        info.Rs485CardFlagLast = info.Rs485CardFlag;
        info.Rs485CardTypeLast = info.Rs485CardType;
        DevActionGlobal.CardState = info.Rs485CardFlag;
        DevActionGlobal.Rs485CardType = info.Rs485CardType;
        const uint32_t now = SysTick_1ms;
        // Only the value bytes change here; the reported bytes beside them are left as they were.
        SRAM_Write_Byte(info.Rs485CardFlag ? 1 : 2, kCardValue);
        SRAM_Write_Byte(info.Rs485CardType, kTypeValue);
        // Both channels get the same time, even when only the card or only its type changed.
        SRAM_Write_DW(now, kCardTime);
        SRAM_Write_DW(now, kTypeTime);
        Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "485插卡取电数据变化：", buf, len);
        Udp_Addtion_Roomstate(DEV_RS485_CARD, head.addr, 0, info.Rs485CardFlag);
        LOG_Device_COMM_ASK_TO_Reply_Record(head.port, head.baud, now - info.inquire_tick, buf, len);
        DevActionGlobal.Devi = static_cast<uint8_t>(head.DevCoord & 0xFF);
        // There is one latch, so a second change before the logic has asked replaces the first
        // event.
        info.Rs485CardAction = event_of(info.Rs485CardFlag, info.Rs485CardType);
    }
    // Needed without a card change too, to keep the link state, the baseline and the
    // acknowledgement.
    write_info(dev_addr, info);
    return 0;
}

// Asked for one event at a time. With 5 latched, a question for 2 returns 0 and leaves it, a
// question for 5 returns 1 and clears it, and a second question for 5 returns 0.
uint8_t Dev_Rs485_Card_InType_Get(uint32_t DevAddr, uint16_t, uint16_t DevInputType) {
    if (DevAddr == 0 || !Dev_Record_Valid(DevAddr)) return 0;
    RS485_CARD_INFO info;
    read_info(DevAddr, info);
    if (info.Rs485CardAction != DevInputType) return 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "插卡取电动作产生:%d ", info.Rs485CardAction);
    // Asking for event 0 matches when nothing is latched; it returns 1 and there is nothing to
    // clear or write.
    if (info.Rs485CardAction != 0) {
        info.Rs485CardAction = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "插卡取电动作清空");
        write_info(DevAddr, info);
    }
    return 1;
}

uint8_t Get_ZUK485_CARD_Online_Status(uint32_t devaddr) {
    if (devaddr == 0) return 1;
    // Reads just the one byte, without checking the record. A zero address is reported as 1, like
    // a reader that is not offline.
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(RS485_CARD_INFO, DevOffline)) != 0 ? 2 : 1;
}
