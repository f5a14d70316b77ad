// The test-side hotel server as a program, for a unit run by `tessel --net`
// on loopback: it answers registration, heartbeats, reports and the unit's
// time and rent queries, sends the actions it is given once the unit has
// registered, and prints every frame it gets, one line each, as it comes.
//
//   hotel_server [--port N] [--dns-port N] [--duration S] [--time "Y-M-D h:m:s"]
//                [--rent CODE] [--do SECONDS:ACTION]...
//
// Ports 0 (the default) are chosen by the system; the first line printed
// names them ("listening server PORT dns PORT"), so that tessel can be
// started with --net-map 3339:PORT --net-map 53:PORT. Actions, SECONDS
// after the registration:
//   check-in | check-out          rent 2 or 8 with the service loops
//   rent:CODE                     rent without the loops
//   device:TYPE,ADDR,LOOP,WORD    a device command (0x0F)
//   time:Y-M-D h:m:s              the answer to the unit's next time queries
//   read:OFFSET[,OFFSET..]        a register read
//   write:OFFSET=VALUE[,..]       a register write
//   info                          the unit information
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/dns_peer.h"
#include "tests/support/hotel_server.h"

namespace {

// Runs one loop over two loopback UDP sockets, one for the hotel protocol and one for name
// look-ups. Each pass takes at most one datagram from each socket, then runs the actions that are
// due. hotel::Server decides the replies to a frame, while the lambdas in main() build and send
// the requests that start here. Both go to the address the unit last sent from, so a datagram has
// to come in first. Times are on the monotonic clock, which setting the system's date does not
// move.
double wall_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// getsockname() overwrites the address given to bind(), so bound holds the real port even when
// port is 0. The caller owns the descriptor; a failure ends the program with status 2.
int udp_socket(uint16_t port, uint16_t &bound) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7F000001);
    a.sin_port = htons(port);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        perror("hotel_server: socket");
        exit(2);
    }
    bound = ntohs(a.sin_port);
    return fd;
}

// Writes payload only after all six numbers are read, so a text that does not parse leaves the
// earlier answer in place. "2026-01-01 12:00:00" gives EA 07 01 01 04 0C 00 00: the year low byte
// first, then weekday 4, a Thursday.
bool parse_time(const std::string &s, std::vector<uint8_t> &payload) {
    int y, mo, d, h, mi, se;
    if (sscanf(s.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se) != 6) return false;
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    // Called for its side effect: timegm() fills in tm_wday from the date, without the local time
    // zone.
    timegm(&t);  // the weekday
    payload = hotel::Server::time_payload(static_cast<uint16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d),
                                          static_cast<uint8_t>(t.tm_wday), static_cast<uint8_t>(h),
                                          static_cast<uint8_t>(mi), static_cast<uint8_t>(se));
    return true;
}

