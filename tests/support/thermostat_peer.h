// A room thermostat of a fan coil as a test meets it on the polling port,
// written from its wire protocol and independent of the firmware's codecs:
// CRC frames 55 55 EE LEN 03 ADDR CMD data.. CRClo CRChi (LEN counts from
// itself to the end, the CRC-16/MODBUS covers LEN .. the last data byte).
//
// It keeps its own power, mode, set point, fan, valve, own automatic speed
// and room temperature; answers the query (0A) with its 24-byte status;
// takes the controls 01 power, 02 mode, 03 set point (0x20 is 32), 04 fan
// (0 auto, 1 high, 2 mid, 3 low on the wire), 11 card state and 12 port type
// and acknowledges each; can be changed from its own panel (the next status
// tells it) or go silent; and checks every frame it gets.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/ref_checks.h"

namespace test_therm {

using Bytes = std::vector<uint8_t>;

inline Bytes crc_frame(uint8_t type, uint8_t b5, uint8_t b6, const Bytes &data) {
    Bytes f{0x55, 0x55, 0xEE, 0, type, b5, b6};
    f.insert(f.end(), data.begin(), data.end());
    f[3] = static_cast<uint8_t>(f.size() + 2 - 3);
    const uint16_t c = ref::crc16_modbus(f.data() + 3, f.size() - 3);
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}
inline bool crc_ok(const Bytes &f) {
    if (f.size() < 9) return false;
    const uint16_t c = ref::crc16_modbus(f.data() + 3, f.size() - 5);
    return f[f.size() - 2] == static_cast<uint8_t>(c) && f[f.size() - 1] == static_cast<uint8_t>(c >> 8);
}
// Whether the bytes so far make one whole CRC frame (by its LEN).
inline bool crc_complete(const Bytes &b) { return b.size() >= 4 && b.size() == size_t(b[3]) + 3; }

// The thermostat's state in its own terms: fan 0 auto, 1 low, 2 mid, 3 high.
struct Climate {
    uint8_t power = 0;  // 1 on
    uint8_t mode = 1;   // 1 cooling, 2 heating, 3 fan only
    uint8_t set = 24;   // degrees, 16..32
    uint8_t fan = 3;
    uint8_t valve = 0;      // 1 open
    uint8_t own_auto = 0;   // its own automatic speed: 0 none, 1 low, 2 mid, 4 high
    uint8_t room = 26;      // whole degrees
    uint8_t tenths = 0;
    bool operator==(const Climate &) const = default;
};

class Thermostat {
public:
    static constexpr uint8_t kType = 0x03;
    explicit Thermostat(uint8_t addr) : addr(addr) {}

    const uint8_t addr;
    Climate climate;
    bool silent = false;       // answers nothing
    bool acknowledge = true;   // answers the controls
    int miss = 0;              // frames still to miss, as if never heard
    bool spoil_status = false; // the next status goes out with a bad CRC
    uint8_t card = 0xFF;       // as the unit told it (0xFF: not yet)
    uint8_t port_type = 0xFF;

    std::vector<Bytes> frames;           // every frame of ours heard, whole
    std::vector<uint8_t> commands;       // their commands
    std::vector<std::string> faults;     // what a frame broke

    // Its own panel: the change shows in the next status.
    void press(const Climate &c) { climate = c; }

    size_t count(uint8_t cmd) const {
        size_t n = 0;
        for (uint8_t c : commands) n += c == cmd;
        return n;
    }
    // Commands other than the query, in order.
    std::vector<uint8_t> controls() const {
        std::vector<uint8_t> out;
        for (uint8_t c : commands)
            if (c != 0x0A) out.push_back(c);
        return out;
    }

    // The 24-byte status as the thermostat sends it.
    Bytes status() const {
        Bytes d(14, 0);  // bytes 7..20 of the frame, then the tenths
        d[0] = climate.power;
        d[2] = climate.mode;
        d[3] = climate.set;
        d[6] = static_cast<uint8_t>(climate.fan == 0 ? 0 : 4 - climate.fan);
        d[9] = static_cast<uint8_t>((climate.valve ? 0x08 : 0) | (climate.own_auto & 0x07));
        d[13] = climate.room;
        d.push_back(climate.tenths);
        return crc_frame(kType, addr, 0x0B, d);
    }
    Bytes ack(uint8_t cmd) const { return crc_frame(kType, addr, cmd, {0x00}); }

    bool mine(const Bytes &f) const { return f.size() >= 6 && f[4] == kType && f[5] == addr; }

    std::optional<Bytes> on_frame(const Bytes &f) {
        if (!mine(f)) return std::nullopt;
        frames.push_back(f);
        const uint8_t cmd = f.size() > 6 ? f[6] : 0;
        commands.push_back(cmd);
        if (miss > 0) {
            --miss;
            return std::nullopt;
        }
        if (f[0] != 0x55 || f[1] != 0x55 || f[2] != 0xEE || !crc_complete(f)) {
            faults.push_back("shell");
            return std::nullopt;
        }
        if (!crc_ok(f)) {
            faults.push_back("crc");
            return std::nullopt;
        }
        if (cmd == 0x0A) {
            if (f.size() != 9) faults.push_back("query length");
            if (silent) return std::nullopt;
            Bytes s = status();
            if (spoil_status) s[s.size() - 1] ^= 0x01, spoil_status = false;
            return s;
        }
        if (f.size() != 10) {
            faults.push_back("control length " + std::to_string(f.size()));
            return std::nullopt;
        }
        const uint8_t v = f[7];
        switch (cmd) {
        case 0x01:
            if (v > 1) faults.push_back("power value");
            else climate.power = v;
            break;
        case 0x02:
            if (v < 1 || v > 3) faults.push_back("mode value");
            else climate.mode = v;
            break;
        case 0x03:
            if (v < 16 || v > 32) faults.push_back("set value");
            else climate.set = v;
            break;
        case 0x04:
            if (v > 3) faults.push_back("fan value");
            else climate.fan = static_cast<uint8_t>(v == 0 ? 0 : 4 - v);
            break;
        case 0x11:
            if (v > 1) faults.push_back("card value");
            else card = v;
            break;
        case 0x12: port_type = v; break;
        default: faults.push_back("command " + std::to_string(cmd)); return std::nullopt;
        }
        if (silent || !acknowledge) return std::nullopt;
        return ack(cmd);
    }
};

}  // namespace test_therm
