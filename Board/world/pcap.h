// Datagrams as a classic pcap file (raw IPv4 link type) that tshark and
// Wireshark read: each with its IPv4 and UDP headers and their checksums.
// Host only.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "Board/datagram.h"

namespace board {

constexpr uint32_t kPcapMagicNs = 0xA1B23C4D;  // nanosecond time stamps
constexpr uint32_t kLinkTypeRaw = 101;         // each record an IPv4 packet

// The IPv4 packet of d: header (TTL 64, identification id) and UDP.
std::vector<uint8_t> ipv4_udp_packet(const Datagram &d, uint16_t id);
// The Internet checksum (RFC 1071) of bytes, seeded with sum.
uint16_t inet_checksum(const uint8_t *bytes, size_t len, uint32_t sum = 0);

class PcapWriter {
public:
    PcapWriter() = default;
    ~PcapWriter();
    PcapWriter(const PcapWriter &) = delete;
    PcapWriter &operator=(const PcapWriter &) = delete;

    // Creates or empties path and writes the file header. Records are
    // stamped epoch_ns + the datagram's time.
    bool open(const std::string &path, uint64_t epoch_ns, std::string &error);
    void write(const Datagram &d);
    uint64_t written() const { return written_; }

private:
    FILE *f_ = nullptr;
    uint64_t epoch_ = 0;
    uint16_t ip_id_ = 0;
    uint64_t written_ = 0;
};

}  // namespace board
