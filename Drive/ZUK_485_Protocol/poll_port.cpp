#include "Drive/ZUK_485_Protocol/poll_port.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/passthrough.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"

ZUK_POLL_Manage_G Poll485_Info = {};

namespace {

// SysTick_1ms when the last frame went out (when it had left, for a frame
// still going out as its send turn ended).
uint32_t ZUK_POLL_Wait = 0;
uint32_t *stamp_at_sent = nullptr;

UART_t &rx_uart() { return g_Uart[0]; }

bool ring_has_frame() { return rx_uart().RX_Buffer_WriteAddr != rx_uart().RX_Buffer_ReadAddr; }

// The frame length in a receive slot. The SRAM outlives resets, so a slot
// may hold any length; more than fits beside the length word would reach
// into the next slot.
uint16_t slot_len(uint32_t slot) {
    const uint16_t len = SRAM_Read_Word(slot);
    return len > UART_RecvFrame_Max ? UART_RecvFrame_Max : len;
}

void drop_slot(uint32_t slot) { rx_uart().RX_Buffer_ReadAddr = Uart_Ring_Next(slot); }

uint32_t elapsed_ms(uint32_t since) { return static_cast<uint32_t>(SysTick_1ms - since); }

uint32_t record_baud(uint32_t addr, uint32_t baud) {
    if (USART_Baud_Supported(baud)) return baud;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_POLL_dev baud %d unusable:%08X, %d used", baud, addr,
                ZUK_POLL485_Default_Baud);
    return ZUK_POLL485_Default_Baud;
}

// Steps 5 and 6 of an exchange: the record's head into the engine, its
// first send turn.
void first_send(const Device_Public_Information_G &head) {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    p.n_dev_type = head.type;
    p.n_dev_addr = head.addr;
    p.n_polling_cf = head.polling_cf;
    p.n_processing_cf = head.processing_cf;
    p.n_dev_waittime = head.wait_time;
    p.n_retry_num = head.retry_num;
    p.Retry_Flag = 1;
    uint8_t sent = 0;
    if (Dev_Call_Polling(p.n_polling_cf, p.n_list_read_addr, &sent) && sent != 0) {
        ZUK_Stamp_Sent(Polling_Port, &ZUK_POLL_Wait, &stamp_at_sent);
        p.POLL_Start = Wait_Reply;
    } else {
        p.POLL_Start = Change_Dev;
    }
}

// The head of the record last served, as read from the SRAM. While the
// write watch sees no write into its slot it is what a new read would give,
// so coming back to the same record (a list of one) reads nothing.
Device_Public_Information_G held_head;
uint32_t held_addr = 0;

void read_head(uint32_t addr, Device_Public_Information_G &head) {
    const uint8_t region = SRAM_Watch_Region(addr);
    if (addr != held_addr || !SRAM_Watch_Marked(SRAM_Watch_Poll_Engine, region)) {
        Dev_Head_Read(addr, &held_head);
        held_addr = addr;
        SRAM_Watch_Mark(SRAM_Watch_Poll_Engine, region);
    }
    head = held_head;
}

// A record with no send turn, at the port's own rate, that nothing wrote
// since it was served: serving it again only moves on. Marked per slot, so
// that a list with such records does not read their heads at every pass.
bool idle_record(const Device_Public_Information_G &head) {
    return (head.polling_cf == 0 || head.polling_cf == 0xFFFFFFFFu) && head.port == Polling_Port &&
           head.baud == ZUK_POLL485_Default_Baud;
}

void start_exchange() {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    const uint32_t addr = p.Last_list_addr;
    const uint8_t region = SRAM_Watch_Region(addr);
    if (p.baud == ZUK_POLL485_Default_Baud && SRAM_Watch_Marked(SRAM_Watch_Poll_Idle, region)) {
        p.n_list_read_addr = addr;
        p.POLL_Start = Change_Dev;
        return;
    }
    Device_Public_Information_G head;
    read_head(addr, head);
    if (head.port != Polling_Port) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_POLL_dev Type Fail:%08X , %d", addr, head.port);
        p.POLL_Start = Change_Dev;
        return;
    }
    if (!Dev_Record_Valid_With_Head(addr, head)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_POLL_dev Check Fail:%08X", addr);
        p.POLL_Start = Change_Dev;
        return;
    }
    p.n_list_read_addr = addr;
    if (idle_record(head)) SRAM_Watch_Mark(SRAM_Watch_Poll_Idle, region);
    const uint32_t baud = record_baud(addr, head.baud);
    if (baud != p.baud) {
        p.baud = baud;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_POLL_dev change baud:%08X", addr);
        if (p.BaudRateCfg) p.BaudRateCfg(baud);
        p.change_tick = SysTick_1ms;
        p.POLL_Start = Baud_Wait;
        return;
    }
    first_send(head);
}

void after_baud_change() {
    if (elapsed_ms(Poll485_Info.change_tick) <= ZUK_POLL485_ChangeBaudWaitTime) return;
    Device_Public_Information_G head;
    read_head(Poll485_Info.n_list_read_addr, head);
    first_send(head);
}

