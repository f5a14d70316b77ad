// A unit run by the tessel program registers with a hotel server on
// loopback: the test is the server and the resolver, on real UDP sockets,
// in wall-clock time (bounded), and reads the unit's traffic back from the
// pcap file tessel writes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/dns_peer.h"
#include "tests/support/hotel_server.h"
#include "tests/support/pcap_reader.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

using test_child::wall_s;
using test_child::UdpSocket;


// tessel in the background, its output to files, killed at the end.
struct TesselRun {
    explicit TesselRun(const std::vector<std::string> &args, const std::string &log) {
        pid = fork();
        if (pid == 0) {
            FILE *f = freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(TESSEL_HOST_PATH));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TESSEL_HOST_PATH, argv.data());
            _exit(127);
        }
    }
    // Exit status once it ended by itself within timeout_s, else -1 (killed).
    int wait(double timeout_s) {
        const double limit = wall_s() + timeout_s;
        int status = 0;
        while (wall_s() < limit) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    ~TesselRun() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

}  // namespace

TEST(ServerLinkTessel, RegistersWithAHotelServerOnLoopbackAndTheTrafficIsInThePcapFile) {
    char tmpl[] = "/tmp/tessel-link-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string pcap_path = root + "/unit.pcap";
    UdpSocket server, resolver;
    test_dns::Zone zone;
    for (const char *name : {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"})
        zone.a[name] = {127, 0, 0, 1};
    // An address of this test's own, so that tests running beside it keep theirs.
    const std::string unit = "127.0.33." + std::to_string(1 + getpid() % 250);
    {
        TesselRun t({"--state", root + "/state", "--uart0", "none", "--uart1", "none", "--uart2", "none", "--uart3",
                     "none", "--duration", "4", "--net", unit, "--net-map", "53:" + std::to_string(resolver.port),
                     "--net-map", "3339:" + std::to_string(server.port), "--pcap", pcap_path},
                    root + "/tessel.log");
        hotel::Server hs;
        bool answered = false;
        const double limit = wall_s() + 20;
        while (wall_s() < limit && !answered) {
            std::vector<uint8_t> d;
            sockaddr_in from{};
            if (resolver.take(d, from)) {
                const auto a = zone.answer(d);
                if (!a.empty()) resolver.send(a, from);
            }
            if (server.take(d, from)) {
                hotel::Datagram in;
                memcpy(in.ip, &from.sin_addr.s_addr, 4);
                in.port = ntohs(from.sin_port);
                in.bytes = d;
                for (const auto &r : hs.receive(in)) server.send(r.bytes, from);
                answered = !hs.of(0x01).empty();
                if (answered) {
                    char ip[INET_ADDRSTRLEN];
                    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
                    EXPECT_EQ(std::string(ip), unit);
                    EXPECT_EQ(ntohs(from.sin_port), 3342) << "the unit's main socket";
                }
            }
            struct pollfd p[2] = {{server.fd, POLLIN, 0}, {resolver.fd, POLLIN, 0}};
            poll(p, 2, 20);
        }
        ASSERT_TRUE(answered) << "no registration within 20 s";
        EXPECT_TRUE(hs.bad.empty());
        EXPECT_EQ(hs.of(0x01)[0].f.bytes.size(), 104u);
        EXPECT_EQ(t.wait(20), 0) << "tessel ends at its duration";
    }

    // The pcap file: the look-ups, the registration and the server's reply,
    // as the unit sees them (its own address, the ports it knows).
    const auto file = pcap::read(pcap_path);
    ASSERT_TRUE(file) << pcap_path;
    std::vector<const pcap::Udp *> reg, reply;
    size_t dns = 0;
    for (const pcap::Udp &u : file->udp) {
        if (u.dport == 53) ++dns;
        if (u.dport == 3339 && u.payload.size() == 104) reg.push_back(&u);
        if (u.sport == 3339 && u.dport == 3342) reply.push_back(&u);
    }
    EXPECT_GE(dns, 3u);
    ASSERT_EQ(reg.size(), 1u);
    const auto checked = hotel::check(reg[0]->payload);
    ASSERT_TRUE(checked.frame) << checked.error;
    EXPECT_EQ(checked.frame->cmd, 0x01);
    EXPECT_EQ(checked.frame->frame_no, 0xFFFF);
    EXPECT_EQ(reg[0]->sport, 3342);
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0]->payload, hotel::make(0x01, 0xFFFF, {}));
    EXPECT_GE(reply[0]->t, reg[0]->t);
    fs::remove_all(root);
}
