// The NOR flash: the chip model's own rules (and the part's state that a
// reset of the unit leaves alone, and a power loss tears), then the driver's
// read-modify-write (unit choice, erase only where needed, read-back check),
// the area erases, and a chip or port that stops answering.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Board/world/nor_power.h"
#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::kMs;
using board::kSec;
using board::kUs;

// Runs the flash driver and the simulated chip against each other, with two ways in: raw
// transactions sent byte by byte over SPI to pin down the chip model, and the driver's Flash_
// calls. Results are judged by looking straight into the chip's memory and at counters of accepted
// and refused commands. The order that matters throughout is write enable, then program or erase,
// then a wait for idle, because a busy chip ignores what it is sent. Simulated time moves with the
// code under test, so durations and watchdog survival can be checked too.
class Flash : public test_module::BoardTest {
protected:
    // The reset test below brings the unit up again in this same order: time base, SRAM, then
    // flash.
    void SetUp() override {
        start_time_base();
        start_sram();
        start_flash();
    }

    // Direct view of the cells, indexed by chip address. Stores through it bypass the bus, so they
    // need no write enable, are not counted and can turn a 0 bit back into a 1.
    uint8_t *chip() { return flash(); }
    board::FlashStats &stats() { return board.flash_stats(); }
    board::NorState &part() { return board.control().nor; }
    // Clears the traffic counters only; the wear counters in part().stats are separate and stay.
    void clear_stats() { stats() = board::FlashStats{}; }

    // One raw transaction: select, command, optional address, data, deselect.
    static void raw(uint8_t cmd, int32_t addr = -1, const uint8_t *data = nullptr, uint16_t len = 0) {
        // The chip stays selected from the command to the last data byte. Nothing here sets the
        // write enable or waits for idle, so a test can leave out either step on purpose.
        GPIOA_ResetBits(SPI_CS_PIN);
        SPI0_MasterSendByte(cmd);
        if (addr >= 0) {
            // High byte first: 0x12345 goes out as 0x01, 0x23, 0x45. The default address of -1
            // sends none.
            SPI0_MasterSendByte(static_cast<uint8_t>(addr >> 16));
            SPI0_MasterSendByte(static_cast<uint8_t>(addr >> 8));
            SPI0_MasterSendByte(static_cast<uint8_t>(addr));
        }
        if (len) SPI0_MasterTrans(data, len);
        GPIOA_SetBits(SPI_CS_PIN);
    }
    // Bit 0 of the result is busy and bit 1 the write enable latch (WEL). The chip answers this
    // command even while an operation runs.
    static uint8_t status() {
        GPIOA_ResetBits(SPI_CS_PIN);
        SPI0_MasterSendByte(FLASH_CMD_READ_STATUS);
        const uint8_t s = SPI0_MasterRecvByte();
        GPIOA_SetBits(SPI_CS_PIN);
        return s;
    }

    // The end is exclusive, as in all(): fill(0x8000, 0x40000, 0) leaves the byte at 0x40000
    // alone.
    void fill(uint32_t from, uint32_t to, uint8_t v) { memset(chip() + from, v, to - from); }
    bool all(uint32_t from, uint32_t to, uint8_t v) {
        for (uint32_t a = from; a < to; ++a)
            if (chip()[a] != v) return false;
        return true;
    }
};

// The step of 13 is odd, so 256 successive bytes all differ and shifted data shows up in a
// compare. Seed 1 gives 1, 14, 27 and so on, modulo 256.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
    return v;
}

// ---- the chip model ----

