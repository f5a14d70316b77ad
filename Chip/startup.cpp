// Vector table, reset handler and the default handlers of the microcontroller
// image. Word 0 of the table, the initial stack pointer, is placed by the
// linker script; this table follows it.
#include <stdint.h>

#include "Chip/registers.h"
#include "Platform/irq.h"
#include "Platform/sys.h"

extern "C" {

// From the linker script.
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
extern void (*__preinit_array_start[])(void);
extern void (*__preinit_array_end[])(void);
extern void (*__init_array_start[])(void);
extern void (*__init_array_end[])(void);

// The firmware's main, called by its symbol (C++ forbids calling main).
int tessel_firmware_main(void) __asm__("main");

[[noreturn]] void Reset_Handler(void);

// A fault or an unexpected interrupt: stop here until the watchdog resets.
void Default_Handler(void) {
    for (;;) {
    }
}
// Handlers a build leaves out do nothing, as on the simulated board.
void Empty_Handler(void) {}

void NMI_Handler(void) __attribute__((weak, alias("Default_Handler")));
void HardFault_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SVC_Handler(void) __attribute__((weak, alias("Default_Handler")));
void PendSV_Handler(void) __attribute__((weak, alias("Default_Handler")));
void SysTick_Handler(void) __attribute__((weak, alias("Empty_Handler")));
void UART0_IRQHandler(void) __attribute__((weak, alias("Empty_Handler")));
void UART1_IRQHandler(void) __attribute__((weak, alias("Empty_Handler")));
void UART2_IRQHandler(void) __attribute__((weak, alias("Empty_Handler")));
void UART3_IRQHandler(void) __attribute__((weak, alias("Empty_Handler")));
void ETH_IRQHandler(void) __attribute__((weak, alias("Empty_Handler")));

// Timer 0 keeps interrupting until its flag is cleared.
__attribute__((weak)) void TMR0_IRQHandler(void) { TMR0_ClearITFlag(); }

using Vector = void (*)(void);

static_assert(chipreg::IRQ_LINE_TMR0 == 0 && chipreg::IRQ_LINE_UART0 == 1 &&
                  chipreg::IRQ_LINE_UART1 == 2 && chipreg::IRQ_LINE_UART2 == 3 &&
                  chipreg::IRQ_LINE_UART3 == 4 && chipreg::IRQ_LINE_ETH == 5,
              "the vector table below lists the lines in this order");

__attribute__((section(".isr_vector"), used)) const Vector tessel_vectors[15 + chipreg::NVIC_LINES] = {
    Reset_Handler,
    NMI_Handler,
    HardFault_Handler,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    SVC_Handler,
    nullptr, nullptr,
    PendSV_Handler,
    SysTick_Handler,
    // External lines 0..31.
    TMR0_IRQHandler,
    UART0_IRQHandler,
    UART1_IRQHandler,
    UART2_IRQHandler,
    UART3_IRQHandler,
    ETH_IRQHandler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler, Default_Handler, Default_Handler, Default_Handler, Default_Handler,
    Default_Handler,
};

void Reset_Handler(void) {
    const uint32_t *src = &_sidata;
    for (uint32_t *dst = &_sdata; dst < &_edata;) *dst++ = *src++;
    for (uint32_t *dst = &_sbss; dst < &_ebss;) *dst++ = 0;
    for (auto *f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
    for (auto *f = __init_array_start; f < __init_array_end; ++f) (*f)();
    tessel_firmware_main();
    for (;;) {
    }
}

// The firmware never exits: static destructors are never registered, and the
// C library's own allocator has no memory (the firmware has its own heap).
void *__dso_handle = nullptr;
int __cxa_atexit(void (*)(void *), void *, void *) { return 0; }
void *_sbrk(int) { return reinterpret_cast<void *>(-1); }

}  // extern "C"
