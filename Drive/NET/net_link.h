// What the server link takes from the bring-up: the main socket's creation
// and receive callback, the resolver address and the 10 ms tick.
#pragma once
#include <stdint.h>

#include "Platform/net.h"

// Creates one UDP socket (same source and destination port, destination
// 255.255.255.255, the shared receive buffer) and stores its number in *sockid.
void UDPSocketParamInit2(uint8_t *sockid, uint16_t port, CH57xNET_AppCallBack cb);
// The main socket's receive callback.
void UDPSocket1_AppCallBack(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len);
// The first resolver, as the registration frame reports it.
extern uint8_t DNS_SERVER_IP[4];
// Advanced by the timer interrupt every 10 ms once the network is started.
extern volatile uint32_t SysTick_10ms;
