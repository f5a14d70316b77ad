#include "Drive/ZUK_485_Protocol/swi_relay.h"

#include "Drive/Logging/logging.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"

namespace {

constexpr uint8_t kCodeOn = 0x1;
constexpr uint8_t kCodeOff = 0x2;

// Only the relays the frame carries are compared, sent and reported: a loop
// beyond them would be sent as nothing yet reported as switched.
uint8_t carried(const NOR_HVOUT_INFO &info) {
    return info.HVoutLoopValidNum > SWI_RELAY_Relay_Max ? SWI_RELAY_Relay_Max : info.HVoutLoopValidNum;
}


}  // namespace

// Fills only the caller's copies; storing the record is left to the caller. Too many loops bring a
// message, but the configured count is kept and carried() does the limiting.
void QEM_RS485_SwiRELAY_Data_Init(Device_Public_Information_G *head, NOR_HVOUT_INFO *info) {
    head->polling_cf = DEV_CB_QEM_SwiRELAYCycleCtrl;
    head->processing_cf = DEV_CB_QEM_Rs485_SwiRELAY_Check;
    info->HVSwitchFlag = 1;
    if (info->HVoutLoopValidNum > SWI_RELAY_Relay_Max)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Swi继电器 地址:%d 回路:%d, 只控制前%d路", head->addr,
                    info->HVoutLoopValidNum, SWI_RELAY_Relay_Max);
}

void QEM_Rs485_SwiRELAY_Ctrl(const Device_Public_Information_G &head, const NOR_HVOUT_INFO &info) {
    // Four relays to a byte gives room for eight, so the limit used by carried() must not exceed
    // that.
    uint8_t map[2] = {0, 0};
    const uint8_t n = carried(info);
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t code = info.DevHVoutStateLast[i] ? kCodeOn : kCodeOff;
        // Two bits per relay, the lowest relay in the lowest bits. Index 5 falls in byte 1 with a
        // shift of 2: on adds 0x04, off adds 0x08. Relays beyond n stay 00, which is neither code.
        map[i / 4] = static_cast<uint8_t>(map[i / 4] | (code << (2 * (i % 4))));
    }
    uint8_t frame[SWI_RELAY_Frame_Len];
    const uint16_t len =
        RS485_Compact_Frame_Build(frame, sizeof frame, head.addr, SWI_RELAY_CMD_CTRL, map, sizeof map);
    MCU485_SendString(head.port, frame, len);
    LOG_Device_COMM_Send_Control_Record(head.port, head.baud, frame, len);
}

uint8_t QEM_SwiRELAYCycleCtrl(uint32_t dev_addr) {
    if (dev_addr == 0) return 0;
    Device_Public_Information_G head;
    Dev_Head_Read(dev_addr, &head);
    NOR_HVOUT_INFO info;
    HVout_Info_Read(dev_addr, info);

    const uint8_t n = carried(info);
    for (uint8_t i = 0; i < n; ++i) {
        if (info.DevHVoutState[i] == info.DevHVoutStateLast[i]) continue;
        info.DevHVoutStateLast[i] = info.DevHVoutState[i];
        info.DevChangeFlag = 1;
        info.HVoutCtrlCnt = SWI_RELAY_Tries;
    }
    if (info.DevChangeFlag == 0 && info.HVSwitchCtrlFlag == 1) {
        info.HVSwitchCtrlFlag = 0;
        info.DevChangeFlag = 1;
    }
    // The panel back after it went silent: the relays as they are to be now,
    // with the usual tries; while it stays silent, one frame now and then.
    if (info.DevChangeFlag == 0 && ZUK_Restore_Take(&info.comm_record)) {
        info.DevChangeFlag = 1;
        info.HVoutCtrlCnt = SWI_RELAY_Tries;
    } else if (info.DevChangeFlag == 0 && ZUK_Restore_Ask_Due(&info.comm_record)) {
        info.DevChangeFlag = 1;
        info.HVoutCtrlCnt = 0;
    }
    if (info.DevChangeFlag != 1) return 0;
    // Written back with a fresh check byte: a damaged record is left as it is.
    if (!Dev_Record_Valid_With_Head(dev_addr, head)) return 0;

    if (info.HVoutCtrlCnt > 0) {
        info.HVoutCtrlCnt = static_cast<uint8_t>(info.HVoutCtrlCnt - 1);
    } else {
        info.DevChangeFlag = 0;
        ZUK_Restore_Gave_Up(&info.comm_record);
    }
    QEM_Rs485_SwiRELAY_Ctrl(head, info);
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Sent(&info.comm_record, &link, Dev_Host_HVout, head.addr) == RS485_LINK_WENT_OFFLINE)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "DevHVoutInfo %d DEV_IS_OFFLINE", head.addr);
    RS485_Link_Put(info, link);
    HVout_Info_Write(dev_addr, info);
    return 1;
}

uint8_t QEM_Rs485_SwiRELAY_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    if (len > SWI_RELAY_Recv_Max) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Swi继电器接收数据长度超出范围!!");
        return 1;
    }
    uint8_t buf[SWI_RELAY_Frame_Len];
    const uint8_t r = RS485_Compact_Frame_Receive(data_addr, len, SWI_RELAY_Frame_Len, SWI_RELAY_Frame_Len, buf,
                                                  sizeof buf);
    const uint8_t own = dev_addr != 0 ? SRAM_Read_Byte(dev_addr + Dev_Addr) : 0;
    if (dev_addr == 0 || r != RS485_FRAME_OK ||
        (buf[CPT_FRM_CMD] != SWI_RELAY_CMD_CTRL && buf[CPT_FRM_CMD] != SWI_RELAY_CMD_STATUS) ||
        buf[CPT_FRM_ADDR] != own) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Swi设备地址或长度或校验不对!!");
        return 1;
    }
    Device_Public_Information_G head;
    Dev_Head_Read(dev_addr, &head);
    if (!Dev_Record_Valid_With_Head(dev_addr, head)) return 1;
    NOR_HVOUT_INFO info;
    HVout_Info_Read(dev_addr, info);
    ZUK_Communication_Record(&info.comm_record, ZUK_COMM_REPLY, 1);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Swi设备校验通过!!");
    if (buf[CPT_FRM_CMD] == SWI_RELAY_CMD_STATUS) {
        ZUK_Restore_Heard(&info.comm_record, info.DevOffline == 1);
        HVout_Info_Write(dev_addr, info);
        return 1;
    }

    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Good_Reply(nullptr, &link, Dev_Host_HVout, head.addr))
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Device_Online", "SwiRELAY");
    RS485_Link_Put(info, link);
    info.DevChangeFlag = 0;
    // Every frame carries all the relays: the panel holds the targets.
    ZUK_Restore_Held(&info.comm_record);
    // What the acknowledged frame carried, not a target staged since.
    const uint8_t n = carried(info);
    for (uint8_t i = 0; i < n; ++i) {
        if (info.DevHVoutStateLast[i] == info.DevHVoutSaveState[i]) continue;
        info.DevHVoutSaveState[i] = info.DevHVoutStateLast[i];
        Udp_Addtion_Roomstate(Dev_Host_HVout, head.addr, static_cast<uint16_t>(i + 1),
                              info.DevHVoutStateLast[i] ? 1 : 2);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "强电开关继电器状态变化");
    }
    LOG_Device_COMM_Control_Reply_Record2(dev_addr + Dev_port, dev_addr + Dev_baud, buf, len);
    HVout_Info_Write(dev_addr, info);
    return 0;
}
