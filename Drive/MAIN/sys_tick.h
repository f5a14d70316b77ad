// Free-running tick counters driven by the 100 us SysTick interrupt.
// Written only by the interrupt; readers take one aligned word load per
// comparison and compare unsigned differences, so wrap-around is harmless.
#pragma once
#include <stdint.h>

extern volatile uint32_t SysTick_100us;
extern volatile uint32_t SysTick_1ms;
extern volatile uint32_t SysTick_1s;
