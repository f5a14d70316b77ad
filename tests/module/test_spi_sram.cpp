// SPI0 transfers and the external SRAM: window bounds, value layout, the
// select line, bit order, and transfers that give up on a stalled port.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::EventKind;
using board::kMs;
using board::kUs;

class SpiSram : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        board.clear_events();
    }

    // Levels PA12 took since the last clear, with their times.
    std::vector<board::Event> select_edges() const {
        std::vector<board::Event> out;
        for (const auto &e : board.events_of(EventKind::Pin))
            if (e.unit == 0 && e.a == 12) out.push_back(e);
        return out;
    }
    bool cs_high() { return GPIOA_ReadPortPin(SPI_CS_PIN) != 0; }
};

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    return v;
}

struct BoundCase {
    uint32_t add;
    uint16_t len;
    bool allowed;
};
// The window is 0..0x7FFFFF: a block may end on its last byte, not past it,
// and a start near the top of u32 must not wrap to the bottom.
const BoundCase kBounds[] = {
    {0x7FFFF0, 16, true},      {0x7FFFF0, 15, true},  {0x7FFFF0, 17, false},
    {0x7FFFFF, 1, true},       {0x7FFFFF, 2, false},  {0x800000, 1, false},
    {0xFFFFFFF0u, 32, false},  {0x7F0001, 0xFFFF, true}, {0x7F0002, 0xFFFF, false},
};

TEST_F(SpiSram, BufferAccessesKeepToTheWindow) {
    using Read = void (*)(uint8_t *, uint16_t, uint32_t);
    using Write = void (*)(const uint8_t *, uint16_t, uint32_t);
    const struct {
        const char *name;
        Read read;
        Write write;
    } kinds[] = {{"programmed", SRAM_Read_Buff, SRAM_Write_Buff},
                 {"DMA", SRAM_DMA_Read_Buff, SRAM_DMA_Write_Buff}};
    for (const auto &k : kinds) {
        for (const auto &c : kBounds) {
            SCOPED_TRACE(testing::Message() << k.name << " add=0x" << std::hex << c.add << " len=0x" << c.len);
            const auto data = pattern(c.len, static_cast<uint8_t>(c.add));
            memset(board.sram(), 0, board::kSramSize);
            board.clear_events();
            k.write(data.data(), c.len, c.add);
            if (c.allowed) {
                EXPECT_EQ(memcmp(board.sram() + c.add, data.data(), c.len), 0);
            } else {
                EXPECT_TRUE(select_edges().empty()) << "a refused write must not touch the bus";
            }

            // Reads: the SRAM holds the pattern wherever the block lies in the window.
            for (uint32_t i = 0; i < c.len; ++i)
                if (c.add + i < board::kSramSize && c.add + i >= c.add) board.sram()[c.add + i] = data[i];
            std::vector<uint8_t> got(c.len, 0xAA);
            board.clear_events();
            k.read(got.data(), c.len, c.add);
            if (c.allowed) {
                EXPECT_EQ(got, data);
            } else {
                EXPECT_TRUE(select_edges().empty()) << "a refused read must not touch the bus";
                EXPECT_EQ(got, std::vector<uint8_t>(c.len, 0)) << "a refused read leaves zeros, not stale data";
            }
        }
    }
}

TEST_F(SpiSram, SingleAccessesAboveTheWindowAreRefusedWithoutBusTraffic) {
    board.sram()[0] = 0x5A;
    board.sram()[1] = 0xA5;
    EXPECT_EQ(SRAM_Read_Byte(0x800000), 0);
    EXPECT_EQ(SRAM_Read_Word(0xFFFFFFFFu), 0) << "add + 1 must not wrap to address 0";
    EXPECT_EQ(SRAM_Read_DW(0xFFFFFFFEu), 0u);
    SRAM_Write_Byte(0x11, 0x800000);
    SRAM_Write_Word(0x2222, 0xFFFFFFFFu);
    SRAM_Write_DW(0x33333333, 0xFFFFFFFDu);
    EXPECT_TRUE(select_edges().empty());
    EXPECT_EQ(board.sram()[0], 0x5A);
    EXPECT_EQ(board.sram()[1], 0xA5);

    board.sram()[0x7FFFFF] = 0x77;
    EXPECT_EQ(SRAM_Read_Byte(0x7FFFFF), 0x77) << "the last byte of the window is readable";
}

