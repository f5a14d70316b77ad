// The register block: load from flash, save only on a difference (one write
// of each copy however much changed), a failed save reported, a power cut or
// a reset at any step of a save, and the readers' fallbacks for out-of-range
// fields.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Board/world/nor_power.h"
#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/irq.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

// Gives the tests direct views of the block in flash and in SRAM, so expectations do not depend on
// the routines being tested.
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

    // A kept block that is not blank, as an earlier firmware left it (no
    // second copy), loaded into SRAM.
    void load_pattern() {
        // The factor 7 is odd, so the bytes run through all 256 values before repeating, and a
        // byte copied to a slightly wrong offset shows.
        for (uint32_t i = 0; i < Register_OFFSET_LEN; ++i) flash_copy()[i] = static_cast<uint8_t>(i * 7 + 3);
        // Blanking the copy's sector leaves the load nothing but the block itself to choose.
        memset(board.flash() + FLASH_Register_Copy_ADDRESS, 0xFF, FLASH_SECTOR_SIZE);
        Read_Flash_Register_Data();
        // Counts from here on belong to the test's own save and not to the load.
        stats() = board::FlashStats{};
    }

    // Writes width bytes, lowest first, to the SRAM block alone; flash keeps its old value until a
    // save.
    void put_sram(uint32_t offset, uint32_t v, int width) {
        for (int i = 0; i < width; ++i) sram_copy()[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

TEST_F(RegisterBlock, LoadCopiesTheKeptBlockIntoSramAndNothingMore) {
    // Planted before the load, so that a load running past the end of the block overwrites it.
    memset(board.sram() + SRAM_Register_Start_ADDRESS + Register_OFFSET_LEN, 0x11, 16);
    load_pattern();
    EXPECT_EQ(memcmp(sram_copy(), flash_copy(), Register_OFFSET_LEN), 0);
    EXPECT_EQ(sram_copy()[Register_OFFSET_LEN], 0x11) << "the area beyond the block is not the block's";
}

TEST_F(RegisterBlock, SaveRightAfterLoadLeavesTheFlashAlone) {
    load_pattern();
    // The save compares first and reports success when there is nothing to do, so calling it
    // without a change costs no flash wear.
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
        // The step of 3 scatters the changes over the block and wraps at its end. For a length
        // that is a power of two it meets no offset twice, so no byte is flipped back by a second
        // XOR.
        for (uint32_t i = 0; i < changed; ++i) sram_copy()[(0x150 + i * 3) % Register_OFFSET_LEN] ^= 0xA5;

        EXPECT_EQ(Retain_Flash_Register_Data(), 0);
        // The block's sector, rewritten whole; the copy, on its blank sector,
        // programmed without an erase: four pages of block, one of trailer.
        EXPECT_EQ(stats().sector_erases, 1u);
        EXPECT_EQ(stats().page_erases + stats().block_erases, 0u);
        // Sixteen pages for the whole rewritten sector plus five for the copy, 21 in all, whether
        // 1 or 0x400 bytes changed.
        EXPECT_EQ(stats().page_programs, FLASH_SECTOR_SIZE / FLASH_PAGE_SIZE + 5);
        EXPECT_EQ(memcmp(flash_copy(), sram_copy(), Register_OFFSET_LEN), 0);
        EXPECT_EQ(memcmp(board.flash() + FLASH_Register_Copy_ADDRESS, sram_copy(), Register_OFFSET_LEN), 0);
        // The last of the 0x100 neighbouring bytes: it survives because the save puts the rest of
        // the sector back after the erase.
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
    // With the flash held busy the save must come back with an error instead of waiting for ever.
    EXPECT_NE(Retain_Flash_Register_Data(), 0);

    board.config().flash_stuck_busy = 0;
    board.advance(400 * board::kMs);
    // The changed byte is still in SRAM and still differs from flash, so a plain second call finds
    // the work again without any note of the failure.
    EXPECT_EQ(Retain_Flash_Register_Data(), 0);
    EXPECT_EQ(memcmp(flash_copy(), sram_copy(), Register_OFFSET_LEN), 0);
}

std::vector<uint8_t> block_of(uint8_t seed) {
    std::vector<uint8_t> b(Register_OFFSET_LEN);
    // Two seeds give blocks that differ at every offset: with 1 and 100 the distance is 99
    // throughout. A mixture of the two therefore equals neither.
    for (uint32_t i = 0; i < Register_OFFSET_LEN; ++i) b[i] = static_cast<uint8_t>(seed + i * 11);
    return b;
}

// The flash the register block and its copy live in: their two sectors.
constexpr uint32_t kArea = FLASH_Register_Start_ADDRESS, kAreaLen = 2 * FLASH_SECTOR_SIZE;
// The helpers treat both sectors as one span, and the tests reach the copy at index
// FLASH_SECTOR_SIZE of it. Moving either address would break that, so the build stops here.
static_assert(FLASH_Register_Copy_ADDRESS == kArea + FLASH_SECTOR_SIZE);

// Adds whole flash images to the fixture, to be captured, altered and put back, and a start-up
// that can be repeated as often as a test needs.
class RegisterSave : public RegisterBlock {
protected:
    const std::vector<uint8_t> kOld = block_of(1), kNew = block_of(100);

    std::vector<uint8_t> area() { return {board.flash() + kArea, board.flash() + kArea + kAreaLen}; }
    // Lays the image down directly, with no erase or program, so the operation counters do not
    // move.
    void set_area(const std::vector<uint8_t> &a) { memcpy(board.flash() + kArea, a.data(), a.size()); }
    std::vector<uint8_t> in_sram() { return {sram_copy(), sram_copy() + Register_OFFSET_LEN}; }
    std::vector<uint8_t> in_flash(uint32_t at) { return {board.flash() + at, board.flash() + at + Register_OFFSET_LEN}; }
    // Hides the base class's put_sram with offset and width; within this fixture the name takes a
    // whole block.
    void put_sram(const std::vector<uint8_t> &b) { memcpy(sram_copy(), b.data(), b.size()); }

    // As the unit starts: the SRAM block is whatever it is until the load.
    void boot() {
        // Time base, SRAM and flash are started before the load, which reads from one memory and
        // writes to the other.
        SysTick_Start(3199);
        SPI_SRAM_Init();
        Flash_Init();
        // Neither kOld nor kNew looks like this fill, so a load that did nothing cannot pass for a
        // good one.
        memset(sram_copy(), 0xA5, Register_OFFSET_LEN);
        Read_Flash_Register_Data();
    }

    // The flash as an earlier firmware left it: the old block, no copy.
    std::vector<uint8_t> single() {
        memset(board.flash() + kArea, 0xFF, kAreaLen);
        memcpy(flash_copy(), kOld.data(), kOld.size());
        return area();
    }
    // The flash after a save of the block: both copies of it.
    std::vector<uint8_t> saved(const std::vector<uint8_t> &block) {
        single();
        boot();
        // Saves the other block first because a save without a difference writes nothing. Flash
        // holds kOld after single(), so asking for kOld at once would leave no copy; going by way
        // of kNew makes the last save a real one.
        put_sram(block == kOld ? kNew : kOld);
        EXPECT_EQ(Retain_Flash_Register_Data(), 0);
        put_sram(block);
        EXPECT_EQ(Retain_Flash_Register_Data(), 0);
        return area();
    }
};

TEST_F(RegisterSave, ALaterSaveWritesEachCopyOnItsOwnSectorOnce) {
    set_area(saved(kOld));
    // A reference, so the next line clears the flash model's own counters, which are kept per
    // sector.
    board::NorStats &n = board.control().nor.stats;
    n = board::NorStats{};
    stats() = board::FlashStats{};
    put_sram(kNew);
    const uint64_t t0 = board.now();
    EXPECT_EQ(Retain_Flash_Register_Data(), 0);
    // The simulated duration goes into the test report for information; no limit is set on it.
    RecordProperty("save_ns", std::to_string(board.now() - t0));
    EXPECT_EQ(n.sector_erases[FLASH_Register_Start_ADDRESS / FLASH_SECTOR_SIZE], 1u);
    EXPECT_EQ(n.sector_erases[FLASH_Register_Copy_ADDRESS / FLASH_SECTOR_SIZE], 1u);
    // One erase for the block and one for the copy. Here the copy's sector is no longer blank,
    // unlike at the first save.
    EXPECT_EQ(stats().sector_erases + stats().page_erases + stats().block_erases, 2u) << "no other sector";
    EXPECT_EQ(stats().page_programs, 16u + 5u);
    EXPECT_EQ(n.programs_over_zero, 0u);
    EXPECT_EQ(in_flash(FLASH_Register_Start_ADDRESS), kNew);
    EXPECT_EQ(in_flash(FLASH_Register_Copy_ADDRESS), kNew);
    // The trailer follows the block at 0x400 and ends with this mark, in its bytes 0x410 to 0x413.
    EXPECT_EQ(memcmp(board.flash() + FLASH_Register_Copy_ADDRESS + 0x410, "RBK1", 4), 0);
}

TEST_F(RegisterSave, StartUpTakesTheBlockUnlessAWholeCopySupersedesIt) {
    const std::vector<uint8_t> both_new = saved(kNew), both_old = saved(kOld), legacy = single();
    // Takes the image by value and replaces the block at its front, leaving the copy and the rest
    // as they were; the source image stays usable for the next case.
    auto with_block = [](std::vector<uint8_t> a, const std::vector<uint8_t> &b) {
        std::copy(b.begin(), b.end(), a.begin());
        return a;
    };
    std::vector<uint8_t> blank(Register_OFFSET_LEN, 0xFF), half = kNew;
    // The first 0x200 bytes are new and the rest still erased, as when programming stops midway.
    std::fill(half.begin() + 0x200, half.end(), 0xFF);
    std::vector<uint8_t> copy_torn = with_block(both_new, kOld);
    // One spoilt byte in the copy, its trailer intact: the load has to notice from the contents
    // that the copy is not whole.
    copy_torn[FLASH_SECTOR_SIZE + 0x123] = 0xFF;
    std::vector<uint8_t> no_trailer = with_block(both_new, kOld);
    std::fill(no_trailer.begin() + FLASH_SECTOR_SIZE + 0x400, no_trailer.begin() + FLASH_SECTOR_SIZE + 0x414, 0xFF);
    // A whole copy wins over a differing block, even when the block is the newer one. Hence a save
    // must finish the copy before it touches the block; in the other order a cut between the two
    // would bring the old values back.
    std::vector<uint8_t> old_copy_new_block = with_block(both_old, kNew);

    struct Case {
        const char *what;
        std::vector<uint8_t> flash;
        std::vector<uint8_t> want;
        bool repaired;
    };
    const Case cases[] = {
        {"both copies the same", both_new, kNew, false},
        {"no copy yet: the block as an earlier firmware saved it", legacy, kOld, false},
        {"the copy done, the block not begun", with_block(both_new, kOld), kNew, true},
        {"the copy done, the block erased", with_block(both_new, blank), kNew, true},
        {"the copy done, the block half programmed", with_block(both_new, half), kNew, true},
        {"the copy torn", copy_torn, kOld, false},
        {"the copy without its trailer", no_trailer, kOld, false},
        {"the block done first, its old copy still whole", old_copy_new_block, kOld, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_area(c.flash);
        stats() = board::FlashStats{};
        boot();
        EXPECT_EQ(in_sram(), c.want);
        EXPECT_EQ(in_flash(FLASH_Register_Start_ADDRESS), c.want) << "the block at its address, as it is used";
        // A start-up writes flash when it has to repair the block and leaves it alone otherwise,
        // even if the copy is torn or absent.
        EXPECT_EQ(stats().page_programs != 0, c.repaired);
    }
}

// Cuts the run at the first SysTick at or after g_cut_at; notes every flash
// operation as it begins.
board::LocalBoard *g_board = nullptr;
// Absolute simulated time; kNever means that no cut is armed.
uint64_t g_cut_at = board::kNever;
struct Op {
    uint64_t start, end;
};
// Null while nothing is being recorded; otherwise it points at a list owned by the running test.
std::vector<Op> *g_ops = nullptr;
uint32_t g_op_count = 0;

// The firmware's own handler runs first so that its time keeps advancing. An operation is noticed
// when op_count has moved since the last tick, but its start and end come from the flash model and
// are not rounded to ticks.
void watching_tick() {
    SysTick_Handler();
    const board::NorState &n = g_board->control().nor;
    if (g_ops && n.op_count != g_op_count) {
        g_op_count = n.op_count;
        g_ops->push_back(Op{n.op_start, n.busy_until});
    }
    // Resetting from within the tick stops the save wherever it happens to be, including in a wait
    // for the flash.
    if (g_board->now() >= g_cut_at) SYS_ResetExecute();
}

TEST_F(RegisterSave, APowerCutOrAResetAtAnyStepOfASaveLeavesTheOldOrTheNewBlock) {
    g_board = &board;
    board::chip::set_handler(IRQn_SysTick, watching_tick);
    // The first start programs a blank copy sector without an erase; the second must erase the
    // copy as well, which adds steps to cut at.
    const struct {
        const char *what;
        std::vector<uint8_t> flash;
    } starts[] = {{"no copy yet", single()}, {"both copies", saved(kOld)}};
    for (const auto &st : starts) {
        SCOPED_TRACE(st.what);
        // A save as it runs uncut: its flash operations, from its start.
        std::vector<Op> ops;
        set_area(st.flash);
        boot();
        put_sram(kNew);
        g_ops = &ops;
        // Takes over the present count so that operations begun before this save are not recorded
        // as part of it.
        g_op_count = board.control().nor.op_count;
        const uint64_t t0 = board.now();
        ASSERT_EQ(Retain_Flash_Register_Data(), 0);
        g_ops = nullptr;
        ASSERT_GE(ops.size(), 17u) << "a sector erase and its 16 programs at least";

        struct Cut {
            uint64_t at;       // from the start of the save
            bool power;        // else a reset
            int32_t per_mille;
        };
        std::vector<Cut> cuts;
        // Five cuts per operation: power lost at its middle with 1, 500 or 999 thousandths done, a
        // reset at the same moment, and power lost 50 us after its end. Seventeen operations give
        // 85 cuts. Times are kept relative to t0 because each run starts at a different absolute
        // time.
        for (const Op &op : ops) {
            const uint64_t mid = (op.start + op.end) / 2 - t0;
            for (int32_t share : {1, 500, 999}) cuts.push_back(Cut{mid, true, share});
            cuts.push_back(Cut{mid, false, -1});
            cuts.push_back(Cut{op.end + 50 * board::kUs - t0, true, -1});  // between two operations
        }
        int olds = 0, news = 0;
        for (const Cut &c : cuts) {
            SCOPED_TRACE(testing::Message() << (c.power ? "power cut" : "reset") << " at " << c.at
                                            << " ns, share " << c.per_mille);
            set_area(st.flash);
            // A fresh flash model together with the same image and start-up makes each run repeat
            // the uncut one, so that c.at hits the step it was computed for.
            board.control().nor = board::NorState{};
            boot();
            ASSERT_EQ(in_sram(), kOld);
            put_sram(kNew);
            g_cut_at = board.now() + c.at;
            // Has a value when the reset came and is empty when the save finished first. The
            // assertion below so makes sure that no cut misses the save.
            const bool was_cut = board.run_until_reset([] { Retain_Flash_Register_Data(); }).has_value();
            // Must be disarmed before the next boot: the time has already passed, and the first
            // tick would reset again.
            g_cut_at = board::kNever;
            ASSERT_TRUE(was_cut);
            // Applied to power cuts alone: it works the interrupted operation's damage into the
            // flash image. After a plain reset the flash has kept its supply.
            if (c.power) board::nor_power_loss(board.control(), board.flash(), board.now(), {7, c.per_mille});
            boot();
            const std::vector<uint8_t> got = in_sram();
            // No third outcome is allowed; a mixture of the two blocks matches neither.
            ASSERT_TRUE(got == kOld || got == kNew);
            (got == kOld ? olds : news)++;
            EXPECT_EQ(in_flash(FLASH_Register_Start_ADDRESS), got);
            boot();
            EXPECT_EQ(in_sram(), got) << "and so at every later start";
        }
        // Both results have to occur, otherwise the cuts all fell on one side of the point where
        // the new block takes over.
        EXPECT_GT(olds, 0);
        EXPECT_GT(news, 0);
    }
    // Takes the watching handler out again, as it relies on g_board, which is set for this test.
    board::chip::set_handler(IRQn_SysTick, nullptr);
}

// These three wrappers give the getters the uint32_t signature that the table's function pointer
// asks for.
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
    // Rows sit on both sides of the limits: 999 ms falls back to 600000 while 1000 is kept. The
    // port 0x10000 shows that all four bytes are judged, since its low half alone would be 0. For
    // TFTPLOGTime limit and fallback are both 720, so the row with 1 is the one that shows a value
    // passed through.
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
    // Four 0xFF bytes mean that no address was set: the call returns 0 and leaves the caller's
    // bytes as they are.
    EXPECT_EQ(Register_Apply_NETMACKADDR(mac), 0);
    EXPECT_EQ(mac[2], 3);
    char name[Register_TFTPDmName_SIZE];
    EXPECT_EQ(Register_Get_ZUKServerDmName(name, sizeof name), 0);
    EXPECT_EQ(Register_Get_TFTPDmName(name, sizeof name), 0);
}

TEST_F(RegisterBlock, MacBytesReplacedUnlessAllFF) {
    // Stored lowest byte first. A single byte other than 0xFF is enough to make the setting count,
    // and the 0xFF bytes beside it are then taken over too.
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
    // Exactly the longest accepted names, 59 + 4 and 95 + 4 characters; the rows with 64 and 100
    // go one beyond.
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
        // Clears what the previous case left in the field. The copy below is capped at the field's
        // size, so the 100-character text does not run into the bytes behind it.
        memset(sram_copy() + name_off, 0xFF, c.log_server ? 99 : 64);
        memcpy(sram_copy() + name_off, c.text.data(), std::min<size_t>(c.text.size(), c.log_server ? 99 : 64));
        sram_copy()[len_off] = c.len;
        char name[Register_TFTPDmName_SIZE];
        // With no zero byte in the buffer beforehand, the comparison as a string holds only if the
        // getter terminates the name itself. A refused name must still leave an empty string.
        memset(name, 'z', sizeof name);
        const uint8_t got = c.log_server ? Register_Get_TFTPDmName(name, sizeof name)
                                         : Register_Get_ZUKServerDmName(name, sizeof name);
        EXPECT_EQ(got, c.want);
        if (c.want) EXPECT_EQ(std::string(name), c.text.substr(0, c.want));
        else EXPECT_EQ(name[0], '\0');
    }
    // A buffer too small for the name is refused, not overrun.
    char small[8];
    // Fifteen characters and the terminator need 16 bytes, twice what the buffer has, although the
    // stored name itself is valid.
    sram_copy()[Register_ZUKServerDmLen_OFFSET] = 15;
    memcpy(sram_copy() + Register_ZUKServerDmName_OFFSET, "log.example.com", 15);
    EXPECT_EQ(Register_Get_ZUKServerDmName(small, sizeof small), 0);
}

}  // namespace