TEST_F(Flash, ProgrammingOnlyClearsBitsAndNeedsWriteEnable) {
    // The two values differ in both directions: 0xF0 & 0x3C is 0x30, so neither a plain overwrite
    // nor an OR could give the expected result.
    chip()[0x100] = 0xF0;
    const uint8_t v = 0x3C;
    raw(FLASH_CMD_PAGE_PROGRAM, 0x100, &v, 1);
    EXPECT_EQ(chip()[0x100], 0xF0) << "no write enable";
    EXPECT_EQ(stats().refused_no_wel, 1u);

    Flash_Write_Enable();
    EXPECT_EQ(status() & 0x02, 0x02) << "WEL shows in the status";
    raw(FLASH_CMD_PAGE_PROGRAM, 0x100, &v, 1);
    EXPECT_EQ(status() & 0x03, 0x01) << "busy, and WEL cleared by the program";
    EXPECT_EQ(Flash_Wait_Busy(), 0);
    EXPECT_EQ(chip()[0x100], 0x30) << "programming ANDs";
    EXPECT_EQ(stats().page_programs, 1u);

    raw(FLASH_CMD_PAGE_PROGRAM, 0x100, &v, 1);
    EXPECT_EQ(stats().refused_no_wel, 2u) << "WEL does not outlive one program";
    // Sector 0 holds 0x100, so an erase that got through would turn that byte into 0xFF.
    raw(FLASH_CMD_SECTOR_ERASE, 0x0);
    EXPECT_EQ(stats().refused_no_wel, 3u) << "erases need WEL too";
    EXPECT_EQ(chip()[0x100], 0x30);
}

TEST_F(Flash, PageProgramWrapsWithinItsPage) {
    const auto data = pattern(300, 1);
    Flash_Write_Enable();
    // 16 bytes fit from 0x2F0 to 0x2FF; the other 16 go to 0x200.
    raw(FLASH_CMD_PAGE_PROGRAM, 0x2F0, data.data(), 32);
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    EXPECT_EQ(memcmp(chip() + 0x2F0, data.data(), 16), 0);
    EXPECT_EQ(memcmp(chip() + 0x200, data.data() + 16, 16), 0) << "wraps to the start of the page";
    EXPECT_TRUE(all(0x300, 0x310, 0xFF)) << "the next page is not touched";

    // More than a page: the later bytes replace the earlier ones.
    Flash_Write_Enable();
    // Bytes 256 to 299 land on 0x400 to 0x42B over the first 44, while bytes 44 to 255 stay where
    // they were: 212 of them. The counter takes this as 256 bytes, not 300.
    raw(FLASH_CMD_PAGE_PROGRAM, 0x400, data.data(), 300);
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    EXPECT_EQ(memcmp(chip() + 0x400, data.data() + 256, 44), 0);
    EXPECT_EQ(memcmp(chip() + 0x400 + 44, data.data() + 44, 212), 0);
    EXPECT_EQ(stats().bytes_programmed, 32u + 256u);
}

TEST_F(Flash, EraseCoversTheAlignedUnitHoldingTheAddress) {
    // The addresses are unaligned on purpose: 0x3456 must clear the page from 0x3400. The member
    // pointer names the counter that has to move for that command.
    const struct {
        uint8_t cmd;
        uint32_t addr, from, to;
        uint32_t board::FlashStats::*counter;
        uint32_t busy_ns;
    } cases[] = {
        {FLASH_CMD_PAGE_ERASE, 0x3456, 0x3400, 0x3500, &board::FlashStats::page_erases,
         board.config().flash.page_erase_ns},
        {FLASH_CMD_SECTOR_ERASE, 0x1234, 0x1000, 0x2000, &board::FlashStats::sector_erases,
         board.config().flash.sector_erase_ns},
        {FLASH_CMD_BLOCK_ERASE, 0x12345, 0x10000, 0x20000, &board::FlashStats::block_erases,
         board.config().flash.block_erase_ns},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        // With zeros all around, the erased unit stands out as 0xFF, and the bytes just before and
        // just after it reveal an erase that reached too far.
        fill(0, 0x30000, 0x00);
        clear_stats();
        Flash_Write_Enable();
        raw(c.cmd, static_cast<int32_t>(c.addr));
        const uint64_t t0 = board.now();
        ASSERT_EQ(Flash_Wait_Busy(), 0);
        // The slack of 200 us is two of the driver's 100 us polls, since the end of busy is seen
        // only when a poll comes round.
        EXPECT_GE(board.now() - t0, c.busy_ns - 200 * kUs);
        EXPECT_LE(board.now() - t0, c.busy_ns + 200 * kUs);
        EXPECT_TRUE(all(c.from, c.to, 0xFF));
        EXPECT_EQ(chip()[c.from - 1], 0x00);
        EXPECT_EQ(chip()[c.to], 0x00);
        EXPECT_EQ(stats().*c.counter, 1u);
    }
}

