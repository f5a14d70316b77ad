// The command-line hotel server against a unit run by the tessel program on
// loopback, in wall-clock time (bounded): the room is checked in and out,
// the rent register read back after each, and the tool prints what it got.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "tests/support/child_process.h"
#include "tests/support/hotel_frame.h"
#include "tools/hotel-server/frame_text.h"


namespace {

using test_child::wall_s;

// A program in the background, its output to a file, killed at the end.
struct Program {
    // Forks and starts the program, and returns at once in the parent, which keeps the child's
    // pid. Both output streams of the child go to the log file, which the tests then poll or read
    // as text.
    Program(const char *path, const std::vector<std::string> &args, const std::string &log) {
        pid = fork();
        if (pid == 0) {
            // Standard output must point at the log before descriptor 1 is copied onto 2; the
            // other way round, error messages would land in the test's own output instead of the
            // log.
            FILE *f = freopen(log.c_str(), "w", stdout);
            (void)f;
            dup2(1, 2);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(path));
            for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            // execv finds the end of the argument list by this null pointer. The strings stay
            // owned by path and args, which last until the new program replaces the child.
            argv.push_back(nullptr);
            execv(path, argv.data());
            // Reached only when execv fails. _exit skips the exit handlers and stream buffers
            // copied from the test process; wait then returns 127.
            _exit(127);
        }
    }
    // Polls every 10 ms until the program ends or the time is up. Returns the exit code, 128 plus
    // the signal number if a signal ended it (SIGKILL, 9, gives 137), or -1 on timeout, when the
    // program keeps running until the destructor.
    int wait(double timeout_s) {
        const double limit = wall_s() + timeout_s;
        int status = 0;
        while (wall_s() < limit) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                // Once reaped, the number may be given to another process, so it is dropped here
                // and the destructor has nothing to kill.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            usleep(10000);
        }
        return -1;
    }
    // Ends a program that was not waited for or outlived its wait. SIGKILL cannot be ignored, so
    // the blocking waitpid returns, and it leaves no zombie.
    ~Program() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = -1;
};


}  // namespace

TEST(HotelServerTool, ChecksARoomInAndOutOnAUnitRunByTessel) {
    // Declared before both programs, so it is destroyed after their destructors have stopped them
    // and nothing writes there any more.
    const test_child::TempDir dir("tessel-hotel");
    const std::string &root = dir.path();
    const std::string tool_log = root + "/hotel.log";
    // The tool starts first because the unit needs its ports. Its four requests go out numbered 1
    // to 4 in this order, each read following a change of rent state; the expected lines below
    // rely on those numbers.
    Program tool(HOTEL_SERVER_PATH,
             {"--duration", "7", "--do", "0.5:check-in", "--do", "1:read:0x4C", "--do", "1.5:check-out", "--do",
              "2:read:0x4C"},
             tool_log);
    unsigned server_port = 0, dns_port = 0;
    // No port is passed, so the real ones are taken from the log. sscanf matches from the start of
    // the text, so the listening line has to come first; until it is there, server_port stays 0
    // and the loop tries again for up to 5 s.
    for (const double limit = wall_s() + 5; wall_s() < limit && server_port == 0; usleep(10000))
        sscanf(test_child::read_text(tool_log).c_str(), "listening server %u dns %u", &server_port, &dns_port);
    ASSERT_NE(server_port, 0u) << test_child::read_text(tool_log);

    // The last part runs from 1 to 250, so it is never 0 or 255: pid 1234 gives 235. Test
    // processes running side by side mostly get different addresses.
    const std::string unit = "127.0.34." + std::to_string(1 + getpid() % 250);
    Program tessel(TESSEL_HOST_PATH,
               {"--state", root + "/state", "--uart0", "none", "--uart1", "none", "--uart2", "none", "--uart3", "none",
                "--duration", "7", "--net", unit, "--net-map", "53:" + std::to_string(dns_port), "--net-map",
                "3339:" + std::to_string(server_port)},
               root + "/tessel.log");
    // The log is read only after the tool has exited, so that it is complete.
    EXPECT_EQ(tool.wait(20), 0) << "the unit registered\n" << test_child::read_text(tool_log);
    const std::string out = test_child::read_text(tool_log);
    // Its lines: "  T got|sent 0xCC NAME no NNNN len L: FIELDS".
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Counts lines that contain the text, not occurrences in them; the time in front of each line
    // therefore does not matter.
    auto count = [&](const std::string &what) {
        size_t n = 0;
        for (const std::string &l : lines)
            if (l.find(what) != std::string::npos) ++n;
        return n;
    };
    // A frame with no payload is 17 bytes long, so 104 means 87 bytes of registration fields.
    // Exactly one is expected: a second registration would fail the test.
    EXPECT_EQ(count("got  0x01 registration no FFFF len 104: mask "), 1u) << out;
    EXPECT_EQ(count("sent 0x0C set rent no 0001 len 19: code 2 (rented) service-loops yes"), 1u) << out;
    EXPECT_EQ(count("got  0x0C set rent acknowledged no 0001 len 17"), 1u) << "check-in acknowledged\n" << out;
    EXPECT_EQ(count("got  0x0C set rent acknowledged no 0003 len 17"), 1u) << "check-out acknowledged\n" << out;
    // Numbers 0002 and 0004 tie each reply to its own read, so the same register is seen as 2
    // after check-in and 8 after check-out.
    EXPECT_EQ(count("got  0x30 register read reply no 0002 len 26: 1: 0x4C=0x00000002"), 1u) << "rented\n" << out;
    EXPECT_EQ(count("got  0x30 register read reply no 0004 len 26: 1: 0x4C=0x00000008"), 1u) << "checked out\n" << out;
    // Only a lower bound, as the unit may ask for the time more than once.
    EXPECT_GE(count("got  0x08 time query"), 1u) << "the time query is printed too";
    EXPECT_GE(count("sent 0x08 time answer"), 1u) << out;
    EXPECT_EQ(count("bad CRC"), 0u) << out;
    EXPECT_EQ(count("does not match"), 0u) << out;
    tessel.wait(20);
}

