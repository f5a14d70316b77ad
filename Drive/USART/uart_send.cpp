// RS-485 and debug-port senders, and the passthrough send ring.
#include <string.h>

#include "Drive/DWG/dwg.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/serial_net.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/uart_port.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"
#include "Platform/gpio.h"
#include "Platform/heap.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

namespace {

// Marks a port that is sent without switching a direction line, as UART3 is.
constexpr uint32_t NO_DIR_PIN = 0;

// The RS-485 direction line of UART n on port A; UART1 and UART3 have none.
constexpr uint32_t dir_pin_of(uint8_t n) { return n == 0 ? UART0_DIR_PIN : n == 2 ? UART2_DIR_PIN : NO_DIR_PIN; }

void dir_line(uint8_t n, bool transmit) {
    const uint32_t pin = dir_pin_of(n);
    if (pin == NO_DIR_PIN) return;
    if (transmit) GPIOA_SetBits(pin);
    else GPIOA_ResetBits(pin);
}

// The UART of send port 1..3; 0xFF for any other id.
uint8_t uart_of_port(uint8_t uart_id) {
    switch (uart_id) {
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    default: return 0xFF;
    }
}

// The status is read through Uart_Read_LSR because a read clears the receive errors; this way,
// errors met while polling for the end of a send still reach the counters.
bool tx_all_empty(uint8_t n) {
    return (Uart_Read_LSR(n) & RB_LSR_TX_ALL_EMP) && UART_TxFifoCount(n) == 0;
}

// The frame goes out a FIFO at a time with a feed before each, so a long
// frame at a low rate (480 bytes take 0.5 s at 9600) outlasts no watchdog
// period. Then at most UART_DrainRounds x 100 us for the last stop bit.
void uart_transmit(uint8_t n, const uint8_t *buff, uint16_t len) {
    const UartLib &lib = Uart_Lib(n);
    constexpr uint16_t chunk = UART_FIFO_SIZE;
    for (uint16_t off = 0; off < len; off = static_cast<uint16_t>(off + chunk)) {
        const uint16_t left = static_cast<uint16_t>(len - off);
        WDT_Feed();
        // The last piece may be shorter: with an eight-byte FIFO, 20 bytes go out as 8, 8 and 4.
        lib.send_string(buff + off, left < chunk ? left : chunk);
    }
    for (uint16_t round = 0; round < UART_DrainRounds; ++round) {
        WDT_Feed();
        if (tx_all_empty(n)) break;
        mDelayuS(100);
    }
}

// A frame of an RS-485 port handed to the transmit interrupt, so that the
// super-loop runs on while it goes out. The interrupt tops the FIFO up from
// buf; once the last byte is in the FIFO, the SysTick interrupt waits for
// the FIFO to empty and one character more (the last stop bit), then drops
// the direction line, as the drain wait of a blocking send does.
enum : uint8_t { TX_IDLE = 0, TX_FEEDING, TX_IN_FIFO, TX_LAST_CHAR };
struct TxFrame {
    uint8_t buf[UART_TxFrame_Max];
    uint16_t len;
    volatile uint16_t pos;      // bytes handed to the FIFO
    volatile uint8_t state;
    uint16_t char_ticks;        // 100 us ticks a character takes, rounded up
    volatile uint32_t last_at;  // SysTick_100us when the FIFO was seen empty
    volatile uint32_t sent_ms;  // SysTick_1ms when the last frame had left
};
TxFrame g_tx[4];  // UART0, UART2 and UART3; UART1's stays idle

void fifo_fill(uint8_t n, TxFrame &t) {
    uint16_t pos = t.pos;
    for (uint8_t k = 0; k < UART_FIFO_SIZE && pos < t.len; ++k) UART_WriteByte(n, t.buf[pos++]);
    t.pos = pos;
}

void tx_end(uint8_t n, TxFrame &t) {
    dir_line(n, false);
    t.sent_ms = SysTick_1ms;
    t.state = TX_IDLE;
}

// Waits, feeding the watchdog, for the frame in hand to leave: for as long
// as its bytes take at the port's rate and the drain wait after them. A
// transmitter that never empties is given up, its direction line dropped.
void tx_wait_idle(uint8_t n) {
    TxFrame &t = g_tx[n];
    if (t.state == TX_IDLE) return;
    const uint32_t rounds = static_cast<uint32_t>(t.len + UART_FIFO_SIZE) * t.char_ticks + UART_DrainRounds;
    for (uint32_t round = 0; round < rounds && t.state != TX_IDLE; ++round) {
        WDT_Feed();
        mDelayuS(100);
    }
    if (t.state == TX_IDLE) return;
    IRQ_Disable(Uart_Lib(n).irq);
    Uart_Lib(n).int_cfg(DISABLE, RB_IER_THR_EMPTY);
    tx_end(n, t);
    IRQ_Enable(Uart_Lib(n).irq);
    Dbg_Println_Sys("UART%d send stuck, frame given up", n);
}

// With the UART's direction line. In the background (a device frame): a frame the transmit buffer takes goes out
// behind the caller's back. A longer one, and the direct sends of the PC
// test, whose callers time what follows from the return, go out before the
// call returns.
void rs485_send(uint8_t n, const uint8_t *buff, uint16_t len, bool background) {
    if (len == 0) return;
    tx_wait_idle(n);
    if (!background || len > UART_TxFrame_Max) {
        dir_line(n, true);
        uart_transmit(n, buff, len);
        dir_line(n, false);
        g_tx[n].sent_ms = SysTick_1ms;
        return;
    }
    TxFrame &t = g_tx[n];
    memcpy(t.buf, buff, len);
    t.len = len;
    t.pos = 0;
    dir_line(n, true);
    const IRQn_Type irq = Uart_Lib(n).irq;
    IRQ_Disable(irq);
    fifo_fill(n, t);
    if (t.pos < t.len) {
        t.state = TX_FEEDING;
        Uart_Lib(n).int_cfg(ENABLE, RB_IER_THR_EMPTY);
    } else {
        t.state = TX_IN_FIFO;
    }
    IRQ_Enable(irq);
}

}  // namespace

