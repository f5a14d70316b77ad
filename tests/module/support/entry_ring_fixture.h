// A module-test fixture for the SRAM rings of 6-byte entries (the device-fault
// ring, the room-state ring): pointer access and the queued entries in ring
// order.
#pragma once
#include <stdint.h>

#include <vector>

#include "tests/module/support/module_fixture.h"

template <uint32_t kW, uint32_t kR, uint32_t kS, uint32_t kStart, uint32_t kEnd>
class EntryRingFixture : public test_module::BoardTest {
protected:
    void start_board(uint32_t dbg_channels) {
        debug_on(dbg_channels);
        start_time_base();
        start_sram();
    }
    void TearDown() override { Dbg_Switch = 0; }

    void pointers(uint32_t w, uint32_t r, uint32_t s) { set_cell(kW, w), set_cell(kR, r), set_cell(kS, s); }
    // The entries from the reader's pointer to the write pointer, in ring order.
    std::vector<std::vector<uint8_t>> queued() {
        std::vector<std::vector<uint8_t>> out;
        uint32_t p = u32(kR) == kEnd ? kStart : u32(kR);
        const uint32_t w = u32(kW) == kEnd ? kStart : u32(kW);
        std::vector<uint8_t> e;
        while (p != w) {
            e.push_back(sram()[p]);
            if (++p == kEnd) p = kStart;
            if (e.size() == 6) out.push_back(e), e.clear();
        }
        return out;
    }
};
