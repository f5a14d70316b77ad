// The chip model's core, shared by its peripheral models: virtual time, the
// interrupt controller, and the link to the world. Host only.
//
// Virtual time moves only by the modelled cost of what the firmware does
// (spend). At each such point every model event whose time has come fires,
// and pending interrupts run in the firmware's handlers unless masked or
// already inside a handler (no nesting).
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
    // Flush, wait, and take the next grant.
    virtual void sync(uint64_t now_ns, uint64_t &horizon_ns, uint32_t &sync_mask,
                      std::vector<Injection> &injections) = 0;
    [[noreturn]] virtual void reset(ResetKind kind) = 0;
};

struct Memories {
    Control *control;
    uint8_t *sram;   // kSramSize bytes
    uint8_t *flash;  // kFlashSize bytes
};

// Start a boot: every model to its reset state, time := boot_time_ns.
void attach(Link *link, const Memories &m);
const Memories &mem();
const BoardConfig &config();

uint64_t now();
void spend(uint64_t ns);  // the cost of an operation
void reg_access();        // the cost of one register access
void post(const Event &e);  // to the world; syncs at once when the mask asks
bool in_handler();

// Edge-triggered interrupts (SysTick, TMR0). UART interrupts are levels that
// the UART model reports through uart_irq_active().
void raise(IRQn_Type irq);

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
void uart_rx_arrive(uint8_t uart, uint8_t byte, uint32_t baud);
uint64_t uart_tx_room_wait(uint8_t uart);  // ns until the transmit FIFO has room
void uart_wait_tx_room(uint8_t uart);      // the library's wait for that room
void spi_reset();
void spi_select_changed(bool pa12_high);  // PA12 edge: ends one memory's transaction

}  // namespace board::chip

namespace board::chip {
// A module test's injection, taken in time order like a grant's.
void inject(const Injection &i);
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
