/*
 * Carries datagrams between the simulated world and UDP sockets, with one table from unit port to
 * socket serving both directions. On the way out, on_datagram finds or binds the socket of the
 * sending port and sends from it, so an answer comes back to that same socket. On the way in, the
 * caller collects the sockets with poll_fds, polls them and passes the list to take, which hands
 * the arrivals to the world. Ports are translated only at the socket calls; the table and the
 * datagrams keep the unit's numbers.
 */
#include "Host/net_bridge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace host {
namespace {

sockaddr_in sock_addr(board::Ip4 ip, uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    memcpy(&a.sin_addr, ip.o, 4);
    return a;
}

}  // namespace

// The settings are copied, but world is held by reference and must outlive the bridge, because the
// destructor still calls it.
NetBridge::NetBridge(board::World &world, const Settings &s) : world_(world), s_(s), unit_addr_(s.address) {
    // Another program may hold them: told now, and tried again when the unit sends from one.
    for (uint16_t p : s_.listen) socket_for(p, true);
    world_.attach_net(this, board::Ip4(), 0);  // whatever no test peer claims
}

NetBridge::~NetBridge() {
    world_.detach_net(this);
    for (auto &[port, fd] : socks_)
        if (fd >= 0) close(fd);
}

uint16_t NetBridge::host_port(uint16_t unit_port) const {
    const auto it = s_.port_map.find(unit_port);
    return it == s_.port_map.end() ? unit_port : it->second;
}

// Searches the map backwards: with 53 mapped to 5353, an answer from host port 5353 reaches the
// unit as coming from 53, the port it had sent to. If two unit ports share a host port, the lower
// one is found first.
uint16_t NetBridge::unit_port(uint16_t host_port) const {
    for (const auto &[from, to] : s_.port_map)
        if (to == host_port) return from;
    return host_port;
}

int NetBridge::socket_for(uint16_t port, bool retry) {
    const auto it = socks_.find(port);
    if (it != socks_.end()) return it->second;
    // No SO_REUSEADDR: a second tessel on the same address is told, not mixed in.
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const sockaddr_in a = sock_addr(s_.address, host_port(port));
    if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        if (warned_port_.insert(port).second)
            fprintf(stderr, "tessel: the unit's port %u cannot be bound at %s:%u (%s): %s\n",
                    port, s_.address.str().c_str(), host_port(port), strerror(errno),
                    retry ? "datagrams to it are dropped; tried again when the unit sends from it"
                          : "its datagrams are dropped");
        close(fd);
        // Nothing is stored, so the unit's first datagram from this port tries the bind again,
        // this time with retry false, and that result is kept.
        if (retry) return -1;
        fd = -1;
    }
    socks_[port] = fd;  // a failed bind is not tried again
    return fd;
}

void NetBridge::on_datagram(board::Net &, const board::Datagram &d) {
    // Noted before the drop checks, so even a datagram that goes nowhere sets the address that
    // take gives to later arrivals.
    unit_addr_ = d.src;
    if (!d.dst.loopback()) {
        ++counts_.dropped_off_host;
        const std::string dst = d.dst.str();
        if (warned_dst_.insert(dst).second)
            fprintf(stderr, "tessel: the unit sent to %s, off this host: dropped (only 127/8 is reached)\n",
                    dst.c_str());
        return;
    }
    const int fd = socket_for(d.src_port);
    if (fd < 0) {
        ++counts_.dropped_unbound;
        return;
    }
    const sockaddr_in to = sock_addr(d.dst, host_port(d.dst_port));
    // A full send buffer counts as a send error here instead of holding up the simulation.
    if (sendto(fd, d.data.data(), d.data.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0)
        ++counts_.send_errors;
    else
        ++counts_.sent;
}

void NetBridge::poll_fds(std::vector<pollfd> &fds) const {
    for (const auto &[port, fd] : socks_)
        if (fd >= 0) fds.push_back(pollfd{fd, POLLIN, 0});
}

void NetBridge::take(const std::vector<pollfd> &fds, size_t first) {
    static uint8_t buf[65536];
    for (size_t i = first; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        uint16_t port = 0;
        for (const auto &[p, fd] : socks_)
            if (fd == fds[i].fd) port = p;
        for (int n = 0; n < 64; ++n) {  // what is there, a bounded lot per look
            sockaddr_in from{};
            socklen_t flen = sizeof from;
            // MSG_TRUNC makes the call return the datagram's real length, so the check below sees
            // the true size.
            const ssize_t got = recvfrom(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT | MSG_TRUNC,
                                         reinterpret_cast<sockaddr *>(&from), &flen);
            if (got < 0) break;
            if (static_cast<size_t>(got) > board::kMaxDatagram) {
                ++counts_.dropped_too_long;
                continue;
            }
            board::Datagram d;
            d.t = world_.now();
            memcpy(d.src.o, &from.sin_addr, 4);
            d.src_port = unit_port(ntohs(from.sin_port));
            d.dst = unit_addr_;
            d.dst_port = port;
            d.data.assign(buf, buf + got);
            world_.send_datagram(d);
            ++counts_.received;
        }
    }
}

}  // namespace host
