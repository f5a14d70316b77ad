// GPIO model: mode, output latch and external drive of every pin of ports A
// and B. A pin reads its latch in output mode, else the external drive, else
// its pull (floating reads low). Every change of mode or level is reported to
// the world, but PA12's level edges: PA12 selects the SPI memories, toggles
// tens of thousands of times a second, and is counted unless the world asks.
#include <stdint.h>

#include "Board/chip/chip.h"
#include "Platform/gpio.h"

namespace board::chip {
namespace {

struct Port {
    GPIOModeTypeDef mode[32];
    uint32_t output;  // pins in an output mode
    uint32_t pull_up;
    uint32_t latch;
    uint32_t driven;  // pins an outside circuit drives
    uint32_t drive_level;
};
Port ports[2];
bool uart2_remap = false;

// PA12 selects the SPI memories: its level edges are counted, and posted
// only when the world asks for them.
constexpr uint32_t kSelectBit = 1u << 12;
bool log_select = false;
uint32_t select_edges = 0;     // not posted since the last report
bool select_level_reported = false;  // PA12's level as the world last heard it

bool is_output(GPIOModeTypeDef m) { return m == GPIO_ModeOut_PP_5mA || m == GPIO_ModeOut_PP_20mA; }

// Every pin's level: its latch in output mode, else the outside drive, else its pull.
uint32_t levels(const Port &p) {
    const uint32_t in_level = (p.driven & p.drive_level) | (~p.driven & p.pull_up);
    return (p.output & p.latch) | (~p.output & in_level);
}

void set_mode(Port &p, int i, GPIOModeTypeDef m) {
    const uint32_t bit = 1u << i;
    p.mode[i] = m;
    p.output = is_output(m) ? (p.output | bit) : (p.output & ~bit);
    p.pull_up = m == GPIO_ModeIN_PU ? (p.pull_up | bit) : (p.pull_up & ~bit);
}

// Apply a change to the pins in mask, reporting those whose mode or level moved.
template <typename F>
void change(uint8_t port, uint32_t mask, F &&f) {
    Port &p = ports[port];
    const uint32_t before = levels(p);
    GPIOModeTypeDef mode_before[32];
    for (uint32_t m = mask; m; m &= m - 1) mode_before[__builtin_ctz(m)] = p.mode[__builtin_ctz(m)];
    f(p);
    const uint32_t after = levels(p);
    for (uint32_t m = mask; m; m &= m - 1) {
        const int i = __builtin_ctz(m);
        const bool level = (after >> i) & 1u;
        const bool moved = level != ((before >> i) & 1u);
        const bool mode_moved = p.mode[i] != mode_before[i];
        if (!moved && !mode_moved) continue;
        const bool select = port == 0 && i == 12;
        if (select && !mode_moved && !log_select) {
            ++select_edges;
        } else {
            Event e{};
            e.kind = EventKind::Pin;
            e.t_ns = e.t_end_ns = now();
            e.unit = port;
            e.a = static_cast<uint8_t>(i);
            e.b = level;
            e.value = p.mode[i];
            post(e);
            if (select) select_level_reported = level;
        }
        if (select && moved) spi_select_changed(level);
    }
}

}  // namespace

void gpio_reset() {
    for (auto &p : ports) {
        for (int i = 0; i < 32; ++i) set_mode(p, i, GPIO_ModeIN_Floating);
        p.latch = 0;
        p.driven = 0;
        p.drive_level = 0;
    }
    uart2_remap = false;
    log_select = false;
    select_edges = 0;
    select_level_reported = false;  // the world starts every boot with every pin low
}

void gpio_report_select(bool log_edges) { log_select = log_edges; }

void gpio_flush_select() {
    const bool level = (levels(ports[0]) & kSelectBit) != 0;
    if (select_edges == 0 && level == select_level_reported) return;
    Event e{};
    e.kind = EventKind::PinCount;
    e.t_ns = e.t_end_ns = now();
    e.unit = 0;
    e.a = 12;
    e.b = level;
    e.value = select_edges;
    select_edges = 0;
    select_level_reported = level;
    post(e);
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

bool gpio_level(uint8_t port, uint8_t pin) { return port <= 1 && pin <= 31 && ((levels(ports[port]) >> pin) & 1u); }

}  // namespace board::chip

using namespace board::chip;

namespace {
void mode_cfg(uint8_t port, uint32_t pins, GPIOModeTypeDef mode) {
    reg_access();
    change(port, pins, [&](Port &p) {
        for (uint32_t m = pins; m; m &= m - 1) set_mode(p, __builtin_ctz(m), mode);
    });
}
void set_bits(uint8_t port, uint32_t pins, bool high) {
    reg_access();
    change(port, pins, [&](Port &p) { p.latch = high ? (p.latch | pins) : (p.latch & ~pins); });
}
uint32_t read_pins(uint8_t port, uint32_t pins) {
    reg_access();
    return levels(ports[port]) & pins;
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
