// Fixed scenarios the benchmarks and the wire trace run: an idle unit, a
// unit booted from a full logic file, and the same with device peers on its
// RS-485 lines. They use only the world's long-standing interface, so that
// the trace also builds against older boards.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/full_logic_file.h"

namespace bench {

using namespace board;

inline WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

using logic_test::full_logic_file;

// Runs until the debug line has been quiet for a while: every channel goes
// off when start-up ends.
inline bool settle(World &w, uint64_t quiet = 500 * kMs, uint64_t max = 1800 * kSec) {
    const uint64_t limit = w.now() + max;
    while (w.now() < limit && !w.crashed()) {
        w.run_for(100 * kMs);
        const auto &tx = w.unit_tx(1);
        if (!tx.empty() && w.now() - tx.back().t_end >= quiet) return true;
    }
    return false;
}

// A device on a line: answers every eighth byte of the unit with three bytes
// of its own, 2 ms after that byte's stop bit, at the unit's baud.
struct ReplyingPeer : Peer {
    uint64_t heard = 0;
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        if (++heard % 8) return;
        const std::vector<uint8_t> reply = {0xA5, b.byte, static_cast<uint8_t>(heard)};
        w.send(uart, reply, b.baud, b.t_end + 2 * kMs);
    }
};

// The RS-485 lines a logic file's devices sit on.
constexpr int kPeerLines[] = {0, 2, 3};

}  // namespace bench
