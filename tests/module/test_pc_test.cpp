// The PC test's entry on a LocalBoard: frames are placed in the UART1 and
// UART2 receive rings as the UARTs leave them, and what the unit answers is
// taken from the UART models' transmit events. Covers the sequence rule, the
// length checks (short, stale and over-long frames), the text commands on
// each line, the loop-back echo, the debug mask and the timed tests.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_device.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Platform/heap.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::EventKind;
using board::kMs;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kUart1Slot = SRAM_UART1_RecvBuffer_Start_Addr;
constexpr uint32_t kUart2Slot = SRAM_UART2_RecvBuffer_Start_Addr;

// A request as the PC tool builds it: only the low length byte is filled
// unless told otherwise; the check byte makes the frame sum to 0xFF.
void seal(Bytes &f) {
    f[6] = 0;
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    f[6] = static_cast<uint8_t>(0xFF - s);
}
Bytes request(uint8_t cmd, const Bytes &params = {}, uint8_t seq = 0) {
    Bytes f = {0x00, seq, 0xF2, 0x00, 0, 0, 0, cmd};
    f.insert(f.end(), params.begin(), params.end());
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(f.size() >> 8);
    seal(f);
    return f;
}
Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }
std::string str(const Bytes &b) { return std::string(b.begin(), b.end()); }

class PcTest : public test_module::BoardTest {
protected:
    PcTest() {
        USART_INIT(1, 512000);
        USART_INIT(2, 9600);
        Dbg_Switch = 0;
        SYS_Log_Switch = SYS_LOG_SWITCH_DEFAULT;
        start_sram();
        Set_Log_Current_Address(SRAM_LOG_Data_Start);
        for (uint32_t c : {SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr,
                           SRAM_NORMAL_Device_List_Addr})
            SRAM_Write_DW(SRAM_Device_List_Start_Addr, c);
        g_pc_test = PC_TEST_FLAG_G{0, PC_TEST_Link_None, PC_TEST_None, 0, 0, 0, 0, {0, 0, 0, 0}, 0, 0, 0};
        EXPECT_EQ(ZUK_PC_DEVICE_TEST_Init(), DEV_ADD_OK);
        // An empty host list behind it.
        SRAM_Write_DW(SRAM_Read_DW(SRAM_ACTIVE_Device_List_Addr), SRAM_NORMAL_Device_List_Addr);
        dev = Find_Device_List_Information(DEV_PCTEST_TYPE, DEV_PCTEST_Addr);
        EXPECT_NE(dev, 0u);
        SysTick_1ms = 1000;
        heap_free = Heap_FreeBytes();
        board.clear_events();
    }
    ~PcTest() override {
        EXPECT_EQ(Heap_FreeBytes(), heap_free);
        Dbg_Switch = 0;
    }

    // Places f in a ring slot as a received frame of len bytes (default: all
    // of it) and hands it to the entry.
    uint8_t offer(uint32_t slot, const Bytes &f, int len = -1) {
        memcpy(board.sram() + slot + 2, f.data(), f.size());
        const uint16_t n = static_cast<uint16_t>(len < 0 ? f.size() : len);
        board.sram()[slot] = static_cast<uint8_t>(n);
        board.sram()[slot + 1] = static_cast<uint8_t>(n >> 8);
        return ZUK_PC_DEVICE_TEST_Data_Processing(dev, slot + 2, n);
    }
    // Bytes each UART sent since the last call.
    Bytes sent(uint8_t uart) { return sent_on(uart); }
    void clear() {
        board.advance(5 * kMs);
        board.clear_events();
    }
    PC_TEST_DEVICE_INFO info() {
        PC_TEST_DEVICE_INFO i;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&i), sizeof i, dev + Dev_Privately);
        return i;
    }

    uint32_t dev = 0;
    size_t heap_free = 0;
};

TEST_F(PcTest, SequenceIsKeptByRegisterRepliesAndAdvancedByOthers) {
    ASSERT_EQ(offer(kUart1Slot, request(0x05, {0}, 0x37)), 0);
    const Bytes r05 = sent(1);
    ASSERT_GE(r05.size(), 8u);
    EXPECT_EQ(r05[1], 0x07);
    EXPECT_EQ(r05[7], 0x15);
    EXPECT_EQ(info().DevSendSN, 0x07);
    EXPECT_TRUE(Dev_Record_Valid(dev));
    clear();

    ASSERT_EQ(offer(kUart1Slot, request(0x22, {1}, 0x37)), 0);
    const Bytes r22 = sent(1);
    ASSERT_GE(r22.size(), 8u);
    EXPECT_EQ(r22[1], 0x08);
    EXPECT_EQ(r22[7], 0x32);
    EXPECT_TRUE(sent(2).empty());
}

