// What the firmware asks of the chip: clocks, delays, SysTick, the interrupt
// controller, the watchdog, reset, the launcher's flash text and character
// output. Implemented by the chip side (Chip/) on the microcontroller and by
// the simulated board (Board/chip/) on the host; chosen at link time.
#pragma once
#include <stdint.h>

extern "C" {

// Clock and power unit.
enum : uint8_t {
    CLK_SOURCE_HSE_32MHz = 0x22,
};
enum : uint8_t {
    UNIT_SYS_PLL = 0x10,
};
enum : uint8_t { DISABLE = 0, ENABLE = 1 };

void SystemInit(void);
void SetSysClock(uint8_t source);
void PWR_UnitModCfg(uint8_t enable, uint8_t units);

// Busy delays. On the board they advance virtual time by exactly that much.
void mDelayuS(uint16_t us);
void mDelaymS(uint16_t ms);

// SysTick: reload value, counter cleared, processor clock, interrupt enabled.
void SysTick_Start(uint32_t reload);

// Interrupt controller.
enum IRQn_Type : uint8_t {
    IRQn_SysTick = 0,
    IRQn_TMR0,
    IRQn_UART0,
    IRQn_UART1,
    IRQn_UART2,
    IRQn_UART3,
    IRQn_ETH,
    IRQn_Count
};
void IRQ_Enable(IRQn_Type irq);
void IRQ_Disable(IRQn_Type irq);
void IRQ_SetPriority(IRQn_Type irq, uint8_t priority);  // 0 highest, 3 lowest
void IRQ_DisableAll(void);                               // global mask
void IRQ_EnableAll(void);

// Timer 0 (the network's 10 ms tick): count end in clocks, cycle-end interrupt.
void TMR0_TimerInit(uint32_t count);
void TMR0_ITCfg(uint8_t enable);
void TMR0_ClearITFlag(void);

// Watchdog: an 8-bit up-counter; the unit resets when it overflows past 255.
void WWDG_ResetCfg(uint8_t enable);
void WWDG_SetCounter(uint8_t value);
uint8_t WWDG_GetCounter(void);

// Software reset; never returns.
[[noreturn]] void SYS_ResetExecute(void);

// Microcontroller flash below the application (the launcher's area).
void MCUFlash_Read(uint32_t addr, void *buf, uint32_t len);

// Character output of formatted printing: one byte to UART1, waiting for room.
void Platform_PutChar(uint8_t ch);

// Called once per pass of the super-loop: the pass's fixed cost on the board,
// nothing on the chip.
void Platform_LoopPass(void);

}  // extern "C"
