/*
 * Turns datagrams into IPv4 packets and appends them to a capture, one record for each. write()
 * lets ipv4_udp_packet() build the bytes, puts a 16-byte record header with the time and length in
 * front and flushes, so a record depends on no later call. Fields inside a packet are big-endian,
 * those of the capture's own headers little-endian, on whatever host this runs.
 */
#include "Board/world/pcap.h"

#include <errno.h>
#include <string.h>

namespace board {
namespace {

void put16(std::vector<uint8_t> &v, size_t at, uint16_t x) {  // network order
    v[at] = static_cast<uint8_t>(x >> 8);
    v[at + 1] = static_cast<uint8_t>(x);
}

void le32(uint8_t *p, uint32_t x) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

}  // namespace

uint16_t inet_checksum(const uint8_t *bytes, size_t len, uint32_t sum) {
    for (size_t i = 0; i + 1 < len; i += 2) sum += uint32_t{bytes[i]} << 8 | bytes[i + 1];
    // An odd last byte is the high half of a word padded with zero: a lone 0x12 adds 0x1200.
    if (len & 1) sum += uint32_t{bytes[len - 1]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::vector<uint8_t> ipv4_udp_packet(const Datagram &d, uint16_t id) {
    const size_t udp_len = 8 + d.data.size(), total = 20 + udp_len;
    std::vector<uint8_t> p(total, 0);
    p[0] = 0x45;  // version 4, 20-byte header
    put16(p, 2, static_cast<uint16_t>(total));
    put16(p, 4, id);
    p[8] = 64;  // TTL
    p[9] = 17;  // UDP
    memcpy(&p[12], d.src.o, 4);
    memcpy(&p[16], d.dst.o, 4);
    // The checksum field is still zero here, as the sum needs; the ports and lengths of UDP lie
    // outside these 20 bytes.
    put16(p, 10, inet_checksum(p.data(), 20));
    put16(p, 20, d.src_port);
    put16(p, 22, d.dst_port);
    put16(p, 24, static_cast<uint16_t>(udp_len));
    if (!d.data.empty()) memcpy(&p[28], d.data.data(), d.data.size());
    // The pseudo-header: addresses, protocol, UDP length.
    uint32_t sum = 17 + static_cast<uint32_t>(udp_len);
    for (int i = 0; i < 4; i += 2) {
        sum += uint32_t{d.src.o[i]} << 8 | d.src.o[i + 1];
        sum += uint32_t{d.dst.o[i]} << 8 | d.dst.o[i + 1];
    }
    uint16_t c = inet_checksum(&p[20], udp_len, sum);
    if (c == 0) c = 0xFFFF;  // 0 would mean "no checksum"
    put16(p, 26, c);
    return p;
}

PcapWriter::~PcapWriter() {
    if (f_) fclose(f_);
}

bool PcapWriter::open(const std::string &path, uint64_t epoch_ns, std::string &error) {
    // On failure f_ stays null, and write() then does nothing.
    f_ = fopen(path.c_str(), "wbe");
    if (!f_) {
        error = "cannot write " + path + ": " + strerror(errno);
        return false;
    }
    epoch_ = epoch_ns;
    uint8_t h[24] = {};
    le32(h, kPcapMagicNs);
    h[4] = 2;  // version 2.4
    h[6] = 4;
    le32(h + 16, 65535);  // snap length
    le32(h + 20, kLinkTypeRaw);
    fwrite(h, 1, sizeof h, f_);
    fflush(f_);
    return true;
}

void PcapWriter::write(const Datagram &d) {
    if (!f_) return;
    const std::vector<uint8_t> p = ipv4_udp_packet(d, ip_id_++);
    const uint64_t t = epoch_ + d.t;
    uint8_t h[16];
    // Seconds and the nanoseconds left over: t = 2500000000 is stored as 2 and 500000000.
    le32(h, static_cast<uint32_t>(t / 1000000000u));
    le32(h + 4, static_cast<uint32_t>(t % 1000000000u));
    le32(h + 8, static_cast<uint32_t>(p.size()));
    le32(h + 12, static_cast<uint32_t>(p.size()));
    fwrite(h, 1, sizeof h, f_);
    fwrite(p.data(), 1, p.size(), f_);
    fflush(f_);  // readable while the run goes on
    ++written_;
}

}  // namespace board