TEST_F(Flash, CommandsWhileBusyAreIgnoredAndCounted) {
    chip()[0x10] = 0x5A;
    Flash_Write_Enable();
    raw(FLASH_CMD_PAGE_ERASE, 0x1000);
    // Starts at 0 so that the 0xFF below must have come off the bus.
    uint8_t b = 0;
    Flash_Read(&b, 1, 0x10);
    EXPECT_EQ(b, 0xFF) << "a read while busy gets no answer";
    Flash_Write_Enable();
    // The two refusals are the read and the write enable.
    EXPECT_EQ(stats().refused_busy, 2u);
    EXPECT_EQ(status() & 0x02, 0) << "the write enable sent while busy did not take";
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    Flash_Read(&b, 1, 0x10);
    EXPECT_EQ(b, 0x5A);
    // The refused read is not counted as a read.
    EXPECT_EQ(stats().reads, 1u);
}

TEST_F(Flash, EraseAfterABusyProgramNeedsTheWaitBeforeTheWriteEnable) {
    // Write enable first, then the wait: the part was busy and ignored it.
    const uint8_t v = 0x00;
    // Zeros tell the outcomes apart: a refused erase leaves them, one that takes gives 0xFF.
    fill(0x7000, 0x8000, 0x00);
    Flash_Write_Enable();
    raw(FLASH_CMD_PAGE_PROGRAM, 0x100, &v, 1);
    // Sent while the program runs, so it is dropped. The program has also used up the earlier
    // latch, which leaves the erase with none.
    Flash_Write_Enable();
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    raw(FLASH_CMD_SECTOR_ERASE, 0x7000);
    EXPECT_EQ(stats().refused_busy, 1u);
    EXPECT_EQ(stats().refused_no_wel, 1u) << "the erase is refused";
    EXPECT_TRUE(all(0x7000, 0x8000, 0x00));

    // The wait first, then the write enable: the erase takes.
    Flash_Write_Enable();
    raw(FLASH_CMD_PAGE_PROGRAM, 0x200, &v, 1);
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    Flash_Write_Enable();
    raw(FLASH_CMD_SECTOR_ERASE, 0x7000);
    ASSERT_EQ(Flash_Wait_Busy(), 0);
    EXPECT_EQ(stats().refused_no_wel, 1u);
    EXPECT_TRUE(all(0x7000, 0x8000, 0xFF));

    // The driver's erases follow a program that is still running.
    WDT_Init();
    // This is the whole application area, so a dropped first erase would leave zeros from 0x8000
    // on.
    fill(0x8000, 0x40000, 0x00);
    clear_stats();
    Flash_Write_Enable();
    raw(FLASH_CMD_PAGE_PROGRAM, 0x300, &v, 1);
    // Called with the program still running: the driver has to wait before its first write enable,
    // or that erase is lost.
    EXPECT_EQ(Flash_APPDATA_Erase(), FLASH_OK);
    EXPECT_EQ(stats().refused_no_wel, 0u);
    EXPECT_TRUE(all(0x8000, 0x40000, 0xFF)) << "the first sector too";
}

