// An IR sender as a test meets it on the polling port, written from its
// wire protocol and independent of the firmware's codecs: CRC frames
// 55 55 EE LEN 04 CMD ADDR data.. CRClo CRChi, command before address.
// It records every air-conditioner state (01: T P F M), TV key (02: K) and
// channel number (04: N) it is asked to send, checks each frame, and
// acknowledges with the same command and address unless told not to.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/thermostat_peer.h"

namespace test_ir {

using Bytes = std::vector<uint8_t>;
using test_therm::crc_complete;
using test_therm::crc_frame;
using test_therm::crc_ok;

struct Air {
    uint8_t set, power, fan, mode;  // as sent: T P F M
    bool operator==(const Air &) const = default;
};

class IrSender {
public:
    static constexpr uint8_t kType = 0x04;
    explicit IrSender(uint8_t addr) : addr(addr) {}

    const uint8_t addr;
    bool acknowledge = true;
    int unanswered = 0;  // frames still to take without acknowledging

    std::vector<Bytes> frames;  // every frame of ours heard, whole
    std::vector<Air> air;       // air-conditioner states asked for
    std::vector<uint8_t> keys;  // TV keys asked for
    std::vector<uint8_t> channels;
    std::vector<std::string> faults;

    bool mine(const Bytes &f) const { return f.size() >= 7 && f[4] == kType && f[6] == addr; }
    Bytes ack(uint8_t cmd) const { return crc_frame(kType, cmd, addr, {0x00}); }

    std::optional<Bytes> on_frame(const Bytes &f) {
        if (!mine(f)) return std::nullopt;
        frames.push_back(f);
        if (f[0] != 0x55 || f[1] != 0x55 || f[2] != 0xEE || !crc_complete(f) || !crc_ok(f)) {
            faults.push_back("shell or crc");
            return std::nullopt;
        }
        const uint8_t cmd = f[5];
        switch (cmd) {
        case 0x01:
            if (f.size() != 13) return fault("air length");
            if (f[7] < 16 || f[7] > 32 || f[8] > 1 || f[9] < 1 || f[9] > 3 || f[10] > 2) faults.push_back("air values");
            air.push_back({f[7], f[8], f[9], f[10]});
            break;
        case 0x02:
            if (f.size() != 10) return fault("key length");
            keys.push_back(f[7]);
            break;
        case 0x04:
            if (f.size() != 10) return fault("channel length");
            channels.push_back(f[7]);
            break;
        default: return fault("command " + std::to_string(cmd));
        }
        if (!acknowledge) return std::nullopt;
        if (unanswered > 0) {
            --unanswered;
            return std::nullopt;
        }
        return ack(cmd);
    }

private:
    std::optional<Bytes> fault(const std::string &what) {
        faults.push_back(what);
        return std::nullopt;
    }
};

}  // namespace test_ir