// Every argument is checked before the server starts: a clear message that
// names the problem, exit 2, and nothing bound or sent.
TEST(HotelServerTool, RefusesBadArgumentsBeforeItStarts) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    // Besides plain garbage, the table holds values that parse but are out of range: 70000 does
    // not fit 16 bits, a duration of 0 is refused, and 2026-02-30 is well formed but no calendar
    // day.
    const Case cases[] = {
        {{"--port", "abc"}, "--port 'abc' is no port"},
        {{"--port", "99999"}, "--port '99999' is no port"},
        {{"--port", "-1"}, "--port '-1' is no port"},
        {{"--dns-port", "70000"}, "--dns-port '70000' is no port"},
        {{"--duration", "abc"}, "--duration 'abc' is no number of seconds"},
        {{"--duration", "0"}, "--duration '0' is no number of seconds"},
        {{"--duration"}, "--duration needs a value"},
        {{"--time", "2026-02-30 10:00:00"}, "--time '2026-02-30 10:00:00' is not a date"},
        {{"--rent", "300"}, "--rent '300' is no rent code"},
        {{"--do", "check-in"}, "--do 'check-in' is not SECONDS:ACTION"},
        {{"--do", "x:check-in"}, "--do 'x:check-in' is not SECONDS:ACTION"},
        {{"--do", "1:nosuch"}, "unknown action 'nosuch'"},
        {{"--do", "1:check-in:2"}, "'check-in' takes no value"},
        {{"--do", "1:device:1,2,3"}, "device:'1,2,3' is not TYPE,ADDR,LOOP,WORD"},
        {{"--do", "1:device:1,2,3,70000"}, "is not TYPE,ADDR,LOOP,WORD"},
        {{"--do", "1:read:0x4C,zz"}, "read: 'zz' is no offset"},
        {{"--do", "1:write:0x4C"}, "write: '0x4C' is not OFFSET=VALUE"},
        {{"--do", "1:time:tomorrow"}, "time:'tomorrow' is not a date"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
    };
    for (const Case &c : cases) {
        const test_child::Ran r = test_child::run_to_end(HOTEL_SERVER_PATH, c.args);
        EXPECT_EQ(r.code, 2) << c.says << "\n" << r.out;
        // rfind from position 0 can match only at the start, so this checks a prefix.
        EXPECT_EQ(r.out.rfind("hotel_server: ", 0), 0u) << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
        // The listening line is what the tool prints once it is up, so its absence shows that the
        // arguments were refused earlier.
        EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
    }
    const test_child::Ran help = test_child::run_to_end(HOTEL_SERVER_PATH, {"--help"});
    EXPECT_EQ(help.code, 0);
    for (const char *w : {"usage: hotel_server", "--do SECONDS:ACTION", "check-in", "device:TYPE,ADDR,LOOP,WORD"})
        EXPECT_NE(help.out.find(w), std::string::npos) << w << "\n" << help.out;
}

