// Calls into parts of the network that are not built yet.
#include "Drive/NET/net_dns.h"

uint8_t DnsQuery_Task(uint8_t *, const char *, uint8_t *) { return 2; }
int is_valid_domain(const char *) { return 0; }

// The bring-up's side of the server link, until it is built.
#include "Drive/NET/net_link.h"
void UDPSocketParamInit2(uint8_t *, uint16_t, CH57xNET_AppCallBack) {}
void UDPSocket1_AppCallBack(SOCK_INF *, uint32_t, uint16_t, uint8_t *, uint32_t) {}
uint8_t DNS_SERVER_IP[4] = {};
volatile uint32_t SysTick_10ms = 0;
