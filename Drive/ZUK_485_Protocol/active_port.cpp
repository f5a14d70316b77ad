#include "Drive/ZUK_485_Protocol/active_port.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/passthrough.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"

ZUK_ACTIVE_Manage_G Act485_Info = {};

namespace {

constexpr uint8_t ACT_PORT = Active_Port;
constexpr uint8_t ACT_UART = 2;

// SysTick_1ms at the last send turn, or when its frame had left.
uint32_t ZUK_Act_Wait = 0;
uint32_t *stamp_at_sent = nullptr;

// The active list: from the polling list's end up to its own end cell.
uint32_t active_first() { return Dev_List_End(SRAM_POLL_Device_List_Addr, SRAM_Device_List_Start_Addr); }
uint32_t active_end(uint32_t first) {
    const uint32_t end = Dev_List_End(SRAM_ACTIVE_Device_List_Addr, first);
    return end < first ? first : end;
}

bool in_active_list(uint32_t addr, uint32_t first, uint32_t end) {
    return addr >= first && addr < end && addr <= SRAM_Device_List_Last_Slot &&
           (addr - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0;
}

// Loads a record's callbacks when its check holds; false leaves them as they
// were. A record the registry found valid and nothing wrote since needs no
// check: of its head only the wait time and the two callback slots are read.
bool load_record(uint32_t addr) {
    constexpr uint8_t kFrom = Dev_WaitTime;
    constexpr uint8_t kLen = Dev_Processing_CF + 4 - kFrom;
    uint8_t b[kLen];
    if (Dev_Record_Known_Valid(addr)) {
        SRAM_Read_Buff(b, kLen, addr + kFrom);
    } else {
        Device_Public_Information_G head;
        Dev_Head_Read(addr, &head);
        if (!Dev_Record_Valid_With_Head(addr, head)) return false;
        memcpy(b, reinterpret_cast<const uint8_t *>(&head) + kFrom, kLen);
    }
    auto u32 = [&](uint8_t at) {
        const uint8_t *p = b + (at - kFrom);
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    };
    Act485_Info.n_polling_cf = u32(Dev_Polling_CF);
    Act485_Info.n_processing_cf = u32(Dev_Processing_CF);
    Act485_Info.n_dev_waittime = static_cast<uint16_t>(b[0] | b[1] << 8);
    return true;
}

void drop_callbacks() {
    Act485_Info.n_polling_cf = 0;
    Act485_Info.n_processing_cf = 0;
    Act485_Info.n_dev_waittime = 0;
}

void next_slot(uint32_t slot) { g_Uart[ACT_UART].RX_Buffer_ReadAddr = Uart_Ring_Next(slot); }

// Offers the frame at slot to the current record. True when it was refused
// and stays pending for the next record (Act_Start Change_Dev).
bool offer_pending(uint32_t slot, uint16_t len) {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    uint8_t result = 1;
    if (!Dev_Call_Processing(a.n_processing_cf, a.Last_list_addr, slot + 2, len, &result)) result = 1;
    a.Retry_Flag = result;
    if (result == 0) {
        if (a.Last_list_addr == a.n_list_read_addr) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "A Reply SUCC");
            a.Send_Flag = 0;
            a.Act_Start = B_Send;
        } else {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "Not Dev Data");
            a.Act_Start = Read_Dev;
        }
        a.process_num = 0;
        if (a.port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(ACT_PORT, a.baud, slot);
        next_slot(slot);
        return false;
    }
    a.process_num++;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Data parsing failed :%d", a.process_num);
    a.Act_Start = Change_Dev;  // the frame stays: the next record is offered it
    if (a.process_num >= a.device_num) {
        if (len < Act485_Log_Len_Limit) LOG_Device_COMM_Control_Reply_Record3(ACT_PORT, a.baud, slot + 2, len);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "wipe cache partition:%d", a.device_num);
        a.Act_Start = B_IDLE;
        a.process_num = 0;
        a.Retry_Flag = 0;
        if (a.port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(ACT_PORT, a.baud, slot);
        next_slot(slot);
    }
    return a.Act_Start == Change_Dev;
}

void step_change();

void step_idle() {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    const uint32_t slot = g_Uart[ACT_UART].RX_Buffer_ReadAddr;
    if (g_Uart[ACT_UART].RX_Buffer_WriteAddr != slot) {
        uint16_t len = SRAM_Read_Word(slot);
        // The slot holds at most this much; a larger length is stale SRAM.
        if (len > UART_RecvFrame_Max) len = UART_RecvFrame_Max;
        // A refused frame goes on to the next record in this same step, so
        // that it reaches its owner without a super-loop pass (and other
        // ports' blocking sends) per record that refuses it.
        while (offer_pending(slot, len)) {
            step_change();
            if (a.Act_Start != B_IDLE) return;  // a bad record: the next step moves on
            // Still the frame at the head of the ring (a callback may have read on).
            if (g_Uart[ACT_UART].RX_Buffer_ReadAddr != slot || g_Uart[ACT_UART].RX_Buffer_WriteAddr == slot) return;
        }
        return;
    }
    // The ring is empty, so nothing is pending: a mark left over from a
    // frame that someone else took from the ring would stop every send turn.
    a.Retry_Flag = 0;
    a.process_num = 0;
    if (static_cast<uint32_t>(SysTick_1ms - ZUK_Act_Wait) > a.send_wait) {
        if (a.Send_Flag == 1 && a.Last_list_addr == a.n_list_read_addr) {
            // Its reply window ran out: its driver decides whether to resend.
            a.Send_Flag = 0;
            a.Act_Start = B_Send;
        } else {
            a.Act_Start = Change_Dev;
        }
    }
}

