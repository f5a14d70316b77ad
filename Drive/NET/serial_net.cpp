#include "Drive/NET/serial_net.h"

// No network in this build yet: the copy goes nowhere.
uint8_t Udp_Internal_SeriaNet_Uploading2(uint8_t port, uint32_t baud, const uint8_t *buff, uint16_t len) {
    (void)port;
    (void)baud;
    (void)buff;
    (void)len;
    return 0;
}
