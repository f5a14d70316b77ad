// A PC test tool's side of the PC-test protocol, kept apart from the
// firmware's codec: it builds request packets (long-form bus packets from
// 0x00 to 0x00, device type 0xF2) and picks the unit's replies out of the
// bytes on a line, where on the debug port they sit between debug text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "Board/world/world.h"

namespace pc_client {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kDevType = 0xF2;
constexpr size_t kHeader = 8;  // up to and with the command byte

inline uint8_t sum8(const uint8_t *p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<uint8_t>(s);
}

// The check byte that makes all bytes of the frame sum to 0xFF.
inline void seal(Bytes &f) {
    f[6] = 0;
    f[6] = static_cast<uint8_t>(0xFF - sum8(f.data(), f.size()));
}

// A request: header, command, parameters; length and check filled in.
inline Bytes request(uint8_t cmd, const Bytes &params = {}, uint8_t seq = 0) {
    Bytes f = {0x00, seq, kDevType, 0x00, 0, 0, 0, cmd};
    f.insert(f.end(), params.begin(), params.end());
    f[4] = static_cast<uint8_t>(f.size());
    f[5] = static_cast<uint8_t>(f.size() >> 8);
    seal(f);
    return f;
}

inline Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

inline void put_u32(Bytes &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline uint32_t get_u32(const Bytes &b, size_t at) {
    return uint32_t{b.at(at)} | uint32_t{b.at(at + 1)} << 8 | uint32_t{b.at(at + 2)} << 16 |
           uint32_t{b.at(at + 3)} << 24;
}

// Requests of the data commands.
struct Entry {
    uint32_t offset, value;
};
inline Bytes read_registers(const std::vector<Entry> &e, uint8_t seq = 0, int count = -1) {
    Bytes p = {static_cast<uint8_t>(count < 0 ? e.size() : static_cast<size_t>(count))};
    for (const Entry &x : e) put_u32(p, x.offset), put_u32(p, x.value);
    return request(0x05, p, seq);
}
inline Bytes write_registers(const std::vector<Entry> &e, uint8_t seq = 0, int count = -1) {
    Bytes f = read_registers(e, seq, count);
    f[7] = 0x06;
    seal(f);
    return f;
}
inline Bytes read_memory(uint8_t memory, uint32_t addr, uint32_t len, uint8_t seq = 0) {
    Bytes p = {memory};
    put_u32(p, addr);
    put_u32(p, len);
    return request(0x10, p, seq);
}
inline Bytes debug_mask(uint8_t mask) { return request(0x09, {mask, 0xFF, 0xFF, 0xFF}); }

// Cloud parameters: tagged items, tag, length, value.
struct Item {
    uint8_t tag;
    std::string value;
};
inline Bytes set_cloud(const std::vector<Item> &items, uint8_t seq = 0) {
    Bytes p = {static_cast<uint8_t>(items.size())};
    for (const Item &i : items) {
        p.push_back(i.tag);
        p.push_back(static_cast<uint8_t>(i.value.size()));
        p.insert(p.end(), i.value.begin(), i.value.end());
    }
    return request(0x0D, p, seq);
}
inline Bytes read_cloud(const Bytes &tags, uint8_t seq = 0) {
    Bytes p = {static_cast<uint8_t>(tags.size())};
    p.insert(p.end(), tags.begin(), tags.end());
    return request(0x0E, p, seq);
}
// The items of a 0x0E reply, in order.
inline std::vector<Item> cloud_items(const Bytes &reply) {
    std::vector<Item> out;
    size_t at = 9;
    while (at + 2 <= reply.size()) {
        const uint8_t tag = reply[at], n = reply[at + 1];
        if (at + 2 + n > reply.size()) break;
        out.push_back(Item{tag, std::string(reply.begin() + static_cast<long>(at + 2),
                                            reply.begin() + static_cast<long>(at + 2 + n))});
        at += 2 + n;
    }
    return out;
}

// Why bytes are not a whole PC-test frame; empty when they are.
inline std::string frame_fault(const uint8_t *p, size_t n) {
    if (n < kHeader) return "shorter than a header";
    if (p[0] != 0x00) return "source not 0";
    if (p[2] != kDevType) return "device type not 0xF2";
    if (p[3] != 0x00) return "destination not 0";
    const size_t len = p[4] | p[5] << 8;
    if (len != n) return "length field " + std::to_string(len) + " for " + std::to_string(n) + " bytes";
    if (sum8(p, n) != 0xFF) return "bytes do not sum to 0xFF";
    return "";
}
inline std::string frame_fault(const Bytes &f) { return frame_fault(f.data(), f.size()); }

// A reply found on a line.
struct Reply {
    uint64_t t_start = 0, t_end = 0;
    Bytes bytes;
    uint8_t seq() const { return bytes[1]; }
    uint8_t code() const { return bytes[7]; }
    size_t len() const { return bytes.size(); }
};

// A line's bytes split into the unit's PC-test frames and the text between
// them. A frame starts where the header, the length and the check all hold;
// anything else is text (debug lines, the text commands' replies, other
// devices' frames).
struct Split {
    std::vector<Reply> frames;
    std::string text;
};
inline Split split(const std::vector<board::WireByte> &line, size_t from = 0, size_t to = SIZE_MAX) {
    Split s;
    if (to > line.size()) to = line.size();
    Bytes b;
    b.reserve(to > from ? to - from : 0);
    for (size_t i = from; i < to; ++i) b.push_back(line[i].byte);
    size_t i = 0;
    while (i < b.size()) {
        if (b.size() - i >= kHeader && b[i] == 0x00 && b[i + 2] == kDevType && b[i + 3] == 0x00) {
            const size_t len = b[i + 4] | b[i + 5] << 8;
            if (len >= kHeader && i + len <= b.size() && frame_fault(&b[i], len).empty()) {
                Reply r;
                r.t_start = line[from + i].t_start;
                r.t_end = line[from + i + len - 1].t_end;
                r.bytes.assign(b.begin() + static_cast<long>(i), b.begin() + static_cast<long>(i + len));
                s.frames.push_back(std::move(r));
                i += len;
                continue;
            }
        }
        s.text.push_back(static_cast<char>(b[i]));
        ++i;
    }
    return s;
}

}  // namespace pc_client
