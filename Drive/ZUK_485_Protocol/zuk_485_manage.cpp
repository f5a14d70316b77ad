#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/USART/usart.h"

ZUK_Port_Mode_G *ZUK_Port_Mode_Of(uint8_t port) {
    switch (port) {
    case 1: return &Poll485_Info;
    case 2: return &Act485_Info;
    case 3: return &BUS485_Info;
    default: return nullptr;
    }
}

void ZUK_Stamp_Sent(uint8_t port, uint32_t *stamp, uint32_t **pending) {
    *stamp = SysTick_1ms;
    *pending = MCU485_Sending(port) ? stamp : nullptr;
}

bool ZUK_Port_Free(uint8_t port, uint32_t **pending) {
    if (MCU485_Sending(port)) return false;
    if (*pending) {
        **pending = MCU485_Sent_Tick(port);
        *pending = nullptr;
    }
    return true;
}
