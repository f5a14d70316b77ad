// hotel_server: a hotel server for a unit run by `tessel --net` on
// loopback. It answers registration, heartbeats, reports and the unit's time
// and rent queries, sends the actions it is given once the unit has
// registered, and prints every frame it gets or sends, one line each, with
// the command's name and its fields.
#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/dns_peer.h"
#include "tests/support/hotel_server.h"
#include "tools/common/version.h"
#include "tools/hotel-server/frame_text.h"

namespace {

const char kUsage[] =
    "usage: hotel_server [OPTION]...\n"
    "A hotel server on 127.0.0.1 for a unit run by `tessel --net`: it answers the\n"
    "unit's registration, heartbeats, reports and queries, runs the actions given\n"
    "with --do, and prints every frame it gets or sends.\n"
    "\n"
    "  --port N             the server's UDP port (0, the default: one the system picks)\n"
    "  --dns-port N         the resolver's UDP port (0: one the system picks)\n"
    "  --duration S         seconds to run (default 60)\n"
    "  --time \"Y-M-D h:m:s\" the answer to the unit's time queries (default 2026-01-01 12:00:00)\n"
    "  --rent CODE          the answer to the unit's rent queries: 2 rented, 4 waiting,\n"
    "                       8 checked out, 16 vacant (default 16)\n"
    "  --do SECONDS:ACTION  run ACTION SECONDS after the unit registered (repeatable)\n"
    "  --help               this text\n"
    "  --version            the firmware's version text and the commit\n"
    "\n"
    "Actions:\n"
    "  check-in | check-out          set the rent (2 or 8) with the service loops\n"
    "  rent:CODE                     set the rent without the service loops\n"
    "  device:TYPE,ADDR,LOOP,WORD    a device command (TYPE 0: the scene LOOP)\n"
    "  time:Y-M-D h:m:s              the answer to the unit's next time queries\n"
    "  read:OFFSET[,OFFSET...]       read register-block words (at most 35)\n"
    "  write:OFFSET=VALUE[,...]      write register-block words (at most 35)\n"
    "  info                          ask for the unit's information\n"
    "\n"
    "The first line names the ports (\"listening server PORT dns PORT\"); run the\n"
    "unit with --net-map 3339:PORT --net-map 53:PORT for them. Each frame's line:\n"
    "  SECONDS got|sent 0xCC NAME no NNNN len L: FIELDS\n"
    "The exit status is 0 when the unit registered, 1 when it did not, 2 for bad\n"
    "arguments or a port that cannot be bound.\n";

// The detail is printed right after the text with nothing between them, so callers put their own
// spaces and quotes in both. The returned 2 is the exit status for bad arguments, which lets
// main() end with "return fail(...)".
int fail(const char *what, const std::string &detail) {
    fprintf(stderr, "hotel_server: %s%s\n", what, detail.c_str());
    fprintf(stderr, "(hotel_server --help lists the options)\n");
    return 2;
}

// The monotonic clock does not jump when the system's time is set, so only differences between two
// calls mean something. The run's duration, the printed times and the action delays are all such
// differences.
double wall_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A whole number in [lo, hi], decimal or 0x-hex, and nothing after it.
bool whole(const std::string &s, uint64_t lo, uint64_t hi, uint64_t &out) {
    // strtoull would accept a sign and wrap "-1" to the largest value, so a sign is refused before
    // the conversion.
    if (s.empty() || s[0] == '-' || s[0] == '+' || s[0] == ' ') return false;
    // An overflow is reported through errno alone, and strtoull does not clear an older value.
    errno = 0;
    char *end = nullptr;
    // Base 0 lets the prefix choose the base: "10" gives 10, "0x10" gives 16 and "010" gives 8.
    const unsigned long long v = strtoull(s.c_str(), &end, 0);
    if (errno != 0 || end == s.c_str() || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Takes a fraction such as "2.5" and leaves out untouched on failure. Zero passes, which lets an
// action run as soon as the unit has registered; the --duration option refuses zero itself.
bool seconds(const std::string &s, double hi, double &out) {
    if (s.empty() || s[0] == ' ') return false;
    char *end = nullptr;
    errno = 0;
    const double v = strtod(s.c_str(), &end);
    // strtod also reads "inf" and "nan". A nan would slip through both range comparisons, so
    // isfinite() has to catch it.
    if (errno != 0 || end == s.c_str() || *end != '\0' || !isfinite(v) || v < 0 || v > hi) return false;
    out = v;
    return true;
}

// Fills payload only when the whole text is a real date and time; on false the caller's earlier
// payload stays as it was.
bool parse_time(const std::string &s, std::vector<uint8_t> &payload) {
    int y, mo, d, h, mi, se, n = 0;
    // %n stores how many characters were consumed and is not counted in the result of 6. Comparing
    // it with the length refuses trailing text, as in "2026-01-01 12:00:00x".
    if (sscanf(s.c_str(), "%d-%d-%d %d:%d:%d%n", &y, &mo, &d, &h, &mi, &se, &n) != 6 || n != static_cast<int>(s.size()))
        return false;
    // The day has no upper bound here, because it depends on the month and is settled by timegm()
    // below.
    if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || h < 0 || h > 23 || mi < 0 || mi > 59 || se < 0 ||
        se > 59)
        return false;
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    // For 2026-02-30 the call turns the fields into 2 March, so the day no longer matches and the
    // date is refused. It also fills in tm_wday, which the payload needs: 2026-01-01 gives 4, a
    // Thursday.
    timegm(&t);  // normalises: a day beyond the month moves it
    if (t.tm_mday != d || t.tm_mon != mo - 1) return false;
    payload = hotel::Server::time_payload(static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                                          static_cast<uint8_t>(t.tm_wday), static_cast<uint8_t>(h),
                                          static_cast<uint8_t>(mi), static_cast<uint8_t>(se));
    return true;
}

// Empty parts are kept: "1,,2" gives "1", "" and "2", and an empty text gives one empty part. The
// result therefore has at least one element, and a stray comma reaches whole() as an empty string,
// which it refuses.
std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        const size_t end = s.find(sep, at);
        out.push_back(s.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) return out;
        at = end + 1;
    }
}

