// The unit's datagrams on real UDP sockets of this host, for the tessel
// program: each port the unit sends from is bound at the unit's address, what
// arrives there goes back to the unit. Only loopback (127/8) is reached;
// anything else is dropped and counted. Ports that need privileges are
// remapped on the host side (53 to 5353, 69 to 10069, as set).
#pragma once
#include <poll.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Board/world/world.h"

namespace host {

class NetBridge final : public board::NetPeer {
public:
    struct Settings {
        board::Ip4 address{127, 0, 0, 2};  // where the unit is on this host
        std::map<uint16_t, uint16_t> port_map;  // unit side -> host side
        std::vector<uint16_t> listen;      // bound from the start, before the unit sends from them
    };
    struct Counts {
        uint64_t sent = 0;
        uint64_t received = 0;
        uint64_t dropped_off_host = 0;  // to an address outside 127/8
        uint64_t dropped_unbound = 0;   // the unit's port could not be bound here
        uint64_t dropped_too_long = 0;  // arrived longer than the unit takes
        uint64_t send_errors = 0;
    };

    NetBridge(board::World &world, const Settings &s);
    ~NetBridge() override;
    NetBridge(const NetBridge &) = delete;
    NetBridge &operator=(const NetBridge &) = delete;

    // The unit sent d: out to the host.
    void on_datagram(board::Net &net, const board::Datagram &d) override;
    // The sockets to watch, and what they brought: handed to the unit now.
    void poll_fds(std::vector<pollfd> &fds) const;
    void take(const std::vector<pollfd> &fds, size_t first);
    const Counts &counts() const { return counts_; }

    uint16_t host_port(uint16_t unit_port) const;
    uint16_t unit_port(uint16_t host_port) const;

private:
    // The socket of a unit port, bound on first use; -1 when it cannot be
    // bound (said once per port). retry: a failure is tried again later.
    int socket_for(uint16_t unit_port, bool retry = false);

    board::World &world_;
    Settings s_;
    board::Ip4 unit_addr_;  // as the unit's datagrams give it
    std::map<uint16_t, int> socks_;  // unit port -> socket
    std::set<std::string> warned_dst_;
    std::set<uint16_t> warned_port_;
    Counts counts_;
};

}  // namespace host
