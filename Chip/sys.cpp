// The chip side of Platform/sys.h: clock and power, delays, SysTick, the
// NVIC, timer 0, the watchdog, reset, the launcher's flash and character
// output.
#include "Platform/sys.h"

#include <string.h>

#include "Chip/registers.h"
#include "Platform/uart.h"

using namespace chipreg;

namespace {

// NVIC line of each interrupt; SysTick is a core exception, not a line.
constexpr int8_t kLine[IRQn_Count] = {
    -1, IRQ_LINE_TMR0, IRQ_LINE_UART0, IRQ_LINE_UART1, IRQ_LINE_UART2, IRQ_LINE_UART3, IRQ_LINE_ETH,
};

// subs (1 cycle) + taken bne (3 cycles) on the M0; flash wait states make it
// a little longer, never shorter.
constexpr uint32_t kLoopsPerUs = SYS_CLK_HZ / 1'000'000 / 4;

}  // namespace

extern "C" {

void SystemInit(void) { SetSysClock(CLK_SOURCE_HSE_32MHz); }
void SetSysClock(uint8_t source) { reg<uint8_t>(SYS_CLK_CFG) = source; }

void PWR_UnitModCfg(uint8_t enable, uint8_t units) {
    if (enable)
        reg<uint8_t>(SYS_PWR_CFG) |= units;
    else
        reg<uint8_t>(SYS_PWR_CFG) &= static_cast<uint8_t>(~units);
}

// Busy-waits in a loop of about 4 cycles. With a 32 MHz clock kLoopsPerUs is 8, so 100 us takes
// 800 passes. Interrupts taken meanwhile lengthen the delay.
void mDelayuS(uint16_t us) {
    uint32_t n = uint32_t{us} * kLoopsPerUs;
    // The loop decrements before it tests, so a count of 0 would wrap to 0xFFFFFFFF and run about
    // four billion passes.
    if (n == 0) return;
    // GCC hands Thumb-1 inline assembly to the assembler in divided syntax.
    __asm__ volatile(
        ".syntax unified\n"
        "1:\tsubs %0, %0, #1\n\t"
        "bne 1b\n"
        ".syntax divided"
        : "+l"(n)
        :
        : "cc");
}

void mDelaymS(uint16_t ms) {
    while (ms--) mDelayuS(1000);
}

// Stops the counter before changing it. Any write to SYST_CVR zeroes the count, so the first
// period starts from the new reload value. A period lasts reload + 1 clocks: 3199 gives 3200.
void SysTick_Start(uint32_t reload) {
    reg<uint32_t>(SYST_CSR) = 0;
    reg<uint32_t>(SYST_RVR) = reload & SYST_RVR_MAX;
    reg<uint32_t>(SYST_CVR) = 0;
    reg<uint32_t>(SYST_CSR) = SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE;
}

void IRQ_Enable(IRQn_Type irq) {
    if (irq >= IRQn_Count) return;
    // SysTick has no NVIC line, so its own interrupt bit is changed by read-modify-write.
    // NVIC_ISER ignores zero bits, so a plain store enables one line and leaves the others alone.
    if (kLine[irq] < 0)
        reg<uint32_t>(SYST_CSR) |= SYST_CSR_TICKINT;
    else
        reg<uint32_t>(NVIC_ISER) = 1u << kLine[irq];
}

void IRQ_Disable(IRQn_Type irq) {
    if (irq >= IRQn_Count) return;
    if (kLine[irq] < 0) {
        reg<uint32_t>(SYST_CSR) &= ~SYST_CSR_TICKINT;
    } else {
        reg<uint32_t>(NVIC_ICER) = 1u << kLine[irq];
        // The barriers make the disable take effect before the function returns, so the caller can
        // then touch data shared with that handler.
        __asm__ volatile("dsb\n\tisb" ::: "memory");
    }
}

// Kept a call of its own with its constant arguments, whatever the link-time
// optimisation does: the stack analysis reads the interrupts' levels there.
__attribute__((noipa)) void IRQ_SetPriority(IRQn_Type irq, uint8_t priority) {
    if (irq >= IRQn_Count) return;
    const uint32_t value = uint32_t{priority & 0x3u} << PRIO_SHIFT;
    if (kLine[irq] < 0) {
        volatile uint32_t &shpr3 = reg<uint32_t>(SCB_SHPR3);
        shpr3 = (shpr3 & 0x00FFFFFFu) | (value << 24);
        return;
    }
    const uint32_t line = static_cast<uint32_t>(kLine[irq]);
    const uint32_t shift = (line % 4) * 8;
    volatile uint32_t &ipr = reg<uint32_t>(NVIC_IPR0 + (line / 4) * 4);
    ipr = (ipr & ~(0xFFu << shift)) | (value << shift);
}

// This mask does not nest: one IRQ_EnableAll unmasks interrupts however many times IRQ_DisableAll
// ran before it.
void IRQ_DisableAll(void) { __asm__ volatile("cpsid i" ::: "memory"); }
void IRQ_EnableAll(void) { __asm__ volatile("cpsie i" ::: "memory"); }

void TMR0_TimerInit(uint32_t count) {
    // The timer is held in clear while the end count is loaded, so counting starts afresh. A count
    // of 0 leaves it stopped.
    reg<uint8_t>(TMR0_CTRL) = TMR0_CTRL_CLEAR;
    if (count == 0) {
        reg<uint8_t>(TMR0_CTRL) = 0;  // stopped
        return;
    }
    reg<uint32_t>(TMR0_CNT_END) = count;
    reg<uint8_t>(TMR0_CTRL) = TMR0_CTRL_COUNT_EN;
}

void TMR0_ITCfg(uint8_t enable) {
    // The flag is cleared first so that a cycle end from before this call does not interrupt as
    // soon as the enable bit is set.
    reg<uint8_t>(TMR0_INT_FLAG) = TMR0_IT_CYC_END;
    if (enable)
        reg<uint8_t>(TMR0_INT_EN) |= TMR0_IT_CYC_END;
    else
        reg<uint8_t>(TMR0_INT_EN) &= static_cast<uint8_t>(~TMR0_IT_CYC_END);
}

void TMR0_ClearITFlag(void) { reg<uint8_t>(TMR0_INT_FLAG) = TMR0_IT_CYC_END; }

void WWDG_ResetCfg(uint8_t enable) {
    if (enable)
        reg<uint8_t>(SYS_WDOG_CTRL) |= WDOG_CTRL_RST_EN;
    else
        reg<uint8_t>(SYS_WDOG_CTRL) &= static_cast<uint8_t>(~WDOG_CTRL_RST_EN);
}
void WWDG_SetCounter(uint8_t value) { reg<uint8_t>(SYS_WDOG_COUNT) = value; }
uint8_t WWDG_GetCounter(void) { return reg<uint8_t>(SYS_WDOG_COUNT); }

void SYS_ResetExecute(void) {
    // Lets outstanding memory writes finish before the reset request. The request needs VECTKEY in
    // the same word or the core ignores it, and the final loop covers the time until the reset
    // happens.
    __asm__ volatile("dsb" ::: "memory");
    reg<uint32_t>(SCB_AIRCR) = SCB_AIRCR_VECTKEY | SCB_AIRCR_SYSRESETREQ;
    __asm__ volatile("dsb" ::: "memory");
    for (;;) {
    }
}

void MCUFlash_Read(uint32_t addr, void *buf, uint32_t len) {
    // The flash is mapped from address 0: a plain copy.
    memcpy(buf, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), len);
}

void Platform_PutChar(uint8_t ch) {
    // Waits for room in the UART1 FIFO, because UART_WriteByte stores without checking the fill
    // level.
    while (UART_TxFifoCount(1) >= UART_FIFO_SIZE) {
    }
    UART_WriteByte(1, ch);
}

void Platform_LoopPass(void) {}

}  // extern "C"