TEST_F(SpiSram, WordsAndDoubleWordsAreLittleEndianByteAccesses) {
    SRAM_Write_DW(0x11223344, 0x1000);
    EXPECT_EQ(board.sram()[0x1000], 0x44);
    EXPECT_EQ(board.sram()[0x1001], 0x33);
    EXPECT_EQ(board.sram()[0x1002], 0x22);
    EXPECT_EQ(board.sram()[0x1003], 0x11);
    EXPECT_EQ(SRAM_Read_DW(0x1000), 0x11223344u);
    EXPECT_EQ(SRAM_Read_Word(0x1001), 0x2233);
    SRAM_Write_Word(0xBEEF, 0x2000);
    EXPECT_EQ(board.sram()[0x2000], 0xEF);
    EXPECT_EQ(board.sram()[0x2001], 0xBE);

    // Each byte is an access of its own: select, command, address, data.
    board.clear_events();
    (void)SRAM_Read_DW(0x1000);
    int rising = 0;
    for (const auto &e : select_edges()) rising += e.b;
    EXPECT_EQ(rising, 4);

    // A word on the window's edge: the byte inside is read, the one past it is 0.
    board.sram()[0x7FFFFF] = 0x9C;
    EXPECT_EQ(SRAM_Read_Word(0x7FFFFF), 0x009C);
}

TEST_F(SpiSram, SelectLineLevelsAroundEachAccess) {
    EXPECT_TRUE(cs_high()) << "after SPI_SRAM_Init";

    SRAM_Write_Byte(0x42, 0x123456);
    auto edges = select_edges();
    ASSERT_EQ(edges.size(), 1u) << "high throughout the access, one fall at its end";
    EXPECT_EQ(edges[0].b, 0);
    EXPECT_GE(board.now() - edges[0].t_ns, 10 * kUs) << "10 us pause after the SRAM access";
    EXPECT_FALSE(cs_high());
    EXPECT_EQ(board.sram()[0x123456], 0x42);

    // The flash is selected by the low level the SRAM access left.
    board.flash()[0x300] = 0x99;
    uint8_t b = 0;
    board.clear_events();
    Flash_Read(&b, 1, 0x300);
    EXPECT_EQ(b, 0x99);
    edges = select_edges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0].b, 1);
    EXPECT_TRUE(cs_high()) << "a flash access ends high";

    // And back: the SRAM access after a flash access starts from high.
    EXPECT_EQ(SRAM_Read_Byte(0x123456), 0x42);
    EXPECT_FALSE(cs_high());
    Flash_Read(&b, 1, 0x300);
    EXPECT_EQ(b, 0x99);
    Flash_Read(&b, 1, 0x300);
    EXPECT_EQ(b, 0x99) << "two flash accesses in a row";
    EXPECT_TRUE(cs_high());
}

TEST_F(SpiSram, OnlyMostSignificantBitFirstModesReachTheMemory) {
    const struct {
        ModeBitOrderTypeDef mode;
        bool works;
    } cases[] = {{SPI_Mode0_LSBFirst, false},
                 {SPI_Mode0_MSBFirst, true},
                 {SPI_Mode3_LSBFirst, false},
                 {SPI_Mode3_MSBFirst, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        board.sram()[0x40] = 0;
        SPI0_DataMode(c.mode);
        SRAM_Write_Byte(0x3C, 0x40);
        SPI0_DataMode(SPI_Mode0_MSBFirst);
        EXPECT_EQ(board.sram()[0x40], c.works ? 0x3C : 0x00);
    }
}

TEST_F(SpiSram, BytesTakeOneMicrosecondAtDivider4) {
    const auto data = pattern(1000, 3);
    const uint64_t t0 = board.now();
    SRAM_DMA_Write_Buff(data.data(), 1000, 0x20000);
    const uint64_t took = board.now() - t0;
    EXPECT_GE(took, 1014 * kUs) << "1004 bytes on the wire and the 10 us pause";
    EXPECT_LT(took, 1100 * kUs);
}

TEST_F(SpiSram, StalledPortEndsEachTransferAfterTenMilliseconds) {
    uint8_t buf[100];
    memset(buf, 0x5A, sizeof buf);
    const struct {
        const char *name;
        void (*run)(uint8_t *);
    } transfers[] = {
        {"send byte", [](uint8_t *) { SPI0_MasterSendByte(0x12); }},
        {"receive byte", [](uint8_t *b) { b[0] = SPI0_MasterRecvByte(); }},
        {"FIFO send", [](uint8_t *b) { SPI0_MasterTrans(b, 100); }},
        {"FIFO receive", [](uint8_t *b) { SPI0_MasterRecv(b, 100); }},
        {"DMA send", [](uint8_t *b) { SPI0_MasterDMATrans(b, 100); }},
        {"DMA receive", [](uint8_t *b) { SPI0_MasterDMARecv(b, 100); }},
    };
    board.config().spi_stalled = 1;
    for (const auto &t : transfers) {
        SCOPED_TRACE(t.name);
        const uint64_t t0 = board.now();
        t.run(buf);
        const uint64_t took = board.now() - t0;
        EXPECT_GE(took, 10 * kMs);
        EXPECT_LE(took, 10 * kMs + 300 * kUs);
    }
    EXPECT_EQ(buf[0], 0xFF) << "a byte never received reads as the idle line";

    // A whole SRAM access still returns; its data are simply incomplete.
    for (auto write : {SRAM_DMA_Write_Buff, SRAM_Write_Buff}) {
        const uint64_t t0 = board.now();
        write(buf, sizeof buf, 0x100);
        EXPECT_LT(board.now() - t0, 60 * kMs);
    }

    // Nothing the cut transfers left behind leaks into later accesses.
    board.config().spi_stalled = 0;
    const auto data = pattern(64, 9);
    SRAM_Write_Buff(data.data(), 64, 0x500);
    uint8_t back[64] = {};
    SRAM_DMA_Read_Buff(back, 64, 0x500);
    EXPECT_EQ(memcmp(back, data.data(), 64), 0);
    EXPECT_EQ(memcmp(board.sram() + 0x500, data.data(), 64), 0);
}

}  // namespace

