// The module tests' view of the network library's model on their board:
// the library started on the unit's addresses with the main socket open,
// the datagrams the unit sent, the PHY, and sends that fail.
#pragma once
#include <stdint.h>

#include <vector>

#include "Board/chip/local_board.h"

namespace net_tap {

struct Datagram {
    uint8_t socket;
    uint8_t ip[4];
    uint16_t port;
    std::vector<uint8_t> bytes;
    uint64_t at_ns;  // board time its frame ended on the wire
};

// The library started as the bring-up leaves it (the unit at 127.0.0.2),
// the link up, the main socket open on port 3342; nothing sent yet.
void start(board::LocalBoard &b);
// Everything the unit sent since the last take, in order; forgets it.
// drain_ns first lets the frames on the wire end.
std::vector<Datagram> take_sent(uint64_t drain_ns = 0);
// The PHY from now (1 no link, 2 and up a link).
void set_phy(uint8_t status);
// The next n sends are refused with a send error (see tick).
void fail_sends(int n);
// Ends the refusals once n sends were refused; the tests' loops call it.
void tick();

}  // namespace net_tap
