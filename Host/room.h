// tessel --room: a room's description built into its logic file, its
// devices as the tests' simulated peers on their ports, a console of
// commands a guest or an engineer would give them, and a view of what each
// device is set to, of what the unit believes of it, and of the room's state.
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
    // "wait S" answers nothing here: wait_ns() tells the caller how long.
    bool command(board::World &w, const std::string &line, std::string &reply);
    // Board time the last command asked to wait, 0 for none.
    uint64_t wait_ns() const;
    // Whether the console owns the debug port: the unit's debug text comes
    // to debug_text(), and "debug MASK" may switch its channels.
    void own_debug_port(bool own);
    // A byte of the unit's debug text.
    void debug_text(board::World &w, uint8_t byte);
    // Whether the unit is through its start-up: commands wait until it is.
    bool ready(board::World &w);
    // The devices and the room as they are now (no time in it).
    std::string view(board::World &w);
    // What changed since the last view or call, one line each with its
    // board time; the scenes the unit ran among them.
    std::vector<std::string> changes(board::World &w);
    // Timed steps of commands ("walk in"), run as board time passes.
    void tick(board::World &w);
    static std::string help();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace host