// ---- write watch ----

namespace {

// Every region of every set marked.
void mark_all() {
    for (uint8_t set = 0; set < SRAM_Watch_Sets; ++set)
        for (uint8_t r = 0; r < 80; ++r) SRAM_Watch_Mark(set, r);
}
// Regions whose mark is gone, the same in every set.
std::vector<int> cleared() {
    std::vector<int> out;
    for (uint8_t r = 0; r < 80; ++r) {
        const bool gone = !SRAM_Watch_Marked(SRAM_Watch_Registry, r);
        for (uint8_t set = 1; set < SRAM_Watch_Sets; ++set) EXPECT_EQ(!SRAM_Watch_Marked(set, r), gone) << int{r};
        if (gone) out.push_back(r);
    }
    return out;
}

}  // namespace

TEST_F(SpiSram, EveryWriteFormClearsTheMarksOfTheSlotsItTouches) {
    using Write = void (*)(uint32_t add, uint16_t len);
    static uint8_t data[0x401];
    const struct {
        const char *name;
        Write write;
        uint16_t len;  // what the form writes
    } forms[] = {
        {"byte", [](uint32_t a, uint16_t) { SRAM_Write_Byte(1, a); }, 1},
        {"word", [](uint32_t a, uint16_t) { SRAM_Write_Word(0x0102, a); }, 2},
        {"double word", [](uint32_t a, uint16_t) { SRAM_Write_DW(0x01020304, a); }, 4},
        {"buffer", [](uint32_t a, uint16_t n) { SRAM_Write_Buff(data, n, a); }, 0},
        {"DMA buffer", [](uint32_t a, uint16_t n) { SRAM_DMA_Write_Buff(data, n, a); }, 0},
    };
    using R = std::vector<int>;
    const struct {
        uint32_t add;
        uint16_t len;   // for the buffer forms
        R by_len[4];    // regions cleared by a byte, a word, a double word, the buffer
    } places[] = {
        {0x0, 16, {{0}, {0}, {0}, {0}}},  // the list-end cells
        {0xFE, 8, {{0}, {0}, {0, 1}, {0, 1}}},
        {0x2FF, 2, {{1}, {1, 2}, {1, 2}, {1, 2}}},  // the last byte of slot 0 and on
        {0x300, 0x401, {{2}, {2}, {2}, {2, 3, 4}}},
        {0x9EFE, 300, {{79}, {79}, {79}, {79}}},  // the last slot; what lies behind is not watched
        {0x9F00, 64, {{}, {}, {}, {}}},           // behind the last whole slot
        {0x10000, 64, {{}, {}, {}, {}}},
    };
    for (const auto &f : forms) {
        const int k = f.len == 1 ? 0 : f.len == 2 ? 1 : f.len == 4 ? 2 : 3;
        for (const auto &p : places) {
            SCOPED_TRACE(testing::Message() << f.name << " at " << std::hex << p.add);
            mark_all();
            f.write(p.add, p.len);
            EXPECT_EQ(cleared(), p.by_len[k]);
        }
    }
    // Reads clear nothing; start-up clears everything.
    mark_all();
    uint8_t buf[64];
    SRAM_Read_Buff(buf, sizeof buf, 0x100);
    (void)SRAM_Read_DW(0x0);
    EXPECT_TRUE(cleared().empty());
    SPI_SRAM_Init();
    EXPECT_EQ(cleared().size(), 80u);
    // Writes behind the driver's back are told with SRAM_Watch_Written.
    mark_all();
    SRAM_Watch_Written(0x4F0, 0x20);
    EXPECT_EQ(cleared(), (std::vector<int>{2, 3}));
}

