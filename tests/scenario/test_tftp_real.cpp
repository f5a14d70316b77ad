// Downloads pushed with tftp-hpa's client to a unit run by the tessel
// program on loopback, in wall-clock time and bounded: the test is the hotel
// server and the resolver on real UDP sockets, sends the start command, runs
// `tftp -m binary UNIT PORT -c put`, and checks what the tool printed, its
// exit status, and the flash the unit left (the image header, or a logic
// file that the next start reads). The unit's port 69 is mapped to a free
// port, so no privileges are needed. tftp-hpa exits 0 even on a TFTP error:
// its output must be empty.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/dns_peer.h"
#include "tests/support/hotel_server.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/ref_checks.h"
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

using test_child::wall_s;
using test_child::UdpSocket;


// A program in the background, its output to a file.
struct Run {
    Run(const std::string &path, const std::vector<std::string> &args, const std::string &log) {
        pid = fork();
        if (pid == 0) {
            FILE *f = freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(path.c_str()));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
    }
    // The exit status once it ended, -1 while it runs.
    int poll_exit() {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return pid > 0 ? -1 : code;
    }
    ~Run() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
    int code = -1;
};

uint16_t free_port() {
    UdpSocket s;
    return s.port;
}

std::string read_file(const std::string &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();  // in one go: the flash image is 2 MB
    return s.str();
}

std::vector<uint8_t> padded(std::vector<uint8_t> f) {
    while (f.size() % 4) f.push_back(0xFF);
    return f;
}

std::vector<uint8_t> start_payload(uint8_t cmd, const std::vector<uint8_t> &file, uint16_t blocks) {
    const auto d = ref::md5(padded(file));
    std::vector<uint8_t> w(16);
    for (int i = 0; i < 16; ++i) w[(i & ~3) + 3 - (i & 3)] = d[i];
    std::vector<uint8_t> n = {static_cast<uint8_t>(blocks), static_cast<uint8_t>(blocks >> 8)};
    std::vector<uint8_t> p;
    if (cmd == 0xA2) {
        p = w;
        p.insert(p.end(), n.begin(), n.end());
        p.insert(p.end(), {127, 0, 0, 1, 0, 0});
    } else {
        p = {127, 0, 0, 1, 0, 0};
        p.insert(p.end(), w.begin(), w.end());
        p.insert(p.end(), n.begin(), n.end());
    }
    return p;
}

struct Outcome {
    int tftp_exit = -1;
    std::string tftp_out;
    std::vector<uint8_t> flash;
    std::vector<std::vector<uint8_t>> registrations;
};

// One unit, one push: registers, gets the start command, takes the put,
// installs, restarts and registers again (or the bound passes).
Outcome push(uint8_t net, uint8_t cmd, const std::vector<uint8_t> &file, uint16_t blocks) {
    Outcome o;
    char tmpl[] = "/tmp/tessel-tftp-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return o;
    const std::string root = tmpl;
    const std::string path = root + "/file.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    UdpSocket server, resolver;
    const uint16_t tftp_port = free_port();
    test_dns::Zone zone;
    for (const char *name : {"rcu-server.hotel.lan", "rcu-udp.hotel.lan", "rcu-log.hotel.lan"})
        zone.a[name] = {127, 0, 0, 1};
    const std::string unit = "127.0." + std::to_string(net) + "." + std::to_string(1 + getpid() % 250);
    {
        Run t(TESSEL_HOST_PATH,
              {"--state", root + "/state", "--uart0", "none", "--uart1", "none", "--uart2", "none", "--uart3", "none",
               "--duration", "25", "--net", unit, "--net-map", "53:" + std::to_string(resolver.port), "--net-map",
               "3339:" + std::to_string(server.port), "--net-map", "69:" + std::to_string(tftp_port)},
              root + "/tessel.log");
        std::unique_ptr<Run> tftp;
        hotel::Server hs;
        const double limit = wall_s() + 25;
        bool started = false;
        double start_at = 0;
        while (wall_s() < limit && o.registrations.size() < 2) {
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
                if (d.size() == 104 && d[8] == 0x01) o.registrations.push_back(d);
                if (!started && !o.registrations.empty()) {
                    started = true;
                    start_at = wall_s() + 0.5;  // the link runs once registered
                }
            }
            if (start_at > 0 && !tftp && wall_s() >= start_at) {
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(3342);
                inet_pton(AF_INET, unit.c_str(), &to.sin_addr);
                server.send(hotel::make(cmd, 0x1234, start_payload(cmd, file, blocks), {0x049E, 0, 1}), to);
                usleep(300000);
                tftp = std::make_unique<Run>("/usr/bin/tftp",
                                             std::vector<std::string>{"-m", "binary", unit, std::to_string(tftp_port),
                                                                      "-c", "put", path, "file.bin"},
                                             root + "/tftp.log");
            }
            if (tftp && o.tftp_exit < 0) o.tftp_exit = tftp->poll_exit();
            struct pollfd p[2] = {{server.fd, POLLIN, 0}, {resolver.fd, POLLIN, 0}};
            poll(p, 2, 10);
        }
        for (double end = wall_s() + 10; tftp && o.tftp_exit < 0 && wall_s() < end; usleep(10000))
            o.tftp_exit = tftp->poll_exit();
    }
    o.tftp_out = read_file(root + "/tftp.log");
    const std::string flash = read_file(root + "/state/flash.img");
    o.flash.assign(flash.begin(), flash.end());
    fs::remove_all(root);
    return o;
}

