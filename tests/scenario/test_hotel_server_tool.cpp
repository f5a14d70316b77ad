// The command-line hotel server against a unit run by the tessel program on
// loopback, in wall-clock time (bounded): the room is checked in and out,
// the rent register read back after each, and the tool prints what it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/child_process.h"

namespace fs = std::filesystem;

namespace {

using test_child::wall_s;

// A program in the background, its output to a file, killed at the end.
struct Program {
    Program(const char *path, const std::vector<std::string> &args, const std::string &log) {
        pid = fork();
        if (pid == 0) {
            FILE *f = freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(path));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(path, argv.data());
            _exit(127);
        }
    }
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
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};

std::string text_of(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

TEST(HotelServerTool, ChecksARoomInAndOutOnAUnitRunByTessel) {
    char tmpl[] = "/tmp/tessel-hotel-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    const std::string tool_log = root + "/hotel.log";
    Program tool(HOTEL_SERVER_PATH,
             {"--duration", "7", "--do", "0.5:check-in", "--do", "1:read:0x4C", "--do", "1.5:check-out", "--do",
              "2:read:0x4C"},
             tool_log);
    unsigned server_port = 0, dns_port = 0;
    for (const double limit = wall_s() + 5; wall_s() < limit && server_port == 0; usleep(10000))
        sscanf(text_of(tool_log).c_str(), "listening server %u dns %u", &server_port, &dns_port);
    ASSERT_NE(server_port, 0u) << text_of(tool_log);

    const std::string unit = "127.0.34." + std::to_string(1 + getpid() % 250);
    Program tessel(TESSEL_HOST_PATH,
               {"--state", root + "/state", "--uart0", "none", "--uart1", "none", "--uart2", "none", "--uart3", "none",
                "--duration", "7", "--net", unit, "--net-map", "53:" + std::to_string(dns_port), "--net-map",
                "3339:" + std::to_string(server_port)},
               root + "/tessel.log");
    EXPECT_EQ(tool.wait(20), 0) << "the unit registered\n" << text_of(tool_log);
    const std::string out = text_of(tool_log);
    // Its lines: "  T got|sent cmd CC no NNNN len L : payload bytes".
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (const std::string &l : lines)
            if (l.find(what) != std::string::npos) ++n;
        return n;
    };
    EXPECT_EQ(count("got cmd 01 no FFFF len 104"), 1u) << out;
    EXPECT_EQ(count("sent cmd 0C no 0001 len 19 : 02 01"), 1u) << out;
    EXPECT_EQ(count("got cmd 0C no 0001 len 17"), 1u) << "check-in acknowledged\n" << out;
    EXPECT_EQ(count("got cmd 0C no 0003 len 17"), 1u) << "check-out acknowledged\n" << out;
    EXPECT_EQ(count("got cmd 30 no 0002 len 26 : 01 4C 00 00 00 02 00 00 00"), 1u) << "rented\n" << out;
    EXPECT_EQ(count("got cmd 30 no 0004 len 26 : 01 4C 00 00 00 08 00 00 00"), 1u) << "checked out\n" << out;
    EXPECT_GE(count("got cmd 08"), 1u) << "the time query is printed too";
    EXPECT_EQ(count(" bad "), 0u) << out;
    tessel.wait(20);
    fs::remove_all(root);
}
