// Lateness of delayed and blinking outputs on a full delay-node list (1927
// nodes), and the SRAM bytes each 10 ms run of the delay task moves. The
// delay task runs on the chip model in this process, as in the module tests,
// with one device whose output callback notes when each step ran.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_callback_list.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"
#include "Platform/sys.h"

namespace {

constexpr uint32_t kRelay = 0x100;
std::vector<uint32_t> g_due;  // per loop (= node), the due time of its pending step
std::vector<int64_t> g_late;  // ms after the due time, per step run

void on_output(uint32_t, uint16_t, uint32_t, uint16_t loop, uint16_t) {
    // The unsigned difference is read as signed, so a step that ran early gives a negative number
    // and a tick that wraps does no harm: due at 0xFFFFFFFE and run at 3 gives 5 ms. Indexing by
    // loop works because the constructor gives node n the loop n.
    g_late.push_back(static_cast<int64_t>(static_cast<int32_t>(SysTick_1ms - g_due[loop])));
}

}  // namespace

constinit const Dev_Callback_Entry Dev_Callback_Table[] = {
    DEV_CB_TABLE_ROWS Dev_Cb_Row<Dev_Cb_Kind::OutputCtrl>(on_output), Dev_Cb_Row<Dev_Cb_Kind::Polling>(nullptr)};
constinit const uint32_t Dev_Callback_Count = sizeof Dev_Callback_Table / sizeof Dev_Callback_Table[0] - 1;

namespace {

struct Stats {
    int64_t median, max;
};
// Takes a copy because it sorts, so the caller's samples keep their order. For an even number of
// samples the median is the upper of the middle two: 1, 2, 3, 4 gives 3.
Stats stats(std::vector<int64_t> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

// A fresh board with one device record and a full node list. g_late and g_due lie outside it, so a
// scenario has to clear g_late itself, while g_due is reset by the constructor.
struct Bench {
    board::LocalBoard board;
    std::vector<int64_t> run_bytes;

    Bench() {
        SysTick_Start(3199);
        SPI_SRAM_Init();
        DevActionGlobal_Reset();
        Device_Public_Information_G h = Dev_Head_Init(1, 5, 0, 0, 0, 0, 0);
        Struct_Dev_Fun_Info f = h.DevFunInfo;
        f.Dev_Output_Ctrl = DEV_CB_SYSTEM_END;
        h.DevFunInfo = f;
        SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&h), sizeof h, kRelay);
        auto ix = std::make_unique<DevDly_Link_Index>();
        DevDly_Link_Index_Init(ix.get());
        // Links one node to each loop of the same device until the list is full. The index serves
        // just this filling and is freed when the constructor ends.
        for (uint16_t l = 0; l < DevDlyNumMax; ++l) DevDly_Link_Add(ix.get(), 1, kRelay, l);
        g_due.assign(DevDlyNumMax, 0);
    }
    uint64_t sram_bytes() { return board.control().bus_stats.sram_bytes; }
    // One task run every 10 ms, as the super-loop gives it.
    void run(uint32_t ms) {
        // The task runs first and the time moves afterwards. A length that is no multiple of 10 is
        // rounded up, so 1005 makes 101 runs, and 0 makes none.
        for (uint32_t t = 0; t < ms; t += 10) {
            const uint64_t b0 = sram_bytes();
            ZUK_DevDly_Task();
            // The counter is read around the task alone, so bytes moved by arm() are not charged
            // to a run.
            run_bytes.push_back(static_cast<int64_t>(sram_bytes() - b0));
            board.advance(10 * board::kMs);
        }
    }
    void arm(uint16_t n, uint8_t count, uint8_t unit, uint8_t blink = 0) {
        static const uint32_t kMsPer[] = {0, 1, 1000, 60000, 3600000};
        DevDly_InfoSet(DevDly_Node_Addr(n), 1, 0x0001, Dev_Dly_Value{count, unit}, blink);
        // The unit is the index into kMsPer and must be 0 to 4. A count of 200 with the last entry
        // is 720,000,000 ms, which fits in 32 bits.
        g_due[n] = SysTick_1ms + count * kMsPer[unit];
    }
};

void report(const char *what, Bench &b) {
    const Stats l = stats(g_late);
    const Stats r = stats(b.run_bytes);
    double sum = 0;
    for (int64_t x : b.run_bytes) sum += static_cast<double>(x);
    printf("%-58s steps %4zu  late ms median %2lld max %2lld  SRAM bytes/run median %2lld mean %5.1f max %4lld\n",
           what, g_late.size(), static_cast<long long>(l.median), static_cast<long long>(l.max),
           static_cast<long long>(r.median), b.run_bytes.empty() ? 0.0 : sum / b.run_bytes.size(),
           static_cast<long long>(r.max));
}

}  // namespace

