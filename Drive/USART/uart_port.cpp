/*
 * Builds a constant table of the chip library's calls, one row per UART, so that the driver can
 * choose them by number at run time.
 */
#include "Drive/USART/uart_port.h"

#include "Platform/uart.h"

namespace {

#define TESSEL_UART_LIB(n)                                                                      \
    UartLib{UART##n##_BaudRateCfg, UART##n##_ByteTrigCfg, UART##n##_INTCfg, UART##n##_SendString, \
            UART##n##_RecvString,  UART##n##_Reset,       IRQn_UART##n}
const UartLib kLib[4] = {TESSEL_UART_LIB(0), TESSEL_UART_LIB(1), TESSEL_UART_LIB(2), TESSEL_UART_LIB(3)};
#undef TESSEL_UART_LIB

}  // namespace

// The mask keeps the index inside the table: 5 selects row 1.
const UartLib &Uart_Lib(uint8_t n) { return kLib[n & 3]; }
