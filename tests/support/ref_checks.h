// The tests' own CRC-16/MODBUS and MD5 (RFC 1321), kept apart from the
// firmware's so that files built with them are a second opinion on its
// checks: a bit-at-a-time CRC with no table, and an MD5 that pads the whole
// message first and derives its constants from the sine at run time.
#pragma once
#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace ref {

// Initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
inline uint16_t crc16_modbus(const uint8_t *p, size_t n) {
    uint32_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= p[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xA001u : 0u);
    }
    return static_cast<uint16_t>(crc);
}
inline uint16_t crc16_modbus(const std::vector<uint8_t> &v) { return crc16_modbus(v.data(), v.size()); }

inline uint32_t rotl32(uint32_t x, unsigned s) { return (x << s) | (x >> (32 - s)); }

inline std::array<uint8_t, 16> md5(const uint8_t *p, size_t n) {
    // The message, a 1 bit, zeros to 56 mod 64, the bit length (LE).
    std::vector<uint8_t> m(p, p + n);
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    const uint64_t bits = static_cast<uint64_t>(n) * 8;
    for (int i = 0; i < 8; ++i) m.push_back(static_cast<uint8_t>(bits >> (8 * i)));

    uint32_t k[64];
    for (int i = 0; i < 64; ++i) k[i] = static_cast<uint32_t>(floor(fabs(sin(i + 1.0)) * 4294967296.0));
    static const unsigned shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

    uint32_t h[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    for (size_t blk = 0; blk < m.size(); blk += 64) {
        uint32_t w[16];
        for (int j = 0; j < 16; ++j) {
            const uint8_t *q = &m[blk + 4 * j];
            w[j] = uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            uint32_t f;
            int g;
            if (round == 0) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (round == 1) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (round == 2) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t next = b + rotl32(a + f + k[i] + w[g], shifts[round][i % 4]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
    std::array<uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(h[i / 4] >> (8 * (i % 4)));
    return out;
}
inline std::array<uint8_t, 16> md5(const std::vector<uint8_t> &v) { return md5(v.data(), v.size()); }
inline std::array<uint8_t, 16> md5(const std::string &s) {
    return md5(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

inline std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}
inline std::string hex(const std::array<uint8_t, 16> &d) { return hex(d.data(), d.size()); }

}  // namespace ref
