// tessel: the firmware on the simulated board, its clock paced to the wall
// clock, with its memories in files and its UARTs on the terminal,
// pseudo-terminals or serial devices.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "Host/console_input.h"
#include "Host/line.h"
#include "Host/net_bridge.h"
#include "Host/options.h"
#include "Host/room.h"
#include "tools/common/files.h"
#include "tools/common/version.h"
#include "tools/tessel-logic/room_check.h"

using namespace board;
using host::Line;
using host::LineChoice;
using host::Options;

namespace {

constexpr uint64_t kStep = kMs;             // one lock-step grant at speed 1
constexpr uint64_t kMaxLag = 200 * kMs;     // behind the wall clock by more: stop owing it
constexpr uint64_t kMaxBacklog = 50 * kMs;  // wire time queued to the unit before we stop reading
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// The logic file's place in the flash: its header area, then its frames.
constexpr uint32_t kLogicArea = 0x90000;
constexpr uint32_t kLogicAreaEnd = 0x100000;  // exclusive

volatile sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

uint64_t wall_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kSec + static_cast<uint64_t>(ts.tv_nsec);
}

std::string own_dir() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string p(buf, static_cast<size_t>(n));
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : p.substr(0, slash);
}

bool make_dirs(const std::string &dir, std::string &error) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i != dir.size() && dir[i] != '/') continue;
        const std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + part + ": " + strerror(errno);
            return false;
        }
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = dir + " is not a directory";
        return false;
    }
    return true;
}

// An image that holds nothing yet: absent, or made empty and never filled.
bool image_empty(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) != 0 || st.st_size == 0;
}

// An image of another size would be wiped by the board; refuse rather than lose it.
bool check_image(const std::string &path, size_t size, std::string &error) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size != 0 && static_cast<size_t>(st.st_size) != size) {
        error = path + " has " + std::to_string(st.st_size) + " bytes, the image needs " + std::to_string(size) +
                "; move it away or choose another --state";
        return false;
    }
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

