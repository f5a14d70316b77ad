/*
 * Drives the external NOR flash over SPI, framing each command with chip select. An erase or page
 * program is preceded by a write enable and followed by a busy wait, whose timeout ends the
 * operation with an error. Flash_Write builds on these: it reads a page or sector into
 * Temp_Flash_Buff, erases if the target bytes are not blank, programs, and compares by reading
 * back. That buffer is shared, so a write destroys what another user left there, and nothing else
 * may use it until the write returns.
 */
#include "Drive/FLASH/flash.h"

#include <stddef.h>
#include <string.h>

#include "Drive/DWG/dwg.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"

alignas(4) uint8_t Temp_Flash_Buff[TEMP_FLASH_BUFF_SIZE];

namespace {

void flash_select() { GPIOA_ResetBits(SPI_CS_PIN); }
void flash_deselect() { GPIOA_SetBits(SPI_CS_PIN); }

// Sends a 24-bit address, high byte first: 0x012345 goes out as 01, 23, 45.
void flash_send_addr(uint32_t addr) {
    SPI0_MasterSendByte(static_cast<uint8_t>(addr >> 16));
    SPI0_MasterSendByte(static_cast<uint8_t>(addr >> 8));
    SPI0_MasterSendByte(static_cast<uint8_t>(addr));
}

uint8_t flash_status() {
    flash_select();
    SPI0_MasterSendByte(FLASH_CMD_READ_STATUS);
    const uint8_t st = SPI0_MasterRecvByte();
    flash_deselect();
    return st;
}

uint8_t flash_erase(uint8_t cmd, uint32_t addr) {
    // A busy part ignores the write enable: wait first.
    if (Flash_Wait_Busy()) return FLASH_ERR_BUSY;
    // The write enable takes effect when chip select rises, so it is a transaction of its own. The
    // part drops it after an erase or program, so it is sent again for the next one.
    Flash_Write_Enable();
    flash_select();
    SPI0_MasterSendByte(cmd);
    flash_send_addr(addr);
    flash_deselect();
    if (Flash_Wait_Busy()) return FLASH_ERR_BUSY;
    return FLASH_OK;
}

// Flash from addr holds exactly expect[0..len). The chunk starts as the
// opposite of what is expected, so a read cut short cannot pass.
bool flash_matches(const uint8_t *expect, uint32_t len, uint32_t addr) {
    uint8_t chunk[64];
    while (len) {
        const uint16_t n = static_cast<uint16_t>(len < sizeof chunk ? len : sizeof chunk);
        for (uint16_t i = 0; i < n; ++i) chunk[i] = static_cast<uint8_t>(~expect[i]);
        Flash_Read(chunk, n, addr);
        if (memcmp(chunk, expect, n) != 0) return false;
        expect += n;
        addr += n;
        len -= n;
    }
    return true;
}

// The unit read fills Temp_Flash_Buff, which must not hold the source.
bool overlaps_temp(const uint8_t *p, uint16_t len) {
    const uintptr_t b = reinterpret_cast<uintptr_t>(p);
    const uintptr_t t = reinterpret_cast<uintptr_t>(Temp_Flash_Buff);
    // Both ranges are half open: a source that ends exactly where the buffer starts does not
    // overlap it.
    return b < t + sizeof Temp_Flash_Buff && b + len > t;
}

bool blank(const uint8_t *p, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i)
        if (p[i] != 0xFF) return false;
    return true;
}

}  // namespace

void Flash_Init(void) {
    GPIOA_ModeCfg(SPI_SCK_PIN | SPI_MOSI_PIN, GPIO_ModeOut_PP_5mA);
    GPIOA_ModeCfg(SPI_MISO_PIN, GPIO_ModeIN_PU);
    GPIOA_ModeCfg(SPI_CS_PIN, GPIO_ModeOut_PP_20mA);
    GPIOA_SetBits(SPI_CS_PIN);
    // A reset does not stop the part: a program or an erase it came in the
    // middle of goes on, and until it ends the part answers no read.
    Flash_Wait_Busy();
}

void Flash_Read(uint8_t *pBuffer, uint16_t NumByteToRead, uint32_t ReadAddr) {
    // A zero length returns before the part is selected, so no command is sent.
    if (NumByteToRead == 0) return;
    flash_select();
    SPI0_MasterSendByte(FLASH_CMD_READ);
    flash_send_addr(ReadAddr & FLASH_ADDR_MASK);
    SPI0_MasterRecv(pBuffer, NumByteToRead);
    flash_deselect();
}

uint8_t Flash_read_Byte(uint32_t addr) {
    uint8_t b = 0;
    Flash_Read(&b, 1, addr);
    return b;
}