// Never returns an empty list: an empty text gives {0}, so callers may read element 0. Base 0
// takes decimal, 0x hex and leading-zero octal; "16,0x10" gives {16, 16}.
std::vector<uint32_t> numbers(const std::string &s, char sep = ',') {
    std::vector<uint32_t> out;
    size_t at = 0;
    while (at <= s.size()) {
        const size_t end = s.find(sep, at);
        out.push_back(static_cast<uint32_t>(strtoul(s.substr(at, end - at).c_str(), nullptr, 0)));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// after_s counts from the unit's registration, not from the program's start; done keeps an action
// from running on every later pass.
struct Action {
    double after_s;
    std::string what;
    bool done = false;
};

void print_frame(double t, const char *dir, const std::vector<uint8_t> &bytes) {
    const hotel::Checked c = hotel::check(bytes);
    printf("%8.3f %s", t, dir);
    if (!c.frame) {
        printf(" bad (%s)", c.error.c_str());
    } else {
        printf(" cmd %02X no %04X len %zu", c.frame->cmd, c.frame->frame_no, bytes.size());
    }
    printf(" :");
    // A good frame is shown without its 15 leading bytes and 2 CRC bytes, so a 28-byte search
    // prints 11 payload bytes. A bad one is printed whole, since its layout can't be relied on.
    const size_t from = c.frame ? 15 : 0, to = c.frame ? bytes.size() - 2 : bytes.size();
    for (size_t i = from; i < to; ++i) printf(" %02X", bytes[i]);
    printf("\n");
    // Into a pipe, stdout is block-buffered; without the flush a reader would get the lines late.
    fflush(stdout);
}

}  // namespace

int main(int argc, char **argv) {
    uint16_t port = 0, dns_port = 0;
    double duration = 60;
    hotel::Server hs;
    hs.time_answers.clear();
    std::vector<uint8_t> time_answer;
    parse_time("2026-01-01 12:00:00", time_answer);
    hs.rent_answer = 16;
    std::vector<Action> actions;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options come in pairs, so a last word without a value is refused before its name is
        // looked at.
        if (v == nullptr) {
            fprintf(stderr, "hotel_server: %s needs a value\n", a.c_str());
            return 2;
        }
        ++i;
        if (a == "--port") {
            port = static_cast<uint16_t>(atoi(v));
        } else if (a == "--dns-port") {
            dns_port = static_cast<uint16_t>(atoi(v));
        } else if (a == "--duration") {
            duration = atof(v);
        } else if (a == "--time") {
            if (!parse_time(v, time_answer)) {
                fprintf(stderr, "hotel_server: --time '%s' is not Y-M-D h:m:s\n", v);
                return 2;
            }
        } else if (a == "--rent") {
            hs.rent_answer = atoi(v);
        } else if (a == "--do") {
            const char *colon = strchr(v, ':');
            if (colon == nullptr) {
                fprintf(stderr, "hotel_server: --do '%s' is not SECONDS:ACTION\n", v);
                return 2;
            }
            // atof() stops at the first colon and the action starts after it: "2.5:rent:16"
            // becomes 2.5 s and "rent:16".
            actions.push_back(Action{atof(v), colon + 1});
        } else {
            fprintf(stderr, "hotel_server: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    uint16_t bound, dns_bound;
    const int fd = udp_socket(port, bound), dns_fd = udp_socket(dns_port, dns_bound);
    // Printed once both sockets are bound, so a unit started on reading this line finds its
    // datagrams queued even before the loop runs.
    printf("listening server %u dns %u\n", bound, dns_bound);
    fflush(stdout);
    test_dns::Zone zone;
    for (const char *name : {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"})
        zone.a[name] = {127, 0, 0, 1};

    const double start = wall_s();
    // Negative until the first good 0x01 frame; it holds back the actions and decides the exit
    // status.
    double registered = -1;
    sockaddr_in unit{};
    // Numbers the requests that start here, wrapping after 65535; replies get their numbers in
    // Server::receive().
    uint16_t no = 1;
    auto send_unit = [&](const std::vector<uint8_t> &f) {
        sendto(fd, f.data(), f.size(), 0, reinterpret_cast<const sockaddr *>(&unit), sizeof unit);
        print_frame(wall_s() - start, "sent", f);
    };
    auto run = [&](const std::string &w) {
        const std::string arg = w.find(':') == std::string::npos ? "" : w.substr(w.find(':') + 1);
        if (w == "check-in") return send_unit(hs.set_rent(no++, 2, true));
        if (w == "check-out") return send_unit(hs.set_rent(no++, 8, true));
        if (w == "info") return send_unit(hs.unit_information(no++));
        if (w.rfind("rent:", 0) == 0) return send_unit(hs.set_rent(no++, static_cast<uint8_t>(numbers(arg)[0]), false));
        if (w.rfind("time:", 0) == 0) {
            if (!parse_time(arg, time_answer)) fprintf(stderr, "hotel_server: bad time '%s'\n", arg.c_str());
            return;
        }
        if (w.rfind("read:", 0) == 0) return send_unit(hs.read_registers(no++, numbers(arg)));
        if (w.rfind("write:", 0) == 0) {
            std::vector<std::pair<uint32_t, uint32_t>> pairs;
            size_t at = 0;
            // Each item is split again at '=': "0x10=5,0x14" gives {0x10, 5} and {0x14, 0}, a
            // missing value being 0.
            while (at < arg.size()) {
                size_t end = arg.find(',', at);
                if (end == std::string::npos) end = arg.size();
                const std::vector<uint32_t> ov = numbers(arg.substr(at, end - at), '=');
                pairs.emplace_back(ov[0], ov.size() > 1 ? ov[1] : 0);
                at = end + 1;
            }
            return send_unit(hs.write_registers(no++, pairs));
        }
        if (w.rfind("device:", 0) == 0) {
            const std::vector<uint32_t> n = numbers(arg);
            if (n.size() != 4) {
                fprintf(stderr, "hotel_server: device needs TYPE,ADDR,LOOP,WORD\n");
                return;
            }
            // The leading 1 is the count byte, for one entry; loop and word go low byte first.
            // "device:2,5,1,0x0102" gives 01 02 05 01 00 02 01.
            const std::vector<uint8_t> p = {1, static_cast<uint8_t>(n[0]), static_cast<uint8_t>(n[1]),
                                            static_cast<uint8_t>(n[2]), static_cast<uint8_t>(n[2] >> 8),
                                            static_cast<uint8_t>(n[3]), static_cast<uint8_t>(n[3] >> 8)};
            return send_unit(hotel::make(0x0F, no++, p, hs.head));
        }
        fprintf(stderr, "hotel_server: unknown action '%s'\n", w.c_str());
    };

    while (wall_s() - start < duration) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {dns_fd, POLLIN, 0}};
        // The 20 ms limit lets the duration and due actions be checked when no traffic comes. The
        // result is not needed, because the reads below don't block and return -1 on an empty
        // socket.
        poll(p, 2, 20);
        uint8_t buf[2048];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = recvfrom(dns_fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) {
            const auto a = zone.answer(std::vector<uint8_t>(buf, buf + n));
            if (!a.empty()) sendto(dns_fd, a.data(), a.size(), 0, reinterpret_cast<sockaddr *>(&from), len);
        }
        // recvfrom() overwrites len with the sender's address size, so it is set again before the
        // second read.
        len = sizeof from;
        n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n > 0) {
            hotel::Datagram in;
            // s_addr is in network order, so copying its bytes gives the address in written order;
            // the port has to be swapped.
            memcpy(in.ip, &from.sin_addr.s_addr, 4);
            in.port = ntohs(from.sin_port);
            in.bytes.assign(buf, buf + n);
            print_frame(wall_s() - start, "got", in.bytes);
            unit = from;
            // receive() uses up one entry per time query and stays silent when none is left, so
            // the list is refilled first.
            if (hs.time_answers.empty()) hs.time_answers.push_back(time_answer);
            for (const auto &r : hs.receive(in)) send_unit(r.bytes);
            // Set after the replies have gone out, so even an action at 0 seconds follows the
            // registration reply.
            if (registered < 0 && !hs.of(0x01).empty()) registered = wall_s();
        }
        if (registered < 0) continue;
        // Actions due in the same pass run in command-line order, whatever their times.
        for (Action &a : actions) {
            if (a.done || wall_s() - registered < a.after_s) continue;
            a.done = true;
            run(a.what);
        }
    }
    // Status 1 means the time ran out with no good 0x01 frame; 2 is kept for bad options and
    // socket errors.
    return registered < 0 ? 1 : 0;
}
