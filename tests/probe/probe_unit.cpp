// Board probe: a tiny program for the chip model, used by the world's own
// tests. It starts SysTick, opens UART3 at 115200 and echoes every byte it
// receives, with 1 added.
#include "Platform/sys.h"
#include "Platform/uart.h"

int main() {
    SystemInit();
    SysTick_Start(3199);
    UART3_BaudRateCfg(115200);
    UART_FrameCfg(3);
    for (;;) {
        if (UART_RxFifoCount(3)) {
            uint8_t b = static_cast<uint8_t>(UART_ReadByte(3) + 1);
            UART3_SendString(&b, 1);
        }
        Platform_LoopPass();
    }
}
