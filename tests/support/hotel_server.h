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

#include <algorithm>
#include <string>
#include <utility>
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
    std::vector<uint8_t> unacknowledged;      // reports of these commands get no acknowledgement
    uint64_t reply_delay_ns = 0;
    Head head{};                              // header fields of what it sends
    // Answers to the unit's time queries (0x08), one payload per query, in
    // order (time_payload() builds the usual one); none left: no answer.
    std::vector<std::vector<uint8_t>> time_answers;
    int rent_answer = -1;                     // the rent code for 0x32 queries; -1 no answer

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
        case 0x08:
            if (!time_answers.empty()) {
                reply(make(0x08, f.frame_no, time_answers.front(), head));
                time_answers.erase(time_answers.begin());
            }
            break;
        case 0x32:
            if (rent_answer >= 0) reply(make(0x32, f.frame_no, {static_cast<uint8_t>(rent_answer)}, head));
            break;
        case 0x01:
            if (f.bytes.size() == 104 && answer_registration) reply(make(0x01, registration_reply_no, {}, head));
            break;
        case 0x02:
            if (answer_heartbeat) reply(make(0x02, f.frame_no, {}, head));
            break;
        case 0x33: case 0x34: case 0x35: case 0x36:
            if (acknowledge_reports &&
                std::find(unacknowledged.begin(), unacknowledged.end(), f.cmd) == unacknowledged.end())
                reply(make(f.cmd, f.frame_no, {}, head));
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
    // An acknowledgement of one of the unit's reports.
    std::vector<uint8_t> report_ack(uint8_t cmd, uint16_t frame_no) const { return make(cmd, frame_no, {}, head); }

    // Device control (0x0F): the count byte, then 6-byte entries {type (0
    // scene), address, loop u16 from 1, control u16}. count says how many
    // entries the count byte claims (their number unless given).
    struct Control {
        uint8_t type, addr;
        uint16_t loop, word;
    };
    std::vector<uint8_t> device_control(uint16_t frame_no, const std::vector<Control> &entries,
                                        int count = -1) const {
        std::vector<uint8_t> p = {static_cast<uint8_t>(count < 0 ? entries.size() : count)};
        for (const Control &c : entries) {
            const uint8_t e[6] = {c.type, c.addr, static_cast<uint8_t>(c.loop), static_cast<uint8_t>(c.loop >> 8),
                                  static_cast<uint8_t>(c.word), static_cast<uint8_t>(c.word >> 8)};
            p.insert(p.end(), e, e + 6);
        }
        return make(0x0F, frame_no, p, head);
    }

    // The season table (0x13): a reserved byte, the sub-command (0x17 sets
    // the table), the seasons of months 1..12 (0 autumn, 1 spring, 2 summer,
    // 3 winter), then two reserved bytes.
    std::vector<uint8_t> season(uint16_t frame_no, uint8_t sub, const std::vector<uint8_t> &months) const {
        std::vector<uint8_t> p = {0, sub};
        p.insert(p.end(), months.begin(), months.end());
        return make(0x13, frame_no, p, head);
    }

    // A search (28 bytes): with flag 1, the unit is to report to ip:port.
    std::vector<uint8_t> search(uint16_t frame_no, uint8_t flag, const uint8_t ip[4], uint16_t port) const {
        std::vector<uint8_t> p = {0, 0, 0, 0, flag, ip[0], ip[1], ip[2], ip[3], static_cast<uint8_t>(port),
                                  static_cast<uint8_t>(port >> 8)};
        return make(0x01, frame_no, p, head);
    }
    // ---- queries and settings ----
    // The time answer's payload: year, month, day, weekday (0 Sunday), hour,
    // minute, second, and with day_start >= 0 the day hours.
    static std::vector<uint8_t> time_payload(uint16_t year, uint8_t month, uint8_t day, uint8_t weekday,
                                             uint8_t hour, uint8_t minute, uint8_t second, int day_start = -1,
                                             uint8_t day_end = 0) {
        std::vector<uint8_t> p = {static_cast<uint8_t>(year), static_cast<uint8_t>(year >> 8), month, day,
                                  weekday, hour, minute, second};
        if (day_start >= 0) p.insert(p.end(), {static_cast<uint8_t>(day_start), day_end});
        return p;
    }
    // Rent (0x0C): 2 rented, 4 waiting, 8 checked out, 16 vacant; with
    // loops, the service loops follow.
    std::vector<uint8_t> set_rent(uint16_t frame_no, uint8_t code, bool loops) const {
        return make(0x0C, frame_no, {code, static_cast<uint8_t>(loops ? 1 : 0)}, head);
    }
    // Register read (0x30): offsets from the register block's start.
    std::vector<uint8_t> read_registers(uint16_t frame_no, const std::vector<uint32_t> &offsets) const {
        std::vector<uint8_t> p = {static_cast<uint8_t>(offsets.size())};
        for (uint32_t o : offsets) put32(p, o);
        return make(0x30, frame_no, p, head);
    }
    // Register write (0x31): {offset, value} pairs.
    std::vector<uint8_t> write_registers(uint16_t frame_no,
                                         const std::vector<std::pair<uint32_t, uint32_t>> &pairs) const {
        std::vector<uint8_t> p = {static_cast<uint8_t>(pairs.size())};
        for (auto [o, v] : pairs) {
            put32(p, o);
            put32(p, v);
        }
        return make(0x31, frame_no, p, head);
    }
    // Unit information (0xB1); search: also the direct-connection form.
    std::vector<uint8_t> unit_information(uint16_t frame_no, bool search = false) const {
        return make(0xB1, frame_no, {static_cast<uint8_t>(search ? 1 : 0)}, head);
    }
    // Day hours (0xDB).
    std::vector<uint8_t> day_hours(uint16_t frame_no, uint8_t start, uint8_t end) const {
        return make(0xDB, frame_no, {start, end}, head);
    }

private:
    static void put32(std::vector<uint8_t> &p, uint32_t v) {
        for (int i = 0; i < 4; ++i) p.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
};

}  // namespace hotel
