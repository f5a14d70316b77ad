// The tessel program's command line.
#pragma once
#include <stdint.h>

#include <map>
#include <string>

namespace host {

// Where one of the unit's UARTs goes.
struct LineChoice {
    enum class Kind { None, Stdio, Pty, Device };
    Kind kind = Kind::Pty;
    std::string device;  // Kind::Device: the serial device's path
};

struct Options {
    bool help = false;
    bool version = false;
    std::string unit_path;               // empty: tessel_unit next to this program
    std::string state_dir = "tessel-state";
    bool power_loss = false;
    LineChoice line[4];
    double duration_s = -1;              // board seconds; < 0: until a signal
    double speed = 1.0;                  // board seconds per wall second
    bool launcher_set = false;
    std::string launcher_text;
    std::string logic_file;              // empty: the flash image's logic area is left as it is
    bool net = true;                     // the unit's datagrams on this host's UDP sockets
    std::string net_address = "127.0.0.2";
    std::map<uint16_t, uint16_t> net_map = {{53, 5353}, {69, 10069}};  // unit port -> host port
    std::string pcap_file;               // empty: none
    std::string room_file;               // a room's description: its logic file, devices and console
    std::string script_file;             // --room: console commands run before those on stdin
    bool line_set[4] = {};               // the UART was chosen on the command line
};

// False with a message in error when the command line is not usable.
bool parse_options(int argc, char **argv, Options &options, std::string &error);
std::string usage_text();

}  // namespace host
