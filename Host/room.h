// tessel --room: a room's description built into its logic file, its
// devices as the tests' simulated peers on their ports, a console of
// commands a guest or an engineer would give them, and a view of what each
// device is set to and of the room's state.
#pragma once
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Board/world/world.h"

namespace host {

class RoomSim {
public:
    RoomSim();
    ~RoomSim();
    RoomSim(const RoomSim &) = delete;
    RoomSim &operator=(const RoomSim &) = delete;

    // Reads and compiles the description; image gets the logic file as a
    // download stores it. False with the description's line in error.
    bool load(const std::string &path, std::vector<uint8_t> &image, std::string &error);
    // Puts the devices on their ports.
    void attach(board::World &w);
    // One console line; the answer (if any) in reply. False for "quit".
    bool command(board::World &w, const std::string &line, std::string &reply);
    // The devices and the room as they are now (no time in it, so that
    // equal views mean nothing changed).
    std::string view(board::World &w);
    static std::string help();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace host