void step_send() {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    a.n_list_read_addr = a.Last_list_addr;
    uint8_t sent = 0;
    // Without a polling callback nothing was sent: no reply to wait for.
    if (!Dev_Call_Polling(a.n_polling_cf, a.Last_list_addr, &sent)) sent = 0;
    a.Send_Flag = sent == 1 ? 1 : 0;
    a.Retry_Flag = 0;
    ZUK_Stamp_Sent(ACT_PORT, &ZUK_Act_Wait, &stamp_at_sent);
    a.send_wait = a.Send_Flag == 1 ? a.n_dev_waittime : Act485_Idle_Wait;
    a.Act_Start = B_IDLE;
}

void step_change() {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    const uint32_t first = active_first();
    const uint32_t end = active_end(first);
    if (a.list_read_addr != 0) {
        a.Last_list_addr = a.list_read_addr;
        a.list_read_addr = 0;
    } else {
        a.Last_list_addr += SRAM_Device_List_Size;
    }
    if (!in_active_list(a.Last_list_addr, first, end)) a.Last_list_addr = first;
    if (first >= end) {
        // No records: nobody to load; a pending frame is refused and dropped.
        drop_callbacks();
        a.Act_Start = B_IDLE;
        return;
    }
    if (!load_record(a.Last_list_addr)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s - Read_Dev Fail: %08X", "ZUK_ActivePort_Task", a.Last_list_addr);
        return;  // still Change_Dev: the next step tries the following record
    }
    a.Act_Start = a.Retry_Flag == 0 ? B_Send : B_IDLE;
}

void step_read_dev() {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    const uint32_t first = active_first();
    if (!in_active_list(a.n_list_read_addr, first, active_end(first)) || !load_record(a.n_list_read_addr)) {
        a.Act_Start = Change_Dev;
        return;
    }
    // The window of its send turn (stamp, send_wait, Send_Flag) goes on.
    a.Last_list_addr = a.n_list_read_addr;
    a.Act_Start = B_IDLE;
}

}  // namespace

void ZUK_Active_Port_Setup(uint32_t list_start, uint32_t list_end, uint8_t device_num) {
    memset(&Act485_Info, 0, sizeof Act485_Info);
    ZUK_Act_Wait = 0;
    stamp_at_sent = nullptr;
    ZUK_Port_Mode_Start(Act485_Info, Act485_Port_Baud, UART2_ChangeBaud);
    Act485_Info.Act_Start = B_IDLE;
    Act485_Info.device_num = device_num;
    Act485_Info.Last_list_addr = list_start;
    // Loaded now, so that a frame waiting at the first step reaches the first record.
    if (list_start < list_end && in_active_list(list_start, list_start, list_end)) load_record(list_start);
}

void ZUK_ActivePort_Task(void) {
    ZUK_ACTIVE_Manage_G &a = Act485_Info;
    if (!ZUK_Port_Free(ACT_PORT, &stamp_at_sent)) return;
    switch (a.Act_Start) {
    case B_IDLE: step_idle(); break;
    case B_Send: step_send(); break;
    case Change_Dev: step_change(); break;
    case Read_Dev: step_read_dev(); break;
    default: a.Act_Start = B_IDLE; break;
    }
    // Monitoring ends when the server stops refreshing it, devices or not.
    if (a.port_mode == Port_Monitoring_mode && static_cast<uint32_t>(SysTick_1s - a.mode_tick) > a.mode_outtime) {
        a.mode_tick = SysTick_1s;
        a.port_mode = Port_Normal_Mode;
        // The mode may have set another rate; the devices speak 9600.
        if (a.baud != Act485_Port_Baud) {
            a.baud = Act485_Port_Baud;
            if (a.BaudRateCfg) a.BaudRateCfg(Act485_Port_Baud);
        }
    }
}

void ZUK_ActivePort_ModeTask(void) {
    switch (Act485_Info.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode: ZUK_ActivePort_Task(); break;
    case Port_Passthrough_mode: Act485Port_Passthrough_Task(); break;
    default: break;
    }
}

void ZUK_Active_Set_List_Addr(uint32_t addr) {
    const uint32_t first = active_first();
    if (!in_active_list(addr, first, active_end(first))) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_Active_Set_List_Addr: %08X not an active record", addr);
        return;
    }
    Act485_Info.list_read_addr = addr;
    Act485_Info.Act_Start = Change_Dev;
}
