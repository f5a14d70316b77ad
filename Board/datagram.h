// Datagrams between the unit and the UDP peers of a test (a hotel server, a
// DNS server) or, in the tessel program, real sockets: the same for a World
// and for a module test's LocalBoard. Host only.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Board/protocol.h"

namespace board {

struct Ip4 {
    uint8_t o[4] = {};
    constexpr Ip4() = default;
    constexpr Ip4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) : o{a, b, c, d} {}
    static Ip4 of(const uint8_t *p) { return Ip4(p[0], p[1], p[2], p[3]); }
    constexpr bool operator==(const Ip4 &) const = default;
    constexpr bool any() const { return (o[0] | o[1] | o[2] | o[3]) == 0; }
    constexpr bool broadcast() const { return (o[0] & o[1] & o[2] & o[3]) == 0xFF; }
    constexpr bool loopback() const { return o[0] == 127; }
    std::string str() const {
        char b[16];
        snprintf(b, sizeof b, "%u.%u.%u.%u", o[0], o[1], o[2], o[3]);
        return b;
    }
    // Dotted quad, each part 0..255; nothing else.
    static std::optional<Ip4> parse(std::string_view text) {
        Ip4 ip;
        size_t at = 0;
        for (int i = 0; i < 4; ++i) {
            if (i > 0) {
                if (at >= text.size() || text[at] != '.') return std::nullopt;
                ++at;
            }
            unsigned v = 0;
            size_t digits = 0;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
                v = v * 10 + static_cast<unsigned>(text[at++] - '0');
                ++digits;
            }
            if (digits == 0 || v > 255) return std::nullopt;
            ip.o[i] = static_cast<uint8_t>(v);
        }
        if (at != text.size()) return std::nullopt;
        return ip;
    }
};

struct Datagram {
    // From the unit: when its frame ended on the wire. To the unit: when it
    // reaches the unit's MAC.
    uint64_t t = 0;
    Ip4 src;
    uint16_t src_port = 0;
    Ip4 dst;
    uint16_t dst_port = 0;
    std::vector<uint8_t> data;
    bool from_unit = false;
};

// The network as a peer sees it: its time, and a way to send to the unit.
class Net {
public:
    virtual ~Net() = default;
    virtual uint64_t net_now() const = 0;
    // d reaches the unit at d.t (not before net_now()). d.dst is the unit's
    // address as the peer believes it; the unit takes only its own.
    virtual void send_datagram(const Datagram &d) = 0;
};

// A UDP peer: a server, a resolver, a tool. It claims an address and a port
// (port 0: every port of that address; address 0.0.0.0: every address) and
// sees each datagram the unit sends there, at the time its frame ends.
class NetPeer {
public:
    virtual ~NetPeer() = default;
    virtual void on_datagram(Net &net, const Datagram &d) = 0;
};

// Who claims what: the most particular claim wins (address and port, then
// the address, then the port on any address, then any); a datagram to
// 255.255.255.255 goes to every claim of its port.
class NetRoutes {
public:
    void attach(NetPeer *p, Ip4 addr, uint16_t port) { claims_.push_back(Claim{p, addr, port}); }
    void detach(NetPeer *p) {
        claims_.erase(std::remove_if(claims_.begin(), claims_.end(), [&](const Claim &c) { return c.peer == p; }),
                      claims_.end());
    }
    bool empty() const { return claims_.empty(); }
    std::vector<NetPeer *> route(Ip4 dst, uint16_t port) const {
        std::vector<NetPeer *> out;
        if (dst.broadcast()) {
            for (const Claim &c : claims_)
                if (c.port == port || c.port == 0) out.push_back(c.peer);
            return out;
        }
        int best = -1;
        NetPeer *who = nullptr;
        for (const Claim &c : claims_) {
            if (!(c.addr == dst || c.addr.any()) || !(c.port == port || c.port == 0)) continue;
            const int rank = (c.addr == dst ? 2 : 0) + (c.port == port ? 1 : 0);
            if (rank > best) {
                best = rank;
                who = c.peer;
            }
        }
        if (who) out.push_back(who);
        return out;
    }

private:
    struct Claim {
        NetPeer *peer;
        Ip4 addr;
        uint16_t port;
    };
    std::vector<Claim> claims_;
};

