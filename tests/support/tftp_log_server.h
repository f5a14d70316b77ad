// A TFTP server that takes write requests (RFC 1350), with the blksize and
// tsize options (RFC 2347, 2348, 2349) or without option support, written
// from the RFCs and independent of the firmware. It answers from a transfer
// port of its own (its TID), takes data only there and from the client's
// TID, acknowledges each block, re-acknowledges a repeated one, and ends at
// the first block shorter than the block size. It can lose one
// acknowledgement, refuse the request with an error, or stay silent.
//
// Transport-free core (WriteServer) and a World/LocalBoard adapter (Peer).
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "Board/datagram.h"

namespace tftp_test {

struct Out {
    uint16_t src_port;  // the server port it leaves from
    std::vector<uint8_t> bytes;
};

struct Request {
    std::string file, mode;
    std::map<std::string, std::string> options;
    uint16_t client_port = 0;
};

class WriteServer {
public:
    bool options = true;        // answer options with OACK; false: ACK 0, as a server without them
    bool refuse = false;        // answer the request with an error
    bool silent = false;        // answer nothing
    int lose_ack_of = -1;       // the first acknowledgement of this block is lost
    uint16_t tid = 40001;       // the transfer port

    std::vector<Request> requests;
    std::vector<uint8_t> file;  // the data taken, in order
    std::vector<std::pair<uint16_t, size_t>> data_seen;  // block number and data length of every data packet
    std::vector<std::string> errors;                    // what the server found wrong
    bool done = false;
    size_t other = 0;           // datagrams that are no TFTP to it (the warm-ups)

    std::vector<Out> receive(uint16_t dst_port, uint16_t src_port, const std::vector<uint8_t> &d) {
        std::vector<Out> out;
        if (d.size() < 4 || d[0] != 0) {
            ++other;
            return out;
        }
        const uint16_t op = d[1];
        if (dst_port == 69 && op == 2) return request(src_port, d);
        if (dst_port != tid) {
            ++other;
            return out;
        }
        if (requests.empty() || src_port != client_) {
            errors.push_back("data from an unknown transfer id");
            out.push_back({tid, error(5, "Unknown transfer ID")});
            return out;
        }
        if (op != 3) {
            errors.push_back("opcode " + std::to_string(op) + " on the transfer port");
            return out;
        }
        const uint16_t block = static_cast<uint16_t>(d[2] << 8 | d[3]);
        const size_t n = d.size() - 4;
        data_seen.push_back({block, n});
        if (n > blksize_) errors.push_back("block " + std::to_string(block) + " longer than the block size");
        if (block == static_cast<uint16_t>(last_ + 1) && !done) {
            file.insert(file.end(), d.begin() + 4, d.end());
            last_ = block;
            if (n < blksize_) done = true;
            if (lose_ack_of == block) {
                lose_ack_of = -1;
                return out;
            }
        } else if (block != last_) {
            errors.push_back("block " + std::to_string(block) + " out of order");
            return out;
        }
        out.push_back({tid, ack(last_)});
        return out;
    }

    uint16_t blksize() const { return blksize_; }

    static std::vector<uint8_t> ack(uint16_t b) { return {0, 4, static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)}; }
    static std::vector<uint8_t> error(uint16_t code, const char *msg) {
        std::vector<uint8_t> e = {0, 5, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
        for (const char *p = msg; *p; ++p) e.push_back(static_cast<uint8_t>(*p));
        e.push_back(0);
        return e;
    }

private:
    uint16_t client_ = 0;
    uint16_t last_ = 0;
    size_t blksize_ = 512;

    std::vector<Out> request(uint16_t src_port, const std::vector<uint8_t> &d) {
        std::vector<Out> out;
        Request r;
        r.client_port = src_port;
        std::vector<std::string> s;
        std::string cur;
        for (size_t i = 2; i < d.size(); ++i) {
            if (d[i] == 0) {
                s.push_back(cur);
                cur.clear();
            } else {
                cur.push_back(static_cast<char>(d[i]));
            }
        }
        if (!cur.empty() || s.size() < 2 || s.size() % 2 != 0) {
            errors.push_back("malformed request");
            return out;
        }
        r.file = s[0];
        r.mode = s[1];
        for (size_t i = 2; i + 1 < s.size(); i += 2) r.options[s[i]] = s[i + 1];
        requests.push_back(r);
        if (silent) return out;
        if (refuse) {
            out.push_back({tid, error(2, "Access violation")});
            return out;
        }
        client_ = src_port;
        last_ = 0;
        file.clear();
        done = false;
        blksize_ = 512;
        if (!options || r.options.empty()) {
            out.push_back({tid, ack(0)});
            return out;
        }
        std::vector<uint8_t> o = {0, 6};
        auto put = [&](const std::string &k, const std::string &v) {
            o.insert(o.end(), k.begin(), k.end());
            o.push_back(0);
            o.insert(o.end(), v.begin(), v.end());
            o.push_back(0);
        };
        if (r.options.count("blksize")) {
            const unsigned long b = std::stoul(r.options["blksize"]);
            blksize_ = b < 8 ? 8 : (b > 1428 ? 1428 : b);
            put("blksize", std::to_string(blksize_));
        }
        if (r.options.count("tsize")) put("tsize", r.options["tsize"]);
        out.push_back({tid, o});
        return out;
    }
};

// On a World's network: attach it at the log server's address, port 0 (it
// sees the requests on 69, its transfer port and the warm-ups).
struct Peer : board::NetPeer {
    WriteServer server;
    std::vector<board::Datagram> seen;  // everything the unit sent it

    void on_datagram(board::Net &net, const board::Datagram &d) override {
        seen.push_back(d);
        for (const Out &o : server.receive(d.dst_port, d.src_port, d.data)) {
            board::Datagram a;
            a.t = net.net_now() + board::kMs;
            a.src = d.dst;
            a.src_port = o.src_port;
            a.dst = d.src;
            a.dst_port = d.src_port;
            a.data = o.bytes;
            net.send_datagram(a);
        }
    }
    // The data packets of block b the unit sent, with their times.
    std::vector<uint64_t> sends_of(uint16_t b) const {
        std::vector<uint64_t> t;
        for (const board::Datagram &d : seen)
            if (d.data.size() >= 4 && d.data[1] == 3 && (d.data[2] << 8 | d.data[3]) == b) t.push_back(d.t);
        return t;
    }
};

}  // namespace tftp_test
