// SPI traffic once start-up is over: bytes and transactions the firmware
// clocks on the shared SRAM/flash bus, as a share of what the 8 MHz bus
// carries (1 byte per microsecond), command and address bytes included. Run
// by hand; it prints figures and checks nothing.
//
//   bench_spi_traffic [seconds] [areas]
//     seconds  the idle unit's window in virtual seconds (30)
//     areas    also the SRAM reads and writes by area: the list-end cells,
//              the record heads and the rest of the records by device type,
//              the scene records, the rest of the SRAM
//
// The idle unit has its built-in devices only. The full logic file (79
// devices, 960 scenes) is measured with no device answering and with the
// polling port's thermostats, card reader and IR senders answering, each in
// two windows: the first scene round (the 10 s after start-up's debug text
// ends, where the scene task reads every scene) and the steady state (board
// seconds 60 to 120).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "bench/support/scenarios.h"
#include "bench/support/scrub_cost.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/full_logic_file.h"
#include "tests/support/logic_file_builder.h"

using namespace board;
using namespace logic_test;

namespace {

constexpr double kBusBytesPerSecond = 1e6;  // 8 bits at 8 MHz
bool show_areas = false;

struct Snap {
    uint64_t t;
    BusStats bus;
    SramAreaStats areas;
};

Snap snap(World &w) { return {w.now(), w.control().bus_stats, w.control().sram_areas}; }

uint32_t cell(const uint8_t *m, uint32_t a) {
    return uint32_t{m[a]} | uint32_t{m[a + 1]} << 8 | uint32_t{m[a + 2]} << 16 | uint32_t{m[a + 3]} << 24;
}

// Records in each list, read from the end cells.
std::string lists(const uint8_t *m) {
    uint32_t start = 0x100;
    std::string s;
    static const char *names[] = {"bus", "polling", "active", "host"};
    for (int l = 0; l < 4; ++l) {
        const uint32_t end = cell(m, 4u * l);
        const long n = end >= start ? static_cast<long>((end - start) / 0x200) : -1;
        s += std::string(l ? ", " : "") + names[l] + " " + std::to_string(n);
        if (end >= start) start = end;
    }
    return s;
}

// SRAM reads and writes between two snapshots by area; records grouped by
// their type.
void areas(const Snap &a, const Snap &b, const uint8_t *m, double s) {
    struct Sum {
        uint64_t bytes = 0, trans = 0, written = 0;
        int records = 0;
    };
    std::map<std::string, Sum> by;
    auto add = [&](const std::string &name, uint32_t area) {
        Sum &x = by[name];
        x.bytes += b.areas.read_bytes[area] - a.areas.read_bytes[area];
        x.trans += b.areas.read_transactions[area] - a.areas.read_transactions[area];
        x.written += b.areas.write_bytes[area] - a.areas.write_bytes[area];
        ++x.records;
    };
    add("list-end cells", kSramAreaCells);
    const uint32_t end = cell(m, 12);
    for (uint32_t n = 0; n < kSramAreaSlots; ++n) {
        const uint32_t r = 0x100 + 0x200 * n;
        if (r >= end) break;
        const std::string type = "type " + std::to_string(m[r]);
        add(type + " heads", kSramAreaHead + n);
        add(type + " rest", kSramAreaBody + n);
    }
    add("scene records", kSramAreaScenes);
    add("other SRAM", kSramAreaOther);
    std::vector<std::pair<std::string, Sum>> v(by.begin(), by.end());
    std::sort(v.begin(), v.end(), [](const auto &x, const auto &y) { return x.second.bytes > y.second.bytes; });
    for (const auto &[name, x] : v) {
        if (x.bytes == 0 && x.written == 0) continue;
        printf("      %-22s %3d  read %7.1f KB/s in %6.0f transactions/s, written %6.1f KB/s\n", name.c_str(),
               x.records, static_cast<double>(x.bytes) / s / 1000, static_cast<double>(x.trans) / s,
               static_cast<double>(x.written) / s / 1000);
    }
}

void report(const char *what, const Snap &a, const Snap &b, const uint8_t *m) {
    const double s = static_cast<double>(b.t - a.t) / kSec;
    const double sram = static_cast<double>(b.bus.sram_bytes - a.bus.sram_bytes) / s;
    const double flash = static_cast<double>(b.bus.flash_bytes - a.bus.flash_bytes) / s;
    const double trans = static_cast<double>((b.bus.sram_transactions - a.bus.sram_transactions) +
                                             (b.bus.flash_transactions - a.bus.flash_transactions)) /
                         s;
    printf("  %-30s %9.0f B/s (SRAM %.0f, flash %.0f)  %5.2f %% of the bus  %7.0f transactions/s\n", what,
           sram + flash, sram, flash, 100.0 * (sram + flash) / kBusBytesPerSecond, trans);
    if (show_areas) areas(a, b, m, s);
}

bool crashed(World &w) {
    if (!w.crashed()) return false;
    printf("  the unit crashed: %s\n", w.crash_reason().c_str());
    return true;
}

// Start-up ends with its debug text; the first window starts at its last
// byte, to within the 100 ms steps the wait takes.
bool settle_from(World &w, Snap &from) {
    std::vector<Snap> steps;
    const uint64_t limit = w.now() + 1800 * kSec;
    while (w.now() < limit && !w.crashed()) {
        w.run_for(100 * kMs);
        steps.push_back(snap(w));
        const auto &tx = w.unit_tx(1);
        if (tx.empty() || w.now() - tx.back().t_end < 500 * kMs) continue;
        for (const Snap &x : steps)
            if (x.t >= tx.back().t_end) {
                from = x;
                return true;
            }
    }
    return false;
}

void full_file(bool answering) {
    World w(bench::unit_options());
    // The polling port's devices: ten thermostats, the card reader, four IR senders.
    std::vector<test_therm::Thermostat> thermostats;
    std::vector<test_ir::IrSender> senders;
    test_card::CardReader reader(1);
    test_climate::ClimateLine poll_line(9600);
    thermostats.reserve(10);
    senders.reserve(4);
    if (answering) {
        for (uint8_t a = 1; a <= 10; ++a) poll_line.thermostats.push_back(&thermostats.emplace_back(a));
        for (uint8_t a = 1; a <= 4; ++a) poll_line.senders.push_back(&senders.emplace_back(a));
        poll_line.readers.push_back(&reader);
        w.attach(0, &poll_line);
    }
    full_logic_file().load_into(w.flash());
    w.power_on();
    Snap from{};
    if (!settle_from(w, from)) {
        printf("full file: start-up did not end\n");
        return;
    }
    printf("full logic file, %s: %s; start-up's text ended at %.1f s\n",
           answering ? "the polling port's devices answering" : "no device answering", lists(w.sram()).c_str(),
           static_cast<double>(from.t) / kSec);
    w.run_until([&] { return w.now() >= from.t + 10 * kSec; }, 11 * kSec);
    if (crashed(w)) return;
    report("first scene round (10 s)", from, snap(w), w.sram());
    if (w.now() < 60 * kSec) w.run_for(60 * kSec - w.now());
    const Snap steady = snap(w);
    w.run_for(60 * kSec);
    if (crashed(w)) return;
    report("steady state (60-120 s)", steady, snap(w), w.sram());
}

}  // namespace