TEST_F(SpiSram, ATransferCutShortStopsTheWatchUntilStartUp) {
    mark_all();
    board.config().spi_stalled = 1;
    uint8_t buf[8];
    SRAM_Read_Buff(buf, sizeof buf, 0x20000);  // far from the registry
    board.config().spi_stalled = 0;
    EXPECT_EQ(cleared().size(), 80u) << "what the cut transfer moved is unknown";
    SRAM_Watch_Mark(SRAM_Watch_Registry, 3);
    EXPECT_FALSE(SRAM_Watch_Marked(SRAM_Watch_Registry, 3)) << "no mark until the next start-up";
    SPI_SRAM_Init();
    SRAM_Watch_Mark(SRAM_Watch_Registry, 3);
    EXPECT_TRUE(SRAM_Watch_Marked(SRAM_Watch_Registry, 3));
}

TEST_F(SpiSram, SceneNotesGoBackToNoneWhenTheirSlotIsWritten) {
    auto note_all = [] {
        for (uint16_t n = 0; n < SRAM_Scene_Slots; ++n) SRAM_Scene_Note_Set(n, static_cast<uint8_t>(n % 100));
    };
    auto gone = [] {
        std::vector<int> v;
        for (uint16_t n = 0; n < SRAM_Scene_Slots; ++n)
            if (SRAM_Scene_Note(n) == SRAM_Scene_Note_None) v.push_back(n);
        return v;
    };
    static uint8_t data[0x801];
    using R = std::vector<int>;
    const struct {
        uint32_t add;
        uint16_t len;
        R byte, buffer;  // notes reset by a byte written at add, by the buffer
    } places[] = {
        {0x3FFFF0, 0x20, {}, {0}},             // from below into the first slot
        {0x400000, 0x400, {0}, {0}},
        {0x4003FF, 2, {0}, {0, 1}},            // the last byte of slot 0 and on
        {0x400C00, 0x801, {3}, {3, 4, 5}},
        {0x4EFC00, 0x800, {959}, {959}},       // the last slot; behind it nothing is noted
        {0x4F0000, 64, {}, {}},
        {0x9F00, 64, {}, {}},
    };
    for (const auto &p : places) {
        SCOPED_TRACE(testing::Message() << std::hex << p.add);
        note_all();
        SRAM_Write_Byte(1, p.add);
        EXPECT_EQ(gone(), p.byte);
        note_all();
        SRAM_Write_Buff(data, p.len, p.add);
        EXPECT_EQ(gone(), p.buffer);
    }
    // Reads reset nothing; a write told by SRAM_Watch_Written does; start-up resets all.
    note_all();
    uint8_t buf[64];
    SRAM_Read_Buff(buf, sizeof buf, 0x400000);
    EXPECT_TRUE(gone().empty());
    SRAM_Watch_Written(0x400BF0, 0x20);
    EXPECT_EQ(gone(), (R{2, 3}));
    SPI_SRAM_Init();
    EXPECT_EQ(gone().size(), SRAM_Scene_Slots);
    // A cut transfer: nothing is noted until the next start-up.
    note_all();
    board.config().spi_stalled = 1;
    SRAM_Read_Buff(buf, 8, 0x20000);
    board.config().spi_stalled = 0;
    EXPECT_EQ(gone().size(), SRAM_Scene_Slots);
    SRAM_Scene_Note_Set(5, 1);
    EXPECT_EQ(SRAM_Scene_Note(5), SRAM_Scene_Note_None);
    SPI_SRAM_Init();
    SRAM_Scene_Note_Set(5, 1);
    EXPECT_EQ(SRAM_Scene_Note(5), 1);
}
