// Key-press latency on a full logic file: a whole unit in the World, key
// panels and relay modules on the active port, and the time from the last
// stop bit of a panel's key report to the first start bit of the relay
// control frame its scene sends, in board time. Run by hand; it prints
// figures and checks nothing.
//
//   bench_key_latency [presses] [trace]   presses to time (200); trace
//                                         prints each press's stages and
//                                         their medians
//   DBGMASK=0xFF bench_key_latency 4 trace   also the unit's debug text
//
// The file is the full logic file (960 scenes, 79 devices) with one change:
// the four rotary knobs on the active port are replaced by four relay
// devices of the switch-relay back-end at the addresses of panels 1 to 4
// (so the device count stays 79), and every scene on a key of panels 1 to 4
// has a relay output in place of its first dimmer output: keys 1 and 2
// switch relay 1 of the panel's relay device on and off, keys 3 and 4 relay
// 2, and so on. A scene that runs another scene by number is pointed past
// those scenes, so that no press switches a relay but through its own key.
// Presses alternate on and off on one relay, so each one changes a relay
// and sends a frame; they walk over the four panels and the four relays.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "bench/support/scenarios.h"
#include "tests/support/full_logic_file.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/pc_test_client.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_rs485::Bytes;

namespace {

constexpr int kPanels = 30;
constexpr int kRelayPanels = 4;  // panels 1..4 share their address with a relay device
constexpr uint8_t kKeys = 8;
constexpr uint32_t kBaud = 9600;
constexpr uint64_t kByteNs = 10ull * kSec / kBaud;

// The full logic file (tests/support/full_logic_file.h) with the relays:
// panels of eight keys, the four knobs (type 37) replaced by relay devices at
// the addresses of panels 1..4, and on the scenes of those panels' keys the
// first output a relay (key 2r+1 on, 2r+2 off), which no other scene refers to.
LogicFileBuilder relay_logic_file() {
    auto relay_scene = [](int i) { return (i / 4) % 30 < kRelayPanels; };
    FullFileEdits edits;
    edits.device = [](Device &d) {
        if (d.type == 6) {
            d.retry = 3;
            d.input_num = kKeys;
            d.output_num = kKeys;
        } else if (d.type == 37) {
            d = Device(1, d.addr, kActivePort, 3);
            d.aliases = {"one", "two", "three", "four"};
            d.retry = 3;
            d.output_num = kKeys / 2;
        }
    };
    edits.scene = [&](int i, Scene &s) {
        if (relay_scene(i)) {
            const uint16_t relay = static_cast<uint16_t>(1 + (s.in_loop - 1) / 2);
            const uint8_t way = (s.in_loop - 1) % 2 == 0 ? 1 : 2;  // on, off
            s.outputs[0] = {1, s.in_addr, relay, way, 0, 0, 0};
        }
        int next = (i + 1) % 960;
        if (relay_scene(next)) next = (next + 16) % 960;
        s.outputs.back() = {0, 0, static_cast<uint16_t>(next + 1), 1, 0, 0, 0};
    };
    return full_logic_file(edits);
}

// The line, noting the first start bit of each relay control frame.
class TimedLine : public test_rs485::WorldLine {
public:
    using WorldLine::WorldLine;
    std::vector<test_rs485::RelayModule *> relays;
    std::vector<uint64_t> control_starts;  // in the order sent
    std::vector<uint8_t> control_addrs;
    bool verbose = false;

    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        const size_t before = controls();
        WorldLine::on_unit_byte(w, uart, b);
        if (controls() == before) return;
        control_starts.push_back(frame_starts.back());
        if (verbose)
            for (auto *r : relays)
                if (r->controls > counted_[r->addr])
                    printf("      relay frame at %.1f ms: %02X %02X %02X %02X %02X\n", frame_starts.back() / 1e6,
                           r->frames.back()[0], r->frames.back()[1], r->frames.back()[2], r->frames.back()[3],
                           r->frames.back()[4]);
        for (auto *r : relays)
            if (!r->frames.empty() && r->frames.back().size() == 5 && r->frames.back()[1] == 0x76 &&
                r->controls > counted_[r->addr])
                control_addrs.push_back(r->addr);
        for (auto *r : relays) counted_[r->addr] = r->controls;
    }

private:
    size_t counted_[256] = {};
    size_t controls() const {
        size_t n = 0;
        for (auto *r : relays) n += r->controls;
        return n;
    }
};


uint32_t u32(const uint8_t *m, uint32_t a) {
    return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24;
}