TEST_F(Flash, ErasesAreCountedPerSectorAndProgramsOverClearedBits) {
    // A reference into the part's state, so assigning to it below resets the counts the model
    // keeps.
    board::NorStats &n = part().stats;
    const struct {
        uint8_t cmd;
        uint32_t addr, first, count;  // sectors
    } erases[] = {
        {FLASH_CMD_PAGE_ERASE, 0x3456, 3, 1},
        {FLASH_CMD_SECTOR_ERASE, 0x5123, 5, 1},
        {FLASH_CMD_BLOCK_ERASE, 0x12345, 16, 16},
    };
    for (const auto &e : erases) {
        SCOPED_TRACE(e.cmd);
        n = board::NorStats{};
        Flash_Write_Enable();
        raw(e.cmd, static_cast<int32_t>(e.addr));
        ASSERT_EQ(Flash_Wait_Busy(), 0);
        uint32_t total = 0;
        // The sum over the whole chip shows that no other sector was charged. A page erase counts
        // against its sector (0x3456 is in sector 3), a block erase against 16: 0x12345 lies in
        // the block at 0x10000, sectors 16 to 31.
        for (uint32_t s = 0; s < board::kFlashSize / board::kNorSectorSize; ++s) total += n.sector_erases[s];
        EXPECT_EQ(total, e.count);
        for (uint32_t s = e.first; s < e.first + e.count; ++s) EXPECT_EQ(n.sector_erases[s], 1u) << s;
    }

    // Asking for a 0 where the cell is 0 already: harmless, but no erase came first.
    const struct {
        uint8_t value;
        // The cell holds 0xF0. 0x3F clears bits 7 and 6, which are still 1, so nothing counts;
        // 0x30 and 0xF0 also ask for zeros in the low four bits, which are 0 already; 0xFF asks
        // for none.
        uint32_t over_zero;
    } programs[] = {{0x3F, 0}, {0x30, 1}, {0xF0, 1}, {0xFF, 0}};
    for (const auto &p : programs) {
        SCOPED_TRACE(p.value);
        n.programs_over_zero = 0;
        // Stored directly, because programming could not set the bits that the previous case
        // cleared.
        chip()[0x100] = 0xF0;
        Flash_Write_Enable();
        raw(FLASH_CMD_PAGE_PROGRAM, 0x100, &p.value, 1);
        ASSERT_EQ(Flash_Wait_Busy(), 0);
        EXPECT_EQ(n.programs_over_zero, p.over_zero);
    }
}

TEST_F(Flash, ThePartKeepsItsStateThroughAResetOfTheUnit) {
    // The latch.
    Flash_Write_Enable();
    // run_until_reset returns a value when the code inside ended in a reset, and an empty result
    // when it ran to its end.
    ASSERT_TRUE(board.run_until_reset([] { SYS_ResetExecute(); }));
    SPI_SRAM_Init();
    Flash_Init();
    EXPECT_EQ(status() & 0x02, 0x02);

    // An erase goes on through the reset and completes at its busy end, whole.
    fill(0x3000, 0x4000, 0x00);
    // No write enable here: the latch that survived the first reset is what lets this erase start.
    raw(FLASH_CMD_SECTOR_ERASE, 0x3000);
    const uint64_t end = board.now() + board.config().flash.sector_erase_ns;
    ASSERT_TRUE(board.run_until_reset([] { SYS_ResetExecute(); }));
    SysTick_Start(3199);
    SPI_SRAM_Init();
    // SPI_SRAM_Init is enough for a status read, so busy can be seen before Flash_Init waits it
    // out.
    EXPECT_EQ(status() & 0x01, 0x01) << "still busy after the reset";
    Flash_Init();
    EXPECT_GE(board.now(), end) << "start-up waits for the part";
    EXPECT_LT(board.now(), end + 200 * kUs);
    EXPECT_TRUE(all(0x3000, 0x4000, 0xFF));
    uint8_t b = 0;
    Flash_Read(&b, 1, 0x3000);
    EXPECT_EQ(b, 0xFF);
    // A reset of the unit does not count as a cut; only a power loss does.
    EXPECT_EQ(part().stats.ops_cut, 0u);
}

