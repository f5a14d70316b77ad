// Board seconds per wall second of the simulated unit: idle (no logic file),
// booted from a full logic file, and the same with device peers on its
// RS-485 lines; with the lock-step exchanges and PA12 edges per board second.
// Prints its figures; it checks nothing.
#include <stdio.h>
#include <time.h>

#include <functional>
#include <memory>

#include "bench/support/scenarios.h"

using namespace board;
using namespace bench;

namespace {

double wall_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// An older world (built with TESSEL_BENCH_OLD_WORLD, to compare) counts neither.
#ifdef TESSEL_BENCH_OLD_WORLD
uint64_t syncs_of(const World &) { return 0; }
uint64_t edges_of(const World &) { return 0; }
#else
uint64_t syncs_of(const World &w) { return w.syncs(); }
uint64_t edges_of(const World &w) { return w.select_edges(); }
#endif

// Runs the world for board_ns in steps and prints the rate; until_wait: in
// the waits of a test (run_until with a condition that never holds).
void measure(const char *name, World &w, uint64_t board_ns, bool until_wait = false) {
    const uint64_t t0 = w.now(), syncs0 = syncs_of(w), edges0 = edges_of(w);
    const double w0 = wall_s();
    while (w.now() < t0 + board_ns && !w.crashed()) {
        const uint64_t span = std::min<uint64_t>(kSec, t0 + board_ns - w.now());
        if (until_wait) w.run_until([] { return false; }, span);
        else w.run_for(span);
        for (int u = 0; u < 4; ++u) w.clear_unit_tx(u);  // a long run keeps no log
        w.clear_pin_log();
    }
    const double wall = wall_s() - w0, board_s = static_cast<double>(w.now() - t0) / kSec;
    printf("%-32s %8.2f board s per wall s  (%.1f board s in %.2f wall s; %.0f syncs and %.0f PA12 edges per board s)%s\n",
           name, board_s / wall, board_s, wall, static_cast<double>(syncs_of(w) - syncs0) / board_s,
           static_cast<double>(edges_of(w) - edges0) / board_s, w.crashed() ? "  CRASHED" : "");
}

void boot_full_file(World &w, const logic_test::LogicFileBuilder &file) {
    file.load_into(w.flash());
    w.set_next_launcher_flags(1, 0);
    w.power_on(true);
}

}  // namespace

int main() {
    printf("board speed (%s build)\n", TESSEL_BENCH_BUILD);
    {
        World w(unit_options());
        w.power_on();
        w.run_for(2 * kSec);  // past the start-up
        measure("idle unit", w, 20 * kSec);
        measure("idle unit, a test's run_until", w, 5 * kSec, true);
    }
    const logic_test::LogicFileBuilder file = full_logic_file();
    {
        World w(unit_options());
        boot_full_file(w, file);
        measure("full logic file: start-up", w, 55 * kSec);  // the scan, linking and its debug text
        measure("full logic file: running", w, 20 * kSec);
    }
    {
        World w(unit_options());
        ReplyingPeer peers[3];
        for (int i = 0; i < 3; ++i) w.attach(kPeerLines[i], &peers[i]);
        boot_full_file(w, file);
        w.run_for(55 * kSec);
        measure("full logic file, device peers", w, 20 * kSec);
    }
    return 0;
}
