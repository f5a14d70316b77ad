// GPIO model: mode, output latch and external drive of every pin of ports A
// and B. A pin reads its latch in output mode, else the external drive, else
// its pull (floating reads low). Every change of mode or level is reported to
// the world; PA12 also selects the SPI memories.
#include <stdint.h>

#include "Board/chip/chip.h"
#include "Platform/gpio.h"

namespace board::chip {
namespace {

struct Port {
    GPIOModeTypeDef mode[32];
    uint32_t latch;
    uint32_t driven;  // pins an outside circuit drives
    uint32_t drive_level;
};
Port ports[2];
bool uart2_remap = false;

bool is_output(GPIOModeTypeDef m) { return m == GPIO_ModeOut_PP_5mA || m == GPIO_ModeOut_PP_20mA; }

bool level_of(uint8_t port, uint8_t pin) {
    const Port &p = ports[port];
    const uint32_t bit = 1u << pin;
    if (is_output(p.mode[pin])) return (p.latch & bit) != 0;
    if (p.driven & bit) return (p.drive_level & bit) != 0;
    return p.mode[pin] == GPIO_ModeIN_PU;
}

// Apply a change to the pins in mask, reporting those whose mode or level moved.
template <typename F>
void change(uint8_t port, uint32_t mask, F &&f) {
    bool before[32];
    GPIOModeTypeDef mode_before[32];
    for (int i = 0; i < 32; ++i) {
        before[i] = level_of(port, static_cast<uint8_t>(i));
        mode_before[i] = ports[port].mode[i];
    }
    f(ports[port]);
    for (int i = 0; i < 32; ++i) {
        if (!(mask & (1u << i))) continue;
        const bool after = level_of(port, static_cast<uint8_t>(i));
        if (after == before[i] && ports[port].mode[i] == mode_before[i]) continue;
        Event e{};
        e.kind = EventKind::Pin;
        e.t_ns = e.t_end_ns = now();
        e.unit = port;
        e.a = static_cast<uint8_t>(i);
        e.b = after;
        e.value = ports[port].mode[i];
        post(e);
        if (port == 0 && i == 12 && after != before[i]) spi_select_changed(after);
    }
}

}  // namespace

void gpio_reset() {
    for (auto &p : ports) {
        for (auto &m : p.mode) m = GPIO_ModeIN_Floating;
        p.latch = 0;
        p.driven = 0;
        p.drive_level = 0;
    }
    uart2_remap = false;
}

void gpio_drive(uint8_t port, uint8_t pin, uint8_t level) {
    if (port > 1 || pin > 31) return;
    const uint32_t bit = 1u << pin;
    change(port, bit, [&](Port &p) {
        if (level == 2) {
            p.driven &= ~bit;
        } else {
            p.driven |= bit;
            p.drive_level = level ? (p.drive_level | bit) : (p.drive_level & ~bit);
        }
    });
}

bool gpio_level(uint8_t port, uint8_t pin) { return port <= 1 && pin <= 31 && level_of(port, pin); }

}  // namespace board::chip

using namespace board::chip;

namespace {
void mode_cfg(uint8_t port, uint32_t pins, GPIOModeTypeDef mode) {
    reg_access();
    change(port, pins, [&](Port &p) {
        for (int i = 0; i < 32; ++i)
            if (pins & (1u << i)) p.mode[i] = mode;
    });
}
void set_bits(uint8_t port, uint32_t pins, bool high) {
    reg_access();
    change(port, pins, [&](Port &p) { p.latch = high ? (p.latch | pins) : (p.latch & ~pins); });
}
uint32_t read_pins(uint8_t port, uint32_t pins) {
    reg_access();
    uint32_t v = 0;
    for (int i = 0; i < 32; ++i)
        if ((pins & (1u << i)) && level_of(port, static_cast<uint8_t>(i))) v |= 1u << i;
    return v;
}
}  // namespace

extern "C" {
void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) { mode_cfg(0, pins, mode); }
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) { mode_cfg(1, pins, mode); }
void GPIOA_SetBits(uint32_t pins) { set_bits(0, pins, true); }
void GPIOB_SetBits(uint32_t pins) { set_bits(1, pins, true); }
void GPIOA_ResetBits(uint32_t pins) { set_bits(0, pins, false); }
void GPIOB_ResetBits(uint32_t pins) { set_bits(1, pins, false); }
uint32_t GPIOA_ReadPortPin(uint32_t pins) { return read_pins(0, pins); }
uint32_t GPIOB_ReadPortPin(uint32_t pins) { return read_pins(1, pins); }
void GPIOPinRemap(uint8_t enable, uint16_t remap) {
    reg_access();
    if (remap & RB_PIN_UART2) uart2_remap = enable != 0;
}
}