TEST_F(Flash, APowerLossTearsTheOperationItCameInTheMiddleOf) {
    const auto old = pattern(4096, 9);
    const auto data = pattern(256, 77);
    struct Case {
        const char *what;
        uint8_t cmd;
        // Share of the unit finished at the cut: 500 of a 4096-byte sector is 2048 bytes, 250 of a
        // 256-byte page is 64. A value of -1 leaves the share to the seed.
        int32_t per_mille;
        uint64_t cut_after_ns;
        uint32_t done;  // bytes of the unit with the result; one more has part of it
        bool cut;
    };
    // 25 ms falls inside a sector erase and 60 ms after its end, where nothing is left to tear.
    const Case cases[] = {
        {"erase, half", FLASH_CMD_SECTOR_ERASE, 500, 25 * kMs, 2048, true},
        {"erase, none", FLASH_CMD_SECTOR_ERASE, 0, 25 * kMs, 0, true},
        {"erase, all", FLASH_CMD_SECTOR_ERASE, 1000, 25 * kMs, 4096, true},
        {"erase, after its end", FLASH_CMD_SECTOR_ERASE, 500, 60 * kMs, 4096, false},
        {"program, a quarter", FLASH_CMD_PAGE_PROGRAM, 250, 300 * kUs, 64, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        memcpy(chip() + 0x6000, old.data(), old.size());
        const bool erase = c.cmd == FLASH_CMD_SECTOR_ERASE;
        // A program needs blank cells, so its page starts as 0xFF. This has to come before the
        // snapshot in before is taken.
        if (!erase) fill(0x6000, 0x6100, 0xFF);
        const uint32_t unit = erase ? 4096 : 256;
        std::vector<uint8_t> before(chip() + 0x6000, chip() + 0x6000 + unit);
        std::vector<uint8_t> after(unit, 0xFF);
        if (!erase) after.assign(data.begin(), data.end());
        Flash_Write_Enable();
        raw(c.cmd, 0x6000, erase ? nullptr : data.data(), erase ? 0 : 256);
        // Lets simulated time pass without polling, so the operation is still pending in the model
        // when the power goes.
        board.advance(c.cut_after_ns);
        const uint32_t cuts = part().stats.ops_cut;
        EXPECT_EQ(board::nor_power_loss(board.control(), chip(), board.now(), {1, c.per_mille}), c.cut);
        EXPECT_EQ(part().stats.ops_cut, cuts + (c.cut ? 1 : 0));
        EXPECT_EQ(memcmp(chip() + 0x6000, after.data(), c.done), 0);
        // Byte c.done may be half changed, so the untouched part begins one further on: with 64
        // done, bytes 65 to 255 must still be the old ones.
        if (c.done + 1 < unit)
            EXPECT_EQ(memcmp(chip() + 0x6000 + c.done + 1, before.data() + c.done + 1, unit - c.done - 1), 0);
        if (c.done < unit) {
            const uint8_t got = chip()[0x6000 + c.done], was = before[c.done], to = after[c.done];
            // was ^ to marks the bits that had to change; the rest must equal the old value. In
            // the erase that got nowhere, 0x09 was going to 0xFF: bits in 0xF6 may have flipped,
            // those in 0x09 must still be set.
            EXPECT_EQ(got & ~(was ^ to) & 0xFF, was & ~(was ^ to) & 0xFF) << "only bits on their way changed";
        }
        EXPECT_EQ(status() & 0x03, 0) << "idle, no latch";
    }

    // Drawn from the seed: the same cut tears the same way, other seeds elsewhere.
    auto torn = [&](uint64_t seed) {
        fill(0x6000, 0x7000, 0x00);
        // A fresh part state makes the runs differ in nothing but the seed.
        part() = board::NorState{};
        Flash_Write_Enable();
        raw(FLASH_CMD_SECTOR_ERASE, 0x6000);
        board.advance(10 * kMs);
        board::nor_power_loss(board.control(), chip(), board.now(), {seed, -1});
        return std::vector<uint8_t>(chip() + 0x6000, chip() + 0x7000);
    };
    const auto first = torn(1);
    EXPECT_EQ(torn(1), first);
    bool differs = false;
    // One different result is enough, as two seeds could happen to tear alike.
    for (uint64_t seed = 2; seed < 6; ++seed) differs = differs || torn(seed) != first;
    EXPECT_TRUE(differs);
}

TEST_F(Flash, ReadAddressesWrapAtTheChipSize) {
    chip()[0x10] = 0x11;
    chip()[board::kFlashSize - 1] = 0x22;
    chip()[0] = 0x33;
    uint8_t b[2] = {};
    Flash_Read(b, 1, board::kFlashSize + 0x10);
    EXPECT_EQ(b[0], 0x11);
    // The chip is 0x200000 bytes, so this address wraps to 0x1FFFFF, the last byte, and the second
    // byte comes from address 0.
    Flash_Read(b, 2, 0xFFFFFFFFu);
    EXPECT_EQ(b[0], 0x22);
    EXPECT_EQ(b[1], 0x33);
    EXPECT_EQ(Flash_read_Byte(0x10), 0x11);
    EXPECT_EQ(Flash_read_Byte(0xFFFFFFFFu), 0x22);
    EXPECT_EQ(Flash_read_Byte(board::kFlashSize), 0x33);
}

// ---- Flash_Write ----

TEST_F(Flash, SmallWriteErasesOnlyWhenTheTargetIsNotBlank) {
    // Page 0x88000: bytes outside the 100-byte piece hold data of their own.
    fill(0x88000, 0x88010, 0x11);
    // 100 bytes from 0x88010 end at 0x88073. The neighbours are not blank, yet the first write
    // needs no erase: the target bytes alone decide.
    fill(0x88074, 0x88100, 0x22);
    chip()[0x87FFF] = 0x33;
    chip()[0x88100] = 0x44;
    auto data = pattern(100, 5);

    EXPECT_EQ(Flash_Write(data.data(), 100, 0x88010), FLASH_OK);
    EXPECT_EQ(memcmp(chip() + 0x88010, data.data(), 100), 0);
    EXPECT_EQ(stats().page_erases + stats().sector_erases + stats().block_erases, 0u);
    EXPECT_EQ(stats().bytes_programmed, 100u);

    clear_stats();
    // Byte 50 goes from 0x8F to 0x0F. That merely clears a bit, which programming could do, but
    // the driver erases whenever the target is not blank.
    data[50] ^= 0x80;
    EXPECT_EQ(Flash_Write(data.data(), 100, 0x88010), FLASH_OK);
    EXPECT_EQ(stats().page_erases, 1u);
    EXPECT_EQ(stats().sector_erases, 0u);
    EXPECT_EQ(stats().bytes_programmed, 256u) << "that page only, rewritten whole";
    EXPECT_EQ(memcmp(chip() + 0x88010, data.data(), 100), 0);
    EXPECT_TRUE(all(0x88000, 0x88010, 0x11)) << "the unit's other bytes are written back";
    EXPECT_TRUE(all(0x88074, 0x88100, 0x22));
    EXPECT_EQ(chip()[0x87FFF], 0x33);
    EXPECT_EQ(chip()[0x88100], 0x44);
}

TEST_F(Flash, LongWriteWorksBySectorsSplitAtTheBoundary) {
    // 513 bytes from 16 before a sector boundary: 16 in the first, 497 in the second.
    const auto data = pattern(513, 7);
    EXPECT_EQ(Flash_Write(data.data(), 513, 0x5FF0), FLASH_OK);
    EXPECT_EQ(memcmp(chip() + 0x5FF0, data.data(), 513), 0);
    EXPECT_EQ(stats().sector_erases + stats().page_erases, 0u) << "blank: programmed directly";
    EXPECT_EQ(stats().page_programs, 3u) << "16; then 256 + 241";

    // Over data: both sectors are erased and rewritten, the rest kept.
    const auto old = pattern(2 * 4096, 99);
    // Covers both sectors, 0x5000 to 0x6FFF, so the bytes around the written piece have known
    // values to be kept.
    memcpy(chip() + 0x5000, old.data(), old.size());
    clear_stats();
    EXPECT_EQ(Flash_Write(data.data(), 513, 0x5FF0), FLASH_OK);
    EXPECT_EQ(stats().sector_erases, 2u);
    EXPECT_EQ(stats().page_erases, 0u);
    EXPECT_EQ(memcmp(chip() + 0x5FF0, data.data(), 513), 0);
    EXPECT_EQ(memcmp(chip() + 0x5000, old.data(), 0xFF0), 0);
    // The piece ends at 0x6000 + 497 = 0x61F1, which is offset 0x11F1 in old.
    EXPECT_EQ(memcmp(chip() + 0x61F1, old.data() + 0x11F1, 0x7000 - 0x61F1), 0);
}

TEST_F(Flash, UnitChoiceByLength) {
    const struct {
        uint16_t len;
        uint32_t page_erases, sector_erases;
    } cases[] = {{512, 2, 0}, {513, 0, 1}};
    // 512 is the longest write done by pages, here two of them; one byte more switches to a whole
    // sector. The zeros force an erase in both cases.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        fill(0x9000, 0xA000, 0x00);
        clear_stats();
        const auto data = pattern(c.len, 3);
        EXPECT_EQ(Flash_Write(data.data(), c.len, 0x9000), FLASH_OK);
        EXPECT_EQ(stats().page_erases, c.page_erases);
        EXPECT_EQ(stats().sector_erases, c.sector_erases);
        EXPECT_EQ(memcmp(chip() + 0x9000, data.data(), c.len), 0);
        EXPECT_TRUE(all(0x9000 + c.len, 0xA000, 0x00));
    }
}

