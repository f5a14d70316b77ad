// The chip side of Platform/spi.h: SPI0 master registers.
#include "Platform/spi.h"

#include "Chip/registers.h"

using namespace chipreg;

extern "C" {

// These accessors are single register accesses with no waiting or state checks, so ordering and
// polling are up to the caller.
void SPI0_SetClockDiv(uint8_t div) { reg<uint8_t>(SPI0_CLK_DIV) = div; }
void SPI0_SetModeReg(uint8_t mode) { reg<uint8_t>(SPI0_MODE) = mode; }
uint8_t SPI0_GetModeReg(void) { return reg<uint8_t>(SPI0_MODE); }
void SPI0_SetCfgReg(uint8_t cfg) { reg<uint8_t>(SPI0_CFG) = cfg; }
uint8_t SPI0_GetCfgReg(void) { return reg<uint8_t>(SPI0_CFG); }
void SPI0_WriteBuffer(uint8_t byte) { reg<uint8_t>(SPI0_BUFFER) = byte; }
uint8_t SPI0_ReadBuffer(void) { return reg<uint8_t>(SPI0_BUFFER); }
void SPI0_WriteFifo(uint8_t byte) { reg<uint8_t>(SPI0_FIFO) = byte; }
uint8_t SPI0_ReadFifo(void) { return reg<uint8_t>(SPI0_FIFO); }
uint8_t SPI0_FifoCount(void) { return reg<uint8_t>(SPI0_FIFO_CNT); }
void SPI0_SetTotalCount(uint16_t count) { reg<uint16_t>(SPI0_TOTAL_CNT) = count; }
uint16_t SPI0_GetTotalCount(void) { return reg<uint16_t>(SPI0_TOTAL_CNT); }
uint8_t SPI0_GetIntFlag(void) { return reg<uint8_t>(SPI0_INT_FLAG); }
// A plain store, not a read-modify-write, so flags that are pending but absent from the argument
// are written as 0.
void SPI0_ClearIntFlag(uint8_t flags) { reg<uint8_t>(SPI0_INT_FLAG) = flags; }

// Stores both bounds and starts nothing itself. The casts narrow each pointer to the register
// width, which loses nothing on this 32-bit core.
void SPI0_SetDmaRange(void *begin, void *end) {
    reg<uint32_t>(SPI0_DMA_BEG) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(begin));
    reg<uint32_t>(SPI0_DMA_END) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(end));
}

}  // extern "C"
