// What a room's description must hold before it becomes a logic file, and
// what a logic file must hold before it is installed: the checks a compiler
// makes of a room (every device one the unit creates, every scene's input
// and outputs a declared device and loop), and the unit's own acceptance of
// a file's header and digest.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tools/tessel-logic/room_text.h"

namespace room {

// (type, protocol version, port) the unit's creation table lists: port 0
// host, 1 polling, 2 active, 3 bus. Every other combination is dropped.
struct LegalEntry {
    uint8_t type, version, port;
};
inline constexpr LegalEntry kLegalEntries[] = {
    {0, 0, 0},
    {1, 1, 3},  {1, 2, 1},  {1, 3, 2},
    {2, 1, 0},  {2, 2, 1},  {2, 3, 2},
    {3, 1, 0},
    {4, 1, 0},
    {5, 0, 0},
    {6, 1, 2},  {6, 2, 2},  {6, 3, 1},
    {7, 1, 1},  {7, 2, 2},  {7, 3, 1},  {7, 4, 2},
    {9, 1, 1},
    {10, 1, 1}, {10, 2, 2},
    {11, 1, 1}, {11, 2, 2},
    {13, 1, 2}, {13, 2, 2},
    {15, 1, 1}, {15, 2, 2}, {15, 3, 1}, {15, 4, 2},
    {19, 1, 2},
    {20, 1, 2}, {20, 2, 1}, {20, 3, 1}, {20, 4, 2},
    {21, 1, 3}, {21, 2, 2}, {21, 6, 1},
    {24, 1, 1}, {24, 2, 1}, {24, 3, 2}, {24, 4, 1}, {24, 5, 3}, {24, 6, 1},
    {31, 1, 2},
    {33, 1, 2},
    {35, 1, 2},
    {37, 1, 2}, {37, 2, 2},
    {38, 1, 3},
    {39, 1, 2}, {39, 2, 1},
    {40, 1, 1}, {40, 2, 2},
    {44, 1, 3},
    {45, 1, 0},
    {46, 1, 0},
    {48, 1, 3}, {49, 1, 0}, {50, 1, 0}, {51, 1, 0},
    {52, 1, 0},
    {54, 1, 0},
    {56, 1, 0},
    {59, 1, 0},
};
inline constexpr bool entry_legal(uint8_t type, uint8_t version, uint8_t port) {
    for (const LegalEntry &e : kLegalEntries)
        if (e.type == type && e.version == version && e.port == port) return true;
    return false;
}

// (port, type) for which the unit has an initialiser: a legal entry without
// one takes its place in the list and creates nothing.
struct CreatedEntry {
    uint8_t port, type;
};
inline constexpr CreatedEntry kCreatedEntries[] = {
    {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 46}, {0, 52}, {0, 54}, {0, 56}, {0, 59},
    {1, 1}, {1, 6}, {1, 7}, {1, 10}, {1, 15}, {1, 24},
    {2, 1}, {2, 6}, {2, 7}, {2, 24}, {2, 37},
    {3, 1}, {3, 21}, {3, 24}, {3, 38},
};
inline constexpr bool entry_created(uint8_t port, uint8_t type) {
    for (const CreatedEntry &e : kCreatedEntries)
        if (e.port == port && e.type == type) return true;
    return false;
}

// Every fault of the room, one "line N: FIELD: what is wrong" a line, in
// line order; false when there is any.
bool check(const Room &room, std::string &errors);

// A logic file as a download stores it (the 0x200-byte header area, then
// the frames): the flag, the size within the logic area and within the
// file, and the MD5 of the frames, as the unit accepts them. False with the
// check that failed in error; damaged (when given) then tells a logic file
// that was cut short or changed from a file that is none.
bool check_image(const std::vector<uint8_t> &image, std::string &error, bool *damaged = nullptr);

}  // namespace room
