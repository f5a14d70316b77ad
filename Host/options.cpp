/*
 * Turns the command line into an Options record and supplies the help text. parse_options walks
 * the arguments once from left to right and stores values as it goes, so a repeated option
 * replaces its earlier value, while --net-map entries add up. The small parsers before it each
 * check one value and leave their output alone when they refuse it. Rules that involve several
 * options are checked after the walk, so the order of the arguments does not matter to them. When
 * the result is false, error holds the message and the record may be partly filled.
 */
#include "Host/options.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>

#include "Board/datagram.h"
#include "Board/world/world.h"

namespace host {
namespace {

// The figure 20 is also written out in the error message and in the help text, which do not follow
// this constant.
constexpr size_t kLauncherTextMax = 20;  // the launcher's text field

// The fixed words are compared first; after that a slash alone makes the text a device path. So
// "ttyUSB0" is refused and "/dev/ttyUSB0" is taken, without a look at whether it exists.
bool parse_line(const std::string &text, LineChoice &choice) {
    if (text == "none") {
        choice = LineChoice{LineChoice::Kind::None, {}};
    } else if (text == "stdio") {
        choice = LineChoice{LineChoice::Kind::Stdio, {}};
    } else if (text == "pty") {
        choice = LineChoice{LineChoice::Kind::Pty, {}};
    } else if (text.find('/') != std::string::npos) {
        choice = LineChoice{LineChoice::Kind::Device, text};
    } else {
        return false;
    }
    return true;
}

// Accepting digits only shuts out the sign and leading blanks that strtoul would allow, and five
// of them give at most 99999, so the conversion cannot overflow. "65536" passes the first test and
// fails the range; "00053" gives 53.
bool parse_port(const std::string &text, uint16_t &out) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long v = strtoul(text.c_str(), nullptr, 10);
    if (v == 0 || v > 65535) return false;
    out = static_cast<uint16_t>(v);
    return true;
}

bool parse_number(const std::string &text, double &out) {
    if (text.empty()) return false;
    char *end = nullptr;
    // strtod sets errno only on failure, so a value left from an earlier call would otherwise look
    // like an error.
    errno = 0;
    const double v = strtod(text.c_str(), &end);
    // The whole text must be used up: "1.5s" stops at the s and is refused. The isfinite test
    // matters for "nan", which strtod reads without an error and which would pass the callers'
    // range checks, since comparing it with < or > gives false.
    if (errno != 0 || *end != '\0' || !isfinite(v)) return false;
    out = v;
    return true;
}

}  // namespace

