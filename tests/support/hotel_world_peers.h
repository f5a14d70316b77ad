// The hotel server (tests/support/hotel_server.h) and a resolver for the
// unit's three names (tests/support/dns_peer.h) as UDP peers of a World or
// a LocalBoard, in board time.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/datagram.h"
#include "tests/support/dns_peer.h"
#include "tests/support/hotel_server.h"

namespace hotel {

const board::Ip4 kServerIp(127, 0, 0, 1);
constexpr uint16_t kServerPort = 3339;

// Claims kServerIp:kServerPort (attach it there); answers as its Server says.
struct HotelPeer : board::NetPeer {
    Server server;
    board::Ip4 unit_ip;       // where the unit's datagrams came from
    uint16_t unit_port = 0;

    void on_datagram(board::Net &net, const board::Datagram &d) override {
        unit_ip = d.src;
        unit_port = d.src_port;
        Datagram in;
        memcpy(in.ip, d.src.o, 4);
        in.port = d.src_port;
        in.bytes = d.data;
        in.at_ns = d.t;
        for (const Datagram &r : server.receive(in)) {
            board::Datagram a;
            a.t = r.at_ns < net.net_now() ? net.net_now() : r.at_ns;
            a.src = d.dst;
            a.src_port = d.dst_port;
            a.dst = d.src;
            a.dst_port = d.src_port;
            a.data = r.bytes;
            net.send_datagram(a);
        }
    }

    // A datagram from this server (or from a tool at from:from_port) to the
    // unit's main socket, as the unit last spoke from it.
    void send(board::Net &net, const std::vector<uint8_t> &bytes, uint64_t at_ns, board::Ip4 from = kServerIp,
              uint16_t from_port = kServerPort) {
        board::Datagram a;
        a.t = at_ns < net.net_now() ? net.net_now() : at_ns;
        a.src = from;
        a.src_port = from_port;
        a.dst = unit_ip;
        a.dst_port = unit_port;
        a.data = bytes;
        net.send_datagram(a);
    }
};

// Answers the unit's look-ups from its zone, 1 ms after each query (attach
// it at the resolver's address, port 53).
struct DnsPeer : board::NetPeer {
    test_dns::Zone zone;
    size_t queries = 0;

    DnsPeer() {
        for (const char *name : {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"})
            zone.a[name] = {127, 0, 0, 1};
    }
    void on_datagram(board::Net &net, const board::Datagram &d) override {
        ++queries;
        board::Datagram a;
        a.t = net.net_now() + board::kMs;
        a.src = d.dst;
        a.src_port = d.dst_port;
        a.dst = d.src;
        a.dst_port = d.src_port;
        a.data = zone.answer(d.data);
        if (!a.data.empty()) net.send_datagram(a);
    }
};

}  // namespace hotel
