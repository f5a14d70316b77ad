// SPI0 master transfers and the external SRAM (8 MB window).
// SRAM and flash share SPI0 and one select line, PA12: high selects the
// SRAM, low the flash. Multi-byte values in the SRAM are little-endian.
#pragma once
#include <stdint.h>

enum ModeBitOrderTypeDef : uint8_t {
    SPI_Mode0_LSBFirst = 0,
    SPI_Mode0_MSBFirst = 1,
    SPI_Mode3_LSBFirst = 2,
    SPI_Mode3_MSBFirst = 3,
};

// A transfer gives up after this many 100 us ticks without moving a byte.
constexpr uint32_t SPI_TIMEOUT = 100;

constexpr uint32_t SPI_CS_PIN = 1u << 12;    // PA12
constexpr uint32_t SPI_SCK_PIN = 1u << 13;   // PA13
constexpr uint32_t SPI_MOSI_PIN = 1u << 14;  // PA14
constexpr uint32_t SPI_MISO_PIN = 1u << 15;  // PA15

constexpr uint32_t SRAM_SIZE = 0x800000;
constexpr uint32_t SRAM_ADDR_MAX = SRAM_SIZE - 1;
constexpr uint8_t SRAM_CMD_READ = 0x03;
constexpr uint8_t SRAM_CMD_WRITE = 0x02;
constexpr uint16_t SRAM_END_PAUSE_US = 10;

void SPI0_MasterDefInit(void);
void SPI0_DataMode(ModeBitOrderTypeDef m);
void SPI0_MasterSendByte(uint8_t d);
uint8_t SPI0_MasterRecvByte(void);
void SPI0_MasterTrans(const uint8_t *pbuf, uint16_t len);
void SPI0_MasterRecv(uint8_t *pbuf, uint16_t len);
void SPI0_MasterDMATrans(const uint8_t *pbuf, uint16_t len);
void SPI0_MasterDMARecv(uint8_t *pbuf, uint16_t len);

// Pins, SPI0 set-up, PA12 high.
void SPI_SRAM_Init(void);
// Ends whatever transfer was under way, on the port and on both memories,
// so that the next access starts a transaction of its own. For the fault
// handler, which may interrupt a transfer.
void SPI_Bus_Reset(void);

// Addresses above SRAM_ADDR_MAX are not accessed: reads give 0, writes are
// ignored. A buffer access that does not fit in the window does nothing; a
// refused read leaves the caller's buffer zeroed.
uint8_t SRAM_Read_Byte(uint32_t add);
void SRAM_Write_Byte(uint8_t wdate, uint32_t add);
uint16_t SRAM_Read_Word(uint32_t add);
void SRAM_Write_Word(uint16_t wdate, uint32_t add);
uint32_t SRAM_Read_DW(uint32_t add);
void SRAM_Write_DW(uint32_t wdate, uint32_t add);
void SRAM_Read_Buff(uint8_t *rbuff, uint16_t len, uint32_t add);
void SRAM_Write_Buff(const uint8_t *wbuff, uint16_t len, uint32_t add);
void SRAM_DMA_Read_Buff(uint8_t *rbuff, uint16_t len, uint32_t add);
void SRAM_DMA_Write_Buff(const uint8_t *wbuff, uint16_t len, uint32_t add);

// Write watch over the start of the SRAM, where the device registry lives:
// one region for the list-end cells (0x0..0xFF) and one per 512-byte record
// slot (0x100 + 0x200 * n, n = 0..78). A reader marks a region once it knows
// something about it (a record checked valid, the cells copied); every write
// through this driver that touches a region clears its marks, so a mark says
// that nothing has been written there since. Each reader keeps its marks in
// a set of its own, as what it knows comes from its own reads. Start-up
// (SPI_SRAM_Init) clears every mark: what the SRAM holds at a boot is unknown.
// A transfer cut short by the guard clears every mark and the watch takes
// none until the next start-up: what that transfer moved is unknown.
enum : uint8_t {
    SRAM_Watch_Registry = 0,  // the registry: cells copied, records found valid
    SRAM_Watch_Poll_Engine,   // the polling engine: the head it serves from
    SRAM_Watch_Card_State,    // the power-state broadcaster: a turn with nothing to send
    SRAM_Watch_Poll_Idle,     // the polling engine: a sound record with no send turn at 9600
    SRAM_Watch_Host_Quiet,    // host data tasks with nothing to do (Dev_Quiet): services, zones, colour
    SRAM_Watch_VCard,         // the virtual card's data task: a pass with nothing to do
    SRAM_Watch_Nor_Head,      // the host polling walk: type and data-task slot of a head
    SRAM_Watch_VTime,         // the virtual time's data task: its record's bounds
    SRAM_Watch_LVin,          // the LV input's data task: an idle pass, its record and its module's
    SRAM_Watch_LVout,         // the LV output's data task: the same
    SRAM_Watch_Panel_Idle,    // the key panels' send turns: a turn with nothing to send
    SRAM_Watch_Out_Getters,   // the scene states: output control and state getter slots of a head
    SRAM_Watch_LED_Levels,    // the dimmers' state reads: loop count and levels
    SRAM_Watch_Panel_Keys,    // the scene task's key reads: a panel's latched keys
    SRAM_Watch_Sets,
};
constexpr uint8_t SRAM_Watch_Cells = 0;
constexpr uint8_t SRAM_Watch_None = 0xFF;
constexpr uint32_t SRAM_Watch_End = 0x9F00;  // just behind the last whole slot
// The region holding add, SRAM_Watch_None when the watch does not cover it.
uint8_t SRAM_Watch_Region(uint32_t add);
bool SRAM_Watch_Marked(uint8_t set, uint8_t region);
void SRAM_Watch_Mark(uint8_t set, uint8_t region);
void SRAM_Watch_Clear(void);
// Clears the marks of every region that [add, add + len) touches. The
// driver's writes do it themselves; anything that changes the SRAM another
// way must call it. A fault (a brown-out, a flipped bit) cannot: the SRAM
// scrub (Drive/MAIN/sram_scrub.h) reads again what the marks and notes
// vouch for and calls it for a slot it finds damaged.
void SRAM_Watch_Written(uint32_t add, uint32_t len);

// Scene notes: one byte per 1 KB scene slot (0x400000 + 0x400 * n, n < 960)
// for the one reader that keeps what it learnt from a slot (the scene task).
// The scrub re-reads only the DevAddrIn word a note stands for: a reader
// checks whatever else it reads.
// Every write that touches a slot sets its note back to SRAM_Scene_Note_None,
// and so do start-up and a cut transfer, as for the marks above.
constexpr uint16_t SRAM_Scene_Slots = 960;
constexpr uint32_t SRAM_Scene_Slot_Size = 0x400;
constexpr uint8_t SRAM_Scene_Note_None = 0xFF;
uint8_t SRAM_Scene_Note(uint16_t slot);
void SRAM_Scene_Note_Set(uint16_t slot, uint8_t note);
