#include "Drive/ZUK_485_Protocol/bus_port.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/passthrough.h"
#include "Drive/ZUK_485_Protocol/port_tasks.h"

ZUK_BUS_Manage_G BUS485_Info = {};

namespace {

// SysTick_1ms when the last frame went out.
uint32_t ZUK_BUS_Wait = 0;
uint32_t *stamp_at_sent = nullptr;
void stamp_sent(uint32_t *stamp) { ZUK_Stamp_Sent(Bus_port, stamp, &stamp_at_sent); }

// Unsigned subtraction stays right when the tick wraps: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t since(uint32_t stamp) { return SysTick_1ms - stamp; }

// "Send": the record's turn; Wait_Reply when it sent, else the exchange ends.
bool send_turn() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    uint8_t sent = 0;
    if (Dev_Call_Polling(e.n_polling_cf, e.n_list_read_addr, &sent) && sent != 0) {
        stamp_sent(&ZUK_BUS_Wait);
        e.BUS_Start = Wait_Reply;
        return true;
    }
    e.Retry_Flag = 0;
    e.n_retry_num = 0;
    e.BUS_Start = Change_Dev;
    return false;
}

// The oldest unread frame of UART3 offered to the record being served;
// the slot is consumed whether or not the record takes it. Returns whether
// a frame was there; *taken when the record took it.
bool offer_frame(bool *taken) {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    UART_t &u = g_Uart[3];
    *taken = false;
    if (u.RX_Buffer_ReadAddr == u.RX_Buffer_WriteAddr) return false;
    const uint32_t slot = u.RX_Buffer_ReadAddr;
    // A slot starts with a length word; the frame's bytes follow at slot + 2.
    uint16_t len = SRAM_Read_Word(slot);
    if (len > UART_RecvFrame_Max) len = UART_RecvFrame_Max;  // never past its slot
    uint8_t result = 1;
    if (Dev_Call_Processing(e.n_processing_cf, e.n_list_read_addr, slot + 2, len, &result)) {
        // A result of 0 means taken and also rules out a resend. When the callback could not be
        // run, Retry_Flag keeps its value, so the exchange still counts as unanswered.
        e.Retry_Flag = result;
        *taken = result == 0;
    }
    // Frames the record refused are uploaded as well. This comes before the read address moves,
    // while the slot is still held.
    if (e.port_mode == Port_Monitoring_mode) Udp_Internal_SeriaNet_Uploading(Bus_port, e.baud, slot);
    u.RX_Buffer_ReadAddr = Uart_Ring_Next(slot);
    return true;
}

// Starts a visit. A record on the wrong port or failing its check is skipped before its callbacks
// or wait time are used, and the rotation goes on to the next.
void step_polling() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    const uint32_t addr = e.Last_list_addr;
    Device_Public_Information_G head;
    Dev_Head_Read(addr, &head);
    if (head.port != Bus_port) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_BUS_dev Type Fail");
        e.BUS_Start = Change_Dev;
        return;
    }
    if (!Dev_Record_Valid_With_Head(addr, head)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "[ZUK_BUS_Polling_Task2]Check Fail:%08X", static_cast<unsigned>(addr));
        e.BUS_Start = Change_Dev;
        return;
    }
    // Resends and the wake-up exchange work from these copies; the header is not read again during
    // the visit.
    e.n_list_read_addr = addr;
    e.n_dev_type = head.type;
    e.n_dev_addr = head.addr;
    e.n_polling_cf = head.polling_cf;
    e.n_processing_cf = head.processing_cf;
    e.n_dev_waittime = head.wait_time;
    e.n_retry_num = head.retry_num;
    // Set before the send, so that plain silence leads to a resend.
    e.Retry_Flag = 1;

    uint32_t rate = head.baud;
    if (!USART_Baud_Supported(rate)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_BUS_dev baud %u not supported:%08X, %u used",
                    static_cast<unsigned>(rate), static_cast<unsigned>(addr),
                    static_cast<unsigned>(ZUK_BUS485_DefaultBaud));
        rate = ZUK_BUS485_DefaultBaud;
    }
    // Going back to a record at the same rate costs nothing; only a real change of rate leaves the
    // send to the later states.
    if (rate != e.prog_baud) {
        e.baud = rate;
        if (e.BaudRateCfg) {
            e.BaudRateCfg(rate);
            e.prog_baud = rate;
        }
        e.change_tick = SysTick_1ms;
        e.BUS_Start = Baud_Wait;
        return;
    }
    send_turn();
}

// Wake-up exchange at the new rate. Drivers see BUS_Start == Baud_Wait
// during this send turn; its result does not matter.
void step_baud_wait() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    if (since(e.change_tick) <= ZUK_BUS485_ChangeBaudWaitTime) return;
    uint8_t ignored = 0;
    Dev_Call_Polling(e.n_polling_cf, e.n_list_read_addr, &ignored);
    stamp_sent(&e.change_tick);
    e.BUS_Start = Baud_Comm;
}

