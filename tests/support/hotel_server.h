// A hotel server as the unit meets it, written from the protocol's
// description and independent of the firmware's codec: it checks every
// frame it gets (start, length field, "D3OV", CRC) and keeps the bad ones
// with what is wrong, answers registration and heartbeats when told to,
// acknowledges reports, or stays silent; and it builds the requests a server
// or a PC tool sends (search, plain commands).
//
// It knows nothing of the transport: give it each datagram with its sender
// and time, send what it returns. Adapters carry it on a World's UDP peers
// (tests in board time) or on a real socket (wall-clock tests).
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/support/hotel_frame.h"

namespace hotel {

struct Datagram {
    uint8_t ip[4] = {};
    uint16_t port = 0;
    std::vector<uint8_t> bytes;
    uint64_t at_ns = 0;  // when it arrived, or when a reply is due
};

class Server {
public:
    // What the server does.
    bool answer_registration = true;
    uint16_t registration_reply_no = 0xFFFF;  // the reply's frame number
    bool answer_heartbeat = true;
    bool acknowledge_reports = true;          // 0x33, 0x34, 0x35, 0x36
    uint64_t reply_delay_ns = 0;
    Head head{};                              // header fields of what it sends

    struct Got {
        Datagram d;
        Frame f;
    };
    std::vector<Got> got;          // every good frame, in order
    std::vector<Datagram> bad;     // frames that failed the check
    std::vector<std::string> bad_why;

    // A datagram from the unit; returns the replies, each with its due time.
    std::vector<Datagram> receive(const Datagram &d) {
        Checked c = check(d.bytes);
        if (!c.frame) {
            bad.push_back(d);
            bad_why.push_back(c.error);
            return {};
        }
        const Frame &f = *c.frame;
        got.push_back(Got{d, f});
        std::vector<Datagram> out;
        auto reply = [&](std::vector<uint8_t> bytes) {
            Datagram r;
            memcpy(r.ip, d.ip, 4);
            r.port = d.port;
            r.bytes = std::move(bytes);
            r.at_ns = d.at_ns + reply_delay_ns;
            out.push_back(std::move(r));
        };
        switch (f.cmd) {
        case 0x01:
            if (f.bytes.size() == 104 && answer_registration) reply(make(0x01, registration_reply_no, {}, head));
            break;
        case 0x02:
            if (answer_heartbeat) reply(make(0x02, f.frame_no, {}, head));
            break;
        case 0x33: case 0x34: case 0x35: case 0x36:
            if (acknowledge_reports) reply(make(f.cmd, f.frame_no, {}, head));
            break;
        default: break;
        }
        return out;
    }

    // The frames of one command the server got, and their arrival times.
    std::vector<Got> of(uint8_t cmd) const {
        std::vector<Got> out;
        for (const Got &g : got)
            if (g.f.cmd == cmd) out.push_back(g);
        return out;
    }

    // ---- what a server or a PC tool sends ----
    // A search (28 bytes): with flag 1, the unit is to report to ip:port.
    std::vector<uint8_t> search(uint16_t frame_no, uint8_t flag, const uint8_t ip[4], uint16_t port) const {
        std::vector<uint8_t> p = {0, 0, 0, 0, flag, ip[0], ip[1], ip[2], ip[3], static_cast<uint8_t>(port),
                                  static_cast<uint8_t>(port >> 8)};
        return make(0x01, frame_no, p, head);
    }
};

}  // namespace hotel