TEST(HotelServerTool, APortInUseIsNamed) {
    // Holds its port for the whole test, so the tool's bind must fail; the one-second duration
    // bounds the run if it does not.
    test_child::UdpSocket taken;
    const std::string port = std::to_string(taken.port);
    const test_child::Ran r = test_child::run_to_end(HOTEL_SERVER_PATH, {"--port", port, "--duration", "1"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("cannot bind the server port 127.0.0.1:" + port + ": Address already in use"),
              std::string::npos)
        << r.out;
}

// Each frame's line names its command and decodes its fields; what does not
// hold together for its command shows its bytes and says so.
TEST(HotelServerTool, FramesAreNamedAndTheirFieldsDecoded) {
    using hotel::make;
    // The direction matters because one command number serves both ways: 0x08 is a query from the
    // unit and an answer from the server.
    struct Case {
        std::vector<uint8_t> frame;
        bool from_unit;
        std::string text;
    };
    // The 2 at index 7 counts the state entries, and the 1 after them counts the faults. An entry
    // is type, address, then loop and state, low byte first: 24, 5, 0, 0, 0, 1 reads as dimmer 5,
    // loop 0, state 0x0100.
    std::vector<uint8_t> state_report = {0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 9, 0, 1, 0, 6, 3, 2, 0, 2, 0, 1, 24, 5, 0, 0, 0, 1};
    std::vector<uint8_t> bad_crc = make(0x35, 0x8002, {2, 0, 0, 0});
    // Flipping one bit of the last byte spoils the checksum but leaves the payload whole, so the
    // fields are still decoded after the warning.
    bad_crc.back() ^= 1;
    // A registration: a Chinese room-type note, an erased room-number note.
    std::vector<uint8_t> reg = {0, 0, 0, 0, 255, 255, 255, 0, 127, 0, 0, 1, 0x0D, 0x0D, 2, 0x52, 0x43, 0x55, 0, 1};
    for (char c : std::string("RCU_H7R_APP_V01.00")) reg.push_back(static_cast<uint8_t>(c));
    // Two zeros end the version text; config 1.2.3 and the DNS address follow.
    reg.insert(reg.end(), {0, 0, 1, 2, 3, 127, 0, 0, 1});
    const std::string note = "豪华\x01";
    std::vector<uint8_t> type_note(note.begin(), note.end());
    // Notes fill 16 bytes, zero-padded here. The control byte at the end of the text must be
    // printed as an escape, while a note of sixteen 0xFF bytes is shown as erased.
    type_note.resize(16, 0);
    reg.insert(reg.end(), type_note.begin(), type_note.end());
    reg.insert(reg.end(), 16, 0xFF);
    // Two 32-bit values, low byte first: 4, and 0x012D, which is room 301.
    reg.insert(reg.end(), {4, 0, 0, 0, 0x2D, 0x01, 0, 0});
    const Case cases[] = {
        {make(0x01, 0xFFFF, reg), true,
         "0x01 registration no FFFF len 104: mask 255.255.255.0 gateway 127.0.0.1 port 3341 mac 02:52:43:55:00:01"
         " version \"RCU_H7R_APP_V01.00\" config 1.2.3 dns 127.0.0.1 room-type \"豪华\\x01\" room-note (erased)"
         " house-type 4 room-number 301"},
        {make(0x35, 0x8002, {2, 1, 3, 0}), true,
         "0x35 power change no 8002 len 21: power 2 card 1 card-type 3 vcard-event 0"},
        {make(0x36, 0x8003, state_report), true,
         "0x36 device state no 8003 len 44: states 2: relay(1)/0 loop 9 state 0x0001, panel(6)/3 loop 2 state 0x0002;"
         " faults 1: dimmer(24)/5 loop 0 state 0x0100"},
        {make(0x0F, 7, {1, 0, 1, 3, 0, 1, 0}), false, "0x0F device control no 0007 len 24: 1: scene 3 (address 1) way 1 content 0"},
        {make(0x08, 9, {0xEA, 0x07, 1, 5, 2, 8, 30, 0}), false,
         "0x08 time answer no 0009 len 25: 2026-01-05 08:30:00 weekday 2"},
        {make(0x33, 0x8001, {'L', 'a', 'u', 'n', 'c', 'h', 'e', 'r', '_', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), true,
         "0x33 restart reason no 8001 len 38: launcher \"Launcher_X\" reason 2 (power-on)"},
        {make(0x32, 0x8004, {}), true, "0x32 rent query no 8004 len 17"},
        {make(0x31, 4, {2}), true, "0x31 register write reply no 0004 len 18: result 2 (something failed)"},
        {make(0x35, 0x8005, {2, 1}), true, "0x35 power change no 8005 len 19 (payload does not match its command): 02 01"},
        {make(0xEE, 1, {0xAB}), false, "0xEE unknown command no 0001 len 18: AB"},
        {bad_crc, true, "bad CRC, 0x35 power change no 8002 len 21: power 2"},
        {{0xAA, 0x55, 3}, true, "not a frame: AA 55 03"},
    };
    for (const Case &c : cases) {
        const std::string t = hotel::frame_text(c.frame, c.from_unit);
        // Only the beginning is compared, so an expected text may stop early, as the one for the
        // bad checksum does after its first field.
        EXPECT_EQ(t.rfind(c.text, 0), 0u) << t;
    }
}
