// The board's register map: where the chip's peripherals sit and the bits
// the chip side of the platform layer uses. The peripheral addresses and bit
// layouts below are this board's settings and must match the chip's reference
// manual. The core's registers (SysTick, NVIC, SCB) are the standard
// Cortex-M0 ones.
#pragma once
#include <stdint.h>

namespace chipreg {

template <typename T>
inline volatile T &reg(uint32_t addr) {
    return *reinterpret_cast<volatile T *>(static_cast<uintptr_t>(addr));
}

constexpr uint32_t SYS_CLK_HZ = 32'000'000;

// ---- Cortex-M0 core ----
constexpr uint32_t SYST_CSR = 0xE000E010;
constexpr uint32_t SYST_RVR = 0xE000E014;
constexpr uint32_t SYST_CVR = 0xE000E018;
constexpr uint32_t SYST_CSR_ENABLE = 1u << 0;
constexpr uint32_t SYST_CSR_TICKINT = 1u << 1;
constexpr uint32_t SYST_CSR_CLKSOURCE = 1u << 2;  // processor clock
constexpr uint32_t SYST_RVR_MAX = 0x00FFFFFF;

constexpr uint32_t NVIC_ISER = 0xE000E100;
constexpr uint32_t NVIC_ICER = 0xE000E180;
constexpr uint32_t NVIC_ICPR = 0xE000E280;
constexpr uint32_t NVIC_IPR0 = 0xE000E400;  // word access only on the M0
constexpr uint32_t NVIC_LINES = 32;

constexpr uint32_t SCB_AIRCR = 0xE000ED0C;
constexpr uint32_t SCB_AIRCR_VECTKEY = 0x05FAu << 16;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ = 1u << 2;
constexpr uint32_t SCB_SHPR3 = 0xE000ED20;  // SysTick priority in bits 31..24
constexpr unsigned PRIO_SHIFT = 6;           // two priority bits, the top of each byte

// ---- Interrupt lines (NVIC numbers) ----
// The vector table lists them in this order, lines 0..5.
constexpr uint8_t IRQ_LINE_TMR0 = 0;
constexpr uint8_t IRQ_LINE_UART0 = 1;
constexpr uint8_t IRQ_LINE_UART1 = 2;
constexpr uint8_t IRQ_LINE_UART2 = 3;
constexpr uint8_t IRQ_LINE_UART3 = 4;
constexpr uint8_t IRQ_LINE_ETH = 5;

// ---- System control: clock, power, pin remap, watchdog ----
constexpr uint32_t SYS_BASE = 0x40001000;
constexpr uint32_t SYS_CLK_CFG = SYS_BASE + 0x08;     // u8: clock source and PLL select
constexpr uint32_t SYS_PWR_CFG = SYS_BASE + 0x0A;     // u8: power units, 1 = on
constexpr uint32_t SYS_PIN_REMAP = SYS_BASE + 0x18;   // u16: pin remap bits
constexpr uint32_t SYS_WDOG_CTRL = SYS_BASE + 0x20;   // u8
constexpr uint32_t SYS_WDOG_COUNT = SYS_BASE + 0x24;  // u8: up-counter
constexpr uint8_t WDOG_CTRL_RST_EN = 1u << 0;         // overflow resets the chip

// ---- GPIO ports A and B (32 pins each) ----
constexpr uint32_t GPIOA_BASE = 0x40001100;
constexpr uint32_t GPIOB_BASE = 0x40001140;
constexpr uint32_t GPIO_DIR = 0x00;       // 1 = output
constexpr uint32_t GPIO_IN = 0x04;        // input levels
constexpr uint32_t GPIO_OUT = 0x08;       // output latch
constexpr uint32_t GPIO_SET = 0x0C;       // write 1: latch high
constexpr uint32_t GPIO_CLR = 0x10;       // write 1: latch low
constexpr uint32_t GPIO_PULLUP = 0x14;
constexpr uint32_t GPIO_PULLDOWN = 0x18;
constexpr uint32_t GPIO_DRIVE20 = 0x1C;   // 1 = 20 mA output drive

// ---- Timer 0 ----
constexpr uint32_t TMR0_BASE = 0x40002000;
constexpr uint32_t TMR0_CTRL = TMR0_BASE + 0x00;     // u8
constexpr uint32_t TMR0_INT_EN = TMR0_BASE + 0x02;   // u8
constexpr uint32_t TMR0_INT_FLAG = TMR0_BASE + 0x06; // u8, write 1 to clear
constexpr uint32_t TMR0_CNT_END = TMR0_BASE + 0x0C;  // u32: cycle length in clocks
constexpr uint8_t TMR0_CTRL_COUNT_EN = 1u << 0;
constexpr uint8_t TMR0_CTRL_CLEAR = 1u << 1;
constexpr uint8_t TMR0_IT_CYC_END = 1u << 0;

// ---- UART0..3 (8-byte FIFOs) ----
constexpr uint32_t UART_BASE[4] = {0x40003000, 0x40003400, 0x40003800, 0x40003C00};
constexpr uint32_t UART_IER = 0x00;  // u8: interrupt enables, RB_IER_* of Platform/uart.h
constexpr uint32_t UART_FCR = 0x01;  // u8
constexpr uint32_t UART_LCR = 0x02;  // u8
constexpr uint32_t UART_IIR = 0x03;  // u8, read only
constexpr uint32_t UART_LSR = 0x04;  // u8, reading clears the error bits
constexpr uint32_t UART_DATA = 0x08; // u8: receive buffer / transmit holding
constexpr uint32_t UART_RFC = 0x0A;  // u8: bytes in the receive FIFO
constexpr uint32_t UART_TFC = 0x0B;  // u8: bytes in the transmit FIFO
constexpr uint32_t UART_DL = 0x0C;   // u16: divisor, baud = SYS_CLK_HZ / (16 * DL)
constexpr uint8_t UART_IER_TXD_EN = 0x40;
constexpr uint8_t UART_FCR_FIFO_EN = 1u << 0;
constexpr uint8_t UART_FCR_RX_CLR = 1u << 1;  // self-clearing
constexpr uint8_t UART_FCR_TX_CLR = 1u << 2;  // self-clearing
constexpr unsigned UART_FCR_TRIG_SHIFT = 6;   // two bits: UART_*BYTE_TRIG
constexpr uint8_t UART_FCR_TRIG_MASK = 0x3u << UART_FCR_TRIG_SHIFT;
constexpr uint8_t UART_LCR_8N1 = 0x03;        // 8 data bits, no parity, one stop bit
constexpr uint8_t UART_IIR_ID_MASK = 0x0F;

// ---- SPI0 master ----
constexpr uint32_t SPI0_BASE = 0x40004000;
constexpr uint32_t SPI0_MODE = SPI0_BASE + 0x00;       // u8: RB_SPI_MODE_* of Platform/spi.h
constexpr uint32_t SPI0_CFG = SPI0_BASE + 0x01;        // u8: RB_SPI_DMA_ENABLE, RB_SPI_BIT_ORDER
constexpr uint32_t SPI0_CLK_DIV = SPI0_BASE + 0x03;    // u8
constexpr uint32_t SPI0_BUFFER = SPI0_BASE + 0x04;     // u8: data register
constexpr uint32_t SPI0_INT_FLAG = SPI0_BASE + 0x06;   // u8: RB_SPI_IF_*, write 1 to clear
constexpr uint32_t SPI0_FIFO_CNT = SPI0_BASE + 0x07;   // u8
constexpr uint32_t SPI0_TOTAL_CNT = SPI0_BASE + 0x0C;  // u16
constexpr uint32_t SPI0_FIFO = SPI0_BASE + 0x10;       // u8
constexpr uint32_t SPI0_DMA_BEG = SPI0_BASE + 0x18;    // u32: RAM address
constexpr uint32_t SPI0_DMA_END = SPI0_BASE + 0x1C;    // u32: RAM address, exclusive

}  // namespace chipreg
