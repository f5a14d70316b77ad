// The chip's network library: an IPv4 stack with four UDP sockets behind the
// calls below, run from the super-loop (CH57xNET_MainTask) and fed by the
// Ethernet and 10 ms timer interrupts. Only what the firmware calls is here;
// error codes other than 0 are this layer's own.
#pragma once
#include <stdint.h>

extern "C" {

enum : uint8_t { CH57xNET_LIB_VER = 1 };

// Results. 0 is success; LibInit adds 0xFC for a library of another version.
enum : uint8_t {
    CH57xNET_ERR_SUCCESS = 0x00,
    CH57xNET_ERR_BUSY = 0x10,        // DHCP already running, MAC not open
    CH57xNET_ERR_MEM = 0x11,         // socket table full
    CH57xNET_ERR_BUF = 0x12,         // datagram larger than the library takes
    CH57xNET_ERR_ARG = 0x13,         // bad socket number or argument
    CH57xNET_ERR_ISCONN = 0x14,      // port already bound by another socket
    CH57xNET_ERR_CLOSED = 0x15,      // socket (or MAC) not open
    CH57xNET_ERR_NOT_INIT = 0x16,    // library not started
    CH57xNET_ERR_LINK = 0x17,        // PHY down: nothing can be sent
    CH57xNET_ERR_SEND = 0x18,        // the MAC refused the frame
    CH57xNET_ERR_INIT = 0x19,        // Init failed (the chip: PHY or MAC did not answer)
    CH57xNET_ERR_LIB_VER = 0xFC,
};

enum : uint8_t { CH57xNET_MAX_SOCKET_NUM = 4 };

enum : uint8_t { PROTO_TYPE_UDP = 2 };

// Global events (CH57xNET_GetGlobalInt clears them; QueryGlobalInt only reads).
enum : uint8_t {
    GINT_STAT_UNREACH = 0x01,
    GINT_STAT_IP_CONFLI = 0x02,
    GINT_STAT_PHY_CHANGE = 0x04,
    GINT_STAT_SOCKET = 0x10,
};

// Socket events (CH57xNET_GetSocketInt clears them).
enum : uint8_t {
    SINT_STAT_RECV = 0x04,
    SINT_STAT_CONNECT = 0x08,
    SINT_STAT_DISCONNECT = 0x10,
    SINT_STAT_TIM_OUT = 0x40,
};

// PHY status: 1 no link; 2 and up a link.
enum : uint8_t {
    PHY_DISCONN = 1,
    PHY_10M_FLL = 2,
    PHY_10M_HALF = 3,
    PHY_100M_FLL = 4,
    PHY_100M_HALF = 5,
};

struct SOCK_INF;
// Receive callback of a socket, run from CH57xNET_MainTask. ipaddr carries the
// sender's first octet in its low byte; buff is the socket's receive buffer.
typedef void (*CH57xNET_AppCallBack)(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port,
                                     uint8_t *buff, uint32_t len);

// What SocketCreat takes: destination address and port, source port,
// protocol, the receive buffer and the callback (none: events only, the data
// are taken with SocketRecv).
struct SOCK_INF {
    uint8_t IPAddr[4];
    uint16_t DesPort;
    uint16_t SourPort;
    uint8_t ProtoType;
    uint8_t ScokStatus;       // set by the library
    uint8_t *RecvStartPoint;  // the receive buffer
    uint32_t RecvBufLen;
    CH57xNET_AppCallBack AppCallBack;
};

// The library's system record, kept current by the library.
struct CH57xNET_SYS {
    uint8_t IPAddr[4];
    uint8_t GWIPAddr[4];
    uint8_t MASKAddr[4];
    uint8_t MacAddr[6];
    uint8_t PHYStat;     // as CH57xNET_GetPHYStatus
    uint8_t MackFilt;
    uint32_t RetranCount;
    uint32_t RetranPeriod;
    uint8_t IntStatus;   // pending global events
    uint8_t UnreachIPAddr[4];
    uint16_t UnreachPort;
    uint8_t UnreachCode;
    uint8_t UnreachProto;
};
extern CH57xNET_SYS CH57xInf;

// Configuration word the firmware sets before ConfigLIB: number of sockets
// (bits 0..4), receive queue (5..9), send queue (10..14), answer pings
// (bit 15), TCP retry count (16..20) and period (21..25), MAC interrupt on
// IRQ (bit 26), socket send retry (bit 27).
extern uint32_t CH57xNETConfig;

struct CH57xNET_CFG {
    uint32_t RxBufSize;
    uint16_t TCPMss;
    uint16_t HeapSize;
    uint8_t ARPTableNum;
    uint8_t MiscConfig0;
};

struct CH57xNET_KEEPLIVE_CFG {
    uint32_t KLIdle;
    uint32_t KLIntvl;
    uint32_t KLCount;
};

uint8_t CH57xNET_GetVer(void);
uint8_t CH57xNET_ConfigLIB(const CH57xNET_CFG *cfg);
// Starts the stack on these addresses (4, 4, 4 and 6 bytes). Closes every
// socket of an earlier start.
uint8_t CH57xNET_Init(const uint8_t *ip, const uint8_t *gwip, const uint8_t *mask,
                      const uint8_t *macaddr);
void CH57xNET_ConfigKeepLive(const CH57xNET_KEEPLIVE_CFG *cfg);
void CH57xNET_OpenMac(void);
uint8_t CH57xNET_CloseMac(void);  // CH57xNET_ERR_CLOSED when it was closed

uint8_t CH57xNET_GetPHYStatus(void);

// DHCP. The callback runs from CH57xNET_MainTask with status 0 and 20 bytes
// (address, gateway, mask, two resolvers) or a nonzero status.
typedef uint8_t (*CH57xNET_DHCPCallBackFn)(uint8_t status, void *arg);
uint8_t CH57xNET_DHCPStart(CH57xNET_DHCPCallBackFn cb);
uint8_t CH57xNET_DHCPStop(void);

uint8_t CH57xNET_SocketCreat(uint8_t *sockid, const SOCK_INF *inf);
uint8_t CH57xNET_SocketClose(uint8_t sockid, uint8_t mode);
// *len: bytes to send; on return the bytes taken.
uint8_t CH57xNET_SocketUdpSendTo(uint8_t sockid, const uint8_t *buf, uint32_t *len,
                                 const uint8_t *ip, uint16_t port);
// To the socket's own destination.
uint8_t CH57xNET_SocketSend(uint8_t sockid, const uint8_t *buf, uint32_t *len);
// Length of the datagram held for a socket without callback; *bufaddr (may
// be null) gets the receive buffer's address.
uint32_t CH57xNET_SocketRecvLen(uint8_t sockid, uint32_t *bufaddr);
// Copies at most *len bytes of it into buf and releases it; *len: bytes copied.
uint8_t CH57xNET_SocketRecv(uint8_t sockid, uint8_t *buf, uint32_t *len);

uint8_t CH57xNET_QueryGlobalInt(void);
uint8_t CH57xNET_GetGlobalInt(void);
uint8_t CH57xNET_GetSocketInt(uint8_t sockid);

// Interrupt feeds and the library's own task.
void CH57xNET_ETHIsr(void);
void CH57xNET_TimeIsr(uint16_t timems);
void CH57xNET_MainTask(void);
}
