// Entry point: bring up clocks, the 100 us tick and the external memories,
// then run the super-loop. Every task in the loop decides from its own stamp
// whether it is due; nothing blocks beyond its bounded waits.
#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/sys.h"
#include "Platform/uart.h"

namespace {

constexpr uint32_t SYSTICK_RELOAD_100US = 3199;  // 32 MHz / 10 kHz - 1
constexpr uint8_t IRQ_PRIORITY_LOWEST = 3;

void uarts_hold_in_reset(uint8_t held) {
    for (uint8_t n = 0; n < 4; ++n) UART_SetResetBit(n, held);
}

}  // namespace

int main() {
    SystemInit();
    PWR_UnitModCfg(ENABLE, UNIT_SYS_PLL);
    mDelaymS(3);
    SetSysClock(CLK_SOURCE_HSE_32MHz);

    IRQ_SetPriority(IRQn_SysTick, IRQ_PRIORITY_LOWEST);
    SysTick_Start(SYSTICK_RELOAD_100US);

    uarts_hold_in_reset(1);
    SPI_SRAM_Init();
    Flash_Init();
    uarts_hold_in_reset(0);

    WDT_Init();

    for (;;) {
        WDT_Feed();
        RTC_TASK();
        Platform_LoopPass();
    }
}
