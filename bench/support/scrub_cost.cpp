/*
 * Measures the scrub by differences of the board's running bus counters, sampled around a loop
 * that calls it once per simulated millisecond. Start-up, the scene passes and the table totals
 * all come before the first sample, so their traffic stays out of the rates.
 */
#include "bench/support/scrub_cost.h"

#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/environment.h"
#include "Drive/MAIN/sram_scrub.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_start.h"
#include "tests/support/full_logic_file.h"

namespace bench {

ScrubCost scrub_cost(double seconds) {
    board::LocalBoard b;
    logic_test::full_logic_file().load_into(b.flash());
    SysTick_Start(3199);
    SPI_SRAM_Init();
    Flash_Init();
    USART_INIT(1, 512000);
    Dbg_Switch = 0;
    Environment_Variable_Init();
    ZUK_DevAction_AllData_Init();
    // Every input device visited a few times: the scenes noted.
    for (int ms = 0; ms < 10000; ++ms) {
        ZUK_DevAction_Task();
        b.advance(board::kMs);
    }
    ScrubCost c{};
    c.records = DevActionGlobal.DevNum;
    for (uint32_t i = 0; i < c.records; ++i) {
        // Records sit 0x200 bytes apart from 0x100, so record 2 starts at 0x500.
        const uint8_t *r = b.sram() + 0x100 + 0x200 * i;
        // Bytes 8 and 9 hold a length, low byte first: 0x2C, 0x01 adds 300.
        c.record_bytes += static_cast<uint32_t>(r[8] | r[9] << 8);
    }
    c.scenes = DevActionGlobal.DevActionNum;
    for (uint16_t s = 0; s < c.scenes; ++s) c.noted_scenes += SRAM_Scene_Note(s) != SRAM_Scene_Note_None;
    c.nodes = DevActionGlobal.DevDlyNum;
    const board::BusStats a = b.control().bus_stats;
    const uint64_t t0 = b.now();
    uint64_t last = a.sram_bytes;
    for (uint64_t ms = 0; ms < static_cast<uint64_t>(seconds * 1000); ++ms) {
        SRAM_Scrub_Task();
        const uint64_t now = b.control().bus_stats.sram_bytes;
        // Sampled straight after each call, so the difference is one call's bytes.
        if (now - last > c.largest_step) c.largest_step = now - last;
        last = now;
        b.advance(board::kMs);
    }
    const board::BusStats z = b.control().bus_stats;
    // Divides by the board time that really passed, which includes any the scrub itself used, not
    // by the requested seconds.
    const double s = static_cast<double>(b.now() - t0) / board::kSec;
    c.bytes_per_s = static_cast<double>(z.sram_bytes - a.sram_bytes) / s;
    c.transactions_per_s = static_cast<double>(z.sram_transactions - a.sram_transactions) / s;
    c.round_s = SRAM_Scrub_Round_ms / 1000.0;
    return c;
}

}  // namespace bench
