// Reads the UDP datagrams out of a classic pcap file (the format tshark and
// Wireshark read), whatever link layer it names of those a capture of
// IPv4 traffic uses: Ethernet, raw IPv4, BSD loopback, Linux cooked.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

namespace pcap {

// Loads the whole capture into memory, then walks it record by record: the file header settles
// byte order, time unit and link type, and the link type settles where the IPv4 header starts in
// each record. Records that aren't IPv4 UDP are counted but otherwise skipped, so the datagrams
// come out in file order.
struct Udp {
    uint8_t src[4], dst[4];
    uint16_t sport, dport;
    std::vector<uint8_t> payload;
    double t;  // seconds of the record's stamp
};

struct File {
    uint32_t linktype = 0;
    std::vector<Udp> udp;
    // Counts each complete record, so it can exceed udp.size().
    size_t records = 0;
};

// Empty when the file can't be opened, is shorter than the 24-byte header or has an unknown magic;
// a capture without UDP still gives a File.
inline std::optional<File> read(const std::string &path) {
    FILE *fp = fopen(path.c_str(), "rb");
    if (!fp) return std::nullopt;
    std::vector<uint8_t> b;
    uint8_t chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, fp)) > 0;) b.insert(b.end(), chunk, chunk + n);
    fclose(fp);
    if (b.size() < 24) return std::nullopt;
    auto u32 = [&](size_t at, bool swap) {
        uint32_t v = b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
        return swap ? __builtin_bswap32(v) : v;
    };
    const uint32_t magic = u32(0, false);
    bool swap, nano;
    // The magic is assembled low byte first, so a reversed value means the header fields were
    // written big-endian.
    if (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D) swap = false, nano = magic == 0xA1B23C4D;
    else if (magic == 0xD4C3B2A1 || magic == 0x4D3CB2A1) swap = true, nano = magic == 0x4D3CB2A1;
    else return std::nullopt;
    File f;
    f.linktype = u32(20, swap);
    for (size_t at = 24; at + 16 <= b.size();) {
        const uint32_t sec = u32(at, swap), frac = u32(at + 4, swap), incl = u32(at + 8, swap);
        at += 16;
        // A record cut off at the end of the file stops the walk; those before it are kept.
        if (at + incl > b.size()) break;
        ++f.records;
        const uint8_t *p = b.data() + at;
        size_t n = incl, ip = 0;
        bool ok = true;
        switch (f.linktype) {
        case 1: ok = n >= 14 && p[12] == 0x08 && p[13] == 0x00; ip = 14; break;  // Ethernet, IPv4
        case 101: case 228: ip = 0; break;                                      // raw IPv4
        case 0: ip = 4; break;                                                  // BSD loopback
        case 113: ok = n >= 16 && p[14] == 0x08 && p[15] == 0x00; ip = 16; break;  // Linux cooked
        default: ok = false;
        }
        // The version nibble also screens raw and loopback records, whose cases check nothing.
        if (ok && n >= ip + 20 && (p[ip] >> 4) == 4 && p[ip + 9] == 17) {
            // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
            const size_t ihl = (p[ip] & 0x0F) * 4u;
            const size_t udp = ip + ihl;
            if (n >= udp + 8) {
                Udp d;
                for (int i = 0; i < 4; ++i) d.src[i] = p[ip + 12 + i], d.dst[i] = p[ip + 16 + i];
                d.sport = static_cast<uint16_t>(p[udp] << 8 | p[udp + 1]);
                d.dport = static_cast<uint16_t>(p[udp + 2] << 8 | p[udp + 3]);
                const size_t ulen = static_cast<size_t>(p[udp + 4] << 8 | p[udp + 5]);
                // Drops link padding: in a 60-byte Ethernet frame with udp = 34 and ulen = 12, the
                // payload is bytes 42 to 45. An unusable length falls back to the captured end.
                const size_t end = (ulen >= 8 && udp + ulen <= n) ? udp + ulen : n;
                d.payload.assign(p + udp + 8, p + end);
                d.t = sec + frac / (nano ? 1e9 : 1e6);
                f.udp.push_back(std::move(d));
            }
        }
        at += incl;
    }
    return f;
}

}  // namespace pcap
