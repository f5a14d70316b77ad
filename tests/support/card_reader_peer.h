// The room's key-card reader as a test meets it on the polling port,
// written from its wire protocol and independent of the firmware's codecs:
// CRC frames 55 55 EE LEN 07 ADDR CMD data.. CRClo CRChi, as the
// thermostat's but of TYPE 0x07.
//
//   unit -> reader  01 status query (9 bytes), 07 V port type (10 bytes)
//   reader -> unit  01 S T status (11 bytes): S 0 card out, 1 or 2 in; T
//                   the card's type 0..6; 07 00 acknowledges the port type
//
// Whatever address the unit calls it by, the reader answers from address 1.
// The test puts a card in or takes it out; the reader can go silent or
// answer garbled (a bad CRC, a status cut short, another address).
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/thermostat_peer.h"

namespace test_card {

using Bytes = std::vector<uint8_t>;

enum Card : uint8_t { kNobody = 0, kGuest = 1, kWaiter = 2, kManager = 3, kEngineer = 4, kHeader = 5, kM1 = 6 };

enum class Garble : uint8_t {
    kNone,
    kCrc,      // the CRC's last byte flipped
    kShort,    // a status with S only: LEN 7, a good CRC
    kAddress,  // from address 2
};

class CardReader {
public:
    static constexpr uint8_t kType = 0x07;
    static constexpr uint8_t kFrom = 0x01;
    // addr: the address the unit's logic file gives it.
    explicit CardReader(uint8_t addr) : addr(addr) {}

    const uint8_t addr;
    uint8_t state = 0;  // S: 0 out, 1 or 2 in
    uint8_t type = kNobody;
    bool silent = false;
    Garble garble = Garble::kNone;  // every answer, until set back
    uint8_t port_type = 0xFF;       // as the unit told it (0xFF: not yet)

    std::vector<Bytes> frames;        // every frame of ours heard, whole
    std::vector<uint8_t> commands;
    std::vector<std::string> faults;  // what a frame broke

    void insert(uint8_t card_type = kGuest, uint8_t s = 1) { state = s, type = card_type; }
    void remove() { state = 0; }

    size_t count(uint8_t cmd) const {
        size_t n = 0;
        for (uint8_t c : commands) n += c == cmd;
        return n;
    }

    Bytes status() const { return test_therm::crc_frame(kType, kFrom, 0x01, {state, type}); }

    bool mine(const Bytes &f) const { return f.size() >= 6 && f[4] == kType && f[5] == addr; }

    std::optional<Bytes> on_frame(const Bytes &f) {
        if (!mine(f)) return std::nullopt;
        frames.push_back(f);
        const uint8_t cmd = f.size() > 6 ? f[6] : 0;
        commands.push_back(cmd);
        if (f[0] != 0x55 || f[1] != 0x55 || f[2] != 0xEE || !test_therm::crc_complete(f)) {
            faults.push_back("shell");
            return std::nullopt;
        }
        if (!test_therm::crc_ok(f)) {
            faults.push_back("crc");
            return std::nullopt;
        }
        Bytes r;
        if (cmd == 0x01) {
            if (f.size() != 9) faults.push_back("query length " + std::to_string(f.size()));
            r = status();
        } else if (cmd == 0x07) {
            if (f.size() != 10) faults.push_back("port type length " + std::to_string(f.size()));
            else port_type = f[7];
            r = test_therm::crc_frame(kType, kFrom, 0x07, {0x00});
        } else {
            faults.push_back("command " + std::to_string(cmd));
            return std::nullopt;
        }
        if (silent) return std::nullopt;
        switch (garble) {
        case Garble::kNone: break;
        case Garble::kCrc: r.back() ^= 0x01; break;
        case Garble::kShort:
            if (cmd == 0x01) r = test_therm::crc_frame(kType, kFrom, 0x01, {state});
            break;
        case Garble::kAddress: r = test_therm::crc_frame(kType, 0x02, cmd, Bytes(r.begin() + 7, r.end() - 2)); break;
        }
        return r;
    }
};

}  // namespace test_card