void USART_Tx_Reset(uint8_t n, uint32_t baud) {
    if (n > 3) return;
    TxFrame &t = g_tx[n];
    t.state = TX_IDLE;
    t.len = 0;
    t.pos = 0;
    // 10 bits, in 100 us ticks; a rate the UART cannot have times as the slowest.
    t.char_ticks = static_cast<uint16_t>(baud ? (100000u + baud - 1) / baud : 0xFFFF);
}

void USART_Tx_Wait(uint8_t n) {
    if (n <= 3) tx_wait_idle(n);
}

void USART_Tx_Irq(uint8_t n) {
    if (n > 3) return;
    TxFrame &t = g_tx[n];
    if (t.state != TX_FEEDING) {
        Uart_Lib(n).int_cfg(DISABLE, RB_IER_THR_EMPTY);
        return;
    }
    fifo_fill(n, t);
    if (t.pos >= t.len) {
        Uart_Lib(n).int_cfg(DISABLE, RB_IER_THR_EMPTY);
        t.state = TX_IN_FIFO;
    }
}

void USART_Tx_Tick(void) {
    for (uint8_t n = 0; n < 4; ++n) {
        TxFrame &t = g_tx[n];
        switch (t.state) {
        case TX_IN_FIFO:
            if (UART_TxFifoCount(n) != 0) break;
            t.last_at = SysTick_100us;  // the last byte is shifting out
            t.state = TX_LAST_CHAR;
            break;
        case TX_LAST_CHAR:
            if (static_cast<uint32_t>(SysTick_100us - t.last_at) >= t.char_ticks) tx_end(n, t);
            break;
        default: break;
        }
    }
}

uint8_t MCU485_Sending(uint8_t uart_id) {
    const uint8_t n = uart_of_port(uart_id);
    return n <= 3 && g_tx[n].state != TX_IDLE ? 1 : 0;
}

uint32_t MCU485_Sent_Tick(uint8_t uart_id) {
    const uint8_t n = uart_of_port(uart_id);
    return n <= 3 ? g_tx[n].sent_ms : 0;
}

void MCU485_Flush(void) {
    for (uint8_t n = 0; n < 4; ++n) tx_wait_idle(n);
}

void MCU485_SendString(uint8_t uart_id, const uint8_t *buff, uint16_t len) {
    const uint8_t uart = uart_of_port(uart_id);
    if (uart > 3) return;
    const ZUK_Port_Mode_G *engine = ZUK_Port_Mode_Of(uart_id);
    if (engine->port_mode == Port_Monitoring_mode)
        Udp_Internal_SeriaNet_Uploading2(uart_id, engine->baud, buff, len);
    rs485_send(uart, buff, len, true);
}

void MCU485_SendSRAMData(uint8_t uart_id, uint32_t data_addr, uint16_t len) {
    if (len == 0) return;
    uint8_t *buf = static_cast<uint8_t *>(Heap_Malloc(len));
    if (!buf) {
        Dbg_Println_Sys("MCU485_SendSRAMData: no heap for %d bytes, port %d not sent", len,
                        uart_id);
        return;
    }
    memset(buf, 0, len);
    SRAM_DMA_Read_Buff(buf, len, data_addr);
    MCU485_SendString(uart_id, buf, len);
    Heap_Free(buf);
}

void MCU485_SendString_0(const uint8_t *buf, uint16_t l) { rs485_send(0, buf, l, false); }
void MCU485_SendString_1(const uint8_t *buf, uint16_t l) { uart_transmit(1, buf, l); }
void MCU485_SendString_2(const uint8_t *buf, uint16_t l) { rs485_send(2, buf, l, false); }

// The wait is bounded by UART_DrainRounds steps of 100 us, whatever over_time holds.
void Uart1_Flush(uint16_t over_time) {
    (void)over_time;
    for (uint16_t round = 0; round < UART_DrainRounds; ++round) {
        if (tx_all_empty(1)) return;
        mDelayuS(100);
    }
}

uint8_t Write_Uart_SendBuff(uint8_t uart_id, uint8_t uart_outime, const uint8_t *buff, uint16_t len) {
    uint8_t uart;
    switch (uart_id) {
    case 0:
    case 1: uart = 0; break;
    case 2: uart = 2; break;
    case 3: uart = 3; break;
    default: return 1;
    }
    UART_t &u = g_Uart[uart];
    if (len > UART_SendFrame_Max) {
        u.TX_Drop_Long = static_cast<uint16_t>(u.TX_Drop_Long + 1);
        Dbg_Println_Sys("UART%d send frame of %d bytes too long, dropped", uart, len);
        return 1;
    }
    const uint32_t slot = u.TX_Buffer_WriteAddr;
    const uint32_t next = Uart_Ring_Next(slot);
    if (next == u.TX_Buffer_ReadAddr) {
        u.TX_Drop_Full = static_cast<uint16_t>(u.TX_Drop_Full + 1);
        Dbg_Println_Sys("UART%d send ring full, frame of %d bytes dropped", uart, len);
        return 1;
    }
    SRAM_Write_Word(len, slot);
    SRAM_Write_Byte(uart_outime, slot + 2);
    SRAM_DMA_Write_Buff(buff, len, slot + 3);
    u.TX_Buffer_WriteAddr = next;
    return 0;
}
