// The tessel program from outside: its command line, its images, its lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/logic_file_builder.h"

namespace {

namespace fs = std::filesystem;

using test_child::wall_s;

// One tessel process with its output collected.
class Tessel {
public:
    // The child gets one pipe each for stdin, stdout and stderr. All of input is written before
    // any output is read, so it has to fit in the pipe's buffer, as these tests' few bytes do.
    explicit Tessel(const std::vector<std::string> &args, const std::string &input = "") {
        int o[2], e[2], in[2];
        if (pipe(o) != 0 || pipe(e) != 0 || pipe(in) != 0) abort();
        // Taken before the fork, so wall() includes the program's start-up and cannot come out
        // shorter than the run itself.
        started_ = wall_s();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            // The copies on 0, 1 and 2 stay. A leftover in[1] would keep the child's own stdin
            // from reaching end of file.
            for (int fd : {in[0], in[1], o[0], o[1], e[0], e[1]}) close(fd);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(TESSEL_HOST_PATH));
            // The pointers borrow from args, which stays alive until execv replaces the process.
            // The casts are there because execv takes non-const pointers.
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TESSEL_HOST_PATH, argv.data());
            // _exit skips the exit handlers and stdio buffers inherited from the test process,
            // which would otherwise run or print twice. wait() then returns 127, as a shell does
            // for a program it cannot start.
            _exit(127);
        }
        // If the parent kept o[1] or e[1], the pipes would not hang up when the child ends, and
        // collect() could not see the end.
        close(in[0]);
        close(o[1]);
        close(e[1]);
        if (!input.empty() && write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
            abort();
        // The program reads end of file after input, or at once when input is empty.
        close(in[1]);
        out_fd_ = o[0];
        err_fd_ = e[0];
    }
    // Kills and reaps a child that no wait() has collected, as after a failed ASSERT. The guard
    // matters: pid_ is -1 once reaped, and kill() takes -1 as every process it may signal.
    ~Tessel() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_fd_);
        close(err_fd_);
    }

    // Collects output until pred holds or timeout_s pass (or both pipes end).
    bool collect(const std::function<bool()> &pred, double timeout_s) {
        const double limit = wall_s() + timeout_s;
        // pred is asked before each poll, so output already gathered can satisfy it without a
        // read. With a pred that is constantly false, the call is a timed drain of both pipes.
        while (!pred()) {
            const double left = limit - wall_s();
            if (left <= 0) return false;
            struct pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
            // The added millisecond rounds up: 0.0004 s left would otherwise give poll a timeout
            // of 0. After a timeout or an interrupting signal the loop top checks the deadline
            // again.
            if (poll(p, 2, static_cast<int>(left * 1000) + 1) <= 0) continue;
            bool any = false;
            for (int i = 0; i < 2; ++i) {
                // POLLHUP counts too, because bytes written before the child's end may still lie
                // in the pipe.
                if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
                char buf[4096];
                const ssize_t n = read(p[i].fd, buf, sizeof buf);
                if (n > 0) {
                    (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
                    any = true;
                }
            }
            // Both ends are closed and this round read nothing, so no output can follow and pred
            // has its final value. While a round still brings data, another is needed, since one
            // read takes at most 4096 bytes.
            if (!any && (p[0].revents & POLLHUP) && (p[1].revents & POLLHUP)) return pred();
        }
        return true;
    }

    // The exit status, or -1 when it is still running after timeout_s (then killed).
    int wait(double timeout_s = 10) {
        collect([] { return false; }, 0);
        const double limit = wall_s() + timeout_s;
        int status = 0;
        // Draining between the non-blocking waitpid calls is needed: a child that fills a pipe
        // nobody reads would block in its write and not exit.
        for (;;) {
            collect([] { return false; }, 0.01);
            if (waitpid(pid_, &status, WNOHANG) == pid_) break;
            // Killed and reaped here. The -1 cannot be mistaken for a result of the last line,
            // which is 0 or more, and wall() stays 0.
            if (wall_s() > limit) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
                pid_ = -1;
                return -1;
            }
        }
        // The system may give a reaped pid to another process, so it is forgotten before the
        // destructor could signal it.
        pid_ = -1;
        wall_ = wall_s() - started_;
        // Picks up what the child wrote just before it ended. It returns early once both pipes
        // have hung up.
        collect([] { return false; }, 0.05);
        // Death by a signal is given as a shell gives it: SIGKILL, number 9, becomes 137. A test
        // that wants 0 therefore fails on a crash as well.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // Call it before wait(), which sets pid_ to -1.
    void signal(int sig) { kill(pid_, sig); }
    // Seconds from just before the fork until wait() saw the end; 0 until then.
    double wall() const { return wall_; }

    // Everything read so far. It grows only inside collect() and wait(), so a test has to call one
    // of them before it looks here.
    std::string out, err;

private:
    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    double started_ = 0, wall_ = 0;
};

