// The register block: load from flash, save only on a difference (one sector
// cycle however much changed), a failed save reported, and the readers'
// fallbacks for out-of-range fields.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

class RegisterBlock : public test_module::BoardTest {
protected:
    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        start_flash();
    }

    uint8_t *flash_copy() { return board.flash() + FLASH_Register_Start_ADDRESS; }
    uint8_t *sram_copy() { return board.sram() + SRAM_Register_Start_ADDRESS; }
    board::FlashStats &stats() { return board.flash_stats(); }

    // A kept block that is not blank, loaded into SRAM.
    void load_pattern() {
        for (uint32_t i = 0; i < Register_OFFSET_LEN; ++i) flash_copy()[i] = static_cast<uint8_t>(i * 7 + 3);
        Read_Flash_Register_Data();
        stats() = board::FlashStats{};
    }

    void put_sram(uint32_t offset, uint32_t v, int width) {
        for (int i = 0; i < width; ++i) sram_copy()[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

TEST_F(RegisterBlock, LoadCopiesTheKeptBlockIntoSramAndNothingMore) {
    memset(board.sram() + SRAM_Register_Start_ADDRESS + Register_OFFSET_LEN, 0x11, 16);
    load_pattern();
    EXPECT_EQ(memcmp(sram_copy(), flash_copy(), Register_OFFSET_LEN), 0);
    EXPECT_EQ(sram_copy()[Register_OFFSET_LEN], 0x11) << "the area beyond the block is not the block's";
}

TEST_F(RegisterBlock, SaveRightAfterLoadLeavesTheFlashAlone) {
    load_pattern();
    EXPECT_EQ(Retain_Flash_Register_Data(), 0);
    EXPECT_EQ(stats().page_programs, 0u);
    EXPECT_EQ(stats().page_erases + stats().sector_erases + stats().block_erases, 0u);
}

TEST_F(RegisterBlock, AnyNumberOfChangedBytesCostsOneSectorCycle) {
    for (const uint32_t changed : {1u, 256u, 0x400u}) {
        SCOPED_TRACE(changed);
        load_pattern();
        // The rest of the sector is someone else's and must come through.
        memset(board.flash() + FLASH_Register_Start_ADDRESS + Register_OFFSET_LEN, 0x3C, 0x100);
        for (uint32_t i = 0; i < changed; ++i) sram_copy()[(0x150 + i * 3) % Register_OFFSET_LEN] ^= 0xA5;

        EXPECT_EQ(Retain_Flash_Register_Data(), 0);
        EXPECT_EQ(stats().sector_erases, 1u);
        EXPECT_EQ(stats().page_erases + stats().block_erases, 0u);
        EXPECT_EQ(stats().page_programs, FLASH_SECTOR_SIZE / FLASH_PAGE_SIZE);
        EXPECT_EQ(memcmp(flash_copy(), sram_copy(), Register_OFFSET_LEN), 0);
        EXPECT_EQ(board.flash()[FLASH_Register_Start_ADDRESS + Register_OFFSET_LEN + 0xFF], 0x3C);

        stats() = board::FlashStats{};
        EXPECT_EQ(Retain_Flash_Register_Data(), 0);
        EXPECT_EQ(stats().page_programs, 0u) << "saved once, nothing left to save";
    }
}

TEST_F(RegisterBlock, ASaveTheFlashDoesNotTakeIsReportedAndRetriedLater) {
    load_pattern();
    sram_copy()[Register_RoomNumber_OFFSET] ^= 0xFF;
    board.config().flash_stuck_busy = 1;
    EXPECT_NE(Retain_Flash_Register_Data(), 0);

    board.config().flash_stuck_busy = 0;
    board.advance(400 * board::kMs);
    EXPECT_EQ(Retain_Flash_Register_Data(), 0);
    EXPECT_EQ(memcmp(flash_copy(), sram_copy(), Register_OFFSET_LEN), 0);
}

uint32_t web_port() { return Register_Get_WebServerPort(); }
uint32_t log_port() { return Register_Get_TFTPLOGPort(); }
uint32_t log_hours() { return Register_Get_TFTPLOGTime(); }

TEST_F(RegisterBlock, ReadersFallBackOutsideTheirRanges) {
    struct Case {
        const char *field;
        uint32_t (*read)();
        uint32_t offset;
        int width;
        uint32_t raw;
        uint32_t want;
    };
    const Case cases[] = {
        {"WebServerPort", web_port, Register_WebServerPort_OFFSET, 4, 0, 3339},
        {"WebServerPort", web_port, Register_WebServerPort_OFFSET, 4, 0xFFFF, 3339},
        {"WebServerPort", web_port, Register_WebServerPort_OFFSET, 4, 0x10000, 3339},
        {"WebServerPort", web_port, Register_WebServerPort_OFFSET, 4, 0xFFFE, 0xFFFE},
        {"WebServerPort", web_port, Register_WebServerPort_OFFSET, 4, 1, 1},
        {"NetOfflineTime", Register_Get_NetOfflineTime, Register_NetOfflineTime_OFFSET, 4, 999, 600000},
        {"NetOfflineTime", Register_Get_NetOfflineTime, Register_NetOfflineTime_OFFSET, 4, 1000, 1000},
        {"NetOfflineTime", Register_Get_NetOfflineTime, Register_NetOfflineTime_OFFSET, 4, 7200000, 7200000},
        {"NetOfflineTime", Register_Get_NetOfflineTime, Register_NetOfflineTime_OFFSET, 4, 7200001, 600000},
        {"UDPPeriodicTime", Register_Get_UDPPeriodicTime, Register_UDPPeriodicTime_OFFSET, 4, 9999, 60000},
        {"UDPPeriodicTime", Register_Get_UDPPeriodicTime, Register_UDPPeriodicTime_OFFSET, 4, 10000, 10000},
        {"UDPPeriodicTime", Register_Get_UDPPeriodicTime, Register_UDPPeriodicTime_OFFSET, 4, 7200000, 7200000},
        {"UDPPeriodicTime", Register_Get_UDPPeriodicTime, Register_UDPPeriodicTime_OFFSET, 4, 7200001, 60000},
        {"TFTPLOGPort", log_port, Register_TFTPLOGPort_OFFSET, 2, 0, 69},
        {"TFTPLOGPort", log_port, Register_TFTPLOGPort_OFFSET, 2, 0xFFFF, 69},
        {"TFTPLOGPort", log_port, Register_TFTPLOGPort_OFFSET, 2, 0xFFFE, 0xFFFE},
        {"TFTPLOGTime", log_hours, Register_TFTPLOGTime_OFFSET, 2, 0, 720},
        {"TFTPLOGTime", log_hours, Register_TFTPLOGTime_OFFSET, 2, 721, 720},
        {"TFTPLOGTime", log_hours, Register_TFTPLOGTime_OFFSET, 2, 720, 720},
        {"TFTPLOGTime", log_hours, Register_TFTPLOGTime_OFFSET, 2, 1, 1},
    };
    for (const Case &c : cases) {
        put_sram(c.offset, c.raw, c.width);
        EXPECT_EQ(c.read(), c.want) << c.field << " = " << c.raw;
    }
}

TEST_F(RegisterBlock, AFreshFlashGivesEveryFallback) {
    Read_Flash_Register_Data();  // all 0xFF
    EXPECT_EQ(Register_Get_WebServerPort(), REGISTER_DEFAULT_WEB_SERVER_PORT);
    EXPECT_EQ(Register_Get_NetOfflineTime(), REGISTER_DEFAULT_NET_OFFLINE_MS);
    EXPECT_EQ(Register_Get_UDPPeriodicTime(), REGISTER_DEFAULT_UDP_PERIODIC_MS);
    EXPECT_EQ(Register_Get_TFTPLOGPort(), REGISTER_DEFAULT_TFTP_LOG_PORT);
    EXPECT_EQ(Register_Get_TFTPLOGTime(), REGISTER_DEFAULT_TFTP_LOG_HOURS);
    uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Register_Apply_NETMACKADDR(mac), 0);
    EXPECT_EQ(mac[2], 3);
    char name[Register_TFTPDmName_SIZE];
    EXPECT_EQ(Register_Get_ZUKServerDmName(name, sizeof name), 0);
    EXPECT_EQ(Register_Get_TFTPDmName(name, sizeof name), 0);
}

TEST_F(RegisterBlock, MacBytesReplacedUnlessAllFF) {
    put_sram(Register_NETMACKADDR_OFFSET, 0xFEFFFFFF, 4);  // FF FF FF FE
    uint8_t mac[6] = {0x84, 0xC2, 0, 0, 0, 0};
    EXPECT_EQ(Register_Apply_NETMACKADDR(mac), 1);
    const uint8_t want[6] = {0x84, 0xC2, 0xFF, 0xFF, 0xFF, 0xFE};
    EXPECT_EQ(memcmp(mac, want, 6), 0);
}

TEST_F(RegisterBlock, HostNamesNeedAUsableLengthAndHostCharacters) {
    struct Case {
        bool log_server;
        uint8_t len;
        std::string text;
        uint8_t want;
    };
    const std::string n63 = std::string(59, 'a') + ".com", n99 = std::string(95, 'b') + ".net";
    const Case cases[] = {
        {false, 15, "log.example.com", 15},
        {false, 0, "log.example.com", 0},
        {false, 63, n63, 63},
        {false, 64, n63 + "x", 0},
        {false, 8, "bad_name", 0},
        {false, 8, "bad name", 0},
        {false, 6, "ab\0cde", 0},
        {true, 99, n99, 99},
        {true, 100, n99 + "x", 0},
        {true, 0xFF, n99, 0},
        {true, 11, "a-1.b-2.org", 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const uint32_t len_off = c.log_server ? Register_TFTPDmLens_OFFSET : Register_ZUKServerDmLen_OFFSET;
        const uint32_t name_off = c.log_server ? Register_TFTPDmName_OFFSET : Register_ZUKServerDmName_OFFSET;
        memset(sram_copy() + name_off, 0xFF, c.log_server ? 99 : 64);
        memcpy(sram_copy() + name_off, c.text.data(), std::min<size_t>(c.text.size(), c.log_server ? 99 : 64));
        sram_copy()[len_off] = c.len;
        char name[Register_TFTPDmName_SIZE];
        memset(name, 'z', sizeof name);
        const uint8_t got = c.log_server ? Register_Get_TFTPDmName(name, sizeof name)
                                         : Register_Get_ZUKServerDmName(name, sizeof name);
        EXPECT_EQ(got, c.want);
        if (c.want) EXPECT_EQ(std::string(name), c.text.substr(0, c.want));
        else EXPECT_EQ(name[0], '\0');
    }
    // A buffer too small for the name is refused, not overrun.
    char small[8];
    sram_copy()[Register_ZUKServerDmLen_OFFSET] = 15;
    memcpy(sram_copy() + Register_ZUKServerDmName_OFFSET, "log.example.com", 15);
    EXPECT_EQ(Register_Get_ZUKServerDmName(small, sizeof small), 0);
}

}  // namespace
