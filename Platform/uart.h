// UART0..3: the chip library's set-up and transfer calls, and the registers
// the firmware reads itself (interrupt identification, line status, FIFO
// counts). 8-byte FIFOs in both directions.
#pragma once
#include <stdint.h>

extern "C" {

// Receive FIFO trigger levels.
enum : uint8_t { UART_1BYTE_TRIG = 0, UART_2BYTE_TRIG, UART_4BYTE_TRIG, UART_7BYTE_TRIG };

// Interrupt enable bits.
enum : uint8_t {
    RB_IER_RECV_RDY = 0x01,
    RB_IER_THR_EMPTY = 0x02,
    RB_IER_LINE_STAT = 0x04,
    RB_IER_RESET = 0x80,  // holds the UART in reset while set
};

// Interrupt identification, highest priority first.
enum : uint8_t {
    UART_II_NO_INTER = 0x01,
    UART_II_LINE_STAT = 0x06,
    UART_II_RECV_RDY = 0x04,
    UART_II_RECV_TOUT = 0x0C,
    UART_II_THR_EMPTY = 0x02,
};

// Line status bits.
enum : uint8_t {
    RB_LSR_DATA_RDY = 0x01,
    RB_LSR_OVER_ERR = 0x02,
    RB_LSR_PAR_ERR = 0x04,
    RB_LSR_FRAME_ERR = 0x08,
    RB_LSR_BREAK_ERR = 0x10,
    RB_LSR_TX_FIFO_EMP = 0x20,
    RB_LSR_TX_ALL_EMP = 0x40,
    RB_LSR_ERR_RX_FIFO = 0x80,
};

enum : uint8_t { UART_FIFO_SIZE = 8 };

// The chip library, one set per UART.
#define TESSEL_UART_LIBRARY(n)                                             \
    void UART##n##_BaudRateCfg(uint32_t baudrate);                         \
    void UART##n##_ByteTrigCfg(uint8_t trig);                              \
    void UART##n##_INTCfg(uint8_t enable, uint8_t bits);                   \
    /* returns when the last byte is in the transmit FIFO */               \
    void UART##n##_SendString(const uint8_t *buf, uint16_t len);           \
    /* takes every byte waiting in the receive FIFO; returns their count */ \
    uint16_t UART##n##_RecvString(uint8_t *buf);                           \
    void UART##n##_Reset(void);
TESSEL_UART_LIBRARY(0)
TESSEL_UART_LIBRARY(1)
TESSEL_UART_LIBRARY(2)
TESSEL_UART_LIBRARY(3)
#undef TESSEL_UART_LIBRARY

// Registers, by UART number 0..3.
void UART_FrameCfg(uint8_t uart);  // FIFOs on and cleared, 8N1, transmitter on
void UART_ClearFifos(uint8_t uart);
void UART_SetResetBit(uint8_t uart, uint8_t held);  // RB_IER_RESET
uint8_t UART_GetIIR(uint8_t uart);
uint8_t UART_GetLSR(uint8_t uart);  // reading clears the error bits
uint8_t UART_RxFifoCount(uint8_t uart);
uint8_t UART_TxFifoCount(uint8_t uart);
uint8_t UART_ReadByte(uint8_t uart);
void UART_WriteByte(uint8_t uart, uint8_t byte);  // into the transmit FIFO

}  // extern "C"