// Each test gets its own state directory.
class TesselHost : public ::testing::Test {
protected:
    // Only root_ is created. state_ is just a name below it, so a test can tell whether tessel
    // made the directory.
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/tessel-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        state_ = root_ + "/state";
    }
    void TearDown() override { fs::remove_all(root_); }

    // Starts with the state directory and all four UARTs at none, then adds the test's own
    // options.
    std::vector<std::string> quiet(std::vector<std::string> more) const {
        std::vector<std::string> a = {"--state", state_, "--uart0", "none", "--uart1", "none",
                                      "--uart2", "none", "--uart3", "none"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }

    // The vector starts as zeros, and bytes that cannot be read stay 0, whether the offset is past
    // the end or the file is absent.
    std::vector<uint8_t> read_image(const std::string &name, size_t at, size_t n) const {
        std::ifstream f(state_ + "/" + name, std::ios::binary);
        f.seekg(static_cast<std::streamoff>(at));
        std::vector<uint8_t> v(n);
        f.read(reinterpret_cast<char *>(v.data()), static_cast<std::streamsize>(n));
        return v;
    }
    // Opening for both in and out keeps the rest of the image, where out alone would truncate it.
    // This mode does not create a file, so a tessel run has to have made the image first.
    void write_image(const std::string &name, size_t at, const std::vector<uint8_t> &v) const {
        std::fstream f(state_ + "/" + name, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char *>(v.data()), static_cast<std::streamsize>(v.size()));
    }

    std::string root_, state_;
};

// "uartN: /dev/pts/M (link)" on a line of its own; returns the pts path.
std::string path_line(const std::string &text, int uart, const std::string &link) {
    // The match needs the link and the closing newline, so a line that has only partly arrived
    // gives an empty string. A caller in collect() then waits on and does not take /dev/pts/1 for
    // /dev/pts/12. Group 1 is the line start, hence m[2].
    std::smatch m;
    const std::regex re("(^|\n)uart" + std::to_string(uart) + ": (/dev/pts/[0-9]+) \\(" + link + "\\)\n");
    return std::regex_search(text, m, re) ? m[2].str() : "";
}

// Raw mode keeps the terminal layer from echoing bytes or translating 0x0D and 0x0A. O_NOCTTY
// keeps the terminal from becoming the test's controlling one. The caller closes the descriptor;
// -1 means the open failed.
int open_raw(const std::string &path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0) return -1;
    struct termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Reads until n bytes came or timeout_s passed.
std::vector<uint8_t> read_bytes(int fd, size_t n, double timeout_s) {
    std::vector<uint8_t> got;
    const double limit = wall_s() + timeout_s;
    // The result can be shorter than n after a timeout, or longer when one read brings extra
    // bytes. Callers compare whole vectors, so both show up as a mismatch.
    while (got.size() < n && wall_s() < limit) {
        struct pollfd p{fd, POLLIN, 0};
        // Short waits of 50 ms bring the loop back to its deadline check.
        if (poll(&p, 1, 50) <= 0) continue;
        uint8_t buf[64];
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r <= 0) break;
        got.insert(got.end(), buf, buf + r);
    }
    return got;
}

TEST_F(TesselHost, HelpMentionsEveryOption) {
    Tessel t({"--help"});
    ASSERT_EQ(t.wait(), 0) << t.err;
    for (const char *opt : {"--state", "--power-loss", "--uart0", "--uart1", "--uart2", "--uart3", "--duration",
                            "--speed", "--launcher", "--logic", "--net", "--net-map", "--pcap", "--unit", "--help",
                            "--version"})
        EXPECT_NE(t.out.find(opt), std::string::npos) << opt;
}

