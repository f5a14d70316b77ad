/*
 * Returns the address of the engine's own state, not a copy, so writes through it act on the live
 * port.
 */
#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"

ZUK_Port_Mode_G *ZUK_Port_Mode_Of(uint8_t port) {
    switch (port) {
    case 1: return &Poll485_Info;
    case 2: return &Act485_Info;
    case 3: return &BUS485_Info;
    default: return nullptr;
    }
}