// An action, checked before the server starts: the frame it sends, built
// by the server's own request builders with the frame number it runs with,
// or a new time answer.
struct Action {
    // Counted from the unit's registration, not from the start of the program.
    double after_s = 0;
    std::string text;
    std::function<std::vector<uint8_t>(const hotel::Server &, uint16_t)> frame;  // empty: a time answer
    // Used only when frame is empty.
    std::vector<uint8_t> time_answer;
    // Set just before the action runs, so that later passes of the loop skip it.
    bool done = false;
};

// OFFSET[,OFFSET...] (pairs false) or OFFSET=VALUE[,...] (pairs true), at
// most 35; empty when good, else the part that is wrong.
std::string register_list(const std::string &arg, bool pairs, std::vector<std::pair<uint32_t, uint32_t>> &out) {
    const std::vector<std::string> parts = split(arg, ',');
    if (parts.size() > 35) return pairs ? "at most 35 pairs" : "at most 35 offsets";
    for (const std::string &p : parts) {
        const std::vector<std::string> ov = split(p, '=');
        uint64_t off = 0, v = 0;
        if (ov.size() != (pairs ? 2u : 1u) || !whole(ov[0], 0, 0xFFFFFFFF, off) ||
            (pairs && !whole(ov[1], 0, 0xFFFFFFFF, v)))
            return "'" + p + (pairs ? "' is not OFFSET=VALUE" : "' is no offset");
        // For a plain offset v is still 0, and the caller drops that second half.
        out.emplace_back(static_cast<uint32_t>(off), static_cast<uint32_t>(v));
    }
    return "";
}

