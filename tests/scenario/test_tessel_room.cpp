// tessel --room from outside, as a user runs it: the example room's console
// fed from a script or a pipe and read back, wall-clock and bounded.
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
#include <string.h>

#include <string>
#include <vector>
#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;

using test_child::wall_s;

// tessel with a console: commands written as the test goes, its output read.
class Console {
public:
    // Like Tessel, but with stdin left open for later input and a single output pipe.
    explicit Console(const std::vector<std::string> &args) {
        int o[2], in[2];
        if (pipe(o) != 0 || pipe(in) != 0) abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(o[1], 1);
            // stderr shares stdout's pipe, so errors and console lines stand in out in the order
            // they were written.
            dup2(o[1], 2);
            // A copy of in[1] left in the child would hide the end of input that type_and_close()
            // is meant to give it.
            for (int fd : {in[0], in[1], o[0], o[1]}) close(fd);
            std::vector<char *> argv{const_cast<char *>(TESSEL_HOST_PATH)};
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TESSEL_HOST_PATH, argv.data());
            _exit(127);
        }
        close(in[0]);
        // Needed so that read() in expect() returns 0 once the child is gone.
        close(o[1]);
        in_ = in[1];
        out_ = o[0];
    }
    // After a wait() that timed out, pid_ is still set and the child is killed and reaped here.
    // in_ is -1 when the input was already closed.
    ~Console() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        close(out_);
    }
    void type(const std::string &line) {
        const std::string l = line + "\n";
        ASSERT_EQ(write(in_, l.data(), l.size()), static_cast<ssize_t>(l.size()));
        mark_ = out.size();
    }
    // The last input: what a pipe gives before it ends.
    void type_and_close(const std::string &text) {
        // Goes out in one write, so the text has to fit in the pipe's buffer. A failed ASSERT_EQ
        // returns from this function only, not from the test.
        ASSERT_EQ(write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(in_);
        // Keeps the destructor from closing the same number again.
        in_ = -1;
        mark_ = out.size();
    }
    // Reads until the output since the last command holds text, or timeout_s.
    bool expect(const std::string &text, double timeout_s = 20) {
        const double limit = wall_s() + timeout_s;
        // The search starts over from mark_ after each read, so a text split between two reads is
        // still found.
        while (out.find(text, mark_) == std::string::npos) {
            const double left = limit - wall_s();
            if (left <= 0) return false;
            struct pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
            char buf[4096];
            const ssize_t n = read(out_, buf, sizeof buf);
            // End of output: nothing more can come, so there is no point in waiting for the
            // deadline.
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
            // The child is neither killed nor forgotten here; pid_ stays set and the destructor
            // deals with it.
            if (wall_s() > limit) return -1;
            // A text the console is not expected to print, so this is a 50 ms drain. Without it a
            // child with much output would block on the full pipe and not exit.
            expect("\x01", 0.05);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Everything since the start, with nothing removed, so a test can go through the whole session
    // after the end.
    std::string out;

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    // Where the output of the latest input begins. It is 0 until something is typed, so expect()
    // then searches everything.
    size_t mark_ = 0;
};

// The lines of out from the one holding from on, each holding one of texts
// in that order; the first missing in missing.
bool in_order(const std::string &out, const std::vector<std::string> &texts, std::string &missing) {
    // Other text may stand between the hits. missing is set only on failure, and everything listed
    // before it was found.
    size_t at = 0;
    for (const std::string &t : texts) {
        const size_t f = out.find(t, at);
        if (f == std::string::npos) {
            missing = t;
            return false;
        }
        // Goes on behind the hit, so a text listed twice has to occur twice.
        at = f + t.size();
    }
    return true;
}

// A session from a script, through every device family of the example
// room, read back as a person reads the console: the first view with the
// description's names, then one line per change with its board time and a
// line for each scene the unit ran, in the order the commands gave them.
TEST(TesselRoom, AScriptedSessionGoesThroughEveryDeviceFamilyOfTheExampleRoom) {
    const test_child::TempDir dir("tessel-room");
    const std::string root = dir.path(), state = root + "/state";
    // The stream is a temporary, closed at the end of the statement, so the script is complete
    // before tessel opens it. The waits give each command's changes time to appear before the next
    // command.
    std::ofstream(root + "/session") << "wait 1\n"
                                        "walk in\n"
                                        "wait 12\n"
                                        "card in\n"
                                        "wait 2\n"
                                        "press entrance bathroom\n"
                                        "wait 2\n"
                                        "press entrance music\n"
                                        "wait 2\n"
                                        "press bedside-left night\n"
                                        "wait 2\n"
                                        "turn knob 40\n"
                                        "wait 2\n"
                                        "press bedside-left open\n"
                                        "wait 3\n"
                                        "press bedside-right stop\n"
                                        "wait 2\n"
                                        "therm set 21\n"
                                        "wait 2\n"
                                        "therm power on\n"
                                        "wait 3\n"
                                        "break dimmer\n"
                                        "wait 2\n"
                                        "mend dimmer\n"
                                        "wait 1\n"
                                        "debug 0xFF\n"
                                        "wait 1\n"
                                        "card out\n"
                                        "wait 3\n"
                                        "quit\n";
    Console c({"--room", std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room", "--state", state, "--net",
               "none", "--speed", "20", "--script", root + "/session"});
    // Fatal on failure, because the checks below read the output and the log of a finished
    // session.
    ASSERT_EQ(c.wait(60), 0) << c.out;
    std::string missing;
    // The echoed "> " lines act as fences. "lights bathroom: on" has to come after its key press
    // and before "> press entrance music": if it came only later, the search would already be past
    // that echo and report it missing.
    EXPECT_TRUE(in_order(c.out,
                         {"'help' lists the commands", "--- at ", "room: power off, empty",
                          "curtain (drycurtain 1): curtain stopped, motor closed",
                          "lights (relay 8): corridor off, ceiling off, bathroom off",
                          "dimmer (dimmer 4): left reading off, right reading off, night off, cove off",
                          "ir (ir 4): air sent nothing",
                          "inputs (lvin 1): door shut, motion still", "music (music 1): player stopped",
                          "occupancy (vcard 1): room empty",
                          "> walk in", "inputs door: open", "inputs door: shut", "inputs motion: motion",
                          "occupancy room: occupied", "lights wall: on",
                          "> card in", "scene \"Card in\"", "room power: on", "> press entrance bathroom",
                          "press entrance key 3 (bathroom)", "scene \"Bathroom on\"", "lights bathroom: on",
                          "> press entrance music", "scene \"Music on\"", "music player: playing",
                          "> press bedside-left night", "scene \"Night\"", "dimmer night: 10%", "> turn knob 40",
                          "scene \"Knob dims\"", "dimmer night: 40%", "> press bedside-left open",
                          "scene \"Curtain open\"", "curtain motor: opening", "> press bedside-right stop",
                          "scene \"Curtain stop\"", "curtain motor: part open", "> therm set 21", "thermostat climate: off cool set 21",
                          "> therm power on", "thermostat climate: on cool set 21", "scene \"Air on\"",
                          "ir air sent: on set 21",
                          "> break dimmer", "dimmer: off the wire", "> mend dimmer", "dimmer: back on the wire",
                          "> debug 0xFF", "debug channels 0xFF", "> card out", "scene \"Card out\"",
                          "room power: off", "> quit"},
                         missing))
        << "missing '" << missing << "' in\n" << c.out;
    // Checked apart from the ordered list, so its place in the session is left open.
    EXPECT_NE(c.out.find("scene \"Someone in\""), std::string::npos) << "the virtual card's scene\n" << c.out;
    // Each change line carries the board time: they never go back.
    double last = 0;
    std::istringstream lines(c.out);
    for (std::string l; std::getline(lines, l);) {
        char *end = nullptr;
        const double t = strtod(l.c_str(), &end);
        // Skips lines without a leading number, such as echoed commands, and numbers not followed
        // by " s  ". A line like "   23.6 s  lights corridor: on" passes with 23.6.
        if (end == l.c_str() || strncmp(end, " s  ", 4) != 0) continue;
        // Equal times are allowed, since several changes can come at the same printed moment.
        EXPECT_GE(t, last) << l;
        last = t;
    }
    // The same words are absent here and present in debug.log, which shows where the debug text
    // goes.
    EXPECT_EQ(c.out.find("Launcher Version:"), std::string::npos) << "no debug text on the console";
    const std::string log = test_child::read_text(state + "/debug.log");
    EXPECT_NE(log.find("Launcher Version:"), std::string::npos) << "the debug text is in the log";
    EXPECT_NE(log.find("Card out"), std::string::npos) << "past start-up the log follows the room";
}

// Commands from a pipe wait for the unit's start-up and run in order; each
// refusal names the command and what it takes, and the session goes on.
TEST(TesselRoom, ThePipedConsoleRefusesBadCommandsByName) {
    const test_child::TempDir dir("tessel-room");
    const std::string &root = dir.path();
    Console c({"--room", std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room", "--state", root + "/state",
               "--net", "none", "--speed", "20"});
    // The order counts: the commands are sent in this order and their echoes are looked for in it.
    const struct {
        const char *command, *answer;
    } cases[] = {
        {"dance", "'dance'? (help lists the commands)"},
        {"press entrance 9", "press: entrance has keys 1..6"},
        {"press hall 1", "press: which panel? (press PANEL KEY)"},
        {"card sideways", "card: in or out?"},
        {"card in maid", "card: 'maid' is none of guest, waiter, manager, engineer"},
        {"therm set 40", "therm: 'set 40' is none of power on|off"},
        {"turn knob 101", "turn: how far? (turn [KNOB] 0..100)"},
        {"door ajar", "door: open or shut?"},
        {"input 14 on", "input: which, and on or off? (input 1..2|NAME on|off)"},
        {"walk around", "walk: in or out?"},
        {"wait soon", "wait: how many board seconds?"},
        {"debug 256", "debug: which channels? (debug MASK, 0..255, e.g. 0xFF)"},
        {"break curtain", "break: which device?"},
    };
    // All at once and the pipe closed, the last line without its newline.
    std::string all;
    for (const auto &k : cases) all += std::string(k.command) + "\n";
    // The last line has no newline, so end of input has to complete it.
    c.type_and_close(all + "quit");
    EXPECT_EQ(c.wait(60), 0) << c.out;
    size_t at = 0;
    for (const auto &k : cases) {
        // The newline in the search text makes the echo match up to its line end, and starting
        // from at keeps the commands in order.
        const size_t cmd = c.out.find(std::string("> ") + k.command + "\n", at);
        ASSERT_NE(cmd, std::string::npos) << k.command << "\n" << c.out;
        // The answer has to start right behind the echo's newline. If "> dance" is found at 100,
        // its newline is at 107 and the answer must be at 108. A missing answer gives npos and
        // fails too.
        EXPECT_EQ(c.out.find(k.answer, cmd), c.out.find('\n', cmd) + 1) << k.command << "\n" << c.out;
        at = cmd + 1;
    }
    // Found after the last refused command, so none of the refusals ended the session.
    EXPECT_NE(c.out.find("> quit", at), std::string::npos) << c.out;
}

TEST(TesselRoom, ABrokenDescriptionIsRefusedWithItsLineBeforeAnythingRuns) {
    const test_child::TempDir dir("tessel-room");
    const std::string &root = dir.path();
    std::ofstream(root + "/bad.room") << "info\n\nscene 1 in=panel/1/1 out=relay/8/1\n";
    Console c({"--room", root + "/bad.room", "--state", root + "/state", "--net", "none"});
    EXPECT_EQ(c.wait(), 2);
    // The process has already ended, so this collects what is left in the pipe. Nothing was typed,
    // so the whole output is searched.
    EXPECT_TRUE(c.expect("bad.room: line 3: out: 'relay/8/1' is not TYPE/ADDR/LOOP:WAY", 1)) << c.out;
    // The refusal came before the flash image was created.
    EXPECT_FALSE(fs::exists(root + "/state/flash.img"));
}

}  // namespace
