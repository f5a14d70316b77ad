#include "Drive/NET/serial_net.h"

// No server link is up: the copies go nowhere.
uint8_t Udp_Internal_SeriaNet_Uploading2(uint8_t, uint32_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_SeriaNet_Uploading(uint8_t, uint32_t, uint32_t) { return 0; }
uint8_t Udp_Internal_SeriaNet_Response_Timeout(void) { return 0; }
