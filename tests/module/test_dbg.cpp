// Debug printers on UART1 (channel gate, line prefix, hex dump) and the
// "Search:1" / "Jump:1" text commands, on a LocalBoard. The bytes are taken
// from the UART model's transmit events, so they are what left the pin.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

using namespace board;

namespace {

class Dbg : public test_module::BoardTest {
protected:
    Dbg() {
        // The UART set-up proper is not this module's; enough for bytes to leave.
        debug_on(0);
        SysTick_1ms = 0;
        SysTick_Last = 0;  // as after a reset
    }
    ~Dbg() override { Dbg_Switch = 0; }

    // Everything sent on UART1 since the last call, after the FIFO drained.
    std::string sent() { return take_debug_text(2 * kMs); }
};

TEST_F(Dbg, ChannelIsTheLowEightBitsAndBelow32) {
    const uint8_t bytes[] = {0xAB};
    struct Case {
        int opt;
        uint32_t sw;
        bool prints;
    } cases[] = {
        {0, 0x00000001, true},       {0, 0x00000002, false},   {1, 0x00000002, true},
        {256 + 1, 0x00000002, true}, {31, 0x80000000, true},   {32, 0xFFFFFFFF, false},
        {256 + 32, 0xFFFFFFFF, false}, {255, 0xFFFFFFFF, false}, {-1, 0xFFFFFFFF, false},
        {6, 0x0000001F, false},      {6, 0x00000040, true},
    };
    for (const Case &c : cases) {
        Dbg_Switch = c.sw;
        const uint64_t before = board.now();
        Dbg_Println(c.opt, "a%d", 1);
        Dbg_Print(c.opt, "b");
        Dbg_Print_Buff(c.opt, "c", bytes, 1);
        const bool moved = board.now() != before;
        const std::string out = sent();
        EXPECT_EQ(!out.empty(), c.prints) << "DbgOptBit " << c.opt << " switch " << std::hex << c.sw;
        if (!c.prints) EXPECT_FALSE(moved) << "a gated call costs only the channel test, opt " << c.opt;
    }
}

// Each channel's own printer prints the line Dbg_Println prints on that
// channel, and only when that channel is on.
TEST_F(Dbg, ChannelPrintersAreDbgPrintlnOnTheirChannel) {
    struct Case {
        void (*print)(const char *, ...);
        int channel;
    } cases[] = {
        {Dbg_Println_Sys, DBG_BIT_SYS_STATUS},
        {Dbg_Println_Net, DBG_BIT_NET_STATUS},
        {Dbg_Println_Device, DBG_BIT_DEVICE_STATUS},
        {Dbg_Println_Logic, DBG_BIT_LOGIC_STATUS},
    };
    for (const Case &c : cases) {
        SysTick_1ms = 500;
        SysTick_Last = 0;
        Dbg_Switch = 1u << c.channel;
        Dbg_Println(c.channel, "v%d %s", 7, "\xE6\xA3\x80");
        const std::string want = sent();
        SysTick_Last = 0;
        c.print("v%d %s", 7, "\xE6\xA3\x80");
        EXPECT_EQ(sent(), want) << "channel " << c.channel;
        EXPECT_EQ(want, "     500 [   500]: v7 \xE6\xA3\x80\n\r");

        Dbg_Switch = ~(1u << c.channel);
        c.print("off");
        EXPECT_EQ(sent(), "") << "channel " << c.channel;
    }
}

TEST_F(Dbg, PrefixStampsAndLineEnds) {
    Dbg_Switch = 1u << DBG_BIT_SYS_STATUS;
    struct Case {
        uint32_t ms;
        bool line;
        std::string want;
    } cases[] = {
        // First line after start: the time since 0 is the difference.
        {1234, true, "    1234 [  1234]: hi 5 \xE6\xA3\x80\n\r"},
        {1300, false, "    1300 [    66]: hi 5 \xE6\xA3\x80"},
        // Precision 0: a zero difference prints as blanks.
        {1300, true, "    1300 [      ]: hi 5 \xE6\xA3\x80\n\r"},
        {123456789, true, "123456789 [123455489]: hi 5 \xE6\xA3\x80\n\r"},
    };
    for (const Case &c : cases) {
        SysTick_1ms = c.ms;
        if (c.line) Dbg_Println(0, "hi %d %s", 5, "\xE6\xA3\x80");
        else Dbg_Print(0, "hi %d %s", 5, "\xE6\xA3\x80");
        EXPECT_EQ(sent(), c.want) << "at " << c.ms << " ms";
    }
}

TEST_F(Dbg, PrefixAtZeroIsBlanks) {
    Dbg_Switch = 1;
    Dbg_Println(0, "x");
    EXPECT_EQ(sent(), "         [      ]: x\n\r");
}

TEST_F(Dbg, DifferenceSurvivesTheMillisecondWrap) {
    // A signed 64-bit difference of the 32-bit counter would go hugely
    // negative once the counter wraps after 49 days.
    Dbg_Switch = 1;
    SysTick_1ms = 0xFFFFFFF0u;
    Dbg_Print(0, "");
    SysTick_1ms = 0x10;
    Dbg_Print(0, "");
    EXPECT_EQ(sent(), "4294967280 [4294967280]:       16 [    32]: ");
    EXPECT_EQ(SysTick_Diff, 32);
}

TEST_F(Dbg, HexDumpLine) {
    Dbg_Switch = 1u << DBG_BIT_DEVICE_STATUS;
    SysTick_1ms = 5000;
    const uint8_t bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x0A};
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "tx %d:", bytes, sizeof bytes);
    EXPECT_EQ(sent(), "    5000 [  5000]: tx %d:00 7F 80 FF 0A \n\r") << "the caption is printed as it is";
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, "none:", bytes, 0);
    EXPECT_EQ(sent(), "    5000 [      ]: none:\n\r");
}