inline NetRecord net_record(const Datagram &d) {
    NetRecord r{};
    std::copy(d.src.o, d.src.o + 4, r.src);
    std::copy(d.dst.o, d.dst.o + 4, r.dst);
    r.src_port = d.src_port;
    r.dst_port = d.dst_port;
    r.len = static_cast<uint16_t>(std::min<size_t>(d.data.size(), kMaxDatagram));
    r.kind = NetKind::Datagram;
    return r;
}

inline Datagram datagram_of(const NetRecord &r, const uint8_t *bytes, uint64_t t, bool from_unit) {
    Datagram d;
    d.t = t;
    d.src = Ip4::of(r.src);
    d.dst = Ip4::of(r.dst);
    d.src_port = r.src_port;
    d.dst_port = r.dst_port;
    d.data.assign(bytes, bytes + r.len);
    d.from_unit = from_unit;
    return d;
}

}  // namespace board

namespace board {

constexpr DhcpStep dhcp_lease(uint32_t after_ms = 200) { return DhcpStep{uint8_t(DhcpOutcome::Lease), {}, after_ms}; }
constexpr DhcpStep dhcp_refuse(uint32_t after_ms = 200) { return DhcpStep{uint8_t(DhcpOutcome::Refuse), {}, after_ms}; }
constexpr DhcpStep dhcp_silent() { return DhcpStep{uint8_t(DhcpOutcome::Silent), {}, 0}; }

// The test controls of the network library's model, on a World's or a
// LocalBoard's control block: set before a boot or between runs.
class NetControls {
public:
    explicit NetControls(Control &c) : c_(c) {}
    NetConfig &config() { return c_.net; }
    const NetStats &stats() const { return c_.net_stats; }
    // The n-th send from now fails with CH57xNET_ERR_SEND (1: the next).
    void fail_send(uint64_t n = 1) {
        c_.net.fail_send_at = c_.net_stats.send_calls + n;
        c_.net.fail_send_count = 1;
    }
    // The next count sends fail.
    void fail_next_sends(uint64_t count) {
        c_.net.fail_send_at = count ? c_.net_stats.send_calls + 1 : 0;
        c_.net.fail_send_count = count;
    }
    void fail_all_sends(bool on) { c_.net.fail_all_sends = on; }
    // The n-th socket creation from now fails with code (0: CH57xNET_ERR_MEM).
    void fail_create(uint64_t n = 1, uint8_t code = 0) {
        c_.net.fail_create_at = c_.net_stats.create_calls + n;
        c_.net.fail_create_count = 1;
        c_.net.create_error = code;
    }
    void fail_next_creates(uint64_t count, uint8_t code = 0) {
        c_.net.fail_create_at = count ? c_.net_stats.create_calls + 1 : 0;
        c_.net.fail_create_count = count;
        c_.net.create_error = code;
    }
    void fail_all_creates(bool on, uint8_t code = 0) {
        c_.net.fail_all_creates = on;
        c_.net.create_error = code;
    }
    void init_error(uint8_t code) { c_.net.init_error = code; }  // 0: Init succeeds
    void lib_version(uint8_t v) { c_.net.lib_version = v; }      // 0: the right one
    // What the next DHCP starts get, one step each; the last repeats.
    void dhcp(std::initializer_list<DhcpStep> steps) {
        c_.net.dhcp_steps = 0;
        for (const DhcpStep &s : steps)
            if (c_.net.dhcp_steps < kDhcpSteps) c_.net.dhcp[c_.net.dhcp_steps++] = s;
        c_.net.dhcp_base = c_.net_stats.dhcp_starts;
    }
    void lease(Ip4 addr, Ip4 gateway, Ip4 mask, Ip4 dns1, Ip4 dns2) {
        const Ip4 parts[5] = {addr, gateway, mask, dns1, dns2};
        for (int i = 0; i < 5; ++i) std::copy(parts[i].o, parts[i].o + 4, c_.net.lease + 4 * i);
    }
    // The lease the world offers unless a test says otherwise: the loopback
    // address the tessel program runs the unit at.
    void default_lease() {
        lease(Ip4(127, 0, 0, 2), Ip4(127, 0, 0, 1), Ip4(255, 0, 0, 0), Ip4(127, 0, 0, 1), Ip4(127, 0, 0, 1));
    }

private:
    Control &c_;
};

}  // namespace board
