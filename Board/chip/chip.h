// The chip model's core, shared by its peripheral models: virtual time, the
// interrupt controller, and the link to the world. Host only.
//
// Virtual time moves only by the modelled cost of what the firmware does
// (spend). At each such point every model event whose time has come fires,
// and pending interrupts run in the firmware's handlers unless masked or a
// handler of the same or a higher priority is running: a strictly higher
// priority preempts a running handler at its next time step.
//
// The time step is cheap when nothing is due: the next event's time is kept
// (the models say when theirs moves) and so are the interrupt lines that are
// asserted.
#pragma once
#include <stdint.h>

#include <vector>

#include "Board/protocol.h"
#include "Platform/sys.h"

namespace board::chip {

// How the unit reaches the world: over a socket in the unit process, or
// directly in a module test.
struct Link {
    virtual ~Link() = default;
    virtual void post(const Event &e) = 0;  // buffered until the next sync
    // A datagram the unit sent (EventKind::Datagram), with its record and bytes.
    virtual void post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes) = 0;
    // Flush, wait, and take the next grant; net_bytes: the records (and
    // bytes) of its Net injections, in their order.
    virtual void sync(uint64_t now_ns, uint64_t &horizon_ns, uint32_t &sync_mask,
                      std::vector<Injection> &injections, std::vector<uint8_t> &net_bytes) = 0;
    [[noreturn]] virtual void reset(ResetKind kind) = 0;
    // The run cannot go on as the chip would (an interrupt that stays
    // asserted): the unit process ends with the reason; an in-process board
    // records it and returns, and the chip masks the line.
    virtual void fail(FailureKind kind, uint8_t detail, const char *why) = 0;
};

struct Memories {
    Control *control;
    uint8_t *sram;   // kSramSize bytes
    uint8_t *flash;  // kFlashSize bytes
};

namespace detail {
// What every time step reads, kept together; chip.cpp owns it.
struct Clock {
    uint64_t now;
    uint64_t due;     // the earliest model event, or the horizon if sooner
    bool attention;   // an interrupt wanted, a UART changed, a fault: look after the step
    Memories mem;
};
extern Clock g_clock;
void step(uint64_t target);  // the time step when something falls due or wants attention
}  // namespace detail

// Start a boot: every model to its reset state, time := boot_time_ns.
void attach(Link *link, const Memories &m);
inline const Memories &mem() { return detail::g_clock.mem; }
inline const BoardConfig &config() { return detail::g_clock.mem.control->config; }

inline uint64_t now() { return detail::g_clock.now; }
// The cost of an operation: when nothing falls due on the way, an add and a compare.
inline void spend(uint64_t ns) {
    detail::Clock &c = detail::g_clock;
    const uint64_t target = c.now + ns;
    if (target < c.due && !c.attention) {
        c.now = target;
        return;
    }
    detail::step(target);
}
inline void reg_access() { spend(config().register_access_ns); }  // the cost of one register access
void post(const Event &e);  // to the world; syncs at once when the mask asks
bool in_handler();
// The priority the processor runs at: that of the innermost running handler,
// kThreadPriority when none runs.
constexpr int kThreadPriority = 4;
int running_priority();
// The interrupt controller's priority of a line (0 highest, 3 lowest; 0
// after reset, as on the Cortex-M0).
uint8_t irq_priority(IRQn_Type irq);

// Edge-triggered interrupts (SysTick, TMR0). UART interrupts are levels that
// the UART model reports through uart_irq_active().
void raise(IRQn_Type irq);
// A UART's state moved: its next event time and its interrupt line are looked
// at again before the next time step. Every change of UART state that can
// move either calls it.
void uart_changed();

// Called by the reset paths; never returns.
[[noreturn]] void reset(ResetKind kind);

// Peripheral model hooks, implemented in their own files.
void gpio_reset();
void gpio_drive(uint8_t port, uint8_t pin, uint8_t level);  // 0, 1, 2 released
bool gpio_level(uint8_t port, uint8_t pin);
void uart_reset_all();
uint64_t uart_next_event();
void uart_fire(uint64_t t);
bool uart_irq_active(uint8_t uart);
// garbled: the byte was hit on the wire; it arrives as it is, with a framing error.
void uart_rx_arrive(uint8_t uart, uint8_t byte, uint32_t baud, bool garbled);
uint64_t uart_tx_room_wait(uint8_t uart);  // ns until the transmit FIFO has room
void uart_wait_tx_room(uint8_t uart);      // the library's wait for that room
void spi_reset();
void spi_select_changed(bool pa12_high);  // PA12 edge: ends one memory's transaction
// The network library's model (net.cpp). A Net injection's record is
// stashed under its id when the grant brings it and applied at its time.
void net_reset();
uint64_t net_next_event();
void net_fire(uint64_t t);
void net_stash(uint32_t id, const NetRecord &r, const uint8_t *bytes);
void net_apply(uint32_t id);
uint8_t net_phy();  // the PHY's state now
// For the model: a datagram to the world (syncs at once when the mask asks),
// and the time of the next one leaving the wire.
void post_datagram(const Event &e, const NetRecord &r, const uint8_t *bytes);
void net_schedule(uint64_t t);
// PA12's level edges, counted; posted as pin events only when the world asks.
void gpio_report_select(bool log_edges);
void gpio_flush_select();  // post the count and level if they moved (before a sync)

}  // namespace board::chip

namespace board::chip {
// A module test's injection, taken in time order like a grant's.
void inject(const Injection &i);
// A module test's datagram or network event at t_ns (not before now).
void net_inject(const NetRecord &r, const uint8_t *bytes, uint64_t t_ns);
// A module test's own handler in place of the firmware's (nullptr: back to it).
void set_handler(IRQn_Type irq, void (*handler)(void));
}  // namespace board::chip

namespace board::chip {
// A test's watch on the memories (nullptr: none): called before the SRAM
// takes a byte and before a flash program or erase changes addr..addr+len-1.
using WriteGuard = void (*)(bool flash, uint32_t addr, uint32_t len);
void set_write_guard(WriteGuard guard);
void guard_write(bool flash, uint32_t addr, uint32_t len);  // for the memory models
}  // namespace board::chip