bool have_tftp() { return access("/usr/bin/tftp", X_OK) == 0; }

}  // namespace

// Whole blocks end with the empty block (announced or not), one byte over
// ends short: tftp-hpa ends quietly each time and the header follows.
TEST(TftpReal, FirmwarePushedWithTftpHpaIsInstalledWithItsHeader) {
    if (!have_tftp()) GTEST_SKIP() << "tftp-hpa is not installed (scripts/setup.sh installs it)";
    struct Case {
        size_t size;
        uint16_t blocks;
    };
    uint8_t net = 60;
    for (const Case c : {Case{1024, 2}, Case{1025, 3}}) {
        SCOPED_TRACE(c.size);
        std::vector<uint8_t> file(c.size);
        for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 13 + 5);
        file[0] = 0x00, file[1] = 0x10, file[2] = 0x00, file[3] = 0x20;
        const Outcome o = push(net++, 0x0A, file, c.blocks);
        EXPECT_EQ(o.tftp_exit, 0);
        EXPECT_EQ(o.tftp_out, "") << "tftp-hpa prints only on trouble";
        ASSERT_GE(o.flash.size(), 0x6000u);
        EXPECT_EQ(std::vector<uint8_t>(o.flash.begin() + 0x5000, o.flash.begin() + 0x5000 + padded(file).size()), padded(file));
        const uint32_t end = o.flash[35] | o.flash[36] << 8 | o.flash[37] << 16 | uint32_t(o.flash[38]) << 24;
        EXPECT_EQ(end, 0x5000 + padded(file).size());
        EXPECT_EQ(o.flash[2], 0x44) << "flagged, then taken by the launcher";
        EXPECT_GE(o.registrations.size(), 2u) << "the unit started again";
    }
}

TEST(TftpReal, LogicFilePushedWithTftpHpaIsInstalledAndUsedAtTheNextStart) {
    if (!have_tftp()) GTEST_SKIP() << "tftp-hpa is not installed (scripts/setup.sh installs it)";
    logic_test::LogicFileBuilder b;
    logic_test::Info info;
    info.version = {7, 8, 9};
    b.info(info);
    const auto file = b.data();
    const Outcome o = push(62, 0xA2, file, static_cast<uint16_t>(file.size() / 512 + 1));
    EXPECT_EQ(o.tftp_exit, 0);
    EXPECT_EQ(o.tftp_out, "");
    ASSERT_GE(o.flash.size(), 0x100000u);
    EXPECT_EQ(std::vector<uint8_t>(o.flash.begin() + 0x90200, o.flash.begin() + 0x90200 + file.size()), file);
    ASSERT_GE(o.registrations.size(), 2u);
    EXPECT_EQ(std::vector<uint8_t>(o.registrations[0].begin() + 55, o.registrations[0].begin() + 58),
              (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(std::vector<uint8_t>(o.registrations[1].begin() + 55, o.registrations[1].begin() + 58),
              (std::vector<uint8_t>{7, 8, 9}));
}