// Empty when the action is good, else what is wrong with it.
std::string parse_action(const std::string &w, Action &a) {
    using hotel::Server;
    // Only the first colon separates name and value, so "time:2026-01-01 12:00:00" keeps the
    // colons of its clock time in arg. Without a colon, substr() takes the whole text as the name.
    const size_t colon = w.find(':');
    const std::string name = w.substr(0, colon), arg = colon == std::string::npos ? "" : w.substr(colon + 1);
    const bool has_arg = colon != std::string::npos;
    a.text = w;
    // These names stand alone. "info:" is refused as well, since has_arg looks at the colon and
    // not at the text after it.
    if (name == "check-in" || name == "check-out" || name == "info") {
        if (has_arg) return "'" + name + "' takes no value";
        if (name == "info")
            a.frame = [](const Server &hs, uint16_t no) { return hs.unit_information(no); };
        else
            a.frame = [code = static_cast<uint8_t>(name == "check-in" ? 2 : 8)](const Server &hs, uint16_t no) {
                return hs.set_rent(no, code, true);
            };
        return "";
    }
    if (!has_arg) return "unknown action '" + w + "'";
    if (name == "rent") {
        uint64_t code;
        if (!whole(arg, 0, 255, code)) return "rent:CODE needs a code 0..255, not '" + arg + "'";
        // The frame is built only when the action runs, so the lambda keeps its own copy of the
        // code. The range 0..255 checked above means that the cast to a byte loses nothing.
        a.frame = [c = static_cast<uint8_t>(code)](const Server &hs, uint16_t no) { return hs.set_rent(no, c, false); };
        return "";
    }
    if (name == "time") {
        // On success frame stays empty, and that is how run() in main() recognises a new time
        // answer.
        if (!parse_time(arg, a.time_answer)) return "time:'" + arg + "' is not a date Y-M-D h:m:s";
        return "";
    }
    if (name == "read" || name == "write") {
        const bool pairs = name == "write";
        std::vector<std::pair<uint32_t, uint32_t>> list;
        const std::string why = register_list(arg, pairs, list);
        if (!why.empty()) return name + ": " + why;
        if (pairs) {
            // The list is copied into the lambda, because the local one is gone by the time the
            // frame is built.
            a.frame = [list](const Server &hs, uint16_t no) { return hs.write_registers(no, list); };
        } else {
            std::vector<uint32_t> offsets;
            for (const auto &o : list) offsets.push_back(o.first);
            a.frame = [offsets](const Server &hs, uint16_t no) { return hs.read_registers(no, offsets); };
        }
        return "";
    }
    if (name == "device") {
        const std::vector<std::string> n = split(arg, ',');
        uint64_t type, addr, loop, word;
        // The ranges match the fields of Control, one byte for type and address and two for loop
        // and word, so the casts below cut nothing off.
        if (n.size() != 4 || !whole(n[0], 0, 255, type) || !whole(n[1], 0, 255, addr) ||
            !whole(n[2], 0, 0xFFFF, loop) || !whole(n[3], 0, 0xFFFF, word))
            return "device:'" + arg + "' is not TYPE,ADDR,LOOP,WORD (type and address 0..255, loop and word 0..65535)";
        const Server::Control c{static_cast<uint8_t>(type), static_cast<uint8_t>(addr), static_cast<uint16_t>(loop),
                                static_cast<uint16_t>(word)};
        a.frame = [c](const Server &hs, uint16_t no) { return hs.device_control(no, {c}); };
        return "";
    }
    return "unknown action '" + w + "'";
}

// A UDP socket on 127.0.0.1; -1 with the reason printed when it cannot be bound.
int udp_socket(const char *what, uint16_t port, uint16_t &bound) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    // With port 0 the system picks a free port at bind(), and getsockname() then overwrites the
    // address with the one really bound. That is where bound gets its number. The tests run in
    // order and stop at the first failure, so errno belongs to the call that failed.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        fprintf(stderr, "hotel_server: cannot bind the %s port 127.0.0.1:%u: %s\n", what, port, strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    bound = ntohs(a.sin_port);
    return fd;
}

