#include "Drive/SPI_SRAM/spi_sram.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Platform/gpio.h"
#include "Platform/spi.h"
#include "Platform/sys.h"

namespace {

// Last moment a transfer started or moved a byte, in 100 us ticks.
uint32_t spi_tick = 0;

void spi_stamp() { spi_tick = SysTick_100us; }

bool spi_expired() { return static_cast<uint32_t>(SysTick_100us - spi_tick) > SPI_TIMEOUT; }

void watch_off();

// A transfer cut short leaves bytes and a count behind; drop them so the
// next access starts clean. What it moved may be anything, and a reader
// cannot tell: the write watch vouches for nothing from now on.
void spi_abort() {
    watch_off();
    const uint8_t mode = SPI0_GetModeReg();
    SPI0_SetModeReg(static_cast<uint8_t>(mode | RB_SPI_ALL_CLEAR));
    SPI0_SetModeReg(static_cast<uint8_t>(mode & ~RB_SPI_ALL_CLEAR));
}

void spi_fifo_out() { SPI0_SetModeReg(static_cast<uint8_t>(SPI0_GetModeReg() & ~RB_SPI_FIFO_DIR)); }
void spi_fifo_in() { SPI0_SetModeReg(static_cast<uint8_t>(SPI0_GetModeReg() | RB_SPI_FIFO_DIR)); }

// Waits for the port to finish the byte in the data register; false when
// the guard cut it short.
bool spi_wait_free() {
    while (!(SPI0_GetIntFlag() & RB_SPI_FREE)) {
        if (spi_expired()) {
            spi_abort();
            return false;
        }
    }
    return true;
}

void spi_dma(uint8_t *pbuf, uint16_t len, bool receive) {
    if (len == 0) return;
    if (receive)
        spi_fifo_in();
    else
        spi_fifo_out();
    SPI0_SetDmaRange(pbuf, pbuf + len);
    SPI0_SetTotalCount(len);
    SPI0_ClearIntFlag(RB_SPI_IF_CNT_END | RB_SPI_IF_BYTE_END);
    spi_stamp();
    const uint8_t cfg = static_cast<uint8_t>(SPI0_GetCfgReg() & ~RB_SPI_DMA_ENABLE);
    SPI0_SetCfgReg(static_cast<uint8_t>(cfg | RB_SPI_DMA_ENABLE));
    uint16_t left = len;
    bool cut = false;
    while (!(SPI0_GetIntFlag() & RB_SPI_IF_CNT_END)) {
        const uint16_t now_left = SPI0_GetTotalCount();
        if (now_left < left) {
            left = now_left;
            spi_stamp();
        } else if (spi_expired()) {
            cut = true;
            break;
        }
    }
    SPI0_SetCfgReg(cfg);
    if (cut) spi_abort();
}

void sram_begin(uint8_t cmd, uint32_t add) {
    GPIOA_SetBits(SPI_CS_PIN);
    SPI0_MasterSendByte(cmd);
    SPI0_MasterSendByte(static_cast<uint8_t>(add >> 16));
    SPI0_MasterSendByte(static_cast<uint8_t>(add >> 8));
    SPI0_MasterSendByte(static_cast<uint8_t>(add));
}

void sram_end() {
    GPIOA_ResetBits(SPI_CS_PIN);
    mDelayuS(SRAM_END_PAUSE_US);
}

// The whole block lies inside the window; written so that it cannot wrap.
bool sram_fits(uint16_t len, uint32_t add) { return add <= SRAM_ADDR_MAX && len <= SRAM_SIZE - add; }

void zero(uint8_t *buf, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) buf[i] = 0;
}

// ---- write watch ----
constexpr uint32_t kSlotSize = 0x200;
constexpr uint8_t kWatchRegions = 1 + (SRAM_Watch_End - SRAM_Device_Start_Addr) / kSlotSize;
static_assert(kWatchRegions == 80 && SRAM_Watch_End - 1 <= SRAM_Device_End_Addr);
static_assert((SRAM_Watch_End - SRAM_Device_Start_Addr) % kSlotSize == 0);

