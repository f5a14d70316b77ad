// The hotel server's side of the unit's UDP frame, written from the
// protocol's description and independent of the firmware's codec:
//
//   AA 55 | u16 length | "D3OV" | cmd | u16 frame no | u16 project | MAC4 MAC5 | payload | u16 CRC
//
// all little-endian, the CRC-16/MODBUS of every byte before it. Tests and
// peers build frames with make() and check every frame they get with
// check(), which names what is wrong.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

namespace hotel {

inline uint16_t crc16(const uint8_t *p, size_t n) {
    uint16_t c = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int b = 0; b < 8; ++b) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : static_cast<uint16_t>(c >> 1);
    }
    return c;
}

inline uint16_t le16(const std::vector<uint8_t> &f, size_t at) {
    return static_cast<uint16_t>(f[at] | f[at + 1] << 8);
}
inline uint32_t le32(const std::vector<uint8_t> &f, size_t at) {
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | static_cast<uint32_t>(f[at + 3]) << 24;
}

struct Head {
    uint16_t project = 0;
    uint8_t mac4 = 0, mac5 = 0;
};

// A whole frame: header, payload, CRC. The length field says the frame's
// size unless length_field is given.
inline std::vector<uint8_t> make(uint8_t cmd, uint16_t frame_no, const std::vector<uint8_t> &payload,
                                 Head h = {}, std::optional<uint16_t> length_field = std::nullopt) {
    const uint16_t n = static_cast<uint16_t>(15 + payload.size() + 2);
    const uint16_t field = length_field.value_or(n);
    std::vector<uint8_t> f = {0xAA, 0x55, static_cast<uint8_t>(field), static_cast<uint8_t>(field >> 8),
                              'D', '3', 'O', 'V', cmd,
                              static_cast<uint8_t>(frame_no), static_cast<uint8_t>(frame_no >> 8),
                              static_cast<uint8_t>(h.project), static_cast<uint8_t>(h.project >> 8), h.mac4, h.mac5};
    f.insert(f.end(), payload.begin(), payload.end());
    const uint16_t c = crc16(f.data(), f.size());
    f.push_back(static_cast<uint8_t>(c));
    f.push_back(static_cast<uint8_t>(c >> 8));
    return f;
}

struct Frame {
    uint8_t cmd;
    uint16_t frame_no;
    uint16_t project;
    uint8_t mac4, mac5;
    std::vector<uint8_t> bytes;  // the whole frame
    std::vector<uint8_t> payload() const { return std::vector<uint8_t>(bytes.begin() + 15, bytes.end() - 2); }
};

// The frame, or what is wrong with it (error set, frame empty).
struct Checked {
    std::optional<Frame> frame;
    std::string error;
};

inline Checked check(const std::vector<uint8_t> &f) {
    if (f.size() < 17) return {std::nullopt, "shorter than 17 bytes"};
    if (f[0] != 0xAA || f[1] != 0x55) return {std::nullopt, "no AA 55"};
    if (le16(f, 2) != f.size()) return {std::nullopt, "length field " + std::to_string(le16(f, 2)) + " for " +
                                                          std::to_string(f.size()) + " bytes"};
    if (f[4] != 'D' || f[5] != '3' || f[6] != 'O' || f[7] != 'V') return {std::nullopt, "no D3OV"};
    if (crc16(f.data(), f.size() - 2) != le16(f, f.size() - 2)) return {std::nullopt, "bad CRC"};
    return {Frame{f[8], le16(f, 9), le16(f, 11), f[13], f[14], f}, ""};
}

// The device-state report (0x36): room-state entries and fault entries,
// 6 bytes each, as the payload lists them; empty when the payload does not
// hold together.
struct DevState {
    std::vector<std::vector<uint8_t>> entries, faults;
    bool ok = false;
};
inline DevState dev_state(const std::vector<uint8_t> &p) {
    DevState d;
    if (p.size() < 9) return d;
    size_t at = 7;
    for (auto *list : {&d.entries, &d.faults}) {
        if (at >= p.size()) return DevState{};
        const size_t n = p[at++];
        if (at + 6 * n > p.size()) return DevState{};
        for (size_t i = 0; i < n; ++i, at += 6) list->emplace_back(p.begin() + at, p.begin() + at + 6);
    }
    d.ok = at == p.size();
    return d;
}
inline DevState dev_state(const Frame &f) { return dev_state(f.payload()); }

// The 20-byte software-version field: the 18 characters and two zeros.
inline std::vector<uint8_t> version_field(const char *text18) {
    std::vector<uint8_t> v(text18, text18 + 18);
    v.resize(20, 0);
    return v;
}

}  // namespace hotel