bool parse_options(int argc, char **argv, Options &o, std::string &error) {
    // These defaults leave line_set alone, so that the room rules at the end can tell a default
    // from a choice.
    o.line[0].kind = LineChoice::Kind::Pty;
    o.line[1].kind = LineChoice::Kind::Stdio;
    o.line[2].kind = LineChoice::Kind::Pty;
    o.line[3].kind = LineChoice::Kind::Pty;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool has_value = false;
        if (arg.rfind("--", 0) == 0) {
            // The split is at the first '=', and later ones stay in the value: "--launcher=a=b"
            // gives the option --launcher and the text "a=b".
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg.resize(eq);
                has_value = true;
            }
        }
        // Fetches the value from behind the '=' or else from the next argument, moving i past it
        // so that the loop does not read it as an option. The next argument is taken whatever it
        // looks like. "--state=" counts as having a value, an empty one, which is why the options
        // for paths test for that themselves.
        auto take = [&]() -> bool {
            if (has_value) return true;
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            value = argv[++i];
            return true;
        };
        auto no_value = [&]() -> bool {
            if (has_value) error = arg + " takes no value";
            return !has_value;
        };

        if (arg == "--help" || arg == "-h") {
            if (!no_value()) return false;
            // The walk goes on after this, so a bad option later on the line still makes the call
            // fail.
            o.help = true;
        } else if (arg == "--version") {
            if (!no_value()) return false;
            o.version = true;
        } else if (arg == "--power-loss") {
            if (!no_value()) return false;
            o.power_loss = true;
        } else if (arg == "--unit") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--unit needs a path";
                return false;
            }
            o.unit_path = value;
        } else if (arg == "--state") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--state needs a directory";
                return false;
            }
            o.state_dir = value;
        } else if (arg.size() == 7 && arg.rfind("--uart", 0) == 0 && arg[6] >= '0' && arg[6] <= '3') {
            if (!take()) return false;
            // The length test on the option makes arg[6] its last character and a digit from 0 to
            // 3, so "--uart2" selects index 2, while "--uart4" and "--uart10" end as unknown
            // options.
            if (!parse_line(value, o.line[arg[6] - '0'])) {
                error = arg + ": '" + value + "' is not stdio, pty, none or a device path";
                return false;
            }
            // Set even when the choice equals the default, because --room switches off the lines
            // that lack this mark.
            o.line_set[arg[6] - '0'] = true;
        } else if (arg == "--duration") {
            if (!take()) return false;
            // The number is stored before its range is tested, so a refused value such as -1 stays
            // in the record although the call fails.
            if (!parse_number(value, o.duration_s) || o.duration_s < 0 || o.duration_s > 1e9) {
                error = "--duration: '" + value + "' is not a number of seconds";
                return false;
            }
        } else if (arg == "--speed") {
            if (!take()) return false;
            if (!parse_number(value, o.speed) || o.speed < 0.001 || o.speed > 1e6) {
                error = "--speed: '" + value + "' is not a factor between 0.001 and 1000000";
                return false;
            }
        } else if (arg == "--launcher") {
            if (!take()) return false;
            // Bytes are counted, not characters: ten two-byte UTF-8 letters already reach the
            // limit. An empty text is accepted, and launcher_set tells it from an option that was
            // not given.
            if (value.size() > kLauncherTextMax) {
                error = "--launcher: the text has more than 20 bytes";
                return false;
            }
            o.launcher_set = true;
            o.launcher_text = value;
        } else if (arg == "--logic") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--logic needs a file";
                return false;
            }
            o.logic_file = value;
        } else if (arg == "--room") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--room needs a description";
                return false;
            }
            o.room_file = value;
        } else if (arg == "--script") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--script needs a file";
                return false;
            }
            o.script_file = value;
        } else if (arg == "--net") {
            if (!take()) return false;
            // Tested before the address is parsed, as it is no address. Only the flag changes, and
            // a later --net with an address sets it again.
            if (value == "none") {
                o.net = false;
                continue;
            }
            const auto ip = board::Ip4::parse(value);
            if (!ip || !ip->loopback()) {
                error = "--net: '" + value + "' is not an address on loopback (127.x.y.z) or none";
                return false;
            }
            o.net = true;
            o.net_address = value;
        } else if (arg == "--net-map") {
            if (!take()) return false;
            const size_t colon = value.find(':');
            uint16_t from = 0, to = 0;
            // The cut is at the first colon, so in "53:80:1" the second part is "80:1", which
            // parse_port refuses for its colon.
            if (colon == std::string::npos || !parse_port(value.substr(0, colon), from) ||
                !parse_port(value.substr(colon + 1), to)) {
                error = "--net-map: '" + value + "' is not PORT:PORT (1..65535)";
                return false;
            }
            // A port mapped to itself needs no entry, since NetBridge::host_port returns an
            // unlisted port unchanged. The unit's port is the key, so a second mapping of it
            // replaces the first.
            if (from == to) o.net_map.erase(from);
            else o.net_map[from] = to;
        } else if (arg == "--pcap") {
            if (!take()) return false;
            if (value.empty()) {
                error = "--pcap needs a file";
                return false;
            }
            o.pcap_file = value;
        } else {
            // Words without dashes end here too, as there are no positional arguments. For
            // "--foo=1" the message names only --foo, because the value has already been cut off.
            error = "unknown option " + arg;
            return false;
        }
    }
    // From here on the final values count, so --script may stand before --room on the command
    // line.
    if (!o.script_file.empty() && o.room_file.empty()) {
        error = "--script gives commands to a room's console: it needs --room";
        return false;
    }
    if (!o.room_file.empty()) {
        if (!o.logic_file.empty()) {
            error = "--room and --logic each give the logic file: choose one";
            return false;
        }
        // The room's devices are on the RS-485 ports; the debug text goes to a log.
        for (int u = 0; u < 4; ++u)
            if (!o.line_set[u]) o.line[u].kind = LineChoice::Kind::None;
        // This must come after the unset lines have gone to none: UART 1 starts on stdio and would
        // otherwise be refused in every room. What is left to find is a stdio that was asked for.
        for (const LineChoice &l : o.line)
            if (l.kind == LineChoice::Kind::Stdio) {
                error = "--room keeps the terminal for its console: no UART can be on stdio";
                return false;
            }
    }
    // Without a room the default of UART 1 counts as well, so "--uart0 stdio" alone gives two and
    // is refused; "--uart1" has to be moved elsewhere in the same command.
    int on_stdio = 0;
    for (const LineChoice &l : o.line) on_stdio += l.kind == LineChoice::Kind::Stdio;
    if (on_stdio > 1) {
        error = "only one UART can be on stdio";
        return false;
    }
    return true;
}

