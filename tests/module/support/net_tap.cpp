/*
 * Starts the unit's network library on a test's board and reads the board's datagram log through a
 * cursor. start comes first: it stores the board pointer the other calls use and zeroes the cursor
 * along with the log. Refusal of sends is one switch for the whole model, which tick turns off by
 * call count; take_sent runs tick too.
 */
#include "tests/module/support/net_tap.h"

#include <string.h>

#include "Drive/MAIN/environment.h"
#include "Drive/NET/net_task.h"
#include "Drive/NET/server_info.h"
#include "Platform/net.h"

namespace net_tap {
namespace {
board::LocalBoard *g_board = nullptr;
size_t g_taken = 0;
uint64_t g_fail_base = 0;
int g_fails = 0;
}  // namespace

void start(board::LocalBoard &b) {
    g_board = &b;
    g_taken = 0;
    g_fails = 0;
    b.clear_net_log();
    const uint8_t ip[4] = {127, 0, 0, 2}, gw[4] = {127, 0, 0, 1}, mask[4] = {255, 0, 0, 0};
    memcpy(net_info.local_ip, ip, 4);
    memcpy(net_info.gwip_addr, gw, 4);
    memcpy(net_info.mask, mask, 4);
    CH57xNET_OpenMac();
    CH57xNET_Init(ip, gw, mask, MACAddr);
    net_info.SocketId[NET_SOCK_MAIN] = NET_NO_SOCKET;
    server_info.local_port = 3342;
    UDPSocketParamInit2(&net_info.SocketId[NET_SOCK_MAIN], server_info.local_port, UDPSocket1_AppCallBack);
}

std::vector<Datagram> take_sent(uint64_t drain_ns) {
    if (drain_ns) g_board->advance(drain_ns);
    tick();
    std::vector<Datagram> out;
    const std::vector<board::Datagram> &log = g_board->net_log();
    for (; g_taken < log.size(); ++g_taken) {
        const board::Datagram &d = log[g_taken];
        // Datagrams not sent by the unit are skipped, yet the cursor still moves past them.
        if (!d.from_unit) continue;
        Datagram o{net_info.SocketId[NET_SOCK_MAIN], {}, d.dst_port, d.data, d.t};
        memcpy(o.ip, d.dst.o, 4);
        out.push_back(o);
    }
    return out;
}

void set_phy(uint8_t status) {
    g_board->set_phy(status, g_board->now());
    g_board->advance(board::kUs);
}

void fail_sends(int n) {
    g_fails = n;
    g_fail_base = g_board->net_stats().send_calls;
    g_board->net().fail_all_sends(n > 0);
}

void tick() {
    // With n = 2 armed at 5 send calls, refusal ends at the first tick that sees 7; a third send
    // before that tick is refused too.
    if (g_fails > 0 && g_board->net_stats().send_calls - g_fail_base >= static_cast<uint64_t>(g_fails)) {
        g_fails = 0;
        g_board->net().fail_all_sends(false);
    }
}

}  // namespace net_tap
