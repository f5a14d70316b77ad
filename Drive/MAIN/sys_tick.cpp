#include "Drive/MAIN/sys_tick.h"

#include "Drive/USART/usart.h"
#include "Platform/irq.h"

volatile uint32_t SysTick_100us = 0;
volatile uint32_t SysTick_1ms = 0;
volatile uint32_t SysTick_1s = 0;

namespace {
// Interrupt-private sub-counts: 100 us ticks within a millisecond, and
// milliseconds within a second.
uint8_t NUM = 0;
uint16_t NUM_s = 0;
}  // namespace

extern "C" void SysTick_Handler(void)
{
    SysTick_100us = SysTick_100us + 1;
    USART_Tx_Tick();
    if (++NUM >= 10) {
        NUM = 0;
        SysTick_1ms = SysTick_1ms + 1;
        if (++NUM_s >= 1000) {
            NUM_s = 0;
            SysTick_1s = SysTick_1s + 1;
        }
    }
}