// Bit set: marked, nothing written there since.
uint8_t watch_marks[SRAM_Watch_Sets][(kWatchRegions + 7) / 8];
// Set once a transfer was cut short: no mark is taken until the next start-up.
bool watch_stopped = false;

void watch_clear_bit(uint8_t r) {
    for (auto &set : watch_marks) set[r / 8] = static_cast<uint8_t>(set[r / 8] & ~(1u << (r % 8)));
}

constexpr uint32_t kSceneStart = SRAM_DevAction_List_Start_Addr;
constexpr uint32_t kSceneEnd = kSceneStart + SRAM_Scene_Slot_Size * SRAM_Scene_Slots;
static_assert(kSceneEnd - 1 <= SRAM_DevAction_List_End_Addr && kSceneStart >= SRAM_Watch_End);
// Kept inverted, so that RAM as a reset leaves it holds no note.
uint8_t scene_notes[SRAM_Scene_Slots];

void scene_notes_clear() {
    for (uint8_t &n : scene_notes) n = 0;
}

void watch_off() {
    watch_stopped = true;
    SRAM_Watch_Clear();
    scene_notes_clear();
}

inline bool touches_scenes(uint32_t add, uint32_t len) {
    return add < kSceneEnd && (add >= kSceneStart || len > kSceneStart - add);
}

// Called by every write before it starts; most writes lie outside both
// areas and cost a few compares.
inline void watch_write(uint32_t add, uint32_t len) {
    if (len != 0 && (add < SRAM_Watch_End || touches_scenes(add, len)))
        SRAM_Watch_Written(add, len);
}

}  // namespace

void SPI_Bus_Reset(void) {
    SPI0_SetCfgReg(static_cast<uint8_t>(SPI0_GetCfgReg() & ~RB_SPI_DMA_ENABLE));
    spi_abort();
    // Low ends an SRAM transaction, high ends a flash one; low again leaves
    // the line as every access leaves it.
    GPIOA_ResetBits(SPI_CS_PIN);
    GPIOA_SetBits(SPI_CS_PIN);
    GPIOA_ResetBits(SPI_CS_PIN);
    mDelayuS(SRAM_END_PAUSE_US);
}

void SPI0_MasterDefInit(void) {
    SPI0_SetClockDiv(4);
    SPI0_SetModeReg(RB_SPI_ALL_CLEAR);
    SPI0_SetModeReg(RB_SPI_MOSI_OE | RB_SPI_SCK_OE);
    SPI0_SetCfgReg(0);  // DMA off, most significant bit first
}

void SPI0_DataMode(ModeBitOrderTypeDef m) {
    uint8_t mode = SPI0_GetModeReg();
    uint8_t cfg = SPI0_GetCfgReg();
    switch (m) {
    case SPI_Mode0_LSBFirst:
        mode &= static_cast<uint8_t>(~RB_SPI_MST_SCK_MOD);
        cfg |= RB_SPI_BIT_ORDER;
        break;
    case SPI_Mode0_MSBFirst:
        mode &= static_cast<uint8_t>(~RB_SPI_MST_SCK_MOD);
        cfg &= static_cast<uint8_t>(~RB_SPI_BIT_ORDER);
        break;
    case SPI_Mode3_LSBFirst:
        mode |= RB_SPI_MST_SCK_MOD;
        cfg |= RB_SPI_BIT_ORDER;
        break;
    case SPI_Mode3_MSBFirst:
        mode |= RB_SPI_MST_SCK_MOD;
        cfg &= static_cast<uint8_t>(~RB_SPI_BIT_ORDER);
        break;
    default: return;
    }
    SPI0_SetModeReg(mode);
    SPI0_SetCfgReg(cfg);
}

void SPI0_MasterSendByte(uint8_t d) {
    spi_fifo_out();
    spi_stamp();
    SPI0_WriteBuffer(d);
    spi_wait_free();
}

uint8_t SPI0_MasterRecvByte(void) {
    spi_fifo_out();
    spi_stamp();
    SPI0_WriteBuffer(0xFF);
    // Nothing was received: give what an undriven, pulled-up line reads.
    if (!spi_wait_free()) return 0xFF;
    return SPI0_ReadBuffer();
}

