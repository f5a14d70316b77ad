// Damage in the external SRAM as a fault leaves it (a brown-out, a glitch on
// the bus, a flipped bit): bytes changed behind the firmware's driver, so
// that nothing the firmware keeps (its write watch, its notes) hears of it.
// Used by the world and the module tests' board. Host only.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Board/protocol.h"

namespace board {

// Puts len bytes at addr of the SRAM image; false, changing nothing, when
// they do not all lie inside the window.
inline bool damage_sram_bytes(uint8_t *sram, uint32_t addr, const uint8_t *bytes, size_t len) {
    if (addr > kSramSize || len > kSramSize - addr) return false;
    if (len) memcpy(sram + addr, bytes, len);
    return true;
}

}  // namespace board
