// tessel --room from outside, as a user runs it: the example room's console
// fed on stdin and its live view read back, wall-clock and bounded. The card
// powers the room, a key press switches its relay and lights its indicator,
// a device taken off the wire says so, the card out puts the lights out,
// and the debug text went to the log rather than to the console.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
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

namespace {

namespace fs = std::filesystem;

using test_child::wall_s;

// tessel with a console: commands written as the test goes, its output read.
class Console {
public:
    explicit Console(const std::vector<std::string> &args) {
        int o[2], in[2];
        if (pipe(o) != 0 || pipe(in) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            dup2(o[1], 2);
            for (int fd : {in[0], in[1], o[0], o[1]}) close(fd);
            std::vector<char *> argv{const_cast<char *>(TESSEL_HOST_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TESSEL_HOST_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(o[1]);
        in_ = in[1];
        out_ = o[0];
    }
    ~Console() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(in_);
        close(out_);
    }
    void type(const std::string &line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        mark_ = out.size();
    }
    // Reads until the output since the last command holds text, or timeout_s.
    bool expect(const std::string &text, double timeout_s = 20) {
        const double limit = wall_s() + timeout_s;
        while (out.find(text, mark_) == std::string::npos) {
            const double left = limit - wall_s();
            if (left <= 0) return false;
            struct pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) return out.find(text, mark_) != std::string::npos;
            out.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status, or -1 after timeout_s.
    int wait(double timeout_s = 10) {
        const double limit = wall_s() + timeout_s;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) != pid_) {
            if (wall_s() > limit) return -1;
            expect("\x01", 0.05);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string out;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    size_t mark_ = 0;
};

TEST(TesselRoom, TheExampleRoomFollowsTheCardAndTheKeysThroughTheConsole) {
    char tmpl[] = "/tmp/tessel-room-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl, state = root + "/state";
    {
        Console c({"--room", std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room", "--state", state,
                   "--net", "none", "--speed", "4"});
        ASSERT_TRUE(c.expect("'help' lists the commands")) << c.out;
        // The devices found and set up: some board seconds after the start.
        ASSERT_TRUE(c.expect("room: power off", 30)) << c.out;
        const double limit = wall_s() + 60;
        for (;;) {
            c.type("view");
            ASSERT_TRUE(c.expect(" s\n", 5)) << c.out;
            const size_t at = c.out.rfind("--- at ");
            if (atof(c.out.c_str() + at + 7) >= 20) break;
            ASSERT_LT(wall_s(), limit) << c.out;
            usleep(500000);
        }
        ASSERT_TRUE(c.expect("lights (relay 8): 1:off 2:off 3:off")) << c.out;
        c.type("card in");
        ASSERT_TRUE(c.expect("room: power on")) << c.out;
        ASSERT_TRUE(c.expect("lights (relay 8): 1:on 2:off 3:off")) << c.out;
        ASSERT_TRUE(c.expect("reader (card 3): guest card in")) << c.out;
        ASSERT_TRUE(c.expect("entrance (panel 1): indicators lit 2")) << c.out;
        usleep(500000);  // the card's scene done on the wire
        c.type("press entrance 3");
        ASSERT_TRUE(c.expect("press entrance key 3")) << c.out;
        ASSERT_TRUE(c.expect("lights (relay 8): 1:on 2:off 3:on")) << c.out;
        ASSERT_TRUE(c.expect("entrance (panel 1): indicators lit 2,3")) << c.out;
        c.type("press entrance 9");
        ASSERT_TRUE(c.expect("press: entrance has keys 1..6")) << c.out;
        c.type("break dimmer");
        ASSERT_TRUE(c.expect("dimmer (dimmer 4): [off the wire]")) << c.out;
        c.type("mend dimmer");
        ASSERT_TRUE(c.expect("dimmer is back on the wire")) << c.out;
        c.type("therm set 21");
        ASSERT_TRUE(c.expect("thermostat (thermostat 9): off cool set 21")) << c.out;
        c.type("card out");
        ASSERT_TRUE(c.expect("room: power off")) << c.out;
        ASSERT_TRUE(c.expect("lights (relay 8): 1:off 2:off 3:off")) << c.out;
        c.type("quit");
        EXPECT_EQ(c.wait(), 0) << c.out;
        EXPECT_EQ(c.out.find("Launcher Version:"), std::string::npos) << "no debug text on the console";
    }
    std::ifstream log(state + "/debug.log");
    std::stringstream s;
    s << log.rdbuf();
    EXPECT_NE(s.str().find("Launcher Version:"), std::string::npos) << "the debug text is in the log";
    fs::remove_all(root);
}

TEST(TesselRoom, ABrokenDescriptionIsRefusedWithItsLineBeforeAnythingRuns) {
    char tmpl[] = "/tmp/tessel-room-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    std::ofstream(root + "/bad.room") << "info\n\nscene 1 in=panel/1/1 out=relay/8/1\n";
    Console c({"--room", root + "/bad.room", "--state", root + "/state", "--net", "none"});
    EXPECT_EQ(c.wait(), 2);
    EXPECT_TRUE(c.expect("bad.room: line 3: out: 'relay/8/1' is not TYPE/ADDR/LOOP:WAY", 1)) << c.out;
    EXPECT_FALSE(fs::exists(root + "/state/flash.img"));
    fs::remove_all(root);
}

}  // namespace
