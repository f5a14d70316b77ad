/*
 * Starts and feeds the watchdog, loading its counter before enabling the reset.
 */
#include "Drive/DWG/dwg.h"

#include "Platform/sys.h"

void WDT_Init(void) {
    WWDG_SetCounter(WDT_RELOAD);
    WWDG_ResetCfg(ENABLE);
}

void WDT_Feed(void) { WWDG_SetCounter(WDT_RELOAD); }
