// The event-log upload against a real TFTP server: tftpd-hpa on loopback
// (in the foreground, creating files), the unit run by the tessel program
// on real UDP sockets (--net), faster than the wall clock so that the first
// due-check comes within seconds (a resend is still 80 ms of wall time
// away) and 20 board seconds after it the run ends, the log
// server's port in the stored register block. The unit's window of unread
// log bytes is planted in its
// SRAM image; what tftpd-hpa stored is compared with it, and the read
// pointer in the image after the run.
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
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/pc_test_client.h"

namespace {

namespace fs = std::filesystem;

using test_child::Child;
using test_child::wall_s;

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

std::string tftpd_path() {
    for (const char *p : {"/usr/sbin/in.tftpd", "/usr/bin/in.tftpd"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

constexpr uint32_t kFlashSize = 2u << 20, kSramSize = 8u << 20, kRegFlash = 0x88000;
constexpr uint32_t kWindowAt = 0x100000;

void put32(std::vector<uint8_t> &m, uint32_t a, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[a + i] = static_cast<uint8_t>(v >> (8 * i));
}

// In one read: the SRAM image is 8 MB.
std::vector<uint8_t> slurp(const fs::path &p) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    std::vector<uint8_t> b(ec ? 0 : size);
    std::ifstream f(p, std::ios::binary);
    f.read(reinterpret_cast<char *>(b.data()), static_cast<std::streamsize>(b.size()));
    b.resize(static_cast<size_t>(f.gcount()));
    return b;
}

void spill(const fs::path &p, const std::vector<uint8_t> &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(RealTftpLog, TftpdHpaStoresTheWindowAndTheReadPointerMoves) {
    const std::string tftpd = tftpd_path();
    if (tftpd.empty()) GTEST_SKIP() << "tftpd-hpa is not installed (scripts/setup.sh installs it)";
    char tmpl[] = "/tmp/tessel-tftplog-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path root = tmpl, state = root / "state", served = root / "served";
    fs::create_directories(state);
    fs::create_directories(served);
    const uint16_t port = free_port();
    ASSERT_NE(port, 0);

    // The stored settings: the log server's port; the rest fresh.
    std::vector<uint8_t> flash(kFlashSize, 0xFF);
    flash[kRegFlash + 0x180] = static_cast<uint8_t>(port);
    flash[kRegFlash + 0x181] = static_cast<uint8_t>(port >> 8);
    spill(state / "flash.img", flash);
    // 5000 unread bytes (a block crossing a 512 boundary, a short last one)
    // and more that the unit appends while it runs.
    std::vector<uint8_t> sram(kSramSize, 0);
    for (uint32_t i = 0; i < 5000; ++i) sram[kWindowAt + i] = static_cast<uint8_t>(i * 13 + (i >> 8));
    put32(sram, 0x90000, kWindowAt + 5000);
    put32(sram, 0x90004, kWindowAt);
    spill(state / "sram.img", sram);

    std::vector<std::string> args = {"-L", "-a", "127.0.0.1:" + std::to_string(port), "-s", served.string(), "-c"};
    if (getuid() == 0) args.insert(args.end(), {"-u", "root"});
    Child server(tftpd, args);
    const std::string unit_addr = "127.0.9." + std::to_string(1 + getpid() % 250);
    const double start = wall_s();
    {
        Child unit(TESSEL_HOST_PATH, {"--state", state.string(), "--uart0", "none", "--uart2", "none", "--uart3", "none",
                                      "--net", unit_addr, "--speed", "60", "--duration", "320"});
        ASSERT_TRUE(unit.collect([&] { return unit.saw("MACAddr:"); }, 10.0)) << unit.out;
        unit.write_bytes(pc_client::debug_mask(1u << 1));
        ASSERT_TRUE(unit.collect([&] { return unit.saw("LOG Data Send Complete"); }, 90.0)) << unit.out.substr(
            unit.out.size() > 6000 ? unit.out.size() - 6000 : 0);
        // Let it close and stop on its own: the images are written back.
        unit.collect([&] { return !unit.running(); }, 60.0);
    }
    EXPECT_LT(wall_s() - start, 150.0);
    ASSERT_TRUE(server.running()) << "tftpd-hpa ended: " << server.out;
    server.collect([] { return false; }, 0.2);
    EXPECT_TRUE(server.out.empty()) << "tftpd-hpa printed: " << server.out;

    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(served)) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string().substr(0, 19), "43550001_1182_-001_") << files[0] << ": an unset room number";
    EXPECT_EQ(files[0].extension(), ".dat");
    const std::vector<uint8_t> got = slurp(files[0]);
    const std::vector<uint8_t> after = slurp(state / "sram.img");
    ASSERT_EQ(after.size(), kSramSize);
    ASSERT_GE(got.size(), 5000u);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), after.begin() + kWindowAt)) << "the file is the ring's window";
    const uint32_t read_ptr = after[0x90004] | after[0x90005] << 8 | after[0x90006] << 16 | uint32_t(after[0x90007]) << 24;
    EXPECT_EQ(read_ptr, kWindowAt + got.size());
    server.stop();
    fs::remove_all(root);
}

}  // namespace
