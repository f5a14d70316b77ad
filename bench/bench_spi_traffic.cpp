// SPI traffic of the idle super-loop: bytes and transactions the firmware
// clocks on the shared SRAM/flash bus once start-up is over, as a share of
// what the 8 MHz bus carries (1 byte per microsecond). Run by hand; it
// prints figures and checks nothing.
//
//   bench_spi_traffic [seconds]     measuring window in virtual seconds (30)
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "bench/support/scenarios.h"
#include "bench/support/scrub_cost.h"
#include "tests/support/full_logic_file.h"
#include "tests/support/logic_file_builder.h"

using namespace board;
using namespace logic_test;

namespace {

constexpr double kBusBytesPerSecond = 1e6;  // 8 bits at 8 MHz

WorldOptions options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}



// Records in each list, read from the end cells.
std::string lists(const uint8_t *m) {
    auto cell = [&](uint32_t a) {
        return uint32_t{m[a]} | uint32_t{m[a + 1]} << 8 | uint32_t{m[a + 2]} << 16 | uint32_t{m[a + 3]} << 24;
    };
    uint32_t start = 0x100;
    std::string s;
    static const char *names[] = {"bus", "polling", "active", "host"};
    for (int l = 0; l < 4; ++l) {
        const uint32_t end = cell(4u * l);
        const long n = end >= start ? static_cast<long>((end - start) / 0x200) : -1;
        s += std::string(l ? ", " : "") + names[l] + " " + std::to_string(n);
        if (end >= start) start = end;
    }
    return s;
}

void measure(World &w, const char *what, double seconds) {
    const BusStats a = w.control().bus_stats;
    const uint64_t t0 = w.now();
    w.run_for(static_cast<uint64_t>(seconds * kSec));
    if (w.crashed()) {
        printf("%-34s the unit crashed: %s\n", what, w.crash_reason().c_str());
        return;
    }
    const BusStats b = w.control().bus_stats;
    const double s = static_cast<double>(w.now() - t0) / kSec;
    const double sram = static_cast<double>(b.sram_bytes - a.sram_bytes) / s;
    const double flash = static_cast<double>(b.flash_bytes - a.flash_bytes) / s;
    const double trans =
        static_cast<double>((b.sram_transactions - a.sram_transactions) + (b.flash_transactions - a.flash_transactions)) /
        s;
    printf("%-34s %10.0f B/s (SRAM %.0f, flash %.0f)  %5.2f %% of the bus  %9.0f transactions/s\n", what,
           sram + flash, sram, flash, 100.0 * (sram + flash) / kBusBytesPerSecond, trans);
}

}  // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 30.0;
    printf("SPI traffic after start-up, %.0f s of virtual time each\n", seconds);
    {
        World w(options());
        w.power_on();
        if (!bench::settle(w)) {
            printf("idle unit: start-up did not end\n");
            return 1;
        }
        printf("  built-in devices only: %s\n", lists(w.sram()).c_str());
        measure(w, "idle, built-in devices", seconds);
    }
    {
        World w(options());
        full_logic_file().load_into(w.flash());
        w.power_on();
        if (!bench::settle(w)) {
            printf("full file: start-up did not end\n");
            return 1;
        }
        printf("  full logic file (79 devices in the file): %s\n", lists(w.sram()).c_str());
        measure(w, "idle, full logic file", seconds);
    }
    {
        // The SRAM scrub alone, part of the figures above: measured on the
        // chip model in this process, the full file's scenes noted.
        const bench::ScrubCost c = bench::scrub_cost(seconds);
        printf("%-34s %10.0f B/s                        %5.2f %% of the bus  %9.0f transactions/s"
               "  (round %.0f s, largest step %llu B)\n",
               "SRAM scrub, full logic file", c.bytes_per_s, 100.0 * c.bytes_per_s / kBusBytesPerSecond,
               c.transactions_per_s, c.round_s, static_cast<unsigned long long>(c.largest_step));
        printf("  a round: %u records (%u bytes covered), the words of %u of %u scenes, %u delay nodes\n",
               c.records, c.record_bytes, c.noted_scenes, c.scenes, c.nodes);
    }
    return 0;
}
