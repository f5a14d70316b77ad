// The unit's resolver against a real DNS server: dnsmasq on loopback, the
// unit run by the tessel program on real UDP sockets (--net, port 53 mapped
// to dnsmasq's unprivileged port), in wall-clock time and bounded. What the
// unit made of each answer is read from its network debug channel, which
// the PC-test debug-mask command turns on right after start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/dns_peer.h"
#include "tests/support/child_process.h"
#include "tests/support/pc_test_client.h"

namespace {

namespace fs = std::filesystem;

using test_child::Child;
using test_child::wall_s;

std::string dnsmasq_path() {
    for (const char *p : {"/usr/sbin/dnsmasq", "/usr/bin/dnsmasq", "/sbin/dnsmasq"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// A UDP port that is free on every loopback address just now.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t n = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &n) != 0)
        return 0;
    close(fd);
    return ntohs(a.sin_port);
}

// Asks addr:port for name once; true when anything answered within timeout_s.
bool answers(const std::string &addr, uint16_t port, double timeout_s) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &to.sin_addr);
    test_dns::Bytes q = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    const test_dns::Bytes l = test_dns::labels("probe.test");
    q.insert(q.end(), l.begin(), l.end());
    q.insert(q.end(), {0, 1, 0, 1});
    bool ok = false;
    const double limit = wall_s() + timeout_s;
    while (!ok && wall_s() < limit) {
        sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            uint8_t buf[512];
            ok = recv(fd, buf, sizeof buf, 0) >= 12;
        }
    }
    close(fd);
    return ok;
}

class RealDns : public ::testing::Test {
protected:
    void SetUp() override {
        dnsmasq_ = dnsmasq_path();
        if (dnsmasq_.empty()) GTEST_SKIP() << "dnsmasq is not installed (scripts/setup.sh installs it)";
        char tmpl[] = "/tmp/tessel-dns-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        port_ = free_port();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        servers_.clear();
        if (!root_.empty()) fs::remove_all(root_);
    }

    // dnsmasq at addr:port_ with these records and nothing upstream; the
    // test is skipped when it cannot run here.
    void serve(const std::string &addr, const std::vector<std::string> &records) {
        std::vector<std::string> args = {"--keep-in-foreground", "--conf-file=/dev/null", "--pid-file=",
                                         "--port=" + std::to_string(port_), "--listen-address=" + addr,
                                         "--bind-interfaces", "--no-resolv", "--no-hosts", "--log-facility=-"};
        args.insert(args.end(), records.begin(), records.end());
        servers_.push_back(std::make_unique<Child>(dnsmasq_, args));
        if (answers(addr, port_, 3.0)) return;
        Child &d = *servers_.back();
        d.collect([] { return false; }, 0.1);
        GTEST_SKIP() << "dnsmasq does not answer on " << addr << ":" << port_ << ": " << d.out;
    }

    // A unit at its own loopback address (its port 4000 and the server ports
    // bound there), port 53 reaching dnsmasq's port, network debug on.
    std::unique_ptr<Child> unit(uint8_t net) {
        unit_addr_ = "127.0." + std::to_string(net) + "." + std::to_string(1 + getpid() % 250);
        auto t = std::make_unique<Child>(TESSEL_HOST_PATH,
                                         std::vector<std::string>{"--state", root_ + "/state", "--uart0", "none",
                                                                  "--uart2", "none", "--uart3", "none", "--net",
                                                                  unit_addr_, "--net-map",
                                                                  "53:" + std::to_string(port_), "--duration", "30"});
        // Start-up prints the MAC last; the debug channels go off after it.
        EXPECT_TRUE(t->collect([&] { return t->saw("MACAddr:"); }, 10.0)) << t->out;
        t->write_bytes(pc_client::debug_mask(1u << 1));
        return t;
    }

    // The debug lines without their time prefix (each ends "\n\r").
    static std::vector<std::string> lines_of(const std::string &out) {
        std::vector<std::string> v;
        size_t from = 0;
        for (size_t end; (end = out.find("\n\r", from)) != std::string::npos; from = end + 2) {
            std::string l = out.substr(from, end - from);
            const size_t p = l.find("]: ");
            v.push_back(p == std::string::npos ? l : l.substr(p + 3));
        }
        return v;
    }
    // The address printed for the name once it resolved, "" if it did not.
    static std::string resolved(const std::string &out, const std::string &name) {
        const std::vector<std::string> v = lines_of(out);
        for (size_t i = 0; i + 1 < v.size(); ++i)
            if (v[i] == "Domain name:" + name && v[i + 1].rfind("IP:", 0) == 0) return v[i + 1].substr(3);
        return "";
    }

    std::string dnsmasq_, root_, unit_addr_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<Child>> servers_;
};

TEST_F(RealDns, AnARecordACnameChainAndAnUnknownName) {
    // The unit's three names: the server's has an A record, the UDP
    // server's is a chain of two canonical names, the log server's is
    // unknown (refused: dnsmasq has no upstream).
    serve("127.0.0.1", {"--host-record=rcu-server.hotel.lan,127.0.0.10", "--host-record=target.hotel.lan,127.0.0.11",
                        "--cname=rcu-udp.hotel.lan,edge.hotel.lan", "--cname=edge.hotel.lan,target.hotel.lan"});
    if (IsSkipped()) return;
    auto t = unit(53);
    const double start = wall_s();
    ASSERT_TRUE(t->collect([&] { return !resolved(t->out, "rcu-udp.hotel.lan").empty(); }, 10.0)) << t->out;
    EXPECT_EQ(resolved(t->out, "rcu-server.hotel.lan"), "127.0.0.10");
    EXPECT_EQ(resolved(t->out, "rcu-udp.hotel.lan"), "127.0.0.11");
    // The unknown name's refusal is a failure at once: the unit turns to
    // the second resolver half a second later, not after the 2 s wait.
    const size_t at = t->out.size();
    const double asked = wall_s();
    ASSERT_TRUE(t->collect([&] { return t->saw("切换DNS域名解析服务器", at); }, 5.0)) << t->out.substr(at);
    EXPECT_LT(wall_s() - asked, 1.8);
    EXPECT_TRUE(resolved(t->out, "rcu-log.hotel.lan").empty());
    EXPECT_LT(wall_s() - start, 10.0);
}

TEST_F(RealDns, ASilentFirstServerAndTheSecondServersAnswer) {
    // Nothing at the first resolver (127.0.0.1); dnsmasq is the second (127.0.0.3).
    serve("127.0.0.3", {"--host-record=rcu-server.hotel.lan,127.0.0.12"});
    if (IsSkipped()) return;
    auto t = unit(54);
    ASSERT_TRUE(t->collect([&] { return t->saw("DNS等待接收"); }, 10.0)) << t->out;
    const double asked = wall_s();
    ASSERT_TRUE(t->collect([&] { return !resolved(t->out, "rcu-server.hotel.lan").empty(); }, 8.0)) << t->out;
    const double took = wall_s() - asked;
    EXPECT_EQ(resolved(t->out, "rcu-server.hotel.lan"), "127.0.0.12");
    EXPECT_GE(took, 2.3) << "the first resolver's 2 s and the half-second pause";
    EXPECT_LT(took, 5.0);
    const std::vector<std::string> v = lines_of(t->out);
    EXPECT_NE(std::find(v.begin(), v.end(), "DNS socket创建成功,DNS Server IP:127.0.0.3"), v.end());
}

}  // namespace
