/*
 * Carries raw frames between three RS-485 ports and the server while a port is in passthrough.
 * Each task call builds a temporary port description and runs one step of a two-state machine,
 * idle or waiting for a reply, moving at most one received and one queued frame. State, baud and
 * timers live in the port's shared mode record, so they survive between calls.
 */
#include "Drive/ZUK_485_Protocol/passthrough.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"

namespace {

// At most this much of a send slot goes out on the port.
constexpr uint16_t Passthrough_DataLen_Max = 0x1E0;
constexpr uint8_t kIdle = B_IDLE;
constexpr uint8_t kWaitReply = Wait_Reply;

struct Port {
    uint8_t port;         // 1 polling, 2 active, 3 bus
    uint8_t uart;
    ZUK_Port_Mode_G &mode;
    uint32_t own_baud;
    bool reprogram;       // the mode may have reprogrammed this port's UART
    // When set, a queued frame goes out even though the previous one is still unanswered.
    bool send_while_waiting;
    const char *end_text;
};

// Equal read and write addresses mean an empty ring.
bool rx_has_frame(const UART_t &u) { return u.RX_Buffer_WriteAddr != u.RX_Buffer_ReadAddr; }
bool tx_has_slot(const UART_t &u) { return u.TX_Buffer_WriteAddr != u.TX_Buffer_ReadAddr; }

void upload_received(const Port &p) {
    UART_t &u = g_Uart[p.uart];
    const uint32_t slot = u.RX_Buffer_ReadAddr;
    Udp_Internal_SeriaNet_Uploading(p.port, p.mode.baud, slot);
    u.RX_Buffer_ReadAddr = Uart_Ring_Next(slot);
}

// Slot layout: length word at 0, reply timeout in seconds at 2, payload from 3. A stored length of
// 600 is cut to 480 and the rest is dropped with the slot.
void send_queued(const Port &p) {
    UART_t &u = g_Uart[p.uart];
    const uint32_t slot = u.TX_Buffer_ReadAddr;
    uint16_t len = SRAM_Read_Word(slot);
    if (len > Passthrough_DataLen_Max) len = Passthrough_DataLen_Max;
    p.mode.pass_outtime = SRAM_Read_Byte(slot + 2);
    p.mode.pass_tick = SysTick_1s;
    MCU485_SendSRAMData(p.port, slot + 3, len);
    p.mode.pass_state = kWaitReply;
    u.TX_Buffer_ReadAddr = Uart_Ring_Next(slot);
}

// The mode ends unrefreshed: back to normal, and to the port's own rate.
void end_check(const Port &p) {
    ZUK_Port_Mode_G &m = p.mode;
    // Unsigned subtraction keeps the age right across a tick wrap. The comparison is strict: with
    // a timeout of 10, the mode ends once 11 ticks have passed.
    if (static_cast<uint32_t>(SysTick_1s - m.mode_tick) <= m.mode_outtime) return;
    m.mode_tick = SysTick_1s;
    m.port_mode = Port_Normal_Mode;
    if (m.baud != p.own_baud) {
        m.baud = p.own_baud;
        if (p.reprogram && m.BaudRateCfg) m.BaudRateCfg(p.own_baud);
    }
    Dbg_Println(DBG_BIT_DEVICE_STATUS, p.end_text);
}

void step(const Port &p) {
    const UART_t &u = g_Uart[p.uart];
    ZUK_Port_Mode_G &m = p.mode;
    switch (m.pass_state) {
    case kIdle:
        if (rx_has_frame(u)) upload_received(p);
        // Expiry is tested only when idle with nothing queued, so pending frames and an
        // outstanding reply are finished first.
        if (tx_has_slot(u)) send_queued(p);
        else end_check(p);
        break;
    case kWaitReply:
        if (rx_has_frame(u)) {
            upload_received(p);
            m.pass_state = kIdle;
        }
        // Sending restarts the reply timer and returns to waiting, even if a reply has just set
        // idle.
        if (p.send_while_waiting && tx_has_slot(u)) send_queued(p);
        // Also after a reply taken in this step: the server hears of both.
        if (static_cast<uint32_t>(SysTick_1s - m.pass_tick) > m.pass_outtime) {
            Udp_Internal_SeriaNet_Response_Timeout();
            m.pass_state = kIdle;
        }
        break;
    // An unknown state falls back to idle, and traffic resumes on the next call.
    default:
        m.pass_state = kIdle;
        break;
    }
}

}  // namespace

void BUS485Port_Passthrough_Task(void) {
    // The passthrough command never reprograms the bus UART.
    step({Bus_port, 3, *ZUK_Port_Mode_Of(Bus_port), ZUK_BUS485_DefaultBaud, false, false, "BUS485_Info Port_Normal_Mode mode_outtime"});
}

void Poll485Port_Passthrough_Task(void) {
    step({Polling_Port, 0, *ZUK_Port_Mode_Of(Polling_Port), ZUK_POLL485_Default_Baud, true, true,
          "Poll485_Info Port_Normal_Mode mode_outtime"});
}

void Act485Port_Passthrough_Task(void) {
    step({Active_Port, 2, *ZUK_Port_Mode_Of(Active_Port), Act485_Port_Baud, true, false, "Act485_Info Port_Normal_Mode mode_outtime"});
}