// Every host program names the firmware's version text and the commit it was built from.
TEST(HostPrograms, TellTheirVersion) {
    for (const auto &[path, name] : {std::pair<const char *, std::string>{TESSEL_HOST_PATH, "tessel"},
                                     {TESSEL_LOGIC_PATH, "tessel-logic"},
                                     {HOTEL_SERVER_PATH, "hotel_server"}}) {
        const test_child::Ran r = test_child::run_to_end(path, {"--version"});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out;
        // rfind with position 0 can only match at the very start, so this is a starts-with test.
        // The commit after the prefix is left open.
        EXPECT_EQ(r.out.rfind(name + " RCU_H7R_APP_V01.00 (commit ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(")\n"), std::string::npos) << r.out;
    }
}

TEST_F(TesselHost, RefusesBadCommandLinesBeforeTouchingState) {
    const std::string big = root_ + "/big.logic", tiny = root_ + "/tiny.logic";
    // The logic area is flash 0x90000 up to 0x100000, 0x70000 bytes, so this is the smallest file
    // that cannot fit. Each temporary stream closes at the end of its statement, so both files are
    // complete before tessel starts.
    std::ofstream(big, std::ios::binary) << std::string(0x70001, '\xFF');  // one byte past the logic area
    std::ofstream(tiny, std::ios::binary) << std::string(23, '\0');       // not even a header
    // Each entry is one command line added after --state, and its first word labels a failure, so
    // no entry may be empty. Some sit next to a limit: ports 0 and 70000 lie on either side of
    // 1..65535.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"--duration"},
        {"--duration", "soon"},
        {"--duration", "-1"},
        {"--speed", "0"},
        {"--uart0", "serial"},
        {"--uart4", "pty"},
        {"--power-loss=yes"},
        {"--launcher", "Launcher_H7R_V04.8_and_more"},
        {"--uart1", "stdio", "--uart3", "stdio"},
        {"--unit", "/nonexistent/tessel_unit"},
        {"--logic"},
        {"--logic", ""},
        {"--logic", root_ + "/none.logic"},
        {"--logic", big},
        {"--logic", tiny},
        {"--net", "10.0.0.2"},
        {"--net", "127.0.0"},
        {"--net-map", "53"},
        {"--net-map", "53:0"},
        {"--net-map", "53:70000"},
        {"--pcap", ""},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"--state", state_};
        args.insert(args.end(), c.begin(), c.end());
        Tessel t(args);
        EXPECT_EQ(t.wait(), 2) << c[0];
        EXPECT_NE(t.err.find("tessel: "), std::string::npos) << c[0];
        // The cases share one state path. A case that created it would make this check fail for
        // the later ones too.
        EXPECT_FALSE(fs::exists(state_)) << c[0];
    }
}

TEST_F(TesselHost, RunsForItsDurationPacedToTheWallClock) {
    Tessel t(quiet({"--duration", "0.3"}));
    ASSERT_EQ(t.wait(), 0) << t.err;
    // The lower bound is exact because timing starts before the fork. The upper one is loose, to
    // allow for a busy machine.
    EXPECT_GE(t.wall(), 0.3);  // never ahead of the wall clock
    EXPECT_LT(t.wall(), 5.0);
    // 2u << 20 is 2097152 bytes, and 8u << 20 below is 8388608.
    EXPECT_EQ(fs::file_size(state_ + "/flash.img"), 2u << 20);
    EXPECT_EQ(fs::file_size(state_ + "/sram.img"), 8u << 20);
}

