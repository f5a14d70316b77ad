// Dumps every byte the unit put on its lines, with its board times, every
// pin change but PA12's level edges (counted instead), and the boots, for a
// few fixed scenarios. Two boards that give the same dump put the same bytes
// on the wires at the same board times:
//   wire_trace > new.txt   (and the same from an older build), then diff.
#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>

#include "bench/support/scenarios.h"

using namespace board;
using namespace bench;

namespace {

void dump(FILE *out, const char *name, World &w) {
    fprintf(out, "# %s crashed=%d now=%llu\n", name, w.crashed() ? 1 : 0, static_cast<unsigned long long>(w.now()));
    for (int u = 0; u < 4; ++u)
        for (const WireByte &b : w.unit_tx(u))
            fprintf(out, "tx %d %llu %llu %u %02x\n", u, static_cast<unsigned long long>(b.t_start),
                    static_cast<unsigned long long>(b.t_end), b.baud, b.byte);
    int select_mode = -1, select_level = 0;
    unsigned long long select_edges = 0;
    for (const PinChange &c : w.pin_log()) {
        if (c.port == 0 && c.pin == 12) {
            if (c.level != select_level) ++select_edges;
            select_level = c.level;
            if (c.mode == select_mode) continue;  // a level edge only
            select_mode = c.mode;
        }
        fprintf(out, "pin %d %d %llu %d %d\n", c.port, c.pin, static_cast<unsigned long long>(c.t), c.level, c.mode);
    }
#ifdef TESSEL_TRACE_COUNTED_SELECT
    select_edges = w.select_edges();
#endif
    fprintf(out, "select-edges %llu\n", select_edges);
    for (const Boot &b : w.boots())
        fprintf(out, "boot %llu %d\n", static_cast<unsigned long long>(b.t), static_cast<int>(b.cause));
}

std::unique_ptr<World> make_world() {
    auto w = std::make_unique<World>(unit_options());
#ifdef TESSEL_TRACE_COUNTED_SELECT
    w->log_select_edges(false);
#endif
    return w;
}

// The board probe (tests/probe): commands on UART1, a peer's timed reply on
// the RS-485 line, an echo on UART3, an outside pin drive, a watchdog reset.
struct Replier : Peer {
    size_t heard = 0;
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        if (++heard % 5 == 0) w.send(uart, {0x5A, 0x00, 0xFF}, 9600, b.t_end + 333 * kUs + 7);
    }
};

void probe_run(FILE *out) {
    WorldOptions o;
    o.unit_path = TESSEL_PROBE_UNIT_PATH;
    World w(o);
    Replier replier;
    w.attach(0, &replier);
    size_t read = 0;
    auto line = [&](uint64_t max_ns) {
        w.run_until([&] {
            const auto &tx = w.unit_tx(1);
            for (size_t i = read; i < tx.size(); ++i)
                if (tx[i].byte == '\n') return true;
            return false;
        }, max_ns);
        const auto &tx = w.unit_tx(1);
        while (read < tx.size() && tx[read].byte != '\n') ++read;
        ++read;
    };
    auto ask = [&](const char *cmd) {
        w.send(1, reinterpret_cast<const uint8_t *>(cmd), strlen(cmd), 115200, w.now());
        line(200 * kMs);
    };
    w.power_on();
    line(200 * kMs);
    for (int i = 0; i < 3; ++i) {
        ask("S");
        w.run_for(7 * kMs);
        ask("r");
    }
    w.send(3, {0x10, 0x20, 0x30}, 115200, w.now() + 99);
    w.drive_pin(1, 11, 0, w.now() + 1234);
    ask("p");
    ask("t");
    ask("W");
    line(2 * kSec);
    ask("t");
    dump(out, "probe", w);
}

}  // namespace

int main(int argc, char **argv) {
    FILE *out = argc > 1 ? fopen(argv[1], "w") : stdout;
    if (!out) return 2;
    {
        auto w = make_world();
        w->power_on();
        w->run_for(5 * kSec);
        dump(out, "idle", *w);
    }
    const logic_test::LogicFileBuilder file = full_logic_file();
    {
        auto w = make_world();
        file.load_into(w->flash());
        w->set_next_launcher_flags(1, 0);
        w->power_on(true);
        w->run_for(60 * kSec);
        dump(out, "full-file", *w);
    }
    {
        auto w = make_world();
        ReplyingPeer peers[3];
        for (int i = 0; i < 3; ++i) w->attach(kPeerLines[i], &peers[i]);
        file.load_into(w->flash());
        w->set_next_launcher_flags(1, 0);
        w->power_on(true);
        w->run_for(55 * kSec);
        // A test's own waits: stop at a byte, answer at once.
        for (int round = 0; round < 10; ++round) {
            const size_t seen = w->unit_tx(0).size();
            w->run_until([&] { return w->unit_tx(0).size() >= seen + 5; }, 2 * kSec);
            w->send(0, {0x01, 0x02, 0x03, static_cast<uint8_t>(round)}, 9600, w->now());
            w->run_until([&] { return w->pin_level(0, 10); }, 500 * kMs);
        }
        w->run_for(2 * kSec);
        dump(out, "peers", *w);
    }
    probe_run(out);
    if (out != stdout) fclose(out);
    return 0;
}