TEST_F(PcTest, LengthChecksRefuseShortStaleAndLongFrames) {
    // A full 0x0A request (answered 0x1A) leaves its bytes in the slot.
    ASSERT_EQ(offer(kUart1Slot, request(0x0A)), 0);
    ASSERT_FALSE(sent(1).empty());
    clear();
    // Five bytes that pass every field check and sum to 0xFF; the command
    // would come from the old frame.
    EXPECT_EQ(offer(kUart1Slot, {0x00, 0x08, 0xF2, 0x00, 0x05}), 1);
    EXPECT_EQ(offer(kUart1Slot, {0x00, 0x06, 0xF2, 0x00, 0x07, 0x00, 0x00}), 1);
    EXPECT_TRUE(sent(1).empty());

    // Command byte present, its parameter only in the old frame.
    ASSERT_EQ(offer(kUart1Slot, request(0x09, {0x1F})), 0);
    Dbg_Switch = 0;
    clear();
    EXPECT_EQ(offer(kUart1Slot, request(0x09)), 0);
    EXPECT_EQ(Dbg_Switch, 0u);
    // An input test without its minutes starts nothing.
    EXPECT_EQ(offer(kUart1Slot, request(0x07, {1, 0xF1, 0})), 0);
    EXPECT_EQ(g_pc_test.test_flag, PC_TEST_None);

    // A stale check byte.
    Bytes bad = request(0x01);
    bad[6] ^= 1;
    EXPECT_EQ(offer(kUart1Slot, bad), 1);

    Bytes big = request(0x01, Bytes(248, 0));  // 256 bytes: byte 4 is 0x00
    ASSERT_EQ(big.size(), 256u);
    EXPECT_EQ(offer(kUart1Slot, big), 1);
    Bytes max = request(0x01, Bytes(247, 0));
    ASSERT_EQ(max[4], 0xFF);
    EXPECT_EQ(offer(kUart1Slot, max), 0);
    // Only byte 4 is compared.
    max[5] = 0x12;
    seal(max);
    EXPECT_EQ(offer(kUart1Slot, max), 0);

    // Other header fields.
    for (int at : {0, 2, 3}) {
        Bytes f = request(0x01);
        f[at] ^= 0x10;
        seal(f);
        EXPECT_EQ(offer(kUart1Slot, f), 1) << at;
    }
    EXPECT_TRUE(sent(1).empty());
    EXPECT_TRUE(sent(2).empty());
}

TEST_F(PcTest, SearchIsAnsweredOnItsOwnLineAndSilencesTheChannels) {
    const std::string reply = "Search:1\r\nApp_Y6_H7R_46\r\n";
    for (uint8_t line : {1, 2}) {
        SCOPED_TRACE(line);
        Dbg_Switch = 0x04;  // the refusal channel: silent once the command ran
        const uint32_t slot = line == 1 ? kUart1Slot : kUart2Slot;
        uint8_t r = 0xAA;
        if (line == 1) {
            r = offer(slot, text("Search:1\r\n"));
        } else {
            // As the active engine calls it: the text goes on to the next device.
            const Bytes t = text("Search:1\r\n");
            memcpy(board.sram() + slot + 2, t.data(), t.size());
            Device_Public_Information_G head;
            Dev_Head_Read(dev, &head);
            ASSERT_TRUE(Dev_Call_Processing(head.processing_cf, dev, slot + 2, static_cast<uint16_t>(t.size()), &r));
        }
        EXPECT_EQ(r, 1);
        EXPECT_EQ(Dbg_Switch, 0u);
        EXPECT_EQ(g_pc_test.link_port, line);
        EXPECT_EQ(str(sent(line)), reply);
        EXPECT_TRUE(sent(line == 1 ? 2 : 1).empty());
        clear();
    }
    // Not quite the command.
    EXPECT_EQ(offer(kUart1Slot, text("Search:1\r\nx")), 1);
    EXPECT_EQ(offer(kUart1Slot, text("Search:2\r\n")), 1);
    EXPECT_TRUE(sent(1).empty());
}