TEST_F(Flash, WholeBlankSectorIsProgrammedWithoutErase) {
    const auto data = pattern(4096, 1);
    EXPECT_EQ(Flash_Write(data.data(), 4096, 0x88000), FLASH_OK);
    EXPECT_EQ(stats().sector_erases + stats().page_erases, 0u);
    EXPECT_EQ(stats().page_programs, 16u);
    EXPECT_EQ(stats().bytes_programmed, 4096u);
    EXPECT_EQ(memcmp(chip() + 0x88000, data.data(), 4096), 0);
}

TEST_F(Flash, WritesThatCannotBeDoneSafelyAreRefused) {
    const auto data = pattern(100, 1);
    memcpy(Temp_Flash_Buff + 10, data.data(), 100);
    // Temp_Flash_Buff is where the driver gathers the old contents of a unit, so a source inside
    // it would be lost before it was programmed.
    EXPECT_NE(Flash_Write(Temp_Flash_Buff + 10, 100, 0x1000), FLASH_OK)
        << "the unit read would overwrite the source";
    // 64 bytes are left from 0x1FFFC0, so 100 would run 36 past the end. Reads wrap there; writes
    // are refused.
    EXPECT_NE(Flash_Write(data.data(), 100, 0x1FFFC0), FLASH_OK) << "runs past the chip's end";
    EXPECT_NE(Flash_Write(data.data(), 16, 0x200000), FLASH_OK);
    EXPECT_EQ(stats().page_programs + stats().reads, 0u) << "refused before any flash traffic";
    EXPECT_TRUE(all(0, 0x2000, 0xFF));

    EXPECT_EQ(Flash_Write(data.data(), 64, 0x1FFFC0), FLASH_OK) << "ends on the last byte";
    EXPECT_EQ(memcmp(chip() + 0x1FFFC0, data.data(), 64), 0);
}