void Flash_Write_Enable(void) {
    flash_select();
    SPI0_MasterSendByte(FLASH_CMD_WRITE_ENABLE);
    flash_deselect();
}

uint8_t Flash_Wait_Busy(void) {
    // Two limits end the wait: 3000 polls, about 300 ms, and 3300 ticks, about 330 ms. The poll
    // count still works if the tick stands still, for example with interrupts masked. The unsigned
    // difference survives a tick wrap: from 0xFFFFFFF0 to 0x10 is 32 ticks.
    const uint32_t start = SysTick_100us;
    if (!(flash_status() & FLASH_STATUS_BUSY)) return 0;
    for (uint16_t i = 0; i < FLASH_BUSY_POLLS; ++i) {
        mDelayuS(FLASH_BUSY_POLL_US);
        if (!(flash_status() & FLASH_STATUS_BUSY)) return 0;
        if (static_cast<uint32_t>(SysTick_100us - start) > FLASH_BUSY_LIMIT_TICKS) break;
    }
    return 1;
}

// Programming can only turn 1 bits into 0, so the target must already be erased. An error can
// leave earlier pages programmed.
uint8_t Flash_Write_NoCheck(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t writeAddr) {
    writeAddr &= FLASH_ADDR_MASK;
    // A page program that runs past the page end wraps to the start of the same page, so the first
    // chunk stops at the boundary. 40 bytes at 0x1F0 go out as 16 and then 24; later chunks start
    // on a page.
    uint16_t chunk = static_cast<uint16_t>(FLASH_PAGE_SIZE - (writeAddr % FLASH_PAGE_SIZE));
    while (NumByteToWrite) {
        if (chunk > NumByteToWrite) chunk = NumByteToWrite;
        Flash_Write_Enable();
        flash_select();
        SPI0_MasterSendByte(FLASH_CMD_PAGE_PROGRAM);
        flash_send_addr(writeAddr);
        SPI0_MasterTrans(pBuffer, chunk);
        flash_deselect();
        // A chip that stays busy takes nothing more; going on would only
        // keep the unit unfed for another 300 ms per page.
        if (Flash_Wait_Busy()) return FLASH_ERR_BUSY;
        pBuffer += chunk;
        writeAddr = (writeAddr + chunk) & FLASH_ADDR_MASK;
        NumByteToWrite = static_cast<uint16_t>(NumByteToWrite - chunk);
        chunk = FLASH_PAGE_SIZE;
    }
    return FLASH_OK;
}

// Works one unit at a time, with pages up to 512 bytes and sectors above that. Failure stops at
// the current unit, with earlier units already written.
uint8_t Flash_Write(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t WriteAddr) {
    if (NumByteToWrite == 0) return FLASH_OK;
    // The address is checked first so that the subtraction cannot wrap, and comparing with the
    // room left avoids an overflowing sum.
    if (WriteAddr > FLASH_ADDR_MASK || NumByteToWrite > FLASH_CHIP_SIZE - WriteAddr) return FLASH_ERR_ARG;
    if (overlaps_temp(pBuffer, NumByteToWrite)) return FLASH_ERR_ARG;

    const bool by_sector = NumByteToWrite > FLASH_WRITE_PAGE_LIMIT;
    const uint16_t unit = by_sector ? FLASH_SECTOR_SIZE : FLASH_PAGE_SIZE;
    const uint16_t half = FLASH_SECTOR_SIZE / 2;
    uint32_t addr = WriteAddr;
    uint16_t left = NumByteToWrite;
    while (left) {
        // The mask works because both unit sizes are powers of two. 300 bytes at 0x1F0 become 16
        // bytes in page 0x100, 256 in page 0x200 and 28 in page 0x300.
        const uint32_t base = addr & ~static_cast<uint32_t>(unit - 1);
        const uint16_t off = static_cast<uint16_t>(addr - base);
        uint16_t piece = static_cast<uint16_t>(unit - off);
        if (piece > left) piece = left;

        // Fed once per unit, since an erase and the page programs after it each wait for the part.
        WDT_Feed();
        if (by_sector) {
            Flash_Read(Temp_Flash_Buff, half, base);
            Flash_Read(Temp_Flash_Buff + half, half, base + half);
        } else {
            Flash_Read(Temp_Flash_Buff, unit, base);
        }

        uint8_t st = FLASH_OK;
        bool ok;
        // Checks just the bytes to be written. If they are blank they can be programmed without an
        // erase, and the rest of the unit stays as it is.
        if (!blank(Temp_Flash_Buff + off, piece)) {
            // From this erase until programming ends, the unit's other bytes exist only in
            // Temp_Flash_Buff. The new data is merged there, and the whole unit is written back.
            st = flash_erase(by_sector ? FLASH_CMD_SECTOR_ERASE : FLASH_CMD_PAGE_ERASE, base);
            if (st != FLASH_OK) return st;
            memcpy(Temp_Flash_Buff + off, pBuffer, piece);
            if (by_sector) {
                st = Flash_Write_NoCheck(Temp_Flash_Buff, half, base);
                if (st == FLASH_OK) st = Flash_Write_NoCheck(Temp_Flash_Buff + half, half, base + half);
            } else {
                st = Flash_Write_NoCheck(Temp_Flash_Buff, unit, base);
            }
            if (st != FLASH_OK) return st;
            // Compares the whole unit, because the neighbouring bytes were rewritten too. The
            // blank path below compares just the new piece.
            ok = flash_matches(Temp_Flash_Buff, unit, base);
        } else {
            // With nothing to merge, the data is programmed straight from the caller's buffer.
            if (piece == unit && by_sector) {
                st = Flash_Write_NoCheck(pBuffer, half, base);
                if (st == FLASH_OK) st = Flash_Write_NoCheck(pBuffer + half, half, base + half);
            } else {
                st = Flash_Write_NoCheck(pBuffer, piece, addr);
            }
            if (st != FLASH_OK) return st;
            ok = flash_matches(pBuffer, piece, addr);
        }
        if (!ok) return FLASH_ERR_VERIFY;

        pBuffer += piece;
        addr += piece;
        left = static_cast<uint16_t>(left - piece);
    }
    return FLASH_OK;
}