// The first run is there to create the image, which write_image() cannot do. The mark then has to
// survive a plain run and be gone after one with --power-loss.
TEST_F(TesselHost, KeepsTheSramAcrossRunsUnlessPowerIsLost) {
    constexpr size_t kSpare = 0x7F0000;  // SRAM the firmware leaves alone
    // Sixteen varied bytes, so neither a constant fill nor random contents would plausibly match
    // them.
    const std::vector<uint8_t> mark = {0xA5, 0x5A, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                                       0xDE, 0xF0, 0x0F, 0xE1, 0xD2, 0xC3, 0xB4, 0x96};
    {
        Tessel t(quiet({"--duration", "0.05"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    write_image("sram.img", kSpare, mark);
    {
        Tessel t(quiet({"--duration", "0.05"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    EXPECT_EQ(read_image("sram.img", kSpare, mark.size()), mark);
    {
        Tessel t(quiet({"--duration", "0.05", "--power-loss"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    EXPECT_NE(read_image("sram.img", kSpare, mark.size()), mark);
    EXPECT_EQ(fs::file_size(state_ + "/sram.img"), 8u << 20);
}

TEST_F(TesselHost, RefusesAnImageOfAnotherSize) {
    // No tessel has run yet, so the test makes the directory itself.
    fs::create_directories(state_);
    std::ofstream(state_ + "/flash.img") << "not an image";
    Tessel t(quiet({"--duration", "0.01"}));
    EXPECT_EQ(t.wait(), 2);
    EXPECT_NE(t.err.find("flash.img"), std::string::npos) << t.err;
    // The text is 12 bytes long: the refused file was neither resized nor replaced by a fresh
    // image.
    EXPECT_EQ(fs::file_size(state_ + "/flash.img"), 12u);
}

TEST_F(TesselHost, PseudoTerminalHasItsPathLineAndLinkWhileRunning) {
    fs::create_directories(state_);
    const std::string link = state_ + "/uart1";
    // The target does not exist. Creating a symlink over an existing name fails, so tessel has to
    // remove or replace this one first.
    fs::create_symlink("/dev/pts/999999", link);  // left by an earlier run
    Tessel t({"--state", state_, "--uart1", "pty", "--uart0", "none", "--uart2", "none", "--uart3", "none"});
    std::string pts;
    // The predicate stores the path as it tests it, so this one call both waits for the line and
    // captures it. The link is looked at only after that.
    ASSERT_TRUE(t.collect([&] { return !(pts = path_line(t.out, 1, link)).empty(); }, 5)) << t.out << t.err;
    EXPECT_EQ(fs::read_symlink(link).string(), pts);
    const int fd = open_raw(link);
    EXPECT_GE(fd, 0);

    // Same state directory while the first process still runs. With every UART at none, a clash
    // over a terminal cannot be the cause of the refusal.
    Tessel second({"--state", state_, "--uart1", "none", "--uart0", "none", "--uart2", "none", "--uart3", "none",
                   "--duration", "0.01"});
    EXPECT_EQ(second.wait(), 2);
    EXPECT_NE(second.err.find("in use"), std::string::npos) << second.err;

    // An orderly end is expected: 0, where dying from the signal would give 128 + 15 = 143.
    t.signal(SIGTERM);
    EXPECT_EQ(t.wait(), 0) << t.err;
    // symlink_status looks at the link itself. A plain exists(link) follows it and would also be
    // false for a link left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    if (fd >= 0) close(fd);
}

// The probe unit (tests/probe) echoes each byte on UART3 with 1 added; on
// UART1 it prints a boot line and answers one-byte commands: 'g' "g=8 z=1",
// anything unknown "?".
TEST_F(TesselHost, PseudoTerminalCarriesBytesBothWays) {
    // Neither --uart1 nor --uart3 is given, so the test depends on their defaults: stdio for UART1
    // and a pseudo-terminal for UART3.
    Tessel t({"--state", state_, "--unit", TESSEL_PROBE_UNIT_PATH, "--uart0", "none", "--uart2", "none"});
    const std::string link = state_ + "/uart3";
    std::string pts;
    // UART1 is on stdout, so the path line goes to stderr.
    ASSERT_TRUE(t.collect([&] { return !(pts = path_line(t.err, 3, link)).empty(); }, 5)) << t.err;
    EXPECT_EQ(t.out.find("uart3:"), std::string::npos);
    const int fd = open_raw(link);
    ASSERT_GE(fd, 0);
    // 0x0D and 0x0A are bytes a terminal that is not raw would change, and 0xFE + 1 gives 0xFF,
    // the highest value. The four have to come back as exactly four.
    const uint8_t frame[] = {0x01, 0x0D, 0x0A, 0xFE};
    ASSERT_EQ(write(fd, frame, sizeof frame), 4);
    EXPECT_EQ(read_bytes(fd, 4, 3), (std::vector<uint8_t>{0x02, 0x0E, 0x0B, 0xFF}));
    close(fd);
    t.signal(SIGINT);
    EXPECT_EQ(t.wait(), 0) << t.err;
}

TEST_F(TesselHost, StdioCarriesPipedInputAndTheLaunchersFlagsAndText) {
    // The runs share one state directory and depend on their order: the first finds no images, the
    // second finds those the first left.
    const std::vector<std::string> args = {"--state", state_, "--unit", TESSEL_PROBE_UNIT_PATH, "--uart0", "none",
                                           "--uart2", "none", "--uart3", "none",
                                           "--duration", "0.2"};
    {
        // Three bytes reach the probe: 'g' gets "g=8 z=1", then the carriage return and the line
        // feed are unknown commands and get one "?" each.
        Tessel t(args, "g\r\n");  // a pipe's bytes pass unchanged
        ASSERT_EQ(t.wait(), 0) << t.err;
        EXPECT_EQ(t.out, "boot a=1 b=0 g=7 z=0 text=Launcher_H7R_V04.8\ng=8 z=1\n?\n?\n")
            << "no images yet: as after power-on";
    }
    {
        // No input this time, so the boot line is the whole output. Only a differs from the first
        // run.
        Tessel t(args);
        ASSERT_EQ(t.wait(), 0) << t.err;
        EXPECT_EQ(t.out, "boot a=3 b=0 g=7 z=0 text=Launcher_H7R_V04.8\n") << "the images kept: the reset pin";
    }
    // With --power-loss a is 1 again although the images exist, and the text follows --launcher.
    std::vector<std::string> lost = args;
    lost.insert(lost.end(), {"--power-loss", "--launcher", "Launcher_T1"});
    Tessel t(lost);
    ASSERT_EQ(t.wait(), 0) << t.err;
    EXPECT_EQ(t.out, "boot a=1 b=0 g=7 z=0 text=Launcher_T1\n");
}

TEST_F(TesselHost, SerialDeviceIsRawAtTheUnitsRate) {
    // The test keeps the master end and plays the device on the wire; tessel gets the slave's
    // name.
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);  // tessel opens it by name, as it would a serial device
    Tessel t({"--state", state_, "--unit", TESSEL_PROBE_UNIT_PATH, "--uart0", "none", "--uart1", "none",
              "--uart2", "none", "--uart3", name});
    struct termios tio;
    bool ready = false;
    // Up to 500 tries 10 ms apart, about 5 s. On Linux the master reports the pair's shared
    // settings, and a new pair starts at another rate, so B115200 shows that tessel has set the
    // line.
    for (int i = 0; i < 500 && !ready; ++i) {
        ASSERT_EQ(tcgetattr(master, &tio), 0);
        ready = cfgetospeed(&tio) == B115200;  // set when the unit programs UART3
        if (!ready) usleep(10000);
    }
    ASSERT_TRUE(ready);
    // Eight data bits, no parity, one stop bit: within this mask only the CS8 bits may be set.
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    // With ECHO on, the master would read back its own 0x41 ahead of the answer. With ICANON on,
    // input would be held until a line end.
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    const uint8_t frame[] = {0x41, 0x0A};
    ASSERT_EQ(write(master, frame, 2), 2);
    EXPECT_EQ(read_bytes(master, 2, 3), (std::vector<uint8_t>{0x42, 0x0B}));
    t.signal(SIGTERM);
    EXPECT_EQ(t.wait(), 0) << t.err;
    close(master);
}

TEST_F(TesselHost, InstallsALogicFileInTheFlashImageBeforeTheBoot) {
    logic_test::Info info;
    info.hotel_name = "Tessel Test Inn";
    logic_test::LogicFileBuilder b;
    b.info(info);
    b.device(logic_test::Device(6, 3, logic_test::kActivePort, 1));
    const std::vector<uint8_t> file = b.file_image();
    const std::string path = root_ + "/room.logic";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    {
        // Only there to create flash.img, so that the patches below have a file to go into.
        Tessel t(quiet({"--duration", "0.01"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    // An earlier file's leftovers in the area, and the flash just outside it.
    write_image("flash.img", 0x90000 + file.size(), std::vector<uint8_t>(64, 0x5A));
    // These are the last 16 bytes of the area, as 0xFFFF0 + 16 = 0x100000. The next two patches
    // touch its borders from outside: one ends at 0x90000, the other begins at 0x100000.
    write_image("flash.img", 0xFFFF0, std::vector<uint8_t>(16, 0x5A));
    write_image("flash.img", 0x8FFF0, std::vector<uint8_t>(16, 0x33));
    write_image("flash.img", 0x100000, std::vector<uint8_t>(16, 0x44));

    // quiet() would silence UART1, and the firmware's boot text is needed on stdout here.
    Tessel t({"--state", state_, "--logic", path, "--uart1", "stdio", "--uart0", "none", "--uart2", "none",
              "--uart3", "none", "--duration", "1.5", "--speed", "20"});
    ASSERT_EQ(t.wait(), 0) << t.err;
    // This text and the hotel name come from the firmware, so it has read the file and not merely
    // been given it.
    EXPECT_NE(t.out.find("MD5校验成功!"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("酒店名称:Tessel Test Inn"), std::string::npos);
    EXPECT_EQ(read_image("flash.img", 0x90000, file.size()), file);
    // Covers all 0x70000 bytes of the area less the file. Copying the file without an erase would
    // leave both 0x5A patches in it.
    const std::vector<uint8_t> rest = read_image("flash.img", 0x90000 + file.size(), 0x100000 - 0x90000 - file.size());
    EXPECT_EQ(rest, std::vector<uint8_t>(rest.size(), 0xFF)) << "the rest of the logic area is erased";
    // An erase reaching too far on either side would have turned these bytes into 0xFF.
    EXPECT_EQ(read_image("flash.img", 0x8FFF0, 16), std::vector<uint8_t>(16, 0x33));
    EXPECT_EQ(read_image("flash.img", 0x100000, 16), std::vector<uint8_t>(16, 0x44));
}

// Lowest byte first: {2, 0, 0, 0} gives 2. The vector needs four bytes. The cast on the top byte
// keeps a value of 0x80 or more from being shifted into an int's sign bit.
uint32_t u32_at(const std::vector<uint8_t> &v) { return v[0] | v[1] << 8 | v[2] << 16 | uint32_t{v[3]} << 24; }

// All three are offsets into sram.img. kHandOff falls inside the logic area's range of numbers,
// but that range belongs to flash.img.
constexpr size_t kResetReason = 0xB015, kHandOff = 0x9001E, kSpare = 0x7F0000;

// The firmware on a state directory with no images yet starts as after
// power-on: its reset reason says so, and the SRAM holds noise. The next
// run keeps the SRAM and starts as after the reset pin.
TEST_F(TesselHost, EmptyStateStartsAsAfterPowerOn) {
    {
        Tessel t(quiet({"--duration", "0.5", "--speed", "20"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    EXPECT_EQ(u32_at(read_image("sram.img", kResetReason, 4)), 2u) << "power-on reset";
    const std::vector<uint8_t> noise = read_image("sram.img", kSpare, 256);
    size_t zeros = 0;
    for (uint8_t b : noise) zeros += b == 0;
    // 256 random bytes hold one zero on average, so 16 leaves ample room. Cleared SRAM would count
    // 256, and so would an absent image, as read_image() then returns zeros.
    EXPECT_LT(zeros, 16u) << "the SRAM as power-up leaves it";
    {
        Tessel t(quiet({"--duration", "0.5", "--speed", "20"}));
        ASSERT_EQ(t.wait(), 0) << t.err;
    }
    EXPECT_EQ(u32_at(read_image("sram.img", kResetReason, 4)), 3u) << "the reset pin";
    // Comparing with the first run's own noise shows that the second run did not fill the SRAM
    // again.
    EXPECT_EQ(read_image("sram.img", kSpare, 256), noise) << "kept";
}

// "Jump:1" on the debug port: the unit resets into the launcher's boot mode,
// tessel says so and runs on without firmware; the next run starts the
// firmware, the launcher having cleared the hand-off word.
TEST_F(TesselHost, JumpLeavesTheUnitInTheLaunchersBootModeUntilTheNextRun) {
    const std::vector<std::string> args = {"--state", state_, "--uart1", "stdio", "--uart0", "none", "--uart2",
                                           "none", "--uart3", "none", "--duration", "2.5", "--speed", "100"};
    {
        // The same args serve both runs, and only this one sends the command. The second therefore
        // shows what the stored state alone brings about.
        Tessel t(args, "Jump:1\r\n");
        ASSERT_EQ(t.wait(), 0) << t.err;
        EXPECT_NE(t.out.find("Jump:1\r\nApp_Y6_H7R_46\r\n"), std::string::npos) << t.out;
        EXPECT_NE(t.err.find("into the launcher's boot mode"), std::string::npos) << t.err;
        EXPECT_EQ(t.err.find("restarted"), std::string::npos) << t.err;
    }
    const std::vector<uint8_t> word = read_image("sram.img", kHandOff, 2);
    // Low byte first: 0xC1 followed by 0xBB reads as 0xBBC1.
    EXPECT_EQ(word[0] | word[1] << 8, 0xBBC1) << "the word holds the launcher in its boot mode";
    // Still the first boot's value: no firmware ran after the jump that could have stored a newer
    // reason.
    EXPECT_EQ(u32_at(read_image("sram.img", kResetReason, 4)), 2u) << "written by the boot before the jump";
    {
        Tessel t(args);
        ASSERT_EQ(t.wait(), 0) << t.err;
        EXPECT_EQ(t.err.find("boot mode"), std::string::npos) << t.err;
        EXPECT_NE(t.out.find("外部手动复位!"), std::string::npos) << "the firmware runs: " << t.out;
    }
    EXPECT_EQ(read_image("sram.img", kHandOff, 2), (std::vector<uint8_t>{0, 0}));
    // The firmware has booted again and replaced the 2 with the reset pin's 3.
    EXPECT_EQ(u32_at(read_image("sram.img", kResetReason, 4)), 3u);
}

// /bin/true ends at once with status 0, and even that counts as a crash of the unit. The status is
// 1, apart from the 2 of a refused command line.
TEST_F(TesselHost, ReportsAUnitThatEnds) {
    Tessel t(quiet({"--unit", "/bin/true", "--duration", "0.1"}));
    EXPECT_EQ(t.wait(), 1);
    EXPECT_NE(t.err.find("crashed"), std::string::npos) << t.err;
}

}  // namespace

namespace {

// A UDP socket of the test on 127.0.0.1 at a port of the system's choice.
struct UdpSocket {
    // The port is left 0, so bind picks a free one. getsockname then writes the choice back into
    // a, which is why port is read last.
    UdpSocket() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(0x7F000001);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            abort();
        port = ntohs(a.sin_port);
    }
    // The object owns fd. A copy would close it a second time, so tests use the one they declared.
    ~UdpSocket() { close(fd); }
    // One datagram if one is there: its bytes and sender.
    bool take(std::string &data, sockaddr_in &from) {
        char buf[2048];
        socklen_t len = sizeof from;
        // MSG_DONTWAIT makes this return at once when nothing has arrived, so one loop can serve
        // two sockets and the child's output. An empty datagram still counts as received.
        const ssize_t n = recvfrom(fd, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) return false;
        data.assign(buf, static_cast<size_t>(n));
        return true;
    }
    int fd;
    uint16_t port;
};

std::string sender(const sockaddr_in &a) {
    char ip[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// One probe command: 'U', four address bytes, then the port low byte first. 3339 is 0x0D0B and
// goes out as 0x0B, 0x0D. Adding single chars keeps zero bytes, such as the high byte of port 53,
// which a C string would end at.
std::string ping_to(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    return std::string("U") + char(a) + char(b) + char(c) + char(d) + char(port & 0xFF) + char(port >> 8);
}

}  // namespace

TEST_F(TesselHost, CarriesTheUnitsDatagramsOnLoopbackAndWritesThemToAPcapFile) {
    UdpSocket server, resolver;
    // An address of this test's own, so that tests running beside it keep theirs.
    const std::string unit = "127.0.0." + std::to_string(20 + getpid() % 100);
    const std::string pcap = root_ + "/unit.pcap";
    // Three destinations for three outcomes: the server directly, port 53 through the map, and an
    // address off this host.
    const std::string input = "N" + ping_to(127, 0, 0, 1, server.port) + ping_to(127, 0, 0, 1, 53) +
                              ping_to(10, 1, 2, 3, 3339);
    // Binding port 53 normally takes privileges, so the map sends it to the resolver's own free
    // port.
    Tessel t({"--state", state_, "--unit", TESSEL_PROBE_UNIT_PATH, "--uart0", "none", "--uart2", "none", "--uart3",
              "none", "--duration", "1.5", "--net", unit, "--net-map", "53:" + std::to_string(resolver.port),
              "--pcap", pcap},
             input);
    std::string at_server, at_resolver;
    const double limit = wall_s() + 10;
    while (wall_s() < limit && (at_server.empty() || at_resolver.empty())) {
        std::string data;
        sockaddr_in from{};
        if (server.take(data, from)) {
            at_server = sender(from) + " " + data;
            // Answered inside the loop, while the unit still runs, and to the address the ping
            // came from. That takes the answer back through tessel to the probe.
            sendto(server.fd, "pong", 4, 0, reinterpret_cast<sockaddr *>(&from), sizeof from);
        }
        if (resolver.take(data, from)) at_resolver = sender(from) + " " + data;
        // Serves as the loop's 10 ms pause and keeps the child's pipes drained meanwhile.
        t.collect([] { return false; }, 0.01);
    }
    ASSERT_EQ(t.wait(), 0) << t.err;
    EXPECT_EQ(at_server, unit + ":3341 ping");
    EXPECT_EQ(at_resolver, unit + ":3341 ping") << "port 53 reached as the map says";
    // 706f6e67 is "pong" in hexadecimal.
    EXPECT_NE(t.out.find("udp from=127.0.0.1:" + std::to_string(server.port) + " data=706f6e67"), std::string::npos)
        << t.out;
    EXPECT_NE(t.err.find("10.1.2.3, off this host: dropped"), std::string::npos) << t.err;

    // Four datagrams in the file: the three pings (as the unit sent them) and the answer.
    std::ifstream f(pcap, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // 24 bytes is the pcap file header, which the two fixed reads below need.
    ASSERT_GE(file.size(), 24u);
    auto le32 = [&](size_t at) {
        return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | uint32_t{file[at + 3]} << 24;
    };
    // The magic number of a pcap file with nanosecond times. The 101 at offset 20 is the raw IP
    // link type, so each packet begins with its IP header.
    EXPECT_EQ(le32(0), 0xA1B23C4Du);
    EXPECT_EQ(le32(20), 101u);
    std::vector<std::string> seen;
    // Each record is a 16-byte header, with the captured length at offset 8, followed by the
    // packet.
    for (size_t at = 24; at + 16 <= file.size();) {
        const uint32_t len = le32(at + 8);
        // A length running past the end of the file would send the reads below outside the vector.
        ASSERT_LE(at + 16 + len, file.size());
        const uint8_t *p = file.data() + at + 16;
        char line[96];
        // An IP header of 20 bytes has its addresses at 12 and 16. The UDP ports follow at 20 and
        // 22, high byte first, and the data starts at 28. A "ping" makes a packet of 32 bytes, so
        // 32 - 28 prints four characters.
        snprintf(line, sizeof line, "%u.%u.%u.%u:%u > %u.%u.%u.%u:%u %.*s", p[12], p[13], p[14], p[15],
                 p[20] << 8 | p[21], p[16], p[17], p[18], p[19], p[22] << 8 | p[23], static_cast<int>(len - 28),
                 reinterpret_cast<const char *>(p + 28));
        seen.push_back(line);
        at += 16 + len;
    }
    const std::string u = "127.0.0.2:3341";  // the probe's own address: the host sees it at --net
    // The answer comes in wall-clock time: before or after the later pings.
    const std::string pong = "127.0.0.1:" + std::to_string(server.port) + " > " + u + " pong";
    const auto at = std::find(seen.begin(), seen.end(), pong);
    ASSERT_NE(at, seen.end()) << testing::PrintToString(seen);
    // With the answer taken out, the pings can be compared in the order they were sent.
    seen.erase(at);
    EXPECT_EQ(seen, (std::vector<std::string>{u + " > 127.0.0.1:" + std::to_string(server.port) + " ping",
                                              u + " > 127.0.0.1:53 ping", u + " > 10.1.2.3:3339 ping"}));
}

TEST_F(TesselHost, SaysWhenTheUnitsPortIsHeldByAnother) {
    // 3341 the probe sends from; 3344 the unit only listens on: each is told, once.
    const std::string unit = "127.0.0." + std::to_string(120 + getpid() % 100);
    // The unit's last number is between 120 and 219, clear of the 20 to 119 used by the pcap test,
    // so the two can run side by side.
    std::vector<int> holders;
    for (uint16_t port : {3341, 3344}) {
        const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, unit.c_str(), &a.sin_addr);
        // Both ports are taken before tessel starts.
        ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        holders.push_back(holder);
    }
    Tessel t({"--state", state_, "--unit", TESSEL_PROBE_UNIT_PATH, "--uart0", "none", "--uart2", "none", "--uart3",
              "none", "--duration", "0.5", "--net", unit},
             "Nu");
    // A port that cannot be bound is reported but does not end the run.
    EXPECT_EQ(t.wait(), 0) << t.err;
    // Released only after tessel has ended, so the ports stay taken for its whole run.
    for (int fd : holders) close(fd);
    EXPECT_NE(t.out.find("send=0"), std::string::npos) << "the unit's send went out of the unit";
    for (const char *port : {"3341", "3344"}) {
        const std::string said = std::string("the unit's port ") + port + " cannot be bound at " + unit + ":" + port;
        // The second search starts one past the first hit and has to find nothing. If the text is
        // missing altogether, npos + 1 wraps to 0 and that search finds nothing either, so only
        // the first check fails.
        const size_t first = t.err.find(said);
        EXPECT_NE(first, std::string::npos) << t.err;
        EXPECT_EQ(t.err.find(said, first + 1), std::string::npos) << "told once\n" << t.err;
    }
}
