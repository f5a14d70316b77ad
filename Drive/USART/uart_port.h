// Inside the UART driver: the pins of each UART and its set of chip-library
// calls, chosen by UART number.
#pragma once
#include <stdint.h>

#include "Platform/gpio.h"
#include "Platform/sys.h"

constexpr uint32_t UART0_TX_PIN = GPIO_Pin(7);   // PB7
constexpr uint32_t UART0_RX_PIN = GPIO_Pin(4);   // PB4
constexpr uint32_t UART1_TX_PIN = GPIO_Pin(9);   // PA9
constexpr uint32_t UART1_RX_PIN = GPIO_Pin(8);   // PA8
constexpr uint32_t UART2_TX_PIN = GPIO_Pin(23);  // PB23, remapped
constexpr uint32_t UART2_RX_PIN = GPIO_Pin(22);  // PB22, remapped
constexpr uint32_t UART3_TX_PIN = GPIO_Pin(5);   // PA5
constexpr uint32_t UART3_RX_PIN = GPIO_Pin(4);   // PA4
// RS-485 direction lines, high = transmit.
constexpr uint32_t UART0_DIR_PIN = GPIO_Pin(10);  // PA10
constexpr uint32_t UART2_DIR_PIN = GPIO_Pin(11);  // PA11

struct UartLib {
    void (*baud_cfg)(uint32_t baudrate);
    void (*trig_cfg)(uint8_t trig);
    void (*int_cfg)(uint8_t enable, uint8_t bits);
    void (*send_string)(const uint8_t *buf, uint16_t len);
    uint16_t (*recv_string)(uint8_t *buf);
    void (*reset)(void);
    IRQn_Type irq;
};

// n is 0..3.
const UartLib &Uart_Lib(uint8_t n);

// UART n's line status, read from the main loop with the UART's interrupt
// enabled. Reading clears the receive errors it reports; they are counted in
// g_Uart[n] first, with the interrupt masked for the count.
uint8_t Uart_Read_LSR(uint8_t n);