int main() {
    printf("delay-task lateness, full node list (%u nodes), board %s\n", DevDlyNumMax, TESSEL_BENCH_BUILD);
    printf("one node looked at per run, as specified: a look at each node every %u ms, 21 SRAM bytes read per run\n\n",
           DevDlyNumMax * 10u);
    // The fixed seed gives the same nodes and times on each run, so figures from two builds can be
    // compared.
    std::mt19937 rng(7);
    {
        Bench b;
        g_late.clear();
        for (int i = 0; i < 100; ++i) {
            b.arm(static_cast<uint16_t>(rng() % DevDlyNumMax), 1, DEV_DLY_UNIT_S);
            // The length varies from 1000 to 1090 ms, so the next node is armed at a changing
            // distance from the previous one.
            b.run(1000 + 10 * (rng() % 10));
        }
        report("one armed at a time, 1 s delays (100)", b);
    }
    {
        Bench b;
        // Fills the list with delays far longer than the bench lasts, so these nodes are armed but
        // do not come due.
        for (uint16_t n = 0; n < DevDlyNumMax; ++n) b.arm(n, 200, DEV_DLY_UNIT_H);
        g_late.clear();
        b.run_bytes.clear();
        for (int i = 0; i < 200; ++i) {
            // Gives 20 to 249, which fits the one-byte count. A node drawn again before its step
            // ran gets a new due time, so fewer than 200 steps may be reported.
            b.arm(static_cast<uint16_t>(rng() % DevDlyNumMax), static_cast<uint8_t>(20 + rng() % 230),
                  DEV_DLY_UNIT_MS);
            b.run(10 * (rng() % 40));
        }
        // Time for the delays still pending after the last round to run out.
        b.run(3000);
        report("all armed (200 h), 200 re-armed 20..250 ms at random times", b);
    }
    {
        Bench b;
        for (uint16_t n = 0; n < DevDlyNumMax; ++n) b.arm(n, 200, DEV_DLY_UNIT_H);
        g_late.clear();
        b.run_bytes.clear();
        // One scene's worth: 50 delayed outputs due together, ten times.
        for (int i = 0; i < 10; ++i) {
            // Keeps the block inside the list: with 1927 nodes the base is at most 1876 and the
            // last node 1925.
            const uint16_t base = static_cast<uint16_t>(rng() % (DevDlyNumMax - 50));
            for (uint16_t k = 0; k < 50; ++k) b.arm(static_cast<uint16_t>(base + k), 1, DEV_DLY_UNIT_S);
            b.run(1500);
        }
        report("all armed (200 h), 50 due together, ten times", b);
    }
    {
        Bench b;
        for (uint16_t n = 0; n < DevDlyNumMax; ++n) b.arm(n, 200, DEV_DLY_UNIT_H);
        g_late.clear();
        b.run_bytes.clear();
        // Ten indicators blinking at 250 ms; each step's due time follows.
        for (uint16_t k = 0; k < 10; ++k) b.arm(static_cast<uint16_t>(k * 190), 250, DEV_DLY_UNIT_MS, 1);
        std::vector<int64_t> late;
        for (uint32_t t = 0; t < 20000; t += 10) {
            const size_t before = g_late.size();
            // One task run at a time, so that g_due can be brought up to date before a blink's
            // next step is measured.
            b.run(10);
            for (size_t i = before; i < g_late.size(); ++i) late.push_back(g_late[i]);
            // The next step of each blink that ran is due one period later.
            for (uint16_t k = 0; k < 10; ++k) {
                const uint16_t n = static_cast<uint16_t>(k * 190);
                Struct_Dev_Dly d;
                // Copied straight from the board's memory and not through the SRAM driver. The
                // node already holds its next due time if it has just stepped, and the unchanged
                // one if it has not.
                memcpy(&d, b.board.sram() + DevDly_Node_Addr(n), sizeof d);
                g_due[n] = d.DlyExcuteTime;
            }
        }
        g_late = late;
        report("all armed (200 h), ten 250 ms blinks for 20 s", b);
    }
    printf("\nRAM kept for it: %zu bytes (armed bits and %u due slots)\n", sizeof(DevDly_Armed_G),
           DevDly_Due_Slots);
    return 0;
}
