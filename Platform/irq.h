// What the chip calls back: the interrupt and fault handlers the firmware
// defines. The board has empty defaults for those a build leaves out.
#pragma once

extern "C" {
void SysTick_Handler(void);
void TMR0_IRQHandler(void);
void UART0_IRQHandler(void);
void UART1_IRQHandler(void);
void UART2_IRQHandler(void);
void UART3_IRQHandler(void);
void ETH_IRQHandler(void);
void HardFault_Handler(void);
}
