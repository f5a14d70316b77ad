// A rotary knob as a test meets it on an RS-485 line, written from its wire
// protocol and independent of the firmware's codecs: compact frames ADDR CMD
// data.. SUM (SUM the plain 8-bit sum).
//
// A Knob turns its brightness knob (sub-address 1) or its colour-temperature
// knob (4): ADDR 09 05 K 02 lo hi SUM. It keeps what the unit puts on its
// display (brightness, colour temperature, backlight, page mask), checks
// every frame it gets and acknowledges each display item by sending the
// frame back, unless told not to. knob_world_peer.h puts knobs on a line of
// a World.
#pragma once
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace test_knob {

using Bytes = std::vector<uint8_t>;

inline uint8_t sum8(const Bytes &b, size_t n) {
    uint8_t s = 0;
    for (size_t i = 0; i < n; ++i) s = static_cast<uint8_t>(s + b[i]);
    return s;
}
inline Bytes sealed(Bytes f) {
    f.push_back(sum8(f, f.size()));
    return f;
}

// Every display frame of the unit is 7 bytes.
constexpr size_t kDisplayLen = 7;
enum : uint8_t { kTurned = 0x09, kValue = 0x0A, kLimits = 0x0B, kBacklight = 0x0C, kPages = 0x0D };
enum : uint8_t { kBright = 1, kCct = 4 };

// Whether the bytes so far make one whole frame of the unit on a knob's
// line: a display frame, or the room power-state broadcast (5 or 10 bytes)
// that shares the line.
inline bool frame_complete(const Bytes &p) {
    if (p.size() >= 2 && p[0] == 0xFF && p[1] == 0x08) return p.size() >= 3 && p.size() == (p[2] == 0x0A ? 10u : 5u);
    return p.size() == kDisplayLen;
}

class Knob {
public:
    explicit Knob(uint8_t addr) : addr(addr) {}
    const uint8_t addr;
    bool acknowledge = true;

    // What the knob sends when turned.
    Bytes turn(uint8_t k, uint16_t v) const {
        return sealed({addr, kTurned, 0x05, k, 0x02, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    }
    Bytes turn_bright(uint16_t v) const { return turn(kBright, v); }
    Bytes turn_cct(uint16_t v) const { return turn(kCct, v); }

    // The display as the unit last set it; nullopt until it did.
    std::optional<uint16_t> brightness, cct;
    std::optional<bool> backlight;
    std::optional<uint32_t> pages;

    std::vector<Bytes> frames;            // every frame it got, whole
    std::vector<std::string> faults;      // what was wrong with them
    size_t acks = 0;

    // The commands of the frames heard, in order.
    std::vector<uint8_t> items() const {
        std::vector<uint8_t> out;
        for (const Bytes &f : frames) out.push_back(f.size() > 3 && f[1] == kValue ? f[3] : (f.size() > 1 ? f[1] : 0));
        return out;
    }

    std::optional<Bytes> on_frame(const Bytes &f) {
        frames.push_back(f);
        if (f.size() != kDisplayLen) return fault("length " + std::to_string(f.size()));
        if (f.back() != sum8(f, f.size() - 1)) return fault("sum");
        if (f[0] != addr) return fault("address");
        const uint16_t v = static_cast<uint16_t>(f[4] | f[5] << 8);
        switch (f[1]) {
        case kValue:
            if (f[2] != 0x05) return fault("value length byte");
            if (f[3] == kBright) brightness = v;
            else if (f[3] == kCct) cct = v;
            else return fault("value sub-address " + std::to_string(f[3]));
            break;
        case kBacklight:
            if (f[2] != 0x05 || f[3] != 0x01 || f[4] != 0x02) return fault("backlight shape");
            if (f[5] != 0 && f[5] != 100) return fault("backlight value " + std::to_string(f[5]));
            backlight = f[5] == 100;
            break;
        case kPages: pages = uint32_t{f[2]} | uint32_t{f[3]} << 8 | uint32_t{f[4]} << 16 | uint32_t{f[5]} << 24; break;
        default: return fault("command " + std::to_string(f[1]));
        }
        if (!acknowledge) return std::nullopt;
        ++acks;
        return f;
    }

private:
    std::optional<Bytes> fault(const std::string &what) {
        faults.push_back(what);
        return std::nullopt;
    }
};

}  // namespace test_knob
