// The network's bring-up: the state machine the super-loop runs on every
// pass, the library's start, the socket set-up, the receive callbacks and the
// library's event handling, and the two interrupt entries that feed it.
#pragma once
#include <stdint.h>

#include "Platform/net.h"

// The log-upload settings, loaded at every network start.
struct TFTP_LOG {
    uint16_t Port;
    uint16_t Time;  // hours
    uint8_t DN_Lens;
    char DomainName[100];  // NUL-terminated
};
extern TFTP_LOG tftp_log;

constexpr uint16_t RECE_BUF_LEN = 536;
constexpr uint16_t LOCAL_COMM_Port_Min = 3341;
constexpr uint16_t LOCAL_COMM_Port_Max = 3345;
// A SocketId slot that holds no socket.
constexpr uint8_t NET_NO_SOCKET = 0xFF;

// The receive buffer all four sockets share.
extern uint8_t SocketRecvBuf[RECE_BUF_LEN];
// The first resolver (stored settings or the default).
extern uint8_t DNS_SERVER_IP[4];
// Failures of the three name look-ups, shared by them.
extern uint8_t DNS_num;
// Advanced by the 10 ms timer interrupt.
extern volatile uint32_t SysTick_10ms;

// One step of the state machine.
void NetWork_Task(void);
// The settings from the register block, with their fallbacks.
void NetWork_Parameter_Get(void);
// 0 started; 0xFC the library is of another version; else Init's error.
uint8_t CH57xNET_LibInit(const uint8_t *ip, const uint8_t *gwip, const uint8_t *mask, const uint8_t *macaddr);
// The library's pending global events; called when QueryGlobalInt is nonzero.
void CH57xNET_HandleGlobalInt(void);
// The events of one socket.
void CH57xNET_HandleSockInt(uint8_t sockeid, uint8_t initstat);
// The DHCP result: 0 and 20 bytes (address, gateway, mask, two resolvers).
uint8_t CH57xNET_DHCPCallBack(uint8_t status, void *arg);

// A UDP socket on port (source and destination), to 255.255.255.255, with
// the shared receive buffer; its number goes to *sockid. A failure is
// printed and otherwise ignored.
void UDPSocketParamInit2(uint8_t *sockid, uint16_t port, CH57xNET_AppCallBack cb);
// The DNS socket: to the resolver ip at desport from srcport, no callback.
// The library's result; *sockid is NET_NO_SOCKET when it failed.
uint8_t DNS_SocketParamInit(uint8_t *sockid, const uint8_t *ip, uint16_t srcport, uint16_t desport);

void UDPSocket1_AppCallBack(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len);
void UDPSocket2_AppCallBack(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len);
void UDPSocket3_AppCallBack(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len);

// Prints a library call's nonzero result.
void mStopIfError(uint8_t iError);
