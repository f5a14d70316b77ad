// The bench every fuzz harness runs on: one LocalBoard for the life of the
// process, the state each run starts from, and the checks after each run.
//
// A run may write only the SRAM and flash areas its parser owns; the chip's
// write guard stops the process at the first byte outside them. The same
// guard notes the 4 KB pages a run touched, and only those are put back
// afterwards, together with the firmware's globals and the chip models, so
// that every input starts from the same unit. A run must also return every
// heap byte it took and must not run the board's clock past its bound.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "Board/chip/local_board.h"

namespace fuzz {

struct Area {
    bool flash;      // else the external SRAM
    uint32_t first;  // inclusive
    uint32_t last;   // inclusive
};

class Bench {
public:
    Bench();
    board::LocalBoard &board() { return board_; }
    uint8_t *sram() { return board_.sram(); }
    uint8_t *flash() { return board_.flash(); }

    // What the harness's parser may write during a run.
    void own(const Area &a) { areas_.push_back(a); }
    // Virtual time a run may take.
    void time_bound(uint64_t ns) { time_bound_ = ns; }

    // Takes the current memories, firmware globals and heap as the state
    // every run starts from (after the harness's own set-up).
    void snapshot();

    // One run: the state put back, the chip models reset with the clock at
    // 0, body run with the guard on. Returns the reset it ended in, if any.
    // Aborts (a finding) on a write outside the owned areas, a watchdog
    // reset, a heap byte not returned or the time bound passed; a software
    // reset ("Jump:1") is returned.
    std::optional<board::ResetKind> run(const std::function<void()> &body);

    // The chip models to their reset state, the clock at 0 (what a boot does).
    void reset_chip();

    // Writes into the SRAM or flash from outside the unit (no guard, no
    // time), noting the pages so that they are put back after the run.
    void poke(bool flash, uint32_t addr, const uint8_t *data, size_t n);

    // Places a frame in a UART receive ring as the UART's receive task
    // leaves it (length word, then the bytes) and moves the ring's write
    // pointer. False when the ring is full or the frame does not fit a slot.
    bool put_in_ring(uint8_t uart, const std::vector<uint8_t> &frame);

private:
    static void guard(bool flash, uint32_t addr, uint32_t len);
    void restore();
    void mark(bool flash, uint32_t addr, uint32_t len);

    board::LocalBoard board_;
    std::vector<Area> areas_;
    uint64_t time_bound_ = 0;
    bool armed_ = false;
    std::vector<uint8_t> sram_copy_, flash_copy_, mcu_copy_;
    std::vector<uint8_t> sram_dirty_, flash_dirty_;  // one byte per 4 KB page
    size_t heap_free_ = 0;
    static Bench *current_;
};

// The bytes of an input, taken from the front.
class Reader {
public:
    Reader(const uint8_t *data, size_t size) : p_(data), n_(size) {}
    bool empty() const { return n_ == 0; }
    size_t left() const { return n_; }
    uint8_t u8() {
        if (n_ == 0) return 0;
        --n_;
        return *p_++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | u8() << 8); }
    // Up to n bytes.
    std::vector<uint8_t> bytes(size_t n) {
        if (n > n_) n = n_;
        std::vector<uint8_t> out(p_, p_ + n);
        p_ += n;
        n_ -= n;
        return out;
    }

private:
    const uint8_t *p_;
    size_t n_;
};

// Every area the start-up writes (Environment_Variable_Init and
// ZUK_DevAction_AllData_Init): the registry, the state and report areas,
// the UART rings, the fault ring, the virtual-card configuration, the
// register block, the event log, the scene records and delay nodes; in the
// flash the register block's sector, its copy's, and the logic-file area (a file whose
// digest fails has its header erased).
void own_startup_areas(Bench &b);

// What the super-loop's handlers of outside frames, and the port engines
// that serve them, may write: the device records (each driver keeps its
// state in its own), the UART rings, the device-fault ring, the register
// block area, the event log and the launcher's words; in the flash the
// register block's sector, its copy's, and the sector of the revision texts and cloud
// parameters.
void own_frame_handler_areas(Bench &b);

// The unit as start-up leaves it with the given memories: the start-up of
// main() (the environment and the registry from the logic file, all debug
// channels on meanwhile), then debug off and the watchdog started.
void start_unit();
// The one bench of a harness that feeds frames to a running unit: a unit
// started after power-on, the frame handlers' areas owned, 60 s of board
// time per run at the most.
Bench &running_unit_bench();

// The chip's peripherals programmed again as start_unit left them (after
// Bench::run reset the chip models): the clock tick, the SPI memories, the
// four UARTs at their rates, the watchdog. The firmware's records are the
// snapshot's.
void resume_unit();
// Virtual time of one super-loop pass, with the watchdog fed.
void loop_pass();

// A PC-test packet with command 0x0F starts the production self-test, which
// serves only its own frames for 30 s of board time and then ends, as it
// should, in a watchdog reset. The frame harnesses serve such a packet as
// 0x01 (no action) instead, its check byte kept valid, so that a run stays
// fast and a watchdog reset stays a finding; the self-test's own frames are
// fuzzed in the PC-test harness.
void no_self_test(std::vector<uint8_t> &frame);

// Reports a fault the harness found and stops the process.
[[noreturn]] void finding(const char *what);

// A bus packet's check byte at check_pos, so that the frame sums to 0xFF.
void seal_sum(std::vector<uint8_t> &frame, size_t check_pos);

}  // namespace fuzz
