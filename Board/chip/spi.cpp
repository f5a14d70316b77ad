// SPI0 master model and the SRAM on its bus; the NOR flash beside it is
// modelled in nor.cpp.
//
// The port moves a byte at 8 bits per (system clock / divider). Bytes move,
// and their time is spent, when the firmware next looks at the port (reads a
// register) or enables DMA; writes only set the port up. The
// data register exchanges one byte; the FIFO moves bytes as long as the total
// count asks (out: from the FIFO to the wire, in: from the wire into the FIFO
// while it has room); DMA does the same between the wire and [begin, end).
//
// PA12 selects the SRAM when high and the NOR flash when low. Every edge of
// PA12 ends the transaction of the memory that was selected and starts a new
// one for the other memory.
#include <string.h>

#include "Board/chip/chip.h"
#include "Board/chip/nor.h"
#include "Platform/spi.h"

namespace board::chip {
namespace {

constexpr uint64_t kCpuHz = 32'000'000;
constexpr uint32_t kSramMask = kSramSize - 1;
static_assert((kSramSize & kSramMask) == 0);

enum : uint8_t { kCmdRead = 0x03 };

struct Sram {
    uint32_t index;  // bytes clocked in this transaction
    uint8_t cmd;
    uint32_t addr;
    uint32_t start;  // the address the transaction began at
};

struct Port {
    uint8_t div;
    uint8_t mode;
    uint8_t cfg;
    uint8_t data;
    uint8_t flags;  // BYTE_END, CNT_END
    uint8_t fifo[SPI_FIFO_SIZE];
    uint8_t head, count;
    uint16_t total;
    bool pending;   // a data-register byte waits to be shifted
    uint8_t pending_out;
    uint8_t *dma_begin, *dma_end, *dma_ptr;
};

Port port;
Sram sram;
bool sram_selected = false;

uint8_t reverse(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
        if (b & (1u << i)) r = static_cast<uint8_t>(r | (0x80u >> i));
    return r;
}

// ---- SRAM ----

uint8_t sram_byte(uint8_t in) {
    const uint32_t i = sram.index++;
    if (i == 0) {
        sram.cmd = in;
        sram.addr = 0;
        return 0xFF;
    }
    if (sram.cmd != kCmdRead && sram.cmd != 0x02) return 0xFF;
    if (i <= 3) {
        sram.addr = ((sram.addr << 8) | in) & kSramMask;
        sram.start = sram.addr;
        return 0xFF;
    }
    uint8_t *cell = &mem().sram[sram.addr];
    if (sram.cmd != kCmdRead) guard_write(false, sram.addr, 1);
    sram.addr = (sram.addr + 1) & kSramMask;
    if (sram.cmd == kCmdRead) return *cell;
    *cell = in;
    return 0xFF;
}

// ---- the port ----

uint64_t byte_ns() {
    const uint32_t div = port.div ? port.div : 256;
    return 8ull * div * kSec / kCpuHz;
}

bool moving() {
    if (config().spi_stalled) return false;
    return (port.mode & (RB_SPI_MODE_SLAVE | RB_SPI_ALL_CLEAR)) == 0;
}

// One byte on the wire, both ways.
uint8_t exchange(uint8_t out) {
    uint8_t miso = 0xFF;  // pulled up when nothing drives it
    if (port.mode & RB_SPI_SCK_OE) {
        const bool lsb_first = (port.cfg & RB_SPI_BIT_ORDER) != 0;
        uint8_t mosi = (port.mode & RB_SPI_MOSI_OE) ? out : 0xFF;
        if (lsb_first) mosi = reverse(mosi);
        miso = sram_selected ? sram_byte(mosi) : nor_byte(mosi);
        ++(sram_selected ? mem().control->bus_stats.sram_bytes : mem().control->bus_stats.flash_bytes);
        if (lsb_first) miso = reverse(miso);
    }
    spend(byte_ns());
    return miso;
}

bool fifo_push(uint8_t b) {
    if (port.count == SPI_FIFO_SIZE) return false;
    port.fifo[(port.head + port.count) % SPI_FIFO_SIZE] = b;
    ++port.count;
    return true;
}

uint8_t fifo_pop() {
    if (port.count == 0) return port.fifo[port.head];
    const uint8_t b = port.fifo[port.head];
    port.head = static_cast<uint8_t>((port.head + 1) % SPI_FIFO_SIZE);
    --port.count;
    return b;
}

void counted() {
    if (port.total == 0) return;
    --port.total;
    port.flags |= RB_SPI_IF_BYTE_END;
    if (port.total == 0) port.flags |= RB_SPI_IF_CNT_END;
}

bool fifo_in() { return (port.mode & RB_SPI_FIFO_DIR) != 0; }
bool dma_on() { return (port.cfg & RB_SPI_DMA_ENABLE) != 0; }

// Let the hardware do what it can now. The state moves before the byte's time
// is spent, so a handler that runs meanwhile sees it consistent.
void pump() {
    if (!moving()) return;
    if (port.pending) {
        port.pending = false;
        port.flags |= RB_SPI_IF_BYTE_END;
        port.data = exchange(port.pending_out);
    }
    if (fifo_in()) {
        if (dma_on()) {
            while (port.count && port.dma_ptr && port.dma_ptr < port.dma_end) *port.dma_ptr++ = fifo_pop();
            while (port.total && port.dma_ptr && port.dma_ptr < port.dma_end) {
                uint8_t *cell = port.dma_ptr++;
                counted();
                *cell = exchange(0xFF);
            }
        }
        while (port.total && port.count < SPI_FIFO_SIZE) {
            counted();
            fifo_push(exchange(0xFF));
        }
    } else {
        while (port.total && port.count) {
            const uint8_t b = fifo_pop();
            counted();
            exchange(b);
        }
        if (dma_on()) {
            while (port.total && port.dma_ptr && port.dma_ptr < port.dma_end) {
                const uint8_t b = *port.dma_ptr++;
                counted();
                exchange(b);
            }
        }
    }
}

uint32_t sram_area(uint32_t a) {
    constexpr uint32_t kSlots = 0x100, kSlot = 0x200, kHead = 50;
    constexpr uint32_t kScenes = 0x400000, kScenesEnd = kScenes + 960 * 0x400;
    if (a < kSlots) return kSramAreaCells;
    if (a < kSlots + kSlot * kSramAreaSlots) {
        const uint32_t n = (a - kSlots) / kSlot;
        return ((a - kSlots) % kSlot < kHead ? kSramAreaHead : kSramAreaBody) + n;
    }
    if (a >= kScenes && a < kScenesEnd) return kSramAreaScenes;
    return kSramAreaOther;
}

void sram_account() {
    SramAreaStats &s = mem().control->sram_areas;
    const uint32_t area = sram.index > 4 ? sram_area(sram.start) : kSramAreaOther;
    if (sram.cmd == kCmdRead) {
        s.read_bytes[area] += sram.index;
        ++s.read_transactions[area];
    } else {
        s.write_bytes[area] += sram.index;
    }
}

void clear_all() {
    port.head = port.count = 0;
    port.total = 0;
    port.pending = false;
    port.flags = 0;
}

WriteGuard write_guard = nullptr;

}  // namespace

void set_write_guard(WriteGuard guard) { write_guard = guard; }
void guard_write(bool flash_mem, uint32_t addr, uint32_t len) {
    if (write_guard) write_guard(flash_mem, addr, len);
}

void spi_reset() {
    port = Port{};
    sram = Sram{};
    nor_reset();
    sram_selected = gpio_level(0, 12);
}

void spi_select_changed(bool pa12_high) {
    if (sram_selected) {
        if (sram.index) {
            ++mem().control->bus_stats.sram_transactions;
            sram_account();
        }
        sram = Sram{};
    } else {
        nor_deselect();
        nor_select();
    }
    sram_selected = pa12_high;
}

}  // namespace board::chip