void SPI0_MasterTrans(const uint8_t *pbuf, uint16_t len) {
    if (len == 0) return;
    spi_fifo_out();
    SPI0_SetTotalCount(len);
    spi_stamp();
    uint16_t sent = 0;
    while (sent < len) {
        if (SPI0_FifoCount() < SPI_FIFO_SIZE) {
            SPI0_WriteFifo(pbuf[sent++]);
            spi_stamp();
        } else if (spi_expired()) {
            spi_abort();
            return;
        }
    }
    uint8_t queued = SPI_FIFO_SIZE;
    for (;;) {
        const uint8_t n = SPI0_FifoCount();
        if (n == 0) return;
        if (n < queued) {
            queued = n;
            spi_stamp();
        } else if (spi_expired()) {
            spi_abort();
            return;
        }
    }
}

void SPI0_MasterRecv(uint8_t *pbuf, uint16_t len) {
    if (len == 0) return;
    spi_fifo_in();
    SPI0_SetTotalCount(len);
    spi_stamp();
    uint16_t got = 0;
    while (got < len) {
        if (SPI0_FifoCount()) {
            pbuf[got++] = SPI0_ReadFifo();
            spi_stamp();
        } else if (spi_expired()) {
            spi_abort();
            return;
        }
    }
}

void SPI0_MasterDMATrans(const uint8_t *pbuf, uint16_t len) {
    // DMA only reads the block on the way out.
    spi_dma(const_cast<uint8_t *>(pbuf), len, false);
}

void SPI0_MasterDMARecv(uint8_t *pbuf, uint16_t len) { spi_dma(pbuf, len, true); }

uint8_t SRAM_Watch_Region(uint32_t add) {
    if (add < SRAM_Device_Start_Addr) return SRAM_Watch_Cells;
    if (add >= SRAM_Watch_End) return SRAM_Watch_None;
    return static_cast<uint8_t>(1 + (add - SRAM_Device_Start_Addr) / kSlotSize);
}

bool SRAM_Watch_Marked(uint8_t set, uint8_t region) {
    return set < SRAM_Watch_Sets && region < kWatchRegions && (watch_marks[set][region / 8] & (1u << (region % 8))) != 0;
}

void SRAM_Watch_Mark(uint8_t set, uint8_t region) {
    if (watch_stopped || set >= SRAM_Watch_Sets || region >= kWatchRegions) return;
    watch_marks[set][region / 8] = static_cast<uint8_t>(watch_marks[set][region / 8] | (1u << (region % 8)));
}

void SRAM_Watch_Clear(void) {
    for (auto &set : watch_marks)
        for (uint8_t &m : set) m = 0;
}

void SRAM_Watch_Written(uint32_t add, uint32_t len) {
    if (len == 0) return;
    // The scene slots touched (the end is computed so that it cannot wrap).
    if (touches_scenes(add, len)) {
        const uint32_t from = add > kSceneStart ? add : kSceneStart;
        const uint32_t to = len - 1 > kSceneEnd - 1 - add ? kSceneEnd - 1 : add + (len - 1);
        for (uint32_t n = (from - kSceneStart) / SRAM_Scene_Slot_Size; n <= (to - kSceneStart) / SRAM_Scene_Slot_Size; ++n)
            scene_notes[n] = 0;
    }
    if (add >= SRAM_Watch_End) return;
    const uint32_t last = len - 1 > SRAM_Watch_End - 1 - add ? SRAM_Watch_End - 1 : add + (len - 1);
    const uint8_t hi = SRAM_Watch_Region(last);
    for (uint8_t r = SRAM_Watch_Region(add); r <= hi; ++r) watch_clear_bit(r);
}

uint8_t SRAM_Scene_Note(uint16_t slot) {
    return slot < SRAM_Scene_Slots && !watch_stopped ? static_cast<uint8_t>(scene_notes[slot] ^ 0xFF) : SRAM_Scene_Note_None;
}

