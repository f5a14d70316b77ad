// The chip's write guard, which the fuzz harnesses use to stop at a write
// outside the areas a parser owns: it sees every byte the SRAM takes (by
// byte, block or DMA) and every flash byte a program or an erase changes,
// and nothing that only reads.
#include <gtest/gtest.h>

#include <vector>

#include "Board/chip/chip.h"
#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/sys.h"

namespace {

struct Write {
    bool flash;
    uint32_t addr, len;
    bool operator==(const Write &o) const { return flash == o.flash && addr == o.addr && len == o.len; }
};
std::vector<Write> g_writes;
void note(bool flash, uint32_t addr, uint32_t len) { g_writes.push_back({flash, addr, len}); }

class WriteGuard : public ::testing::Test {
protected:
    void SetUp() override {
        SysTick_Start(3199);
        SPI_SRAM_Init();
        Flash_Init();
        g_writes.clear();
        board::chip::set_write_guard(&note);
    }
    void TearDown() override { board::chip::set_write_guard(nullptr); }
    board::LocalBoard board;
};

TEST_F(WriteGuard, SeesEverySramByteWrittenAndNoRead) {
    SRAM_Write_Byte(0x5A, 0x1234);
    const uint8_t block[3] = {1, 2, 3};
    SRAM_DMA_Write_Buff(block, sizeof block, 0x7FFFF0);
    uint8_t back[3];
    SRAM_Read_Buff(back, sizeof back, 0x7FFFF0);
    (void)SRAM_Read_Byte(0x1234);
    EXPECT_EQ(g_writes, (std::vector<Write>{{false, 0x1234, 1}, {false, 0x7FFFF0, 1}, {false, 0x7FFFF1, 1},
                                            {false, 0x7FFFF2, 1}}));
}

TEST_F(WriteGuard, SeesTheFlashBytesAProgramOrAnEraseChanges) {
    const uint8_t two[2] = {0x11, 0x22};
    ASSERT_EQ(Flash_Write(two, sizeof two, 0x8A010), FLASH_OK);  // blank: programmed only
    EXPECT_EQ(g_writes, (std::vector<Write>{{true, 0x8A010, 1}, {true, 0x8A011, 1}}));
    g_writes.clear();
    ASSERT_EQ(Flash_Write(two, 1, 0x8A011), FLASH_OK);  // not blank: its page erased and rewritten
    ASSERT_FALSE(g_writes.empty());
    EXPECT_EQ(g_writes.front(), (Write{true, 0x8A000, 256}));
    uint8_t back[2];
    g_writes.clear();
    Flash_Read(back, sizeof back, 0x8A010);
    EXPECT_TRUE(g_writes.empty());
}

}  // namespace
