// Until the board models the network library: the few calls the server
// link makes, answering as the tap is set.
#include <string.h>

#include "Board/chip/chip.h"
#include "Platform/net.h"
#include "tests/module/support/net_tap.h"

namespace {
std::vector<net_tap::Datagram> g_sent;
uint8_t g_phy = PHY_DISCONN;
int g_fail = 0;
}  // namespace

namespace net_tap {
std::vector<Datagram> take_sent() {
    std::vector<Datagram> out;
    out.swap(g_sent);
    return out;
}
void set_phy(uint8_t status) { g_phy = status; }
void fail_sends(int n) { g_fail = n; }
void reset() {
    g_sent.clear();
    g_phy = PHY_DISCONN;
    g_fail = 0;
}
}  // namespace net_tap

extern "C" {
uint8_t CH57xNET_GetPHYStatus(void) { return g_phy; }
uint8_t CH57xNET_SocketClose(uint8_t, uint8_t) { return 0; }
uint8_t CH57xNET_SocketUdpSendTo(uint8_t sockid, const uint8_t *buf, uint32_t *len, const uint8_t *ip,
                                 uint16_t port) {
    if (g_fail > 0) {
        --g_fail;
        *len = 0;
        return CH57xNET_ERR_SEND;
    }
    net_tap::Datagram d;
    d.socket = sockid;
    memcpy(d.ip, ip, 4);
    d.port = port;
    d.bytes.assign(buf, buf + *len);
    d.at_ns = board::chip::now();
    g_sent.push_back(d);
    return 0;
}
}
