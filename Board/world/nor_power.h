// A power loss as the NOR flash part takes it: a program or an erase that had
// not reached its busy end stops where it was. The operation works through
// its unit (the 256-byte page, or the page, sector or block erased) in
// address order: the bytes before the point it reached hold the result, the
// byte at that point got some of its bits there, the bytes after it are as
// they were before the operation. The latch and the busy time are gone.
//
// How far it got is drawn from the seed and the operation's number (the same
// run cuts the same way), unless the test fixes the share. Header only: the world
// calls it from its power-loss path, module tests call it directly.
#pragma once
#include <stdint.h>

#include "Board/protocol.h"

namespace board {

struct NorTear {
    uint64_t seed = 1;
    int32_t done_per_mille = -1;  // 0..1000: this share of the unit got done; -1: drawn
};

inline uint64_t nor_tear_mix(uint64_t x) {  // splitmix64's finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The power went at now. Returns whether an operation was cut short.
inline bool nor_power_loss(Control &c, uint8_t *flash, uint64_t now, const NorTear &tear) {
    NorState &n = c.nor;
    const bool cut = n.op_size != 0 && n.op_size <= kNorMaxOpSize && n.op_base <= kFlashSize - n.op_size &&
                     now >= n.op_start && now < n.busy_until;
    if (cut) {
        const uint64_t h = nor_tear_mix(tear.seed ^ nor_tear_mix(n.op_count));
        const uint32_t size = n.op_size;
        uint32_t done;
        if (tear.done_per_mille >= 0)
            done = static_cast<uint32_t>(uint64_t{size} * static_cast<uint32_t>(tear.done_per_mille > 1000 ? 1000 : tear.done_per_mille) / 1000);
        else
            done = static_cast<uint32_t>(h % (uint64_t{size} + 1));
        uint8_t *unit = flash + n.op_base;
        if (done < size) {
            // The cell it was working on: some of its bits changed, the rest not.
            const uint8_t was = n.before[done], to = unit[done];
            const uint8_t some = static_cast<uint8_t>(h >> 40);
            unit[done] = static_cast<uint8_t>(was ^ ((was ^ to) & some));
            for (uint32_t i = done + 1; i < size; ++i) unit[i] = n.before[i];
        }
        ++n.stats.ops_cut;
    }
    n.busy_until = 0;
    n.wel = 0;
    n.op_size = 0;
    return cut;
}

}  // namespace board
