// Calls into parts of the network that are not built yet.
#include "Drive/NET/net_dns.h"
#include "Drive/NET/udp_frame.h"
#include "Drive/NET/udp_server.h"

void Udp_Internal_Analysis(uint8_t *, uint16_t, const uint8_t *, uint16_t) {}
void Udp_Internal_Task(void) {}

uint8_t DnsQuery_Task(uint8_t *, const char *, uint8_t *) { return 2; }
int is_valid_domain(const char *) { return 0; }