// The time is in seconds since the start. "got " is padded to the width of "sent" so that the
// columns line up, and the flush lets a reader on a pipe see each frame as it happens.
void print_frame(double t, bool got, const std::vector<uint8_t> &bytes) {
    printf("%8.3f %s %s\n", t, got ? "got " : "sent", hotel::frame_text(bytes, got).c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    uint64_t port = 0, dns_port = 0;
    double duration = 60;
    hotel::Server hs;
    // The queue starts empty, and the receive loop refills it from time_answer.
    hs.time_answers.clear();
    std::vector<uint8_t> time_answer;
    parse_time("2026-01-01 12:00:00", time_answer);
    hs.rent_answer = 16;
    std::vector<Action> actions;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--version") {
            tools::print_version("hotel_server");
            return 0;
        }
        const bool known = a == "--port" || a == "--dns-port" || a == "--duration" || a == "--time" ||
                           a == "--rent" || a == "--do";
        if (!known) return fail("unknown option ", a);
        if (i + 1 >= argc) return fail(argv[i], " needs a value");
        // This steps i onto the value, so the messages below find the option's name at argv[i -
        // 1].
        const std::string v = argv[++i];
        if (a == "--port" || a == "--dns-port") {
            if (!whole(v, 0, 65535, a == "--port" ? port : dns_port))
                return fail(argv[i - 1], " '" + v + "' is no port (0..65535)");
        } else if (a == "--duration") {
            if (!seconds(v, 1e6, duration) || duration <= 0)
                return fail("--duration '", v + "' is no number of seconds (above 0)");
        } else if (a == "--time") {
            if (!parse_time(v, time_answer)) return fail("--time '", v + "' is not a date Y-M-D h:m:s");
        } else if (a == "--rent") {
            uint64_t code;
            if (!whole(v, 0, 255, code)) return fail("--rent '", v + "' is no rent code (0..255)");
            hs.rent_answer = static_cast<int>(code);
        } else {
            const size_t colon = v.find(':');
            Action act;
            // The first colon ends the seconds: "5:rent:8" gives a delay of 5 and the action
            // "rent:8". Because each action is parsed here, a wrong one ends the program before a
            // port is opened.
            if (colon == std::string::npos || !seconds(v.substr(0, colon), 1e6, act.after_s))
                return fail("--do '", v + "' is not SECONDS:ACTION");
            const std::string why = parse_action(v.substr(colon + 1), act);
            if (!why.empty()) return fail("--do: ", why);
            actions.push_back(act);
        }
    }
    uint16_t bound = 0, dns_bound = 0;
    const int fd = udp_socket("server", static_cast<uint16_t>(port), bound);
    if (fd < 0) return 2;
    const int dns_fd = udp_socket("resolver", static_cast<uint16_t>(dns_port), dns_bound);
    if (dns_fd < 0) return 2;
    // Flushed at once, because whoever starts the unit needs these ports first, above all when the
    // system picked them.
    printf("listening server %u dns %u\n", bound, dns_bound);
    fflush(stdout);
    test_dns::Zone zone;
    // Every name listed here resolves to loopback, where the server's socket is bound.
    for (const char *name : {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"})
        zone.a[name] = {127, 0, 0, 1};

    const double start = wall_s();
    // Negative means not registered yet; afterwards it holds the wall_s() time of registration.
    double registered = -1;
    // Holds the sender of the latest datagram on the server socket. It is empty until one arrives,
    // so nothing may be sent before that.
    sockaddr_in unit{};
    uint16_t no = 1;
    auto send_unit = [&](const std::vector<uint8_t> &f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&unit), sizeof unit);
        print_frame(wall_s() - start, false, f);
    };
    // A time answer sends nothing and uses up no frame number; every other action takes the next
    // one.
    auto run = [&](const Action &a) {
        if (!a.frame) {
            time_answer = a.time_answer;
            return;
        }
        send_unit(a.frame(hs, no++));
    };

    // The duration counts from the start, but action delays count from registration. With the
    // default 60 s and a unit registered at 5 s, an action given 58 s would be due at 63 s and is
    // not run.
    while (wall_s() - start < duration) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {dns_fd, POLLIN, 0}};
        // The 20 ms limit keeps the loop turning without traffic, so that due actions and the end
        // of the run are noticed. The result is not needed: both reads below use MSG_DONTWAIT and
        // simply return nothing on a quiet socket.
        poll(p, 2, 20);
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(dns_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) {
            const auto ans = zone.answer(std::vector<uint8_t>(buf, buf + n));
            if (!ans.empty()) sendto(dns_fd, ans.data(), ans.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
        // recvfrom() overwrites len with the size of the address it stored, so it is set again
        // before the second read.
        len = sizeof from;
        n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) {
            hotel::Datagram in;
            // The address is copied in network order, so ip[0] is the first number of the dotted
            // form, while the port is converted to host order.
            memcpy(in.ip, &from.sin_addr.s_addr, 4);
            in.port = ntohs(from.sin_port);
            in.bytes.assign(buf, buf + n);
            print_frame(wall_s() - start, true, in.bytes);
            // Must come before the replies, since send_unit() sends to this address.
            unit = from;
            // Done before receive() so that the server has an answer at hand while it handles this
            // datagram.
            if (hs.time_answers.empty()) hs.time_answers.push_back(time_answer);
            for (const auto &r : hs.receive(in)) send_unit(r.bytes);
            // Only the first 0x01 frame sets the time, so a unit that registers again does not
            // restart the action delays.
            if (registered < 0 && !hs.of(0x01).empty()) registered = wall_s();
        }
        if (registered < 0) continue;
        // Actions due in the same pass run in command-line order, whatever their delays. One with
        // delay 0 can go out in the very pass that saw the registration, after the replies to it.
        for (Action &a : actions) {
            if (a.done || wall_s() - registered < a.after_s) continue;
            a.done = true;
            run(a);
        }
    }
    if (registered < 0) fprintf(stderr, "hotel_server: no unit registered within %g s\n", duration);
    return registered < 0 ? 1 : 0;
}