TEST_F(Dbg, LongLineWaitsForTheFifoAndLosesNothing) {
    Dbg_Switch = 1;
    std::vector<uint8_t> bytes(40);
    std::string hex;
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
        char h[4];
        snprintf(h, sizeof h, "%02X ", bytes[i]);
        hex += h;
    }
    SysTick_1ms = 7;
    const uint64_t t0 = board.now();
    Dbg_Print_Buff(0, "dump:", bytes.data(), static_cast<uint32_t>(bytes.size()));
    const uint64_t spent = board.now() - t0;
    const std::string want = "       7 [     7]: dump:" + hex + "\n\r";
    EXPECT_EQ(sent(), want);
    // All but the last FIFO-full went out while the call waited.
    const uint64_t char_ns = 10 * kSec / 512000;
    EXPECT_GE(spent, (want.size() - UART_FIFO_SIZE - 1) * char_ns);
}

// The text commands read the frame from SRAM; frames are placed there directly.
class TextCmd : public Dbg {
protected:
    static constexpr uint32_t kAddr = 0x1000;
    TextCmd() { SPI_SRAM_Init(); }
    void put(const std::string &frame) {
        memset(board.sram() + kAddr - 16, 0, 16 + 300);
        // CR LF just before the frame: a reader that looks before its start
        // for short frames would find it.
        board.sram()[kAddr - 2] = '\r';
        board.sram()[kAddr - 1] = '\n';
        memcpy(board.sram() + kAddr, frame.data(), frame.size());
    }
};

TEST_F(TextCmd, ExactCommandFollowedByCrLf) {
    struct Case {
        std::string frame;
        uint16_t len;
        uint8_t search, jump;
    } cases[] = {
        {"Search:1\r\n", 10, 0, 0xFF},
        {"Search:2\r\n", 10, 1, 0xFF},
        {"Search:1\n\r", 10, 1, 0xFF},
        {"search:1\r\n", 10, 1, 0xFF},
        {"Search:1\r\nX", 11, 0xFF, 0xFF},
        {std::string(11, '\0'), 11, 0xFF, 0xFF},
        {"Jump:1\r\n", 8, 1, 0},
        {"Jump:2\r\n", 8, 1, 1},
        {"Jump:1\r\n\0", 9, 1, 0xFF},
        {"Search:\r\n", 9, 1, 0xFF},
        {"\r\n", 2, 1, 1},
        {"\n", 1, 1, 1},
        {"", 0, 1, 1},
        // A 266-byte frame beginning with the command: a length taken as a
        // byte would read as 10 and match.
        {"Search:1\r\n" + std::string(256, 'x'), 266, 0xFF, 0xFF},
        {"Jump:1\r\n" + std::string(256, 'x'), 264, 0xFF, 0xFF},
    };
    const size_t heap = Heap_FreeBytes();
    for (const Case &c : cases) {
        put(c.frame);
        EXPECT_EQ(Uart_Search_Cmd_from_SRAM(kAddr, c.len), c.search) << "Search, len " << c.len;
        EXPECT_EQ(Uart_Jump_Cmd_from_SRAM(kAddr, c.len), c.jump) << "Jump, len " << c.len;
        EXPECT_EQ(Heap_FreeBytes(), heap) << "buffer freed, len " << c.len;
    }
}

TEST_F(TextCmd, NoHeapBufferIsReportedAsFF) {
    put("Search:1\r\n");
    std::vector<void *> held;
    for (void *p; (p = Heap_Malloc(Heap_LargestFree())) != nullptr;) held.push_back(p);
    EXPECT_EQ(Uart_Search_Cmd_from_SRAM(kAddr, 10), 0xFF);
    EXPECT_EQ(Uart_Search_Cmd_from_SRAM(kAddr, 3), 1) << "a wrong length needs no buffer";
    for (void *p : held) Heap_Free(p);
    EXPECT_EQ(Uart_Search_Cmd_from_SRAM(kAddr, 10), 0);
}

}  // namespace
