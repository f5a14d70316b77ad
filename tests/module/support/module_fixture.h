// The module tests' fixture: a board of the test's own (the firmware's RAM
// is already back at its reset image, tests/module/support/main.cpp), the
// time base and the memories as the unit's start-up brings them up, the
// debug port captured, and device records planted straight into the SRAM.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Platform/irq.h"
#include "Platform/net.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

namespace test_module {

class BoardTest : public ::testing::Test {
protected:
    board::LocalBoard board;

    // ---- as the start-up brings them up ----
    // SysTick every 100 us at 32 MHz: SysTick_1ms and the delays move.
    static void start_time_base() { SysTick_Start(3199); }
    static void start_sram() { SPI_SRAM_Init(); }
    static void start_flash() { Flash_Init(); }
    // The network library as the bring-up starts it, at 127.0.0.2 on a PHY
    // with a link: the configuration word, the MAC, Init, the 10 ms timer and
    // the timer and Ethernet interrupts (the firmware's handlers feed the
    // library). Datagrams then go to board.attach_net peers and come with
    // board.send_datagram.
    static uint8_t start_net() {
        static const uint8_t ip[4] = {127, 0, 0, 2}, gw[4] = {127, 0, 0, 1}, mask[4] = {255, 0, 0, 0};
        static const uint8_t mac[6] = {0x84, 0xC2, 0xE4, 0x00, 0x00, 0x02};
        CH57xNETConfig = 4u | 4u << 5 | 2u << 10 | 1u << 15 | 10u << 16 | 10u << 21 | 1u << 26;
        const CH57xNET_CFG cfg{600, 536, 1024, 10, 0x2B};
        CH57xNET_ConfigLIB(&cfg);
        CH57xNET_OpenMac();
        const uint8_t r = CH57xNET_Init(ip, gw, mask, mac);
        TMR0_TimerInit(320000);
        TMR0_ITCfg(ENABLE);
        IRQ_Enable(IRQn_TMR0);
        IRQ_Enable(IRQn_ETH);
        return r;
    }

    // ---- the memories, as the board holds them ----
    uint8_t *sram() { return board.sram(); }
    uint8_t *flash() { return board.flash(); }
    uint16_t u16(uint32_t a) { return static_cast<uint16_t>(sram()[a] | sram()[a + 1] << 8); }
    uint32_t u32(uint32_t a) {
        return sram()[a] | sram()[a + 1] << 8 | sram()[a + 2] << 16 | uint32_t(sram()[a + 3]) << 24;
    }
    // Bytes written behind the SRAM driver's back reach its write watch, as
    // any writer's would.
    void set_cell(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) sram()[a + i] = static_cast<uint8_t>(v >> (8 * i));
        SRAM_Watch_Written(a, 4);
    }
    static void poked(uint32_t a, uint32_t n) { SRAM_Watch_Written(a, n); }
    std::vector<uint8_t> sram_at(uint32_t a, uint32_t n) { return std::vector<uint8_t>(sram() + a, sram() + a + n); }
    // Page programs and erases the flash has seen.
    uint32_t flash_writes() {
        const board::FlashStats &s = board.flash_stats();
        return s.page_programs + s.page_erases + s.sector_erases + s.block_erases;
    }

    // ---- the debug port ----
    // UART1 at the debug baud, with these channels on.
    static void debug_on(uint32_t channels) {
        UART1_BaudRateCfg(512000);
        UART_FrameCfg(1);
        Dbg_Switch = channels;
    }
    // What a UART sent, once a device frame going out in the background has
    // left and drain_ns let the FIFO empty: everything in the board's events
    // (sent), or since the last take (take_sent clears them).
    std::vector<uint8_t> sent_on(uint8_t uart, uint64_t drain_ns = 5 * board::kMs) {
        MCU485_Flush();
        board.advance(drain_ns);
        return board.sent_bytes(uart);
    }
    std::vector<uint8_t> take_sent_on(uint8_t uart, uint64_t drain_ns = 5 * board::kMs) {
        std::vector<uint8_t> b = sent_on(uart, drain_ns);
        board.clear_events();
        return b;
    }
    std::string debug_text(uint64_t drain_ns = 5 * board::kMs) {
        const std::vector<uint8_t> b = sent_on(1, drain_ns);
        return std::string(b.begin(), b.end());
    }
    std::string take_debug_text(uint64_t drain_ns = 5 * board::kMs) {
        const std::vector<uint8_t> b = take_sent_on(1, drain_ns);
        return std::string(b.begin(), b.end());
    }

    // The debug lines (each ended by "\n\r") without their time prefix:
    // all that UART1 sent since debug_log was last cleared. Takes the
    // board's events.
    std::vector<std::string> debug_lines() {
        const std::vector<uint8_t> b = take_sent_on(1);
        debug_log.insert(debug_log.end(), b.begin(), b.end());
        std::vector<std::string> out;
        size_t from = 0;
        for (size_t end; (end = debug_log.find("\n\r", from)) != std::string::npos; from = end + 2) {
            std::string l = debug_log.substr(from, end - from);
            const size_t p = l.find("]: ");
            out.push_back(p == std::string::npos ? l : l.substr(p + 3));
        }
        return out;
    }
    // Lets what is being sent go out, and forgets it.
    void forget_debug_lines() {
        debug_lines();
        debug_log.clear();
    }
    std::string debug_log;

    // ---- device records ----
    // A record of len bytes (type, address, data length at 8) written
    // straight into a slot of the SRAM, the rest of the slot zero, with the
    // check byte at 7 that makes the record sum to 0xFF.
    void plant(uint32_t a, uint8_t type, uint8_t addr, uint16_t len = 60, uint32_t slot = 0x200) {
        memset(sram() + a, 0, slot);
        sram()[a] = type;
        sram()[a + 1] = addr;
        sram()[a + 8] = static_cast<uint8_t>(len);
        sram()[a + 9] = static_cast<uint8_t>(len >> 8);
        reseal(a);
        SRAM_Watch_Written(a, slot);
    }
    // The check byte again, after a test changed the record.
    void reseal(uint32_t a) {
        sram()[a + 7] = 0;
        uint8_t s = 0;
        for (uint32_t i = 0; i < u16(a + 8); ++i) s = static_cast<uint8_t>(s + sram()[a + i]);
        sram()[a + 7] = static_cast<uint8_t>(~s);
        SRAM_Watch_Written(a, u16(a + 8));
    }
    // The record sums to 0xFF over its data length.
    bool sums_whole(uint32_t a) {
        uint8_t s = 0;
        for (uint32_t i = 0; i < u16(a + 8); ++i) s = static_cast<uint8_t>(s + sram()[a + i]);
        return s == 0xFF;
    }
    // A record the firmware would take: a plausible length, and whole.
    bool intact(uint32_t a) {
        const uint16_t len = u16(a + 8);
        return len >= 50 && len <= 512 && sums_whole(a);
    }
};

}  // namespace test_module
