// The chip side of Platform/gpio.h: direction, pulls and drive per pin, and
// the set/clear registers so that a level change touches no other pin.
#include "Platform/gpio.h"

#include "Chip/registers.h"

using namespace chipreg;

namespace {

volatile uint32_t &port_reg(uint32_t base, uint32_t offset) { return reg<uint32_t>(base + offset); }

// pins is a mask, and every pin in it gets the same mode. The registers are read, changed and
// written back, so nothing that interrupts this may configure the same port.
void mode_cfg(uint32_t base, uint32_t pins, GPIOModeTypeDef mode) {
    switch (mode) {
    case GPIO_ModeIN_Floating:
    case GPIO_ModeIN_PU:
    case GPIO_ModeIN_PD:
        // Output goes off first, so the pins no longer drive while their pulls change.
        port_reg(base, GPIO_DIR) &= ~pins;
        // Each pull is set or cleared explicitly, so going from PU to PD leaves no pull-up behind.
        if (mode == GPIO_ModeIN_PU)
            port_reg(base, GPIO_PULLUP) |= pins;
        else
            port_reg(base, GPIO_PULLUP) &= ~pins;
        if (mode == GPIO_ModeIN_PD)
            port_reg(base, GPIO_PULLDOWN) |= pins;
        else
            port_reg(base, GPIO_PULLDOWN) &= ~pins;
        break;
    case GPIO_ModeOut_PP_5mA:
    case GPIO_ModeOut_PP_20mA:
        port_reg(base, GPIO_PULLUP) &= ~pins;
        port_reg(base, GPIO_PULLDOWN) &= ~pins;
        if (mode == GPIO_ModeOut_PP_20mA)
            port_reg(base, GPIO_DRIVE20) |= pins;
        else
            port_reg(base, GPIO_DRIVE20) &= ~pins;
        // Direction comes last: the pins start driving with their pulls off and strength chosen,
        // at the level already in the output latch.
        port_reg(base, GPIO_DIR) |= pins;
        break;
    }
}

}  // namespace

extern "C" {

void GPIOA_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) { mode_cfg(GPIOA_BASE, pins, mode); }
void GPIOB_ModeCfg(uint32_t pins, GPIOModeTypeDef mode) { mode_cfg(GPIOB_BASE, pins, mode); }
// A single store with no read first, so it cannot undo an interrupt handler's change to another
// pin.
void GPIOA_SetBits(uint32_t pins) { port_reg(GPIOA_BASE, GPIO_SET) = pins; }
void GPIOB_SetBits(uint32_t pins) { port_reg(GPIOB_BASE, GPIO_SET) = pins; }
void GPIOA_ResetBits(uint32_t pins) { port_reg(GPIOA_BASE, GPIO_CLR) = pins; }
void GPIOB_ResetBits(uint32_t pins) { port_reg(GPIOB_BASE, GPIO_CLR) = pins; }
// The levels stay in their bit positions: pin 12 high reads as 0x1000, not 1.
uint32_t GPIOA_ReadPortPin(uint32_t pins) { return port_reg(GPIOA_BASE, GPIO_IN) & pins; }
uint32_t GPIOB_ReadPortPin(uint32_t pins) { return port_reg(GPIOB_BASE, GPIO_IN) & pins; }

// remap is a mask; bits outside it keep their state. Clearing 0x0004 from 0x0005 leaves 0x0001.
void GPIOPinRemap(uint8_t enable, uint16_t remap) {
    volatile uint16_t &r = reg<uint16_t>(SYS_PIN_REMAP);
    if (enable)
        r = static_cast<uint16_t>(r | remap);
    else
        r = static_cast<uint16_t>(r & ~remap);
}

}  // extern "C"