// A taken reply and a timeout both lead to the real send. A refused frame is dropped and the wait
// goes on, its stamp unchanged.
void step_baud_comm() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    bool taken = false;
    if (offer_frame(&taken) && taken) {
        e.change_tick = SysTick_1ms;
        e.BUS_Start = Baud_SendWait;
        return;
    }
    if (since(e.change_tick) > e.n_dev_waittime) {
        e.change_tick = SysTick_1ms;
        e.BUS_Start = Baud_SendWait;
    }
}

void step_wait_reply() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    bool taken = false;
    if (offer_frame(&taken) && taken) {
        e.send_wait = SysTick_1ms;
        e.BUS_Start = B_Wait;
        if (e.Bus_Stop_Flag) {
            // Cleared here so that one request makes one pause. The margin is added to the
            // requested time in place: 600 ms becomes 1000 ms.
            e.Bus_Stop_Flag = 0;
            e.Bus_Stop_Time += ZUK_BUS485_StopTimeAdd;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS_Start:B_Stop %dms", static_cast<int>(e.Bus_Stop_Time));
            e.BUS_Start = B_Stop;
        }
    }
    // The window is checked after the frame: a reply taken as it runs out
    // still goes to B_Retry.
    if (since(ZUK_BUS_Wait) > e.n_dev_waittime) e.BUS_Start = B_Retry;
}

// Also reached with Retry_Flag 0, when a reply was taken just as the window closed; that goes
// straight to Change_Dev. A retry_num of 2 allows three sends in all.
void step_retry() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    if (e.Retry_Flag == 1 && e.n_retry_num != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS Retransmitting Data:%d-%d-%08X...", e.n_dev_type, e.n_dev_addr,
                    static_cast<unsigned>(e.n_list_read_addr));
        // Counted only after a successful send: a failed one has already set n_retry_num to 0, and
        // subtracting would wrap it to 255.
        if (send_turn()) e.n_retry_num = static_cast<uint8_t>(e.n_retry_num - 1);
        return;
    }
    e.BUS_Start = Change_Dev;
}

void step_change_dev() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    const uint32_t end = Dev_List_End(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
    e.Last_list_addr += SRAM_Device_List_Size;
    // With a single record the rotation returns to it at once.
    if (e.Last_list_addr >= end) e.Last_list_addr = SRAM_Device_List_Start_Addr;
    e.BUS_Start = B_Polling;
}

void engine_step() {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    switch (e.BUS_Start) {
    case B_IDLE: e.BUS_Start = B_Polling; break;
    case B_Polling: step_polling(); break;
    case Baud_Wait: step_baud_wait(); break;
    case Baud_Comm: step_baud_comm(); break;
    case Baud_SendWait:
        if (since(e.change_tick) > ZUK_BUS485_ChangeBaudSendWaitTime) {
            e.change_tick = SysTick_1ms;
            e.BUS_Start = B_Send;
        }
        break;
    case B_Send:
        // A wake-up reply leaves Retry_Flag 0; the real send must be resent
        // when its own reply is lost.
        e.Retry_Flag = 1;
        // The wake-up exchange used none of the resends, so the real send starts with the full
        // number.
        send_turn();
        break;
    case Wait_Reply: step_wait_reply(); break;
    case B_Wait:
        if (since(e.send_wait) > ZUK_BUS485_WaitLdle_Time) e.BUS_Start = Change_Dev;
        break;
    case B_Stop:
        if (since(e.send_wait) > e.Bus_Stop_Time) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS_Start:B_Stop Exit..");
            e.BUS_Start = Change_Dev;
        }
        break;
    case B_Retry: step_retry(); break;
    case Change_Dev: step_change_dev(); break;
    // An unknown state recovers by moving on to the next record.
    default: e.BUS_Start = Change_Dev; break;
    }
}

}  // namespace

void ZUK_Bus_Port_Setup(uint8_t device_num) {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    memset(&e, 0, sizeof e);
    ZUK_Port_Mode_Start(e, ZUK_BUS485_DefaultBaud, UART3_ChangeBaud);
    e.prog_baud = ZUK_BUS485_DefaultBaud;
    e.BUS_Start = B_IDLE;
    e.Last_list_addr = SRAM_Device_List_Start_Addr;
    e.device_num = device_num;
    ZUK_BUS_Wait = 0;
    stamp_at_sent = nullptr;
}

void ZUK_BUS_Polling_Task2(void) {
    ZUK_BUS_Manage_G &e = BUS485_Info;
    if (!ZUK_Port_Free(Bus_port, &stamp_at_sent)) return;
    if (e.device_num != 0) engine_step();
    // Even with an empty list, or monitoring would never end.
    if (e.port_mode != Port_Normal_Mode && SysTick_1s - e.mode_tick > e.mode_outtime) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "BUS485_Info Port_Normal_Mode mode_outtime");
        e.mode_tick = SysTick_1s;
        e.port_mode = Port_Normal_Mode;
    }
}

// During passthrough the engine is not stepped, so an open exchange stays in its state until the
// port returns to one of the other two modes.
void ZUK_BUS485Port_ModeTask(void) {
    switch (BUS485_Info.port_mode) {
    case Port_Normal_Mode:
    case Port_Monitoring_mode: ZUK_BUS_Polling_Task2(); break;
    case Port_Passthrough_mode: BUS485Port_Passthrough_Task(); break;
    default: break;
    }
}
