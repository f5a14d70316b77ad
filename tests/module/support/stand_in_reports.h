// The report senders and the transfer check that the server link's
// scheduler calls, recorded for its tests (the link's calls are wrapped,
// see CMakeLists.txt): which sender ran when, and a transfer that a test
// says is running.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace stand_in_reports {

struct Call {
    std::string name;  // "power", "devstate", "periodic", "reboot", "rent", "time", "mcu"
    uint64_t at_ns;
    uint16_t frame_no;  // server_info.frame_no as the sender found it
    uint8_t retry_cnt;  // server_info.udp_retry_cnt
    uint8_t ip[4];      // the unit-information reply's peer
    uint16_t port;
};

std::vector<Call> take();
void transfer_running(bool on);
void reset();

}  // namespace stand_in_reports
