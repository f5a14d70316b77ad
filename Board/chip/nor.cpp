// The NOR flash, selected by PA12 low. A command takes effect when the select
// ends. Programming only clears bits (AND) and wraps within its 256-byte page;
// erases cover the aligned page, 4 KB sector or 64 KB block holding the
// address; both need the write-enable latch, clear it, and leave the part busy
// for the configured time, during which it answers nothing but the status.
//
// The latch, the busy time and the operation in progress are the part's, not
// the microcontroller's: they live in the control block and outlast a reset
// of the unit. The contents change at once when a command takes effect; what
// they were is kept with the operation, so that a power loss before its busy
// end can put back what was not yet done (Board/world/nor_power.h).
#include "Board/chip/nor.h"

#include <string.h>

#include "Board/chip/chip.h"

namespace board::chip {
namespace {

constexpr uint32_t kFlashMask = kFlashSize - 1;
static_assert((kFlashSize & kFlashMask) == 0);

enum : uint8_t {
    kCmdRead = 0x03,
    kCmdWriteEnable = 0x06,
    kCmdWriteDisable = 0x04,
    kCmdStatus = 0x05,
    kCmdPageProgram = 0x02,
    kCmdPageErase = 0x81,
    kCmdSectorErase = 0x20,
    kCmdBlockErase = 0xD8,
};
enum : uint8_t { kStatusBusy = 0x01, kStatusWel = 0x02 };

// One transaction, from select to deselect.
struct Transaction {
    uint32_t index;  // bytes clocked
    uint8_t cmd;
    bool ignored;    // arrived while busy
    uint32_t addr;
    uint8_t page[256];
    bool loaded[256];
    uint16_t loaded_count;
};

Transaction tr;

NorState &part() { return mem().control->nor; }
FlashStats &stats() { return mem().control->flash_stats; }

bool busy() { return config().flash_stuck_busy || now() < part().busy_until; }

uint32_t erase_size(uint8_t cmd) {
    switch (cmd) {
    case kCmdPageErase: return 256;
    case kCmdSectorErase: return 4096;
    case kCmdBlockErase: return 65536;
    default: return 0;
    }
}

// An operation begins: the unit's bytes as they are now go with it.
void begin(uint8_t cmd, uint32_t base, uint32_t size, uint32_t busy_ns) {
    NorState &p = part();
    memcpy(p.before, mem().flash + base, size);
    p.op_cmd = cmd;
    p.op_base = base;
    p.op_size = size;
    p.op_start = now();
    p.busy_until = now() + busy_ns;
    ++p.op_count;
    p.wel = 0;
}

void program() {
    const uint32_t base = tr.addr & ~0xFFu;
    begin(kCmdPageProgram, base, 256, config().flash.page_program_ns);
    uint8_t *page = mem().flash + base;
    bool over_zero = false;
    for (int i = 0; i < 256; ++i) {
        if (!tr.loaded[i]) continue;
        guard_write(true, base + static_cast<uint32_t>(i), 1);
        if (static_cast<uint8_t>(~page[i] & ~tr.page[i]) != 0) over_zero = true;
        page[i] &= tr.page[i];
    }
    if (over_zero) ++part().stats.programs_over_zero;
    ++stats().page_programs;
    stats().bytes_programmed += tr.loaded_count;
}

void erase(uint8_t cmd) {
    // The part ignores the address bits below the unit.
    const uint32_t size = erase_size(cmd);
    const uint32_t base = tr.addr & ~(size - 1);
    const BoardConfig &c = config();
    const uint32_t busy_ns = cmd == kCmdPageErase     ? c.flash.page_erase_ns
                             : cmd == kCmdSectorErase ? c.flash.sector_erase_ns
                                                      : c.flash.block_erase_ns;
    guard_write(true, base, size);
    begin(cmd, base, size, busy_ns);
    memset(mem().flash + base, 0xFF, size);
    for (uint32_t s = base / kNorSectorSize; s <= (base + size - 1) / kNorSectorSize; ++s)
        ++part().stats.sector_erases[s];
    if (cmd == kCmdPageErase) ++stats().page_erases;
    else if (cmd == kCmdSectorErase) ++stats().sector_erases;
    else ++stats().block_erases;
}

}  // namespace

void nor_reset() { nor_select(); }

void nor_select() {
    tr.index = 0;
    tr.cmd = 0;
    tr.ignored = false;
    tr.addr = 0;
    memset(tr.loaded, 0, sizeof tr.loaded);
    tr.loaded_count = 0;
}

void nor_deselect() {
    if (tr.index) ++mem().control->bus_stats.flash_transactions;
    if (tr.index == 0 || tr.ignored) return;
    const bool addressed = tr.index >= 4;
    switch (tr.cmd) {
    case kCmdWriteEnable: part().wel = 1; break;
    case kCmdWriteDisable: part().wel = 0; break;
    case kCmdPageProgram:
    case kCmdPageErase:
    case kCmdSectorErase:
    case kCmdBlockErase:
        if (!addressed || (tr.cmd == kCmdPageProgram && tr.loaded_count == 0)) break;
        if (!part().wel) {
            ++stats().refused_no_wel;
            break;
        }
        if (tr.cmd == kCmdPageProgram) program();
        else erase(tr.cmd);
        break;
    default: break;
    }
}

uint8_t nor_byte(uint8_t in) {
    const uint32_t i = tr.index++;
    if (i == 0) {
        tr.cmd = in;
        if (in != kCmdStatus && busy()) {
            tr.ignored = true;
            ++stats().refused_busy;
        } else if (in == kCmdRead) {
            ++stats().reads;
        }
        return 0xFF;
    }
    if (tr.ignored) return 0xFF;
    switch (tr.cmd) {
    case kCmdStatus:
        return static_cast<uint8_t>((busy() ? kStatusBusy : 0) | (part().wel ? kStatusWel : 0));
    case kCmdRead:
    case kCmdPageProgram:
    case kCmdPageErase:
    case kCmdSectorErase:
    case kCmdBlockErase:
        if (i <= 3) {
            tr.addr = ((tr.addr << 8) | in) & kFlashMask;
            return 0xFF;
        }
        break;
    default: return 0xFF;
    }
    if (tr.cmd == kCmdRead) {
        const uint8_t v = mem().flash[tr.addr];
        tr.addr = (tr.addr + 1) & kFlashMask;
        return v;
    }
    if (tr.cmd == kCmdPageProgram) {
        // The address wraps within its page; a later byte replaces an earlier one.
        const uint8_t off = static_cast<uint8_t>((tr.addr & 0xFFu) + (i - 4));
        if (!tr.loaded[off]) {
            tr.loaded[off] = true;
            ++tr.loaded_count;
        }
        tr.page[off] = in;
    }
    return 0xFF;
}

}  // namespace board::chip