// The whole logic file, read before any state is touched so that a bad one
// changes nothing.
bool read_logic_file(const std::string &path, std::vector<uint8_t> &out, std::string &error) {
    std::string bytes;
    if (!tools::read_file(path, kLogicAreaEnd - kLogicArea, bytes, error)) {
        error = "--logic: " + error;  // larger than the logic area, among others
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    // What the unit would refuse at its start must not replace the room installed.
    if (!room::check_image(out, error)) {
        error = "--logic: " + path + " is not a logic file the unit takes: " + error + "; nothing was installed";
        return false;
    }
    return true;
}

const char *cause_name(ResetCause c) {
    switch (c) {
    case ResetCause::PowerOn: return "power-on";
    case ResetCause::Software: return "software reset";
    case ResetCause::Watchdog: return "watchdog reset";
    case ResetCause::Pin: return "reset pin";
    }
    return "?";
}

// Waits up to wait_ns (0: only looks) for bytes to the unit and hands them to
// the world, each line's bytes back to back at its rate, never overlapping.
// Until the unit has programmed a UART its bytes wait with the sender, so
// that what a tool or a pipe sends at start is not lost to the boot.
// The network's sockets are looked at in the same wait: what arrives goes
// to the unit at once.
void pump(Line (&lines)[4], World &world, host::NetBridge *net, uint64_t wait_ns, const sigset_t &unblocked) {
    std::vector<pollfd> fds(4);
    int uart[4];
    size_t room[4];
    nfds_t n = 0;
    const uint64_t now = world.now();
    for (int u = 0; u < 4; ++u) {
        Line &l = lines[u];
        const int fd = l.input_fd();
        const uint32_t baud = world.baud_of(u);
        if (fd < 0 || baud == 0 || (wait_ns > 0 && l.idle())) continue;
        const uint64_t char_ns = 10 * kSec / baud;
        const uint64_t from = std::max(now, l.busy_until);
        const uint64_t chars = (now + kMaxBacklog - std::min(from, now + kMaxBacklog)) / char_ns;
        if (chars < 2) continue;  // behind: leave the rest with the sender
        fds[n] = pollfd{fd, POLLIN, 0};
        uart[n] = u;
        room[n] = static_cast<size_t>(std::min<uint64_t>(chars, 512));
        ++n;
    }
    fds.resize(n);
    if (net) net->poll_fds(fds);
    const struct timespec ts{static_cast<time_t>(wait_ns / kSec), static_cast<long>(wait_ns % kSec)};
    if (ppoll(fds.empty() ? nullptr : fds.data(), fds.size(), &ts, &unblocked) < 0) return;  // a signal
    if (net) net->take(fds, n);
    uint8_t buf[1024];
    for (nfds_t i = 0; i < n; ++i) {
        Line &l = lines[uart[i]];
        const size_t got = l.on_poll(fds[i].revents, buf, room[i]);
        if (got == 0) continue;
        const uint32_t baud = world.baud_of(uart[i]);
        const uint64_t start = std::max(world.now(), l.busy_until);
        world.send(uart[i], buf, got, baud, start);
        l.busy_until = start + got * (10 * kSec / baud);
    }
}

int run(const Options &o) {
    std::string error;
    // The capture is written from its start: never over a file tessel reads or keeps.
    for (const std::string &kept : {o.logic_file, o.room_file, o.state_dir + "/flash.img",
                                    o.state_dir + "/sram.img", o.state_dir + "/debug.log"})
        if (tools::same_file(o.pcap_file, kept)) {
            fprintf(stderr, "tessel: --pcap: %s is %s; name another file\n", o.pcap_file.c_str(), kept.c_str());
            return 2;
        }
    const std::string unit = o.unit_path.empty() ? own_dir() + "/tessel_unit" : o.unit_path;
    if (access(unit.c_str(), X_OK) != 0) {
        fprintf(stderr, "tessel: cannot run the unit program %s: %s\n", unit.c_str(), strerror(errno));
        return 2;
    }
    std::vector<uint8_t> logic;
    if (!o.logic_file.empty() && !read_logic_file(o.logic_file, logic, error)) {
        fprintf(stderr, "tessel: %s\n", error.c_str());
        return 2;
    }
    std::unique_ptr<host::RoomSim> room;
    if (!o.room_file.empty()) {
        room = std::make_unique<host::RoomSim>();
        if (!room->load(o.room_file, logic, error)) {
            fprintf(stderr, "tessel: %s\n", error.c_str());
            return 2;
        }
    }
    std::deque<std::string> script;
    if (!o.script_file.empty()) {
        std::ifstream f(o.script_file);
        if (!f) {
            fprintf(stderr, "tessel: --script: cannot read %s: %s\n", o.script_file.c_str(), strerror(errno));
            return 2;
        }
        for (std::string l; std::getline(f, l);) {
            if (!l.empty() && l.back() == '\r') l.pop_back();
            script.push_back(l);
        }
    }
    const std::string &dir = o.state_dir;
    const std::string flash_file = dir + "/flash.img", sram_file = dir + "/sram.img";
    // No SRAM image yet: nothing can have survived, so the unit starts as
    // after power is first applied.
    const bool first_power = image_empty(sram_file);
    if (!make_dirs(dir, error) || !check_image(flash_file, kFlashSize, error) ||
        !check_image(sram_file, kSramSize, error)) {
        fprintf(stderr, "tessel: %s\n", error.c_str());
        return 2;
    }
    // Two boards on one set of images would corrupt each other.
    const int lock_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_fd < 0 || flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        fprintf(stderr, "tessel: %s is in use by another tessel\n", dir.c_str());
        if (lock_fd >= 0) close(lock_fd);
        return 2;
    }

    // The stop signals are taken only while waiting, so that they never cut
    // into the lock-step; the unit inherits them blocked, so a Ctrl-C at the
    // terminal stops tessel instead of killing the unit under it.
    sigset_t stops, unblocked;
    sigemptyset(&stops);
    struct sigaction sa{};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    for (int s : kStopSignals) {
        sigaction(s, &sa, nullptr);
        sigaddset(&stops, s);
    }
    sigprocmask(SIG_BLOCK, &stops, &unblocked);
    for (int s : kStopSignals) sigdelset(&unblocked, s);
    signal(SIGPIPE, SIG_IGN);

    Line lines[4];
    bool any_stdio = false;
    for (int u = 0; u < 4; ++u) {
        if (!lines[u].open(u, o.line[u], dir, error)) {
            fprintf(stderr, "tessel: %s\n", error.c_str());
            for (Line &l : lines) l.close();
            close(lock_fd);
            return 2;
        }
        any_stdio |= o.line[u].kind == LineChoice::Kind::Stdio;
    }
    FILE *notes = any_stdio ? stderr : stdout;
    for (int u = 0; u < 4; ++u)
        if (lines[u].kind() == LineChoice::Kind::Pty)
            fprintf(notes, "uart%d: %s (%s)\n", u, lines[u].pts_path().c_str(), lines[u].link_path().c_str());
    fflush(notes);

    WorldOptions wo;
    wo.unit_path = unit;
    wo.flash_file = flash_file;
    wo.sram_file = sram_file;
    if (o.launcher_set) wo.launcher_text = o.launcher_text;
    auto world = std::make_unique<World>(wo);
    // A room's debug text goes to a log, the terminal being its console.
    FILE *debug_log = nullptr;
    if (room && !o.line_set[1]) {
        debug_log = fopen((dir + "/debug.log").c_str(), "we");
        if (!debug_log) {
            fprintf(stderr, "tessel: cannot write %s/debug.log: %s\n", dir.c_str(), strerror(errno));
            world.reset();
            for (Line &l : lines) l.close();
            close(lock_fd);
            return 2;
        }
        setvbuf(debug_log, nullptr, _IOLBF, 0);
    }
    world->on_unit_byte = [&lines, debug_log, &room, &world](int u, const WireByte &b) {
        if (debug_log && u == 1) {
            fputc(b.byte, debug_log);
            room->debug_text(*world, b.byte);
        }
        lines[u & 3].queue(b.byte);
    };
    if (room) {
        room->attach(*world);
        room->own_debug_port(debug_log != nullptr);
    }
    world->on_boot = [&world](const Boot &b) {
        if (b.boot_mode)
            fprintf(stderr,
                    "tessel: the unit reset (%s) at %.3f s into the launcher's boot mode for a serial "
                    "upgrade; the firmware starts again at the next reset (the next run of tessel)\n",
                    cause_name(b.cause), static_cast<double>(b.t) / kSec);
        else if (world && world->boots().size() > 1)
            fprintf(stderr, "tessel: the unit restarted (%s) at %.3f s\n", cause_name(b.cause),
                    static_cast<double>(b.t) / kSec);
    };

    std::unique_ptr<host::NetBridge> net;
    if (o.net) {
        host::NetBridge::Settings ns;
        ns.address = *Ip4::parse(o.net_address);
        ns.port_map = o.net_map;
        ns.listen = {3341, 3342, 3343, 3344, 3345, 69, 65535};  // the main sockets, TFTP control and data
        net = std::make_unique<host::NetBridge>(*world, ns);
        // A DHCP lease puts the unit at that address.
        world->net().lease(ns.address, Ip4(127, 0, 0, 1), Ip4(255, 0, 0, 0), Ip4(127, 0, 0, 1), Ip4(127, 0, 0, 1));
    }
    if (!o.pcap_file.empty()) {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        const uint64_t epoch = static_cast<uint64_t>(ts.tv_sec) * kSec + static_cast<uint64_t>(ts.tv_nsec);
        if (!world->write_pcap(o.pcap_file, epoch - world->now(), error)) {
            fprintf(stderr, "tessel: --pcap: %s\n", error.c_str());
            net.reset();
            world.reset();
            for (Line &l : lines) l.close();
            close(lock_fd);
            return 2;
        }
    }

    if (!logic.empty()) {
        // As a download installs it: the whole area erased, then the file.
        memset(world->flash() + kLogicArea, 0xFF, kLogicAreaEnd - kLogicArea);
        memcpy(world->flash() + kLogicArea, logic.data(), logic.size());
    }
    const bool power_on = o.power_loss || first_power;
    if (!power_on) world->set_next_launcher_flags(3, 0);  // as after the reset pin
    world->power_on(!power_on);

    // The room's console: commands from --script, then stdin, run in order
    // once the unit is through its start-up, each "wait" holding the next
    // for that much board time; the first view, then a line per change.
    host::ConsoleInput input;
    bool console_shown = false;
    uint64_t next_command = 0, next_look = 0;
    if (room) {
        input.open();
        input.print("tessel: room " + o.room_file +
                    (debug_log ? ", the debug text in " + dir + "/debug.log" : ", the debug port on --uart1") +
                    "; 'help' lists the commands");
    }
    auto console = [&]() {
        if (!room) return;
        input.poll();
        room->tick(*world);
        if (!room->ready(*world)) return;
        if (!console_shown) {
            console_shown = true;
            char at[48];
            snprintf(at, sizeof at, "--- at %.1f s\n", static_cast<double>(world->now()) / kSec);
            input.print(at + room->view(*world));
        }
        while (!g_stop && world->now() >= next_command && (!script.empty() || !input.lines.empty())) {
            const bool from_script = !script.empty();
            const std::string cmd = from_script ? script.front() : input.lines.front();
            (from_script ? script : input.lines).pop_front();
            // What a pipe or a script gives is shown, so that the output reads as a session.
            if (from_script || !input.terminal()) input.print("> " + cmd);
            std::string reply;
            if (!room->command(*world, cmd, reply)) g_stop = 1;
            if (!reply.empty()) input.print(reply);
            next_command = world->now() + room->wait_ns();
        }
        // Often enough in board time that a door opened for a second is seen.
        if (world->now() >= next_look) {
            next_look = world->now() + 50 * kMs;
            std::string out;
            for (const std::string &l : room->changes(*world)) out += l + "\n";
            input.print(out);
        }
    };

    int status = 0;
    const uint64_t v_start = world->now();
    const uint64_t end = o.duration_s >= 0 ? v_start + static_cast<uint64_t>(llround(o.duration_s * kSec)) : kNever;
    uint64_t v0 = v_start, w0 = wall_ns();
    while (!g_stop && !world->crashed() && world->now() < end) {
        console();
        pump(lines, *world, net.get(), 0, unblocked);
        const uint64_t now = world->now();
        // A grant is about a millisecond of wall time: at a higher speed it
        // covers more board time, or the lock-step would cost more than the board.
        const uint64_t step = static_cast<uint64_t>(static_cast<double>(kStep) * std::max(1.0, o.speed));
        const uint64_t chunk = std::min(step, end - now);
        const uint64_t due = v0 + static_cast<uint64_t>(static_cast<double>(wall_ns() - w0) * o.speed);
        if (due >= now + chunk) {  // the wall clock has reached the end of this step
            world->run_for(chunk);
            for (int u = 0; u < 4; ++u) {
                lines[u].flush();
                lines[u].set_rate(world->baud_of(u));
                world->clear_unit_tx(u);  // the lines have it; don't keep it for ever
            }
            world->clear_pin_log();
            world->clear_net_log();
            if (due > world->now() + kMaxLag) {  // the host is slower: go on from here
                v0 = world->now();
                w0 = wall_ns();
            }
            continue;
        }
        pump(lines, *world, net.get(), static_cast<uint64_t>(static_cast<double>(now + chunk - due) / o.speed) + 1,
             unblocked);
    }
    if (world->crashed()) {
        fprintf(stderr, "tessel: the unit crashed: %s\n", world->crash_reason().c_str());
        status = 1;
    }
    for (Line &l : lines) l.flush();
    msync(world->sram(), kSramSize, MS_SYNC);
    msync(world->flash(), kFlashSize, MS_SYNC);
    net.reset();
    world.reset();
    if (debug_log) fclose(debug_log);
    input.close();
    for (Line &l : lines) l.close();
    close(lock_fd);
    return status;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    std::string error;
    if (!host::parse_options(argc, argv, o, error)) {
        fprintf(stderr, "tessel: %s\n(tessel --help lists the options)\n", error.c_str());
        return 2;
    }
    if (o.help) {
        fputs(host::usage_text().c_str(), stdout);
        return 0;
    }
    if (o.version) {
        tools::print_version("tessel");
        return 0;
    }
    return run(o);
}