void wait_reply() {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    if (ring_has_frame()) {
        const uint32_t slot = rx_uart().RX_Buffer_ReadAddr;
        uint8_t result = 1;
        if (Dev_Call_Processing(p.n_processing_cf, p.n_list_read_addr, slot + 2, slot_len(slot), &result)) {
            p.Retry_Flag = result;
            if (result == 0) p.POLL_Start = B_Wait;
        }
        if (p.port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(Polling_Port, p.baud, slot);
        // A refused frame goes too: it is not offered to another record.
        drop_slot(slot);
    }
    // Checked after the frame: a reply taken as the window runs out still
    // leads to B_Retry, which then moves on.
    if (elapsed_ms(ZUK_POLL_Wait) > p.n_dev_waittime) p.POLL_Start = B_Retry;
}

// The bus stays ours for the whole window, even after a good reply.
void wait_window() {
    if (elapsed_ms(ZUK_POLL_Wait) > Poll485_Info.n_dev_waittime) Poll485_Info.POLL_Start = Change_Dev;
}

// Resend only while nothing came, or the last frame was refused with 1:
// another refusal code is the driver's verdict on a reply it did get.
void retry() {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    uint8_t sent = 0;
    if (p.Retry_Flag == 1 && p.n_retry_num != 0 && Dev_Call_Polling(p.n_polling_cf, p.n_list_read_addr, &sent) &&
        sent != 0) {
        ZUK_Stamp_Sent(Polling_Port, &ZUK_POLL_Wait, &stamp_at_sent);
        p.n_retry_num = static_cast<uint8_t>(p.n_retry_num - 1);
        p.POLL_Start = Wait_Reply;
        return;
    }
    p.POLL_Start = Change_Dev;
}

// The next slot; past the polling end (or anywhere a damaged cell would
// lead) back to the first polling record, the bus list's end.
void next_record() {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    const uint32_t first = Dev_List_End(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
    const uint32_t end = Dev_List_End(SRAM_POLL_Device_List_Addr, SRAM_Device_List_Last_Slot + SRAM_Device_List_Size);
    const uint32_t next = p.Last_list_addr + SRAM_Device_List_Size;
    const bool in_list = next >= first && next < end && next <= SRAM_Device_List_Last_Slot &&
                         (next - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0;
    p.Last_list_addr = in_list ? next : first;
    p.POLL_Start = B_Polling;
}

void step() {
    switch (Poll485_Info.POLL_Start) {
    case B_IDLE: Poll485_Info.POLL_Start = B_Polling; break;
    case B_Polling: start_exchange(); break;
    case Baud_Wait: after_baud_change(); break;
    case Wait_Reply: wait_reply(); break;
    case B_Wait: wait_window(); break;
    case B_Retry: retry(); break;
    case Change_Dev: next_record(); break;
    default: Poll485_Info.POLL_Start = Change_Dev; break;
    }
}

// Monitoring ends when the server stops refreshing it. With no record to
// serve, nothing would take UART0 back from a rate the server set.
void mode_end_check() {
    ZUK_POLL_Manage_G &p = Poll485_Info;
    if (p.port_mode == Port_Normal_Mode) return;
    if (static_cast<uint32_t>(SysTick_1s - p.mode_tick) <= p.mode_outtime) return;
    p.mode_tick = SysTick_1s;
    p.port_mode = Port_Normal_Mode;
    if (p.device_num == 0 && p.baud != ZUK_POLL485_Default_Baud && p.BaudRateCfg) {
        p.baud = ZUK_POLL485_Default_Baud;
        p.BaudRateCfg(ZUK_POLL485_Default_Baud);
    }
}

// The loop-back test owns the port: count the patterns that come back.
void tour_count() {
    if (!ring_has_frame()) return;
    const uint32_t slot = rx_uart().RX_Buffer_ReadAddr;
    if (ZUK_PC_TEST_TOUR_DATACheck(slot + 2, slot_len(slot)) == 0) {
        if (g_pc_test.tour_succ != 0xFF) g_pc_test.tour_succ = static_cast<uint8_t>(g_pc_test.tour_succ + 1);
        Dbg_Print(DBG_BIT_SYS_STATUS, "Poll Port 测试巡回数据\r\n");
    } else {
        Dbg_Print(DBG_BIT_SYS_STATUS, "不是巡回数据!\r\n");
    }
    drop_slot(slot);
}

}  // namespace

void ZUK_Poll_Port_Setup(uint32_t first_record) {
    Poll485_Info = ZUK_POLL_Manage_G{};
    ZUK_Port_Mode_Start(Poll485_Info, ZUK_POLL485_Default_Baud, UART0_ChangeBaud);
    Poll485_Info.Last_list_addr = first_record;
    ZUK_POLL_Wait = 0;
    stamp_at_sent = nullptr;
    held_addr = 0;
}

void ZUK_PollPort_Task(void) {
    if (!ZUK_Port_Free(Polling_Port, &stamp_at_sent)) return;
    if (Poll485_Info.device_num != 0) step();
    mode_end_check();
}

void ZUK_PollPort_ModeTask(void) {
    if (PC_Test_Tour_Running()) {
        tour_count();
        return;
    }
    switch (Poll485_Info.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode: ZUK_PollPort_Task(); break;
    case Port_Passthrough_mode: Poll485Port_Passthrough_Task(); break;
    default: break;
    }
}
