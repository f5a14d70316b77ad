// One line of text for a frame between the hotel server and a unit: the
// command's name and its payload's fields, from the protocol's description
// (independent of the firmware's codec). A payload that does not hold
// together for its command is shown as its bytes, saying so.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace hotel {

// from_unit: the unit sent it (a registration, a report, a query, a reply);
// otherwise the server or a PC tool did.
std::string frame_text(const std::vector<uint8_t> &frame, bool from_unit);

}  // namespace hotel