TEST_F(Flash, ReadBackCatchesAWriteTheChipDidNotTake) {
    // Called while an earlier erase still runs: the unit read and the program
    // get no answer, yet every wait ends well once the erase is over.
    fill(0x40000, 0x40100, 0x00);
    const auto data = pattern(100, 8);
    Flash_Write_Enable();
    // The erase is of another page: it keeps the chip busy without touching the target.
    raw(FLASH_CMD_PAGE_ERASE, 0x50000);
    EXPECT_EQ(Flash_Write(data.data(), 100, 0x40000), FLASH_ERR_VERIFY);
    EXPECT_GT(stats().refused_busy, 0u);

    EXPECT_EQ(Flash_Write(data.data(), 100, 0x40000), FLASH_OK) << "the same write on an idle chip";
    EXPECT_EQ(memcmp(chip() + 0x40000, data.data(), 100), 0);
}

// ---- area erases ----

TEST_F(Flash, AreaErasesCoverTheirAreasOnly) {
    // The application area starts in mid-block: 8 sectors of 4 KB reach 0x10000, then 3 blocks of
    // 64 KB reach 0x40000. The logic area is block-aligned and takes 7 blocks.
    const struct {
        const char *name;
        uint8_t (*erase)();
        uint32_t from, to, sectors, blocks;
    } areas[] = {
        {"app", Flash_APPDATA_Erase, 0x8000, 0x40000, 8, 3},
        {"logic", Flash_LOGICDATA_Erase, 0x90000, 0x100000, 0, 7},
    };
    WDT_Init();
    for (const auto &a : areas) {
        SCOPED_TRACE(a.name);
        // Zeros one sector beyond each end show whether an erase went outside the area.
        fill(a.from - 0x1000, a.to + 0x1000, 0x00);
        clear_stats();
        uint8_t st = 0xEE;
        EXPECT_FALSE(board.run_until_reset([&] { st = a.erase(); }).has_value())
            << "the watchdog is fed unit by unit";
        EXPECT_EQ(st, FLASH_OK);
        EXPECT_TRUE(all(a.from, a.to, 0xFF));
        EXPECT_EQ(chip()[a.from - 1], 0x00);
        EXPECT_EQ(chip()[a.to], 0x00);
        EXPECT_EQ(stats().sector_erases, a.sectors);
        EXPECT_EQ(stats().block_erases, a.blocks);
        EXPECT_EQ(stats().page_erases, 0u);
    }
}

