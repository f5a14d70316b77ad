// RS-485 and debug-port senders, and the passthrough send ring.
#include <string.h>

#include "Drive/DWG/dwg.h"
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

constexpr uint32_t NO_DIR_PIN = 0;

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
        lib.send_string(buff + off, left < chunk ? left : chunk);
    }
    for (uint16_t round = 0; round < UART_DrainRounds; ++round) {
        WDT_Feed();
        if (tx_all_empty(n)) break;
        mDelayuS(100);
    }
}

// dir_pin: the port's direction line on port A, or NO_DIR_PIN.
void rs485_send(uint8_t n, uint32_t dir_pin, const uint8_t *buff, uint16_t len) {
    if (dir_pin != NO_DIR_PIN) GPIOA_SetBits(dir_pin);
    uart_transmit(n, buff, len);
    if (dir_pin != NO_DIR_PIN) GPIOA_ResetBits(dir_pin);
}

}  // namespace

void MCU485_SendString(uint8_t uart_id, const uint8_t *buff, uint16_t len) {
    uint8_t uart;
    uint32_t dir_pin;
    switch (uart_id) {
    case 1: uart = 0, dir_pin = UART0_DIR_PIN; break;
    case 2: uart = 2, dir_pin = UART2_DIR_PIN; break;
    case 3: uart = 3, dir_pin = NO_DIR_PIN; break;
    default: return;
    }
    const ZUK_Port_Mode_G *engine = ZUK_Port_Mode_Of(uart_id);
    if (engine->port_mode == Port_Monitoring_mode)
        Udp_Internal_SeriaNet_Uploading2(uart_id, engine->baud, buff, len);
    rs485_send(uart, dir_pin, buff, len);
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

void MCU485_SendString_0(const uint8_t *buf, uint16_t l) { rs485_send(0, UART0_DIR_PIN, buf, l); }
void MCU485_SendString_1(const uint8_t *buf, uint16_t l) { uart_transmit(1, buf, l); }
void MCU485_SendString_2(const uint8_t *buf, uint16_t l) { rs485_send(2, UART2_DIR_PIN, buf, l); }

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
