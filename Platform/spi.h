// SPI0 master registers. The transfers themselves (byte, FIFO, DMA, with
// their bounded waits) are the firmware's own code on top of these.
#pragma once
#include <stdint.h>

extern "C" {

// Mode register bits.
enum : uint8_t {
    RB_SPI_MODE_SLAVE = 0x01,
    RB_SPI_ALL_CLEAR = 0x02,  // clears the FIFO and the counters
    RB_SPI_MST_SCK_MOD = 0x08,  // clock idles high (mode 3)
    RB_SPI_FIFO_DIR = 0x10,  // 1: the FIFO receives
    RB_SPI_SCK_OE = 0x20,
    RB_SPI_MOSI_OE = 0x40,
};
// Configuration register bits.
enum : uint8_t {
    RB_SPI_DMA_ENABLE = 0x01,
    RB_SPI_BIT_ORDER = 0x20,  // 1: least significant bit first
};
// Interrupt flag bits.
enum : uint8_t {
    RB_SPI_IF_BYTE_END = 0x01,
    RB_SPI_IF_CNT_END = 0x02,
    RB_SPI_IF_FIFO_HF = 0x04,
    RB_SPI_FREE = 0x40,  // no byte is being shifted
};
enum : uint8_t { SPI_FIFO_SIZE = 8 };

void SPI0_SetClockDiv(uint8_t div);  // SPI clock = system clock / div
void SPI0_SetModeReg(uint8_t mode);
uint8_t SPI0_GetModeReg(void);
void SPI0_SetCfgReg(uint8_t cfg);
uint8_t SPI0_GetCfgReg(void);
// Data register: a write shifts one byte out and one in.
void SPI0_WriteBuffer(uint8_t byte);
uint8_t SPI0_ReadBuffer(void);
// FIFO, driven by the total count.
void SPI0_WriteFifo(uint8_t byte);
uint8_t SPI0_ReadFifo(void);
uint8_t SPI0_FifoCount(void);
void SPI0_SetTotalCount(uint16_t count);
uint16_t SPI0_GetTotalCount(void);
uint8_t SPI0_GetIntFlag(void);
void SPI0_ClearIntFlag(uint8_t flags);
// DMA window in RAM: [begin, end).
void SPI0_SetDmaRange(void *begin, void *end);

}  // extern "C"
