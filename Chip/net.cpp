// The chip side of Platform/net.h. The chip maker's network library is not
// part of this build, so the calls report it absent: its version is not the
// one the firmware asks for (the firmware's start then fails with the version
// error and the unit runs on without its network, trying again), and every
// other call fails or does nothing.
#include "Platform/net.h"

extern "C" {

CH57xNET_SYS CH57xInf;
uint32_t CH57xNETConfig;

namespace {
constexpr uint8_t kNoLibrary = 0;  // never CH57xNET_LIB_VER
}

uint8_t CH57xNET_GetVer(void) { return kNoLibrary; }
uint8_t CH57xNET_ConfigLIB(const CH57xNET_CFG *) { return CH57xNET_ERR_INIT; }
uint8_t CH57xNET_Init(const uint8_t *, const uint8_t *, const uint8_t *, const uint8_t *) { return CH57xNET_ERR_INIT; }
void CH57xNET_ConfigKeepLive(const CH57xNET_KEEPLIVE_CFG *) {}
void CH57xNET_OpenMac(void) {}
uint8_t CH57xNET_CloseMac(void) { return CH57xNET_ERR_CLOSED; }
uint8_t CH57xNET_GetPHYStatus(void) { return PHY_DISCONN; }
uint8_t CH57xNET_DHCPStart(CH57xNET_DHCPCallBackFn) { return CH57xNET_ERR_NOT_INIT; }
uint8_t CH57xNET_DHCPStop(void) { return CH57xNET_ERR_NOT_INIT; }
uint8_t CH57xNET_SocketCreat(uint8_t *, const SOCK_INF *) { return CH57xNET_ERR_NOT_INIT; }
uint8_t CH57xNET_SocketClose(uint8_t, uint8_t) { return CH57xNET_ERR_NOT_INIT; }

uint8_t CH57xNET_SocketUdpSendTo(uint8_t, const uint8_t *, uint32_t *len, const uint8_t *, uint16_t) {
    if (len) *len = 0;
    return CH57xNET_ERR_NOT_INIT;
}
uint8_t CH57xNET_SocketSend(uint8_t, const uint8_t *, uint32_t *len) {
    if (len) *len = 0;
    return CH57xNET_ERR_NOT_INIT;
}
uint32_t CH57xNET_SocketRecvLen(uint8_t, uint32_t *) { return 0; }
uint8_t CH57xNET_SocketRecv(uint8_t, uint8_t *, uint32_t *len) {
    if (len) *len = 0;
    return CH57xNET_ERR_NOT_INIT;
}

uint8_t CH57xNET_QueryGlobalInt(void) { return 0; }
uint8_t CH57xNET_GetGlobalInt(void) { return 0; }
uint8_t CH57xNET_GetSocketInt(uint8_t) { return 0; }

void CH57xNET_ETHIsr(void) {}
void CH57xNET_TimeIsr(uint16_t) {}
void CH57xNET_MainTask(void) {}

}  // extern "C"
