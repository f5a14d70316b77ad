// The host-name resolver: one A look-up at a time over UDP, from local port
// 4000 to port 53, first resolver then the second, driven by the bring-up.
#pragma once
#include <stdint.h>

constexpr uint16_t DNS_BUF_LEN = 128;  // the query, then the answer
constexpr uint16_t DNS_LOCAL_PORT = 4000;
constexpr uint16_t DNS_SERVER_PORT = 53;

// The parsed header.
struct dhdr {
    uint16_t id;
    uint8_t qr, opcode, aa, tc, rd, ra, rcode;
    uint16_t qdcount, ancount, nscount, arcount;
};

// On the heap while a look-up runs; nullptr otherwise.
extern uint8_t *dns_buf;
extern uint16_t MSG_ID;
extern uint8_t DNS_SERVER_IP2[4];
// Datagrams on the DNS socket that were not the awaited answer.
extern uint16_t DNS_Dropped;

// One step of a look-up: 0 working, 1 resolved into pSip (4 bytes), 2 failed.
// *s is the DNS socket's number (NET_NO_SOCKET: none), created and closed here.
uint8_t DnsQuery_Task(uint8_t *s, const char *name, uint8_t *pSip);
// 1: a usable host name.
int is_valid_domain(const char *domain);

// The query for name (opcode op, recursion desired) in buf of len bytes;
// raises MSG_ID first. Its length, 0 when it does not fit.
uint16_t MakeDnsQueryMsg(uint16_t op, const char *name, uint8_t *buf, uint16_t len);
// An answer of len bytes to the last query. 1 when it is whole, answers the
// last query (its identifier, a response) and its response code is 0; the
// last A record's address then goes to pSip (left as it was without one).
// 0 otherwise, pSip untouched. len above DNS_BUF_LEN: an answer cut short.
uint8_t parseMSG(dhdr *pdhdr, const uint8_t *pbuf, uint32_t len, uint8_t *pSip);
// The name at offset at of the len-byte message: its dotted text (each label
// followed by '.'; no labels gives ".") into buf of size bytes (buf may be
// nullptr), and the bytes it occupies at `at`. -1 when it leaves the message,
// loops, has a reserved label type or is longer than a name may be.
int ParseName(const uint8_t *msg, uint32_t len, uint32_t at, char *buf, uint32_t size);
// Called on data for the DNS socket while the answer is awaited: takes the
// datagram (len bytes held, copied of it) into dns_buf. 1 when it is the
// awaited answer (dns_flg set), 0 when it was dropped.
uint8_t DNS_Take_Answer(uint8_t sockid, uint32_t len);
