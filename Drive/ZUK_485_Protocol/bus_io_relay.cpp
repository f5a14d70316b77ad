// The relay back-end of the high-voltage outputs of version 1: the loops
// are relays of the bus IO module. It sends nothing itself: each turn it
// copies the loops that changed into the module's record as relay codes,
// and the module's driver sends them on its own turn.
#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"

namespace {

uint8_t loops(const NOR_HVOUT_INFO &info) {
    return info.HVoutLoopValidNum > HVOUT_Loop_Max ? HVOUT_Loop_Max : info.HVoutLoopValidNum;
}

bool slot_addr(uint32_t a) {
    return a >= SRAM_Device_List_Start_Addr && a <= SRAM_Device_List_Last_Slot &&
           (a - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0;
}

bool io_record(uint32_t dev, Device_Public_Information_G &head) {
    Dev_Head_Read(dev, &head);
    return head.type == DEV_N4IO_Type && head.data_len == Dev_Privately + sizeof(BUS_N4IO_INFO) &&
           Dev_Record_Valid_With_Head(dev, head);
}

// The flagged loops into the module's record as relay codes (2 on, 1 off);
// the module has relays for loops 0..23 only.
void QEM_Rs485_N4RELAY_Ctrl(NOR_HVOUT_INFO &hv, BUS_N4IO_INFO &io) {
    const uint8_t n = loops(hv);
    for (uint8_t k = 0; k < n; ++k) {
        if (!(hv.DevChangeFlag & (1ul << k))) continue;
        hv.DevChangeFlag &= ~(1ul << k);
        if (k >= N4IO_Relay_Num) continue;
        const uint8_t s = hv.DevHVoutState[k];
        if (s != 0 && s != 1) continue;
        io.Relay_Control[k] = s == 1 ? BUS_N4IO_OUT_HIGH : BUS_N4IO_OUT_LOW;
        io.Relay_Control_Flag |= 1ul << k;
    }
}

}  // namespace

void QEM_RS485_N4RELAY_Data_Init(Device_Public_Information_G *head, NOR_HVOUT_INFO *) {
    head->polling_cf = DEV_CB_QEM_N4RELAYCycleCtrl;
    head->processing_cf = DEV_CB_QEM_Rs485_N4RELAY_Check;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "QEM_RS485_N4RELAY_Data_Init");
}

uint8_t QEM_N4RELAYCycleCtrl(uint32_t dev_addr) {
    if (dev_addr == 0 || !Dev_Record_Valid(dev_addr)) return 0;
    NOR_HVOUT_INFO hv;
    HVout_Info_Read(dev_addr, hv);
    const uint32_t io_addr = hv.DevN4IOAddr;
    if (io_addr == 0) return 0;
    // The module's record is read only when there is something to pass on
    // or the first sync may be due: this runs at every turn of the bus.
    const uint8_t n = loops(hv);
    bool work = false;
    for (uint8_t k = 0; k < n && !work; ++k) work = hv.DevHVoutState[k] != hv.DevHVoutStateLast[k];
    if (!work && hv.init_flag == 0 && slot_addr(io_addr))
        work = SRAM_Read_Byte(io_addr + Dev_Privately + offsetof(BUS_N4IO_INFO, DI_Init_flag)) == 1;
    if (!work) return 0;
    Device_Public_Information_G io_head;
    if (!io_record(io_addr, io_head)) return 0;
    BUS_N4IO_INFO io;
    N4IO_Info_Read(io_addr, io);

    bool changed = false;
    if (hv.init_flag == 0 && io.DI_Init_flag == 1) {
        hv.init_flag = 1;
        changed = true;
        for (uint8_t k = 0; k < n; ++k) {
            const uint8_t on = (io.Relay_Level_Actual_Start >> k) & 1;
            hv.DevHVoutState[k] = on;
            hv.DevHVoutStateLast[k] = on;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, on ? "继电器 初始化:第%d路 开" : "继电器 初始化:第%d路 关", k);
        }
    }
    for (uint8_t k = 0; k < n; ++k) {
        if (hv.DevHVoutState[k] == hv.DevHVoutStateLast[k]) continue;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "继电器控制标志置位:第%d路", k);
        hv.DevChangeFlag |= 1ul << k;
        hv.HVoutCtrlCnt = 3;
        hv.DevHVoutStateLast[k] = hv.DevHVoutState[k];
        changed = true;
    }
    if (!changed) return 0;
    QEM_Rs485_N4RELAY_Ctrl(hv, io);
    HVout_Info_Write(dev_addr, hv);
    N4IO_Info_Write(io_addr, io);
    return 0;
}

uint8_t QEM_Rs485_N4RELAY_Check(uint32_t, uint32_t, uint16_t) { return 1; }
