// The host-name resolver.
#pragma once
#include <stdint.h>

// One step of a look-up: 0 working, 1 resolved into pSip (4 bytes), 2 failed.
// *s is the DNS socket's number, created and closed here.
uint8_t DnsQuery_Task(uint8_t *s, const char *name, uint8_t *pSip);
// 1: a usable host name.
int is_valid_domain(const char *domain);
