// A room's logic file as readable text: one line per frame (devices, scenes,
// the virtual card, colour maps, zones, the information block), compiled
// into a logic file with the tests' builder, and any logic file printed back
// as such lines. The format is in README.md beside this file.
#pragma once
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/logic_file_builder.h"

namespace room {

// A device line as written, for whoever attaches peers for it.
struct RoomDevice {
    std::string name;  // the word after "device", may be empty
    logic_test::Device dev;
    int line = 0;
    // loop=N:"NAME": the console's name of loop N (a key and its indicator,
    // a channel, a services loop); like NAME, not kept in the file.
    std::vector<std::pair<int, std::string>> loop_names;
};

// A frame line as written: its line, frame type and payload, for the checks.
struct RoomFrame {
    int line = 0;
    uint8_t type = 0;
    std::vector<uint8_t> payload;
};

struct Room {
    logic_test::LogicFileBuilder file;
    std::vector<RoomDevice> devices;
    std::vector<logic_test::Scene> scenes;
    std::vector<int> scene_lines;  // the line of each scene
    std::vector<RoomFrame> frames;
};

// False with "line N: FIELD: what is wrong" in error.
bool compile(const std::string &text, Room &out, std::string &error);

// The description of a logic file as stored (the header area, then the
// frames). Frames or bytes it cannot read come out raw, so that compiling
// the text gives the same bytes. False only when there is no header.
bool describe(const std::vector<uint8_t> &image, std::string &text, std::string &error);

// Device type by name ("panel", "relay", ...) or number; 0 with ok false if neither.
uint8_t type_by_name(const std::string &word, bool &ok);
const char *type_name(uint8_t type);  // nullptr for a type without a name

}  // namespace room