TEST_F(PcTest, JumpHandsOffToTheLauncherAndResetsBySoftware) {
    const Bytes jump = text("Jump:1\r\n");  // the reset jumps past the body's locals
    const auto reset = board.run_until_reset([&] { offer(kUart1Slot, jump); });
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(*reset, board::ResetKind::Software);
    EXPECT_EQ(board.sram()[SRAM_Launcher_JumpWord], 0xC1);
    EXPECT_EQ(board.sram()[SRAM_Launcher_JumpWord + 1], 0xBB);
    EXPECT_EQ(str(sent(1)), "Jump:1\r\nApp_Y6_H7R_46\r\n");
    const Bytes note = text("串口升级复位");
    const uint8_t *log = board.sram() + SRAM_LOG_Data_Start;
    EXPECT_NE(std::search(log, log + 1024, note.begin(), note.end()), log + 1024);
}

TEST_F(PcTest, LoopBackPatternIsEchoedOnTheActivePort) {
    const Bytes pattern = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(offer(kUart1Slot, pattern), 0);
    EXPECT_EQ(sent(2), pattern);
    EXPECT_TRUE(sent(1).empty());
    EXPECT_EQ(g_pc_test.link_port, PC_TEST_Link_None);
    clear();
    // Nine bytes of it, the tenth left over in the slot: no echo.
    EXPECT_EQ(offer(kUart1Slot, pattern, 9), 1);
    EXPECT_TRUE(sent(2).empty());
}

TEST_F(PcTest, DebugMaskTakesTheLowByteAndIsPrinted) {
    EXPECT_EQ(offer(kUart1Slot, request(0x09, {0x1F, 0xFF, 0xFF, 0xFF})), 0);
    EXPECT_EQ(Dbg_Switch, 0x1Fu);
    EXPECT_EQ(str(sent(1)), "Dbg_Switch:0000001F\r\n");
    clear();
    Dbg_Switch = 0;
    // Printed even when the new mask is 0; no reply frame on either line.
    EXPECT_EQ(offer(kUart2Slot, request(0x09, {0})), 0);
    EXPECT_EQ(str(sent(1)), "Dbg_Switch:00000000\r\n");
    EXPECT_TRUE(sent(2).empty());
}

TEST_F(PcTest, TimedTestsEndAtTheFirstTurnAfterTheirTime) {
    Device_Public_Information_G head;
    Dev_Head_Read(dev, &head);
    auto turn = [&] {
        uint8_t r = 0xAA;
        EXPECT_TRUE(Dev_Call_Polling(head.polling_cf, dev, &r));
        return r;
    };
    struct Case {
        Bytes params;
        uint8_t flag;
        uint32_t ms;
    } cases[] = {
        {{1, 0xF1, 0x05, 3}, PC_TEST_Input, 180000},
        {{1, 0xF1, 0x05, 0}, PC_TEST_Input, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        SysTick_1ms = 5000;
        ASSERT_EQ(offer(kUart1Slot, request(0x07, c.params)), 0);
        EXPECT_EQ(g_pc_test.test_flag, c.flag);
        EXPECT_EQ(g_pc_test.test_dev, 0xF1);
        EXPECT_EQ(g_pc_test.test_addr, 0x05);
        EXPECT_EQ(info().test_flag, c.flag);
        EXPECT_EQ(info().test_time, c.ms);
        EXPECT_TRUE(Dev_Record_Valid(dev));
        SysTick_1ms = 5000 + c.ms;
        EXPECT_EQ(turn(), 0);
        EXPECT_EQ(g_pc_test.test_flag, c.flag);
        SysTick_1ms = 5000 + c.ms + 1;
        EXPECT_EQ(turn(), 0);
        EXPECT_EQ(g_pc_test.test_flag, PC_TEST_None);
        EXPECT_EQ(info().test_flag, PC_TEST_None);
        EXPECT_TRUE(Dev_Record_Valid(dev));
    }
    // The start itself is not answered.
    EXPECT_TRUE(sent(1).empty());
}

TEST_F(PcTest, AStaleRecordAddressIsNeverWritten) {
    constexpr uint32_t kStale = 0x2000;
    const Bytes before(board.sram() + kStale, board.sram() + kStale + 64);
    ASSERT_EQ(ZUK_PC_DEVICE_TEST_Data_Processing(kStale, kUart1Slot + 2, 0), 1);
    const Bytes f = request(0x07, {1, 0, 0, 1}, 3);
    memcpy(board.sram() + kUart1Slot + 2, f.data(), f.size());
    EXPECT_EQ(ZUK_PC_DEVICE_TEST_Data_Processing(kStale, kUart1Slot + 2, static_cast<uint16_t>(f.size())), 0);
    EXPECT_EQ(g_pc_test.DevSendSN, 3);
    EXPECT_EQ(Bytes(board.sram() + kStale, board.sram() + kStale + 64), before);
}

}  // namespace