// The launcher default is read from a fresh WorldOptions, so the help follows it. The other
// defaults and limits are plain text here and have to be changed together with the code, such as
// the line kinds at the top of parse_options. Adjacent literals join by themselves, but a value
// put in with + needs a std::string on one side, as launcher is.
std::string usage_text() {
    const std::string launcher = board::WorldOptions{}.launcher_text;
    return "Usage: tessel [options]\n"
           "Runs the firmware on the simulated board, the board's clock paced to the wall clock.\n"
           "\n"
           "  --state DIR          keep the flash and SRAM images (flash.img, sram.img) and the\n"
           "                       pseudo-terminal links (uart0 .. uart3) in DIR (default: tessel-state)\n"
           "  --power-loss         start as after a power loss: the SRAM contents are lost\n"
           "                       (default: kept, the unit restarts as after its reset pin;\n"
           "                       with no SRAM image in DIR yet it starts as after power-on)\n"
           "  --uart1 stdio|pty|none|DEVICE\n"
           "                       the debug and PC-test port (default: stdio)\n"
           "  --uart0 pty|none|stdio|DEVICE   the polling RS-485 port (default: pty)\n"
           "  --uart2 pty|none|stdio|DEVICE   the active RS-485 port (default: pty)\n"
           "  --uart3 pty|none|stdio|DEVICE   the bus RS-485 port (default: pty)\n"
           "  --duration SECONDS   stop after that much board time and exit 0\n"
           "                       (default: run until SIGINT or SIGTERM)\n"
           "  --speed X            board seconds per wall-clock second (default: 1)\n"
           "  --launcher TEXT      the launcher's version text, at most 20 bytes\n"
           "                       (default: " + launcher + ")\n"
           "  --room DESCRIPTION   run a room: its description (tools/tessel-logic/README.md) built\n"
           "                       into the logic file and installed, its devices simulated on their\n"
           "                       ports and a console on the terminal (its commands: 'help'); the\n"
           "                       debug text goes to DIR/debug.log. A description with a fault\n"
           "                       (as tessel-logic build finds them) or without a device is refused\n"
           "                       and nothing is installed\n"
           "  --script FILE        with --room: the console's commands from FILE, one a line, run in\n"
           "                       order against board time ('wait S'), before those on stdin\n"
           "  --logic FILE         install the logic file FILE before the boot: its 0x200-byte\n"
           "                       header area (flag, size, MD5, padding) and then its frames, as a\n"
           "                       download stores them, written into the flash image at 0x90000\n"
           "                       over the erased logic area 0x90000..0xFFFFF (at most 0x70000 bytes).\n"
           "                       A file the unit would refuse (its flag, a size beyond the area or\n"
           "                       the file, frames that do not match its MD5) is refused and\n"
           "                       nothing is installed\n"
           "  --net ADDRESS|none   the unit's datagrams on UDP sockets of this host, each port the\n"
           "                       unit sends from bound at ADDRESS, a loopback address\n"
           "                       (default: 127.0.0.2); only 127/8 is reached, datagrams to any\n"
           "                       other address are dropped. The unit's server ports\n"
           "                       3341..3345 are bound from the start; a DHCP lease gives the\n"
           "                       unit ADDRESS.\n"
           "  --net-map PORT:PORT  a unit port as this host sees it, both ways (the unit's own\n"
           "                       ports and the ports it sends to; default 53:5353 and\n"
           "                       69:10069, so that no privileges are needed; PORT:PORT the\n"
           "                       same undoes one)\n"
           "  --pcap FILE          write every datagram of the unit, both ways, with IPv4 and UDP\n"
           "                       headers, to FILE (pcap, raw IP; tshark and Wireshark read it);\n"
           "                       never a file tessel reads or keeps (--logic, --room, DIR's images)\n"
           "  --unit PATH          the unit program (default: tessel_unit next to tessel)\n"
           "  --help               this text\n"
           "  --version            the firmware's version text and the commit\n"
           "\n"
           "stdio:  what the unit sends goes to standard output; standard input goes to the\n"
           "        unit. A terminal is put in raw mode (Enter sends CR LF, Ctrl-C stops).\n"
           "pty:    a pseudo-terminal; its path is printed on a line of its own (on standard\n"
           "        error when a UART is on stdio) and DIR/uartN links to it while tessel runs.\n"
           "DEVICE: a serial device (a path such as /dev/ttyUSB0), opened raw 8N1 at the rate\n"
           "        the unit programs for that UART.\n"
           "\n"
           "Exit status: 0 stopped or duration reached, 1 the unit crashed, 2 bad options or set-up.\n";
}

}  // namespace host