// The record of the key panel at addr on the active list.
uint32_t panel_record(const uint8_t *m, uint8_t addr, uint8_t type = 6) {
    for (uint32_t r = u32(m, 0x4); r < u32(m, 0x8); r += 0x200)
        if (m[r] == type && m[r + 1] == addr) return r;
    return 0;
}

double ms(uint64_t ns) { return static_cast<double>(ns) / kMs; }

// The frame in slot k of the active port's receive ring (its length word
// first), as far as the length is sound.
constexpr int kRingSlots = 4;
Bytes ring_slot(const uint8_t *m, int k) {
    const uint32_t slot = 0x14000 + 0x400 * static_cast<uint32_t>(k);
    const uint16_t len = static_cast<uint16_t>(m[slot] | m[slot + 1] << 8);
    if (len > 0x400 - 2) return {};
    return Bytes(m + slot + 2, m + slot + 2 + len);
}

}  // namespace

int main(int argc, char **argv) {
    const int presses = argc > 1 ? atoi(argv[1]) : 200;
    const bool trace = argc > 2 && std::string(argv[2]) == "trace";
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    World w(o);

    std::vector<test_rs485::KeyPanel> panels;
    std::vector<test_rs485::RelayModule> relays;
    panels.reserve(kPanels);
    relays.reserve(kRelayPanels);
    for (uint8_t a = 1; a <= kPanels; ++a) panels.emplace_back(a, kKeys, kKeys);
    for (uint8_t a = 1; a <= kRelayPanels; ++a) relays.emplace_back(a);
    TimedLine line(kBaud);
    for (auto &p : panels) line.devices.panels.push_back(&p);
    for (auto &r : relays) {
        line.devices.relays.push_back(&r);
        line.relays.push_back(&r);
    }
    line.verbose = trace;
    w.attach(2, &line);

    relay_logic_file().load_into(w.flash());
    w.power_on();
    if (!bench::settle(w)) {
        printf("start-up did not end%s%s\n", w.crashed() ? ": " : "", w.crash_reason().c_str());
        return 1;
    }
    w.run_for(2 * kSec);

    // Presses at a spread of phases against the scene task's 50 ms.
    uint32_t lcg = 12345;
    auto next_rand = [&] {
        lcg = lcg * 1103515245u + 12345u;
        return lcg >> 8;
    };
    std::vector<double> lat;
    std::vector<double> stages[4];  // with trace: close, offer to the latch, to the scene taking it, to the frame
    std::vector<int> lat_key;
    int lost = 0, wrong = 0, collided = 0;
    if (getenv("DBGMASK")) {
        w.send(1, pc_client::debug_mask(static_cast<uint8_t>(strtol(getenv("DBGMASK"), nullptr, 0))), 512000, w.now());
        w.run_for(500 * kMs);
    }
    for (int i = 0; i < presses && !w.crashed(); ++i) {
        const size_t dbg_from = w.unit_tx(1).size();
        const int pair = i / 2;
        const int panel = pair % kRelayPanels;                  // panel (and relay device) 1..4
        const int relay = (pair / kRelayPanels) % (kKeys / 2);  // relay 0..3
        const int key = 2 * relay + (i % 2);                    // on, then off
        auto &p = panels[panel];
        const Bytes report = p.press(key);
        const uint64_t start = w.now() + (next_rand() % 50000) * 1000;  // 0..50 ms in 1 us steps
        const uint64_t last_byte_end = start + report.size() * kByteNs;
        const size_t before = line.control_starts.size();
        w.send(2, report, kBaud, start);
        if (trace) printf("  report ends at %.1f ms\n", last_byte_end / 1e6);
        bool got = false;
        if (trace) {
            // Millisecond steps, noting when the panel's record latches the
            // press and when the scene task consumes it.
            const uint32_t rec = panel_record(w.sram(), p.addr);
            const uint32_t cell = rec + 50 + 36 + key;
            uint64_t t_close = 0, t_latch = 0, t_taken = 0;
            // The report's close: a slot of the active port's receive ring
            // that comes to hold it (one that held it already is not seen).
            Bytes slots[kRingSlots];
            for (int k = 0; k < kRingSlots; ++k) slots[k] = ring_slot(w.sram(), k);
            const uint64_t limit = w.now() + 2 * kSec;
            while (w.now() < limit && !w.crashed()) {
                w.run_for(1 * kMs);
                for (int k = 0; k < kRingSlots && !t_close; ++k) {
                    const Bytes now = ring_slot(w.sram(), k);
                    if (now != slots[k] && now == report) t_close = w.now();
                }
                const uint8_t v = w.sram()[cell];
                if (!t_latch && v == 1) t_latch = w.now();
                if (t_latch && !t_taken && v != 1) t_taken = w.now();
                if (line.control_starts.size() > before) {
                    got = true;
                    break;
                }
            }
            printf("  press %3d panel %d key %d: closed %+7.1f latched %+7.1f taken %+7.1f relay %+7.1f ms\n", i,
                   panel + 1, key, t_close ? ms(t_close - last_byte_end) : -1.0,
                   t_latch ? ms(t_latch - last_byte_end) : -1.0, t_taken ? ms(t_taken - last_byte_end) : -1.0,
                   got ? ms(line.control_starts[before] - last_byte_end) : -1.0);
            if (got && t_close && t_latch && t_taken) {
                stages[0].push_back(ms(t_close - last_byte_end));
                stages[1].push_back(ms(t_latch - t_close));
                stages[2].push_back(ms(t_taken - t_latch));
                stages[3].push_back(ms(line.control_starts[before] - t_taken));
            }
        } else {
            got = w.run_until([&] { return line.control_starts.size() > before; }, 2 * kSec);
        }
        if (!got) {
            // Half duplex: while the unit drives the line it does not hear the
            // panel, which reports unasked and is not acknowledged. Such a press
            // is lost on the wire, not in the unit.
            int overlap = 0;
            for (const WireByte &b : w.unit_tx(2))
                if (b.t_end > start && b.t_start < last_byte_end) ++overlap;
            if (overlap) ++collided;
            else ++lost;
            printf("  press %d (panel %d key %d): no relay frame within 2 s; the unit sent %d bytes on the line "
                   "during the report\n", i, panel + 1, key, overlap);
        } else {
            if (line.control_addrs.size() > before && line.control_addrs[before] != p.addr) ++wrong;
            lat.push_back(ms(line.control_starts[before] - last_byte_end));
            lat_key.push_back(key);
        }
        if (getenv("DBGMASK")) {
            std::string t;
            for (size_t k = dbg_from; k < w.unit_tx(1).size(); ++k) t += static_cast<char>(w.unit_tx(1)[k].byte);
            printf("%s\n", t.c_str());
        }
        w.run_for(150 * kMs);
        w.send(2, p.release(key), kBaud, w.now());
        w.run_for(250 * kMs);
    }
    if (w.crashed()) printf("the unit crashed: %s\n", w.crash_reason().c_str());

    printf("Key report to relay frame, full logic file (960 scenes, 79 devices), %s build\n", TESSEL_BENCH_BUILD);
    printf("  presses %d, relay frames %zu, lost %d, collided with the unit's own frames %d, to another relay %d\n",
           presses, lat.size(), lost, collided, wrong);
    if (!lat.empty()) {
        std::vector<double> s = lat;
        std::sort(s.begin(), s.end());
        const double median = s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
        printf("  latency: median %.2f ms, min %.2f ms, 90th %.2f ms, max %.2f ms\n", median, s.front(),
               s[s.size() * 9 / 10], s.back());
    }
    if (!stages[0].empty()) {
        // In 1 ms steps: each figure is up to a millisecond late.
        static const char *const names[] = {"report end to frame close", "close to the panel's latch",
                                            "latch to the scene task taking it", "taken to the relay frame"};
        printf("  stages (median, 90th, max; %zu presses timed whole):\n", stages[0].size());
        for (int k = 0; k < 4; ++k) {
            std::vector<double> v = stages[k];
            std::sort(v.begin(), v.end());
            printf("    %-34s %6.1f %6.1f %6.1f ms\n", names[k], v[v.size() / 2], v[v.size() * 9 / 10], v.back());
        }
    }
    // Per key: a visit reads the panel's scenes in list order, and a key's
    // scenes lie further down the list the higher the key.
    printf("  median by key:");
    for (int k = 0; k < kKeys; ++k) {
        std::vector<double> v;
        for (size_t j = 0; j < lat.size(); ++j)
            if (lat_key[j] == k) v.push_back(lat[j]);
        if (v.empty()) continue;
        std::sort(v.begin(), v.end());
        printf(" %d: %.0f", k + 1, v[v.size() / 2]);
    }
    printf(" ms\n");
    printf("  floor: the panel speaks unasked on the active port (no polling period), its frame\n"
           "  closes after a silent gap of more than 10 ms, the scene task runs every 50 ms and the\n"
           "  relay frame goes out at the port's next step: %.0f ms at least, %.0f ms mean, %.0f ms most\n",
           11.0, 11.0 + 25.0, 11.0 + 50.0);
    return lost ? 1 : 0;
}
