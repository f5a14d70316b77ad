// Watchdog: reloaded with 125 at every feed; the chip resets the unit when
// its 8-bit counter passes 255, 131 counts after the last feed.
#pragma once
#include <stdint.h>

constexpr uint8_t WDT_RELOAD = 125;

void WDT_Init(void);
void WDT_Feed(void);