using namespace board::chip;

extern "C" {

void SPI0_SetClockDiv(uint8_t div) {
    reg_access();
    port.div = div;
}

void SPI0_SetModeReg(uint8_t mode) {
    reg_access();
    port.mode = mode;
    if (mode & RB_SPI_ALL_CLEAR) clear_all();
}

uint8_t SPI0_GetModeReg(void) {
    reg_access();
    return port.mode;
}

void SPI0_SetCfgReg(uint8_t cfg) {
    reg_access();
    port.cfg = cfg;
    pump();
}

uint8_t SPI0_GetCfgReg(void) {
    reg_access();
    return port.cfg;
}

void SPI0_WriteBuffer(uint8_t byte) {
    reg_access();
    if (port.mode & RB_SPI_ALL_CLEAR) return;
    port.pending = true;
    port.pending_out = byte;
}

uint8_t SPI0_ReadBuffer(void) {
    reg_access();
    pump();
    return port.data;
}

void SPI0_WriteFifo(uint8_t byte) {
    reg_access();
    if (port.mode & RB_SPI_ALL_CLEAR) return;
    fifo_push(byte);  // a full FIFO drops the byte
}

uint8_t SPI0_ReadFifo(void) {
    reg_access();
    pump();
    return fifo_pop();
}

uint8_t SPI0_FifoCount(void) {
    reg_access();
    pump();
    return port.count;
}

void SPI0_SetTotalCount(uint16_t count) {
    reg_access();
    if (port.mode & RB_SPI_ALL_CLEAR) return;
    port.total = count;
}

uint16_t SPI0_GetTotalCount(void) {
    reg_access();
    pump();
    return port.total;
}

uint8_t SPI0_GetIntFlag(void) {
    reg_access();
    pump();
    uint8_t f = port.flags;
    const bool out_waiting = !fifo_in() && port.total && (port.count || dma_on());
    if (!port.pending && !out_waiting) f |= RB_SPI_FREE;
    if (fifo_in() ? port.count >= SPI_FIFO_SIZE / 2 : port.count <= SPI_FIFO_SIZE / 2) f |= RB_SPI_IF_FIFO_HF;
    return f;
}

void SPI0_ClearIntFlag(uint8_t flags) {
    reg_access();
    port.flags = static_cast<uint8_t>(port.flags & ~flags);
}

void SPI0_SetDmaRange(void *begin, void *end) {
    reg_access();
    port.dma_begin = static_cast<uint8_t *>(begin);
    port.dma_end = static_cast<uint8_t *>(end);
    port.dma_ptr = port.dma_begin;
}

}  // extern "C"
