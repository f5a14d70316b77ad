// A module-test fixture for the SRAM rings of 6-byte entries (the device-fault
// ring, the room-state ring): pointer access, the queued entries in ring
// order, and the debug text the writer printed.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

template <uint32_t kW, uint32_t kR, uint32_t kS, uint32_t kStart, uint32_t kEnd>
class EntryRingFixture : public ::testing::Test {
protected:
    board::LocalBoard board;

    void start_board(uint32_t dbg_channels) {
        UART1_BaudRateCfg(512000);
        UART_FrameCfg(1);
        Dbg_Switch = dbg_channels;
        SysTick_Start(3199);
        SPI_SRAM_Init();
    }
    void TearDown() override { Dbg_Switch = 0; }

    uint8_t *sram() { return board.sram(); }
    uint32_t get(uint32_t a) { return sram()[a] | sram()[a + 1] << 8 | sram()[a + 2] << 16 | uint32_t(sram()[a + 3]) << 24; }
    void set(uint32_t a, uint32_t v) {
        for (int i = 0; i < 4; ++i) sram()[a + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    void pointers(uint32_t w, uint32_t r, uint32_t s) { set(kW, w), set(kR, r), set(kS, s); }
    std::vector<uint8_t> bytes(uint32_t a, uint32_t n) { return std::vector<uint8_t>(sram() + a, sram() + a + n); }
    // The entries from the reader's pointer to the write pointer, in ring order.
    std::vector<std::vector<uint8_t>> queued() {
        std::vector<std::vector<uint8_t>> out;
        uint32_t p = get(kR) == kEnd ? kStart : get(kR);
        const uint32_t w = get(kW) == kEnd ? kStart : get(kW);
        std::vector<uint8_t> e;
        while (p != w) {
            e.push_back(sram()[p]);
            if (++p == kEnd) p = kStart;
            if (e.size() == 6) out.push_back(e), e.clear();
        }
        return out;
    }
    std::string debug_text() {
        board.advance(5 * board::kMs);
        std::string s;
        { const std::vector<uint8_t> sent = board.sent_bytes(1); s.insert(s.end(), sent.begin(), sent.end()); }
        board.clear_events();
        return s;
    }
};