uint8_t Flash_Write_Own_Sector(const uint8_t *pBuffer, uint16_t NumByteToWrite, uint32_t WriteAddr) {
    if (NumByteToWrite == 0) return FLASH_OK;
    const uint32_t base = WriteAddr & ~static_cast<uint32_t>(FLASH_SECTOR_SIZE - 1);
    // The offset in the sector plus the length may reach 4096 but not pass it: at offset 0xF00,
    // 256 bytes is the most accepted.
    if (WriteAddr > FLASH_ADDR_MASK || WriteAddr - base + NumByteToWrite > FLASH_SECTOR_SIZE) return FLASH_ERR_ARG;
    if (overlaps_temp(pBuffer, NumByteToWrite)) return FLASH_ERR_ARG;
    WDT_Feed();
    // The buffer serves just for the blank test here. Nothing is merged back, so an erase loses
    // the rest of the sector.
    Flash_Read(Temp_Flash_Buff, NumByteToWrite, WriteAddr);
    if (!blank(Temp_Flash_Buff, NumByteToWrite)) {
        const uint8_t st = flash_erase(FLASH_CMD_SECTOR_ERASE, base);
        if (st != FLASH_OK) return st;
    }
    const uint8_t st = Flash_Write_NoCheck(pBuffer, NumByteToWrite, WriteAddr);
    if (st != FLASH_OK) return st;
    return flash_matches(pBuffer, NumByteToWrite, WriteAddr) ? FLASH_OK : FLASH_ERR_VERIFY;
}

uint8_t Flash_APPDATA_Erase(void) {
    // The area starts in the middle of a 64 KB block, and a block erase there would also wipe
    // 0x0000 to 0x7FFF. Eight sector erases clear 0x8000 to 0xFFFF, then three block erases cover
    // the rest.
    for (uint32_t a = FLASH_APPDATA_START; a < FLASH_BLOCK_SIZE; a += FLASH_SECTOR_SIZE) {
        WDT_Feed();
        if (flash_erase(FLASH_CMD_SECTOR_ERASE, a)) return FLASH_ERR_BUSY;
    }
    for (uint32_t a = FLASH_BLOCK_SIZE; a < FLASH_APPDATA_END; a += FLASH_BLOCK_SIZE) {
        WDT_Feed();
        if (flash_erase(FLASH_CMD_BLOCK_ERASE, a)) return FLASH_ERR_BUSY;
    }
    return FLASH_OK;
}

uint8_t Flash_LOGICDATA_Erase(void) {
    // Both ends lie on block boundaries, so seven block erases cover the area exactly. A timeout
    // returns at once, leaving the later blocks as they were.
    for (uint32_t a = FLASH_LOGICDATA_START; a < FLASH_LOGICDATA_END; a += FLASH_BLOCK_SIZE) {
        WDT_Feed();
        if (flash_erase(FLASH_CMD_BLOCK_ERASE, a)) return FLASH_ERR_BUSY;
    }
    return FLASH_OK;
}
