// TFTP (RFC 1350, octet mode, 512-byte blocks) peers of the unit in board
// time: a client that writes a file to the unit, as a PC tool's `put`, and a
// server that the unit reads a file from. Written from the RFC alone. They
// resend their last packet when tick() finds it unanswered for a second,
// and can lose a packet or stop on the way, as a network or a tool might.
#pragma once
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "Board/datagram.h"

namespace tftp {

enum : uint16_t { RRQ = 1, WRQ = 2, DATA = 3, ACK = 4, ERROR = 5 };
constexpr uint64_t kResendNs = 1000000000ull;
constexpr int kTries = 5;

inline std::vector<uint8_t> request(uint16_t op, const std::string &name) {
    std::vector<uint8_t> p = {0, static_cast<uint8_t>(op)};
    p.insert(p.end(), name.begin(), name.end());
    p.push_back(0);
    for (char c : std::string("octet")) p.push_back(static_cast<uint8_t>(c));
    p.push_back(0);
    return p;
}
inline std::vector<uint8_t> packet(uint16_t op, uint16_t n, const uint8_t *bytes = nullptr, size_t len = 0) {
    std::vector<uint8_t> p = {0, static_cast<uint8_t>(op), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    if (len) p.insert(p.end(), bytes, bytes + len);
    return p;
}
inline uint16_t op_of(const std::vector<uint8_t> &p) { return p.size() >= 2 ? static_cast<uint16_t>(p[0] << 8 | p[1]) : 0; }
inline uint16_t num_of(const std::vector<uint8_t> &p) { return p.size() >= 4 ? static_cast<uint16_t>(p[2] << 8 | p[3]) : 0; }

// What both roles share: the file, the data blocks, the resend clock.
struct Side : board::NetPeer {
    board::Ip4 ip;              // this peer
    uint16_t port = 0;          // its transfer port (TID)
    std::vector<uint8_t> file;
    std::set<uint16_t> lose_once;  // data blocks whose first send is lost
    uint16_t stop_after = 0xFFFF;  // sends nothing after this block
    bool done = false, failed = false;
    std::string error;
    std::vector<uint16_t> acks;    // acknowledgements in order (client) / sent (server)
    size_t data_sent = 0;          // data packets put on the wire (resends too)

    uint16_t last_block() const { return static_cast<uint16_t>(file.size() / 512 + 1); }
    std::vector<uint8_t> block(uint16_t n) const {
        const size_t from = (n - 1) * size_t(512), to = std::min(file.size(), from + 512);
        return packet(DATA, n, file.data() + from, to - from);
    }

protected:
    std::vector<uint8_t> last_;
    board::Ip4 to_ip_;
    uint16_t to_port_ = 0;
    uint64_t sent_at_ = 0;
    int tries_ = 0;
    std::set<uint16_t> lost_;

    void send(board::Net &net, std::vector<uint8_t> p, bool fresh = true) {
        if (fresh) tries_ = 0;
        last_ = std::move(p);
        sent_at_ = net.net_now();
        if (op_of(last_) == DATA) {
            const uint16_t n = num_of(last_);
            if (n > stop_after) return;
            ++data_sent;
            if (lose_once.count(n) && !lost_.count(n)) {
                lost_.insert(n);
                return;
            }
        }
        board::Datagram d;
        d.t = net.net_now();
        d.src = ip;
        d.src_port = port;
        d.dst = to_ip_;
        d.dst_port = to_port_;
        d.data = last_;
        net.send_datagram(d);
    }

public:
    // Resends the unanswered packet; gives up after kTries.
    void tick(board::Net &net) {
        if (done || failed || last_.empty() || net.net_now() - sent_at_ < kResendNs) return;
        if (++tries_ > kTries) {
            failed = true;
            error = "timed out";
            return;
        }
        send(net, last_, false);
    }
};

// Writes file to the unit: WRQ to unit:69, then the data to the port the
// unit answered from.
struct Client : Side {
    board::Ip4 unit;
    uint16_t unit_tid = 0;
    uint16_t next = 0;  // the block awaiting its acknowledgement

    void put(board::Net &net, const std::string &name) {
        to_ip_ = unit;
        to_port_ = 69;
        send(net, request(WRQ, name));
    }
    void on_datagram(board::Net &net, const board::Datagram &d) override {
        if (done || failed) return;
        if (unit_tid == 0) unit_tid = d.src_port;
        if (d.src_port != unit_tid) return;  // another TID: not this transfer
        const uint16_t op = op_of(d.data);
        if (op == ERROR) {
            failed = true;
            error = "error " + std::to_string(num_of(d.data));
            return;
        }
        if (op != ACK || d.data.size() != 4) return;
        acks.push_back(num_of(d.data));
        if (num_of(d.data) != next) return;  // a duplicate: wait (Sorcerer's Apprentice)
        if (next == last_block()) {
            done = true;
            return;
        }
        ++next;
        to_port_ = unit_tid;
        send(net, block(next));
    }
};

// Serves file to the unit's read request (any name) from a TID of its own.
struct Server : Side {
    uint16_t listen = 6969;
    std::string asked;   // the name the unit asked for
    std::string mode;
    uint16_t cur = 0;

    void on_datagram(board::Net &net, const board::Datagram &d) override {
        if (done || failed) return;
        const uint16_t op = op_of(d.data);
        if (d.dst_port == listen && op == RRQ) {
            const auto z = std::find(d.data.begin() + 2, d.data.end(), 0);
            asked.assign(d.data.begin() + 2, z);
            if (z != d.data.end()) mode.assign(z + 1, std::find(z + 1, d.data.end(), 0));
            to_ip_ = d.src;
            to_port_ = d.src_port;
            cur = 1;
            send(net, block(cur));
            return;
        }
        if (d.dst_port != port || op != ACK) return;
        acks.push_back(num_of(d.data));
        if (num_of(d.data) != cur) return;
        if (cur == last_block()) {
            done = true;
            return;
        }
        send(net, block(++cur));
    }
};

}  // namespace tftp
