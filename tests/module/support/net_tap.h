// The module tests' view of the network library: the datagrams the unit
// sent, and the library's answers a test sets (PHY status, failed sends).
#pragma once
#include <stdint.h>

#include <vector>

namespace net_tap {

struct Datagram {
    uint8_t socket;
    uint8_t ip[4];
    uint16_t port;
    std::vector<uint8_t> bytes;
    uint64_t at_ns;  // board time of the send
};

// Everything sent since the last take, in order; forgets it.
std::vector<Datagram> take_sent();
// What GetPHYStatus answers (1 no link, 2 and up a link).
void set_phy(uint8_t status);
// The next n sends fail with a send error.
void fail_sends(int n);
// No link, nothing sent, no failures armed.
void reset();

}  // namespace net_tap
