// The RS-485 wire of the unit's ports, one rule for the chip model, the world
// and the module tests' peers. UART0's transceiver is switched by PA10,
// UART2's by PA11 (high = transmit); UART1 and UART3 have no direction line
// and are always on the wire. A byte of the unit reaches the wire only if its
// direction line was high for the whole character, and the unit's receiver
// is off while the line is high, so it never hears itself. Host only.
#pragma once
#include <stdint.h>

namespace board::rs485 {

// The port A pin of the UART's direction line; -1: none.
constexpr int dir_pin(int uart) { return uart == 0 ? 10 : uart == 2 ? 11 : -1; }
// The UART a port A pin switches; -1: none.
constexpr int uart_of_dir_pin(int pin) { return pin == 10 ? 0 : pin == 11 ? 2 : -1; }

// The receiver hears the wire only while its direction line is low.
constexpr bool receiver_on(int uart, bool dir_high) { return dir_pin(uart) < 0 || !dir_high; }

// One direction line as the wire sees it: its level, and since when.
struct DirLine {
    bool high = false;
    uint64_t since_ns = 0;
    void set(bool level, uint64_t t_ns) {
        if (level == high) return;  // a mode change alone keeps the level's age
        high = level;
        since_ns = t_ns;
    }
};

// The direction lines of the unit's four UARTs, fed with the unit's pin changes.
struct DirLines {
    DirLine line[4];
    void reset(uint64_t t_ns) {  // a boot: every pin floats, the lines read low
        for (DirLine &l : line) l = DirLine{false, t_ns};
    }
    void on_pin(int port, int pin, bool level, uint64_t t_ns) {
        const int u = port == 0 ? uart_of_dir_pin(pin) : -1;
        if (u >= 0) line[u].set(level, t_ns);
    }
    // Whether a character whose start bit began at start_ns reached the
    // wire; asked when its stop bit ends, with the pin changes up to then.
    bool reaches_wire(int uart, uint64_t start_ns) const {
        if (dir_pin(uart) < 0) return true;
        const DirLine &l = line[uart & 3];
        return l.high && l.since_ns <= start_ns;
    }
};

}  // namespace board::rs485