void SRAM_Scene_Note_Set(uint16_t slot, uint8_t note) {
    if (slot < SRAM_Scene_Slots && !watch_stopped) scene_notes[slot] = static_cast<uint8_t>(note ^ 0xFF);
}

void SPI_SRAM_Init(void) {
    watch_stopped = false;
    SRAM_Watch_Clear();
    scene_notes_clear();
    GPIOA_ModeCfg(SPI_SCK_PIN | SPI_MOSI_PIN, GPIO_ModeOut_PP_5mA);
    GPIOA_ModeCfg(SPI_MISO_PIN, GPIO_ModeIN_PU);
    GPIOA_ModeCfg(SPI_CS_PIN, GPIO_ModeOut_PP_20mA);
    SPI0_MasterDefInit();
    SPI0_DataMode(SPI_Mode0_MSBFirst);
    GPIOA_SetBits(SPI_CS_PIN);
}

uint8_t SRAM_Read_Byte(uint32_t add) {
    if (add > SRAM_ADDR_MAX) return 0;
    sram_begin(SRAM_CMD_READ, add);
    const uint8_t v = SPI0_MasterRecvByte();
    sram_end();
    return v;
}

void SRAM_Write_Byte(uint8_t wdate, uint32_t add) {
    if (add > SRAM_ADDR_MAX) return;
    watch_write(add, 1);
    sram_begin(SRAM_CMD_WRITE, add);
    SPI0_MasterSendByte(wdate);
    sram_end();
}

// Word and double word go byte by byte; a start beyond the window is refused
// whole so that add + i cannot wrap back to the bottom.
uint16_t SRAM_Read_Word(uint32_t add) {
    if (add > SRAM_ADDR_MAX) return 0;
    const uint8_t hi = SRAM_Read_Byte(add + 1);
    const uint8_t lo = SRAM_Read_Byte(add);
    return static_cast<uint16_t>((hi << 8) | lo);
}

void SRAM_Write_Word(uint16_t wdate, uint32_t add) {
    if (add > SRAM_ADDR_MAX) return;
    SRAM_Write_Byte(static_cast<uint8_t>(wdate), add);
    SRAM_Write_Byte(static_cast<uint8_t>(wdate >> 8), add + 1);
}

uint32_t SRAM_Read_DW(uint32_t add) {
    if (add > SRAM_ADDR_MAX) return 0;
    uint32_t v = 0;
    for (uint32_t i = 4; i-- > 0;) v = (v << 8) | SRAM_Read_Byte(add + i);
    return v;
}

void SRAM_Write_DW(uint32_t wdate, uint32_t add) {
    if (add > SRAM_ADDR_MAX) return;
    for (uint32_t i = 0; i < 4; ++i) SRAM_Write_Byte(static_cast<uint8_t>(wdate >> (8 * i)), add + i);
}

void SRAM_Read_Buff(uint8_t *rbuff, uint16_t len, uint32_t add) {
    if (!sram_fits(len, add)) {
        zero(rbuff, len);
        return;
    }
    if (len == 0) return;
    sram_begin(SRAM_CMD_READ, add);
    SPI0_MasterRecv(rbuff, len);
    sram_end();
}

void SRAM_Write_Buff(const uint8_t *wbuff, uint16_t len, uint32_t add) {
    if (len == 0 || !sram_fits(len, add)) return;
    watch_write(add, len);
    sram_begin(SRAM_CMD_WRITE, add);
    SPI0_MasterTrans(wbuff, len);
    sram_end();
}

void SRAM_DMA_Read_Buff(uint8_t *rbuff, uint16_t len, uint32_t add) {
    if (!sram_fits(len, add)) {
        zero(rbuff, len);
        return;
    }
    if (len == 0) return;
    sram_begin(SRAM_CMD_READ, add);
    SPI0_MasterDMARecv(rbuff, len);
    sram_end();
}

void SRAM_DMA_Write_Buff(const uint8_t *wbuff, uint16_t len, uint32_t add) {
    if (len == 0 || !sram_fits(len, add)) return;
    watch_write(add, len);
    sram_begin(SRAM_CMD_WRITE, add);
    SPI0_MasterDMATrans(wbuff, len);
    sram_end();
}