// ---- a chip or port that stops answering ----

TEST_F(Flash, StuckBusyChipTimesOutAndWritesReportFailure) {
    board.config().flash_stuck_busy = 1;
    uint64_t t0 = board.now();
    EXPECT_EQ(Flash_Wait_Busy(), 1);
    const uint64_t took = board.now() - t0;
    EXPECT_GE(took, 300 * kMs) << "3000 polls 100 us apart";
    EXPECT_LT(took, 330 * kMs);

    // With the watchdog running, neither a page nor a sector write resets the
    // unit: the driver stops at the first wait that times out.
    WDT_Init();
    const auto data = pattern(4096, 2);
    for (uint16_t len : {uint16_t{100}, uint16_t{4096}}) {
        SCOPED_TRACE(len);
        // Starts as FLASH_OK, so the check below passes only if the write itself returned an
        // error.
        uint8_t st = FLASH_OK;
        t0 = board.now();
        EXPECT_FALSE(board.run_until_reset([&] { st = Flash_Write(data.data(), len, 0x20000); }).has_value());
        EXPECT_NE(st, FLASH_OK);
        // One timed-out wait takes about 300 ms, so a second one would break this limit.
        EXPECT_LT(board.now() - t0, 400 * kMs);
        // Each failed write uses up part of the watchdog period, so the next one starts with a
        // full one.
        WDT_Feed();
    }
    uint8_t st = FLASH_OK;
    EXPECT_FALSE(board.run_until_reset([&] { st = Flash_APPDATA_Erase(); }).has_value());
    EXPECT_NE(st, FLASH_OK);
    EXPECT_GT(stats().refused_busy, 0u);
    EXPECT_TRUE(all(0x8000, 0x40000, 0xFF));

    // The chip recovers; so does the driver.
    board.config().flash_stuck_busy = 0;
    // No new initialisation is needed: the driver keeps no failure from the timeouts.
    WDT_Feed();
    EXPECT_EQ(Flash_Write(data.data(), 100, 0x20000), FLASH_OK);
    EXPECT_EQ(memcmp(chip() + 0x20000, data.data(), 100), 0);
}

TEST_F(Flash, StalledPortFailsWritesWithinTheWatchdogPeriod) {
    const auto data = pattern(256, 4);
    WDT_Init();
    board.config().spi_stalled = 1;
    uint8_t st = FLASH_OK;
    uint8_t busy = 0;
    const uint64_t t0 = board.now();
    EXPECT_FALSE(board.run_until_reset([&] {
        busy = Flash_Wait_Busy();
        // The wait and the write each get their own watchdog period.
        WDT_Feed();
        st = Flash_Write(data.data(), 256, 0x30000);
    }).has_value());
    EXPECT_EQ(busy, 1) << "a port that moves nothing is no proof of an idle chip";
    EXPECT_NE(st, FLASH_OK);
    EXPECT_LT(board.now() - t0, 1000 * kMs);
    EXPECT_TRUE(all(0x30000, 0x30100, 0xFF));
}

}  // namespace