int main(int argc, char **argv) {
    const char *usage = "usage: bench_spi_traffic [seconds] [areas]\n";
    if (argc > 1 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        printf("%s", usage);
        return 0;
    }
    char *end = nullptr;
    const double seconds = argc > 1 ? strtod(argv[1], &end) : 30.0;
    if (argc > 3 || (argc > 1 && (*end != '\0' || !(seconds > 0 && seconds <= 3600)))) {
        fprintf(stderr, "bench_spi_traffic: the idle window must be more than 0 and at most 3600 seconds\n%s", usage);
        return 2;
    }
    if (argc > 2 && strcmp(argv[2], "areas") != 0) {
        fprintf(stderr, "bench_spi_traffic: unknown argument '%s'\n%s", argv[2], usage);
        return 2;
    }
    show_areas = argc > 2;
    printf("SPI traffic after start-up, %s build\n", TESSEL_BENCH_BUILD);
    {
        World w(bench::unit_options());
        w.power_on();
        if (!bench::settle(w)) {
            printf("idle unit: start-up did not end\n");
            return 1;
        }
        printf("idle unit, built-in devices only: %s\n", lists(w.sram()).c_str());
        const Snap a = snap(w);
        w.run_for(static_cast<uint64_t>(seconds * kSec));
        if (!crashed(w)) report("idle", a, snap(w), w.sram());
    }
    full_file(false);
    full_file(true);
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
