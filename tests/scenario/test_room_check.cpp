// Bad files never cost a room: the example room with one fault each is
// refused by tessel-logic with the line and field named and no file
// written; tessel-logic never writes over its own description and prints
// only logic files, saying when one was changed; tessel installs no logic
// file the unit would refuse and no room that is empty or faulty, leaving
// its state directory byte for byte as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/logic_file_builder.h"
#include "tools/tessel-logic/room_check.h"
#include "tools/tessel-logic/room_text.h"

namespace {

namespace fs = std::filesystem;
using logic_test::Bytes;

// The path is fixed at build time, so the tests read the example from the source tree whatever
// directory they run in. The tests below lean on its exact wording: they look up pieces such as
// 'in=panel/1/3 ' in it letter for letter, so rewording the example means changing those pieces
// too.
const std::string kExample = std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room";

// Read in binary so that logic images keep their zero bytes and line ends. A file that cannot be
// opened comes back as an empty string, not as an error.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
// The stream is a temporary that closes at the end of the statement, so the bytes are in the file
// before a program started next reads it.
void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The example with its first `from` replaced by `to`.
std::string example_with(const std::string &from, const std::string &to) {
    // Only the first match is replaced, which is also the place line_of finds in the untouched
    // example, so an expected line number and the edited line agree. A missing text is recorded as
    // a failure and the example returned unchanged.
    std::string text = read_file(kExample);
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "not in the example: " << from;
        return text;
    }
    return text.replace(at, from.size(), to);
}

// The 1-based line of the first place needle stands in text.
int line_of(const std::string &text, const std::string &needle) {
    // Counts the line ends before the match: with two of them ahead of needle the answer is 3. The
    // line is where needle begins, even if it ends in a line end itself. 0 is no valid line and
    // means needle was not found.
    const size_t at = text.find(needle);
    return at == std::string::npos ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.begin() + at, '\n'));
}

// status holds the exit code, or 128 plus the signal number for a program ended by a signal:
// SIGKILL, 9, gives 137. It stays -1 until a run fills it in.
struct Ran {
    int status = -1;
    std::string out, err;
};

// A program run to its end (at most timeout_s), its output and errors apart.
Ran run(const std::string &path, const std::vector<std::string> &args, double timeout_s = 20) {
    // mkdtemp writes the final name into this array, so it must be writable and not a string
    // literal. Each run gets a directory of its own, so outputs of different runs cannot mix.
    char tmpl[] = "/tmp/room-check-run-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    const std::string dir = tmpl, out = dir + "/out", err = dir + "/err";
    const pid_t pid = fork();
    // The child's output goes to files and not to pipes: the parent reads nothing until the child
    // has ended, and a full pipe would block the child until the timeout. Standard input is
    // /dev/null, so a program that reads it sees the end at once.
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int n = open("/dev/null", O_RDONLY);
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        // The pointers lead into path and args, which live until execv replaces the process. execv
        // needs the null pointer at the end to know where the arguments stop.
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv failed. _exit leaves without flushing buffers or running exit
        // handlers copied from the test process, which would otherwise happen twice.
        _exit(127);
    }
    Ran r;
    const double limit = test_child::wall_s() + timeout_s;
    int st = 0;
    // With WNOHANG waitpid returns 0 while the child runs and its pid once it has ended, so the
    // loop can watch the clock between looks, about every 2 ms.
    while (waitpid(pid, &st, WNOHANG) != pid) {
        if (test_child::wall_s() > limit) {
            // The second waitpid blocks until the killed child is collected, so no zombie remains
            // and st is filled in for the status below. The failure is recorded but the caller
            // still gets a result.
            kill(pid, SIGKILL);
            waitpid(pid, &st, 0);
            ADD_FAILURE() << path << " did not end";
            break;
        }
        usleep(2000);
    }
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = read_file(out);
    r.err = read_file(err);
    fs::remove_all(dir);
    return r;
}
Ran logic_tool(const std::vector<std::string> &args) { return run(TESSEL_LOGIC_PATH, args); }

// Every file under dir with its bytes (links as their target's name).
std::map<std::string, std::string> snapshot(const std::string &dir) {
    // Two snapshots are equal when names, kinds and bytes are equal; times and permissions are not
    // part of them, so a file rewritten with the same bytes counts as unchanged. A directory that
    // does not exist gives an empty map.
    std::map<std::string, std::string> m;
    if (!fs::exists(dir)) return m;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        // The link test must come first: is_regular_file follows links, so a link to a file would
        // otherwise be recorded by the bytes of its target.
        if (e.is_symlink()) m[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) m[rel] = read_file(e.path().string());
        else m[rel] = "dir";
    }
    return m;
}

// GoogleTest builds a new fixture for each test, so every test works in its own fresh directory
// and none sees another's files. A fatal failure in SetUp keeps the test body from running.
class RoomFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/room-check-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string root_;
};

// The baseline for the table of faults below: only if the untouched example passes can the first
// fault reported after an edit be put down to that edit. Both the description and the image built
// from it are checked.
TEST(RoomCheck, TheExampleRoomHasNoFault) {
    room::Room r;
    std::string error;
    ASSERT_TRUE(room::compile(read_file(kExample), r, error)) << error;
    EXPECT_TRUE(room::check(r, error)) << error;
    EXPECT_TRUE(room::check_image(r.file.file_image(), error)) << error;
}

// One change each to the example room, the first fault it must name, and
// tessel-logic refusing it with that message and writing nothing.
TEST_F(RoomFiles, EachFaultOfTheExampleIsRefusedWithItsLineAndField) {
    // Each row is one edit and the start of the message it must give. The trailing space in a text
    // like 'in=panel/1/3 ' keeps it from matching a longer number such as 'in=panel/1/30'. The
    // marks in braces stand for line numbers and are filled in by the loop, so lines can move in
    // the example without touching the table.
    const struct {
        const char *from, *to, *error;
    } cases[] = {
        // a scene's input or output names no declared device
        {"in=panel/1/3 ", "in=panel/7/3 ", "line {from}: in: no device panel/7 is declared"},
        {"out=relay/8/3:1 out=panel/1/3:1", "out=relay/9/3:1 out=panel/1/3:1",
         "line {from}: out: no device relay/9 is declared"},
        {"out=dimmer/4/4:1:80", "out=0/0/99:1", "line {from}: out: no scene 99"},
        // two devices of one kind at one address on one port; duplicate names
        {"device bedside-left type=panel addr=2", "device bedside-left type=panel addr=1",
         "line {from}: addr: a panel at 1 on the active port is already on line {entrance}"},
        {"device bedside-left ", "device entrance ", "line {from}: name: 'entrance' is the device on line {entrance}"},
        // entries the creation table refuses or drops
        {"type=panel addr=3 port=active version=1", "type=panel addr=3 port=poll version=1",
         "line {from}: version: a panel on the poll port is version 3, not 1"},
        {"type=relay addr=8 port=active version=3", "type=relay addr=8 port=bus version=3",
         "line {from}: version: a relay on the bus port is version 1, not 3"},
        {"type=thermostat addr=9 port=poll", "type=thermostat addr=9 port=bus",
         "line {from}: port: the unit takes no thermostat on the bus port (poll, active)"},
        {"type=card addr=3 port=poll version=1", "type=card addr=3 port=active version=2",
         "line {from}: type: the unit creates nothing for a card on the active port"},
        {"type=drycurtain addr=1 port=host version=0", "type=9 addr=1 port=poll version=1",
         "line {from}: type: the unit creates nothing for a type 9 on the poll port"},
        {"type=drycurtain addr=1 port=host", "type=8 addr=1 port=host", "line {from}: type: the unit creates no device of type 8"},
        // fields beyond their range
        {"out=relay/8/5:1", "out=relay/8/7:1", "line {from}: out: relay/8/7: loop 7 is beyond the 6 outputs of relay/8"},
        {"in=panel/1/5 ", "in=panel/1/7 ", "line {from}: in: loop 7 is beyond the 6 keys of panel/1"},
        {"out=panel/1/1:1\n", "out=panel/1/9:1\n", "line {from}: out: panel/1/9: loop 9 is beyond the 8 outputs"},
        {"dimmer/4/4:1:80", "dimmer/4/4:1:101", "line {from}: out: dimmer/4/4: level 101 is above 100"},
        {"out=dimmer/4/1:1:60", "out=dimmer/4/5:1:60", "line {from}: out: dimmer/4/5: loop 5 is beyond the 4 outputs"},
        {"dimmer addr=4 port=poll version=2 outputs=4", "dimmer addr=4 port=poll version=2 outputs=5",
         "line {from}: outputs: 5 is above the 4 channels of a version-2 dimmer"},
        {"relay addr=8 port=active version=3 outputs=6", "relay addr=8 port=active version=3 outputs=25",
         "line {from}: outputs: 25 is above the relay's 24"},
        {"keys=6 outputs=8 loop=1:all", "keys=33 outputs=8 loop=1:all",
         "line {from}: keys: 33 is above the 32 keys a panel has"},
        {"event=1 kind=11 cond=EleState:1 out=relay/8/3:1", "event=4 kind=11 cond=EleState:1 out=relay/8/3:1",
         "line {from}: event: 4 is no event of a panel (0, 1, 2, 3)"},
        {"kind=1 out=drycurtain/1/1:6", "kind=3 out=drycurtain/1/1:6", "line {from}: kind: 3 is no kind the unit runs"},
        {"out=relay/8/1:1 out=panel/1/2:1", "out=relay/8/1:3 out=panel/1/2:1",
         "line {from}: out: relay/8/1: way 3 is none a relay takes (1, 2)"},
        {"out=relay/8/1:1 out=panel/1/2:1", "out=relay/8/1:1:50 out=panel/1/2:1",
         "line {from}: out: relay/8/1: a relay takes no content after way 1"},
        {"out=services/0/2:1", "out=services/0/2:4", "line {from}: out: services/0/2: way 4 is for the power loop 1 only"},
        {"out=drycurtain/1/1:6", "out=drycurtain/1/1:6@5u7",
         "line {from}: out: drycurtain/1/1: delay unit 7 is none of ms, s, min, h"},
        // a scene number twice on one input
        {"scene 15 ", "scene 14 ", "line {from}: number: scene 14 on panel/1/3 is already on line {scene14}"},
    };
    // All rows share these two paths. The output must never come into being, so a file wrongly
    // written for one row also fails the rows after it.
    const std::string desc = root_ + "/room.room", out = root_ + "/room.logic";
    for (const auto &c : cases) {
        const std::string text = example_with(c.from, c.to);
        // The lines the message names, wherever they stand in the example.
        std::string expect = c.error;
        for (const auto &[mark, anchor] : {std::pair<std::string, std::string>{"{from}", c.from},
                                           {"{entrance}", "device entrance "},
                                           {"{scene14}", "scene 14 "}})
            for (size_t at; (at = expect.find(mark)) != std::string::npos;)
                expect.replace(at, mark.size(), std::to_string(line_of(read_file(kExample), anchor)));
        // The faulty text must still compile: compile takes anything it can parse, and it is check
        // that judges whether the unit would accept it.
        room::Room r;
        std::string error;
        ASSERT_TRUE(room::compile(text, r, error)) << c.to << ": " << error;
        EXPECT_FALSE(room::check(r, error)) << c.to;
        // rfind with position 0 can match only at the very start, so this tests a prefix. The
        // fault named must be the first one reported, while more text may follow it.
        EXPECT_EQ(error.rfind(expect, 0), 0u) << c.to << "\ngave: " << error;

        write_file(desc, text);
        // The same fault through the program: status 1 and the message behind the description's
        // name. Only the last part of the path is compared, as the directory name differs from run
        // to run.
        const Ran t = logic_tool({"build", desc, out});
        EXPECT_EQ(t.status, 1) << c.to;
        EXPECT_NE(t.err.find("room.room: " + expect), std::string::npos) << c.to << "\n" << t.err;
        EXPECT_FALSE(fs::exists(out)) << c.to << ": no file written";
    }
}

TEST(RoomCheck, TheDeviceListsAndTheRegistryHoldWhatTheUnitCreates) {
    room::Room r;
    std::string text, error;
    for (int a = 1; a <= 11; ++a) text += "device type=dimmer addr=" + std::to_string(a) + " port=bus version=5\n";
    ASSERT_TRUE(room::compile(text, r, error)) << error;
    EXPECT_FALSE(room::check(r, error));
    EXPECT_EQ(error, "line 11: port: the bus port takes 10 devices");

    // 34 on the active port and 20 polling, 10 on the bus and 15 host devices
    // fill the lists, but the registry keeps 75 besides the unit's own.
    text.clear();
    for (int a = 1; a <= 34; ++a) text += "device type=panel addr=" + std::to_string(a) + " port=active\n";
    for (int a = 1; a <= 20; ++a) text += "device type=thermostat addr=" + std::to_string(a) + " port=poll\n";
    for (int a = 1; a <= 10; ++a) text += "device type=dimmer addr=" + std::to_string(a) + " port=bus version=5\n";
    for (int a = 1; a <= 15; ++a) text += "device type=vcard addr=" + std::to_string(a) + " port=host\n";
    // r still holds the eleven dimmers from above. The line and count expected below come out
    // right only because compile starts it afresh.
    ASSERT_TRUE(room::compile(text, r, error)) << error;
    EXPECT_FALSE(room::check(r, error));
    EXPECT_EQ(error.rfind("line 76: type: the unit holds 75 devices besides its own", 0), 0u) << error;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 3) << error;

    // A text of comments alone parses without error; that a room needs at least one device is a
    // rule of check.
    ASSERT_TRUE(room::compile("# nothing but words\n", r, error));
    EXPECT_FALSE(room::check(r, error));
    EXPECT_EQ(error, "the description declares no device");
}

TEST(RoomCheck, TheVirtualCardColourAndZoneLinesHoldWhatTheUnitKeeps) {
    const std::string text =
        "device type=vcard addr=1 port=host\n"
        "device type=panel addr=1 port=active keys=4\n"
        "device type=colour addr=1 port=host\n"
        "device type=zones addr=1 port=host\n"
        "vcport index=1 type=6 addr=1 loop=1\n"
        "vcport index=12 type=6 addr=2 loop=1\n"
        "vcport index=2 type=7 addr=1 loop=1 release=101\n"
        "vccond exist=1 group=1 subset=1 ports=1,0,0,0,0,0,0,0,0,0,0\n"
        "vccond exist=5 group=11 subset=1 ports=1,0,0,0,0,0,0,0,0,0,0\n"
        "vcprop window_enable=1 window=600 window_unit=2\n"
        "vcprop window_enable=1 window=601 window_unit=2\n"
        "vcprop window_enable=1 window=6 window_unit=4\n"
        "colour addr=1 loop=1:1/1/1,1/1/1,1/1/1,1/1/1,1/1/1\n"
        "colour addr=2 loop=1:1/1/1,1/1/1,1/1/1,1/1/1,1/1/1\n"
        "zone addr=1 entry=1/1/1/1\n"
        "zone addr=3 entry=1/1/1/1\n"
        "zone addr=1 entry=1/1/1/1\nzone addr=1 entry=1/1/1/1\nzone addr=1 entry=1/1/1/1\n"
        "zone addr=1 entry=1/1/1/1\n";
    room::Room r;
    std::string error;
    ASSERT_TRUE(room::compile(text, r, error)) << error;
    EXPECT_FALSE(room::check(r, error));
    EXPECT_EQ(error,
              "line 6: addr: no device panel/2 is declared\n"
              "line 6: index: 12 is not a port 1..11\n"
              "line 7: type: 7 is none of the inputs a port maps (2, 6, 10)\n"
              "line 7: release: 101 is above 100 %\n"
              "line 9: exist: 5 is none of 1 to someone, 2 to no one, 3 brief leave, 4 long leave\n"
              "line 9: group: 11 is not a group 1..10\n"
              "line 11: window: 601 is above 600 (ten hours)\n"
              "line 12: window_unit: 4 is none of 1 s, 2 min, 3 h\n"
              "line 14: colour: the unit binds only the last colour map (another on line 13)\n"
              "line 14: addr: no colour device colour/2 is declared\n"
              "line 16: addr: no zone device zones/3 is declared\n"
              "line 20: zone: the unit binds 5 zone lines");

    // The twelfth port and the fifty-first condition of one direction.
    std::string many = "device type=vcard addr=1 port=host\ndevice type=panel addr=1 port=active keys=12\n";
    for (int k = 1; k <= 12; ++k)
        many += "vcport index=" + std::to_string(k <= 11 ? k : 11) + " type=6 addr=1 loop=" + std::to_string(k) + "\n";
    for (int k = 1; k <= 51; ++k) many += "vccond exist=2 group=1\n";
    many += "vccond exist=1 group=1\n";
    ASSERT_TRUE(room::compile(many, r, error)) << error;
    EXPECT_FALSE(room::check(r, error));
    EXPECT_EQ(error, "line 14: vcport: the unit keeps 11 virtual-card ports\n"
                     "line 65: exist: the unit keeps 50 conditions of one direction");
}

// The scene's input is device 47/1, which the text never declares. It passes because check knows
// the devices the unit brings itself.
TEST(RoomCheck, TheUnitsOwnDevicesAreThereForScenes) {
    room::Room r;
    std::string error;
    ASSERT_TRUE(room::compile("device type=relay addr=8 port=active version=3 outputs=2\n"
                              "scene 1 in=47/1/1 event=1 kind=1 out=relay/8/1:1\n",
                              r, error))
        << error;
    EXPECT_TRUE(room::check(r, error)) << error;
}

TEST(RoomCheck, AnImageIsTakenOnlyWithItsFlagSizeAndDigest) {
    logic_test::LogicFileBuilder b;
    b.info(logic_test::Info{});
    b.device(logic_test::Device(6, 3, logic_test::kActivePort, 1));
    const Bytes good = b.file_image();
    std::string error;
    EXPECT_TRUE(room::check_image(good, error)) << error;
    Bytes flag = good, size = good, digest = good, frame = good;
    // The flag is stored low byte first, so byte 3 is its highest and flipping its lowest bit
    // turns 0xCC060001 into 0xCD060001.
    flag[3] ^= 0x01;
    // The size follows the flag, also low byte first: FF FF 07 reads as 0x07FFFF, which is 524287
    // and more than the 458240 bytes there is room for.
    size[4] = 0xFF, size[5] = 0xFF, size[6] = 0x07;  // above the logic area
    // The last two copies break the digest from either side: one changes the stored digest in the
    // header, the other a byte of the frames, which begin at 0x200. Both must end in the same md5
    // message.
    digest[8] ^= 0x80;
    frame[0x200 + 20] ^= 0x01;
    // The first row is one byte short of the 0x200-byte header, so nothing in it can be judged.
    // The fourth has a whole header but lacks the last frame byte, so the size it states no longer
    // fits.
    const struct {
        Bytes image;
        const char *error;
    } cases[] = {
        {Bytes(good.begin(), good.begin() + 0x1FF), "header: "},
        {flag, "flag: 0xCD060001 is not a logic file's 0xCC060001"},
        {size, "size: 524287 bytes of frames, the logic area holds 458240"},
        {Bytes(good.begin(), good.end() - 1), "size: the header says "},
        {digest, "md5: "},
        {frame, "md5: "},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(room::check_image(c.image, error)) << c.error;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST_F(RoomFiles, TheToolNeverWritesOverItsDescriptionAndWritesWhole) {
    const std::string desc = root_ + "/room.room", text = read_file(kExample);
    write_file(desc, text);
    fs::create_directory(root_ + "/sub");
    fs::create_symlink(desc, root_ + "/link.room");
    // Three names for one file: its own path, a link to it and a path with a detour through sub.
    // Comparing the names as text would catch only the first, so the tool has to find out which
    // file is meant.
    for (const std::string &out : {desc, root_ + "/link.room", root_ + "/sub/../room.room"}) {
        const Ran t = logic_tool({"build", desc, out});
        EXPECT_EQ(t.status, 1) << out;
        EXPECT_NE(t.err.find("the output is the description itself"), std::string::npos) << t.err;
        EXPECT_EQ(read_file(desc), text) << out;
    }
    EXPECT_EQ(logic_tool({"build", desc, root_ + "/sub"}).status, 1) << "a directory";
    EXPECT_EQ(logic_tool({"build", root_ + "/sub", root_ + "/x.logic"}).status, 1) << "a directory";

    // Over an old file through a link: the target replaced whole, the link
    // kept, nothing left beside it; where nothing can be written the old file stays.
    const std::string out = root_ + "/sub/room.logic", link = root_ + "/out.logic";
    write_file(out, "old");
    fs::create_symlink(out, link);
    const Ran t = logic_tool({"build", desc, link});
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(fs::is_symlink(link));
    room::Room r;
    std::string error;
    ASSERT_TRUE(room::compile(text, r, error));
    // The expected bytes are built in this process from the same text, so the program's file must
    // match the library's image exactly.
    const Bytes image = r.file.file_image();
    EXPECT_EQ(read_file(out), std::string(image.begin(), image.end()));
    // Counts the entries in sub: room.logic alone makes 1, and a temporary file left beside it
    // would make 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/sub"), fs::directory_iterator{}), 1);
    // Root may write whatever the permissions say, so the refusal cannot be provoked when the
    // tests run as root.
    if (geteuid() != 0) {
        write_file(out, "old");
        // This takes away the right to create files in sub, while room.logic itself stays
        // writable. A tool that overwrote the old file in place would still get through and lose
        // its contents; one that first writes a new file beside it fails with the old one intact.
        fs::permissions(root_ + "/sub", fs::perms::owner_read | fs::perms::owner_exec);
        const Ran w = logic_tool({"build", desc, out});
        // Given back before the expectations, so that TearDown can empty the directory whatever
        // they find.
        fs::permissions(root_ + "/sub", fs::perms::owner_all);
        EXPECT_EQ(w.status, 1);
        EXPECT_NE(w.err.find("cannot write " + out), std::string::npos) << w.err;
        EXPECT_EQ(read_file(out), "old");
    }
}

TEST_F(RoomFiles, PrintTakesOnlyLogicFilesAndSaysWhenOneWasChanged) {
    const std::string good = root_ + "/room.logic", changed = root_ + "/changed.logic";
    ASSERT_EQ(logic_tool({"build", kExample, good}).status, 0);
    std::string bytes = read_file(good);
    // The byte lies in the frames, behind the 0x200-byte header, so flag and size still hold and
    // only the digest disagrees.
    bytes[0x200 + 100] ^= 0x01;
    write_file(changed, bytes);

    for (const std::string &bad : {kExample, std::string("/bin/sh")}) {
        const Ran t = logic_tool({"print", bad});
        EXPECT_EQ(t.status, 1) << bad;
        EXPECT_NE(t.err.find("not a logic file: flag: "), std::string::npos) << t.err;
        EXPECT_EQ(t.out, "") << bad;
    }
    const Ran dir = logic_tool({"print", root_});
    EXPECT_EQ(dir.status, 1);
    EXPECT_NE(dir.err.find("is a directory"), std::string::npos) << dir.err;

    // print is more lenient than build or an installation: a file whose digest is wrong is still
    // printed with status 0, and the warning goes to the error output so that it does not mix with
    // the printed text.
    const Ran t = logic_tool({"print", changed});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.err.find("changed.logic: md5: the frames' digest is not the header's"), std::string::npos) << t.err;
    EXPECT_NE(t.out.find("header md5="), std::string::npos) << "the stored digest, printed";
    const Ran fine = logic_tool({"print", good});
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ(fine.err, "");

    const Ran help = logic_tool({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: tessel-logic build", 0), 0u) << help.out;
    // Status 2 stands for a command line the tool cannot use, here a missing output name and an
    // unknown command; 1 is kept for files it refuses.
    EXPECT_EQ(logic_tool({"build", good}).status, 2);
    EXPECT_EQ(logic_tool({"frobnicate"}).status, 2);
}

// tessel with a room installed: whatever bad file it is given next, it says
// which check failed, exits 2 and leaves the state directory as it was.
TEST_F(RoomFiles, TesselInstallsNothingTheUnitWouldRefuse) {
    const std::string state = root_ + "/state", good = root_ + "/room.logic";
    ASSERT_EQ(logic_tool({"build", kExample, good}).status, 0);
    // Common to the runs through the helper below: the state directory under test, with no network
    // and nothing on the four serial lines.
    const std::vector<std::string> quiet = {"--state", state,    "--net",    "none",   "--uart0", "none",
                                            "--uart1", "none",   "--uart2",  "none",   "--uart3", "none"};
    auto tessel = [&](std::vector<std::string> more) {
        std::vector<std::string> a = quiet;
        a.insert(a.end(), more.begin(), more.end());
        return run(TESSEL_HOST_PATH, a);
    };
    {
        const Ran t = tessel({"--logic", good, "--duration", "0.01"});
        ASSERT_EQ(t.status, 0) << t.err;
    }
    // Taken after a run that succeeded, so it shows a properly installed room. The check for
    // flash.img makes sure there is something to compare; otherwise two empty snapshots would
    // agree and prove nothing.
    const auto before = snapshot(state);
    ASSERT_TRUE(before.count("flash.img"));

    const std::string image = read_file(good);
    std::string one_byte = image, flag = image;
    // One flipped bit in the frames leaves flag and size right, so only the digest can give it
    // away.
    one_byte[0x200 + 300] ^= 0x04;
    flag[0] = 0;
    std::string binary(4096, '\0');
    // A fixed pattern, the same on each run. Its first bytes are 0x0B, 0x30, 0x55 and 0x7A, read
    // low byte first as 0x7A55300B, which is not the flag. At 4096 bytes it is longer than a
    // header, so the flag is what it fails on.
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 37 + 11);
    // The rows follow the stages of the check: flag, then size, then digest. 'header only' is
    // exactly 0x200 bytes, enough for the header to be read, so it fails for the missing frames
    // and not for a short header.
    const struct {
        const char *name;
        std::string bytes, error;
    } logic_cases[] = {
        {"binary", binary, "flag: "},
        {"description", read_file(kExample), "flag: "},
        {"truncated", image.substr(0, image.size() / 2), "size: the header says "},
        {"header only", image.substr(0, 0x200), "size: the header says "},
        {"one byte", one_byte, "md5: "},
        {"no flag", flag, "flag: 0xCC060000"},
    };
    for (const auto &c : logic_cases) {
        const std::string path = root_ + "/bad.logic";
        write_file(path, c.bytes);
        const Ran t = tessel({"--logic", path, "--duration", "0.01"});
        EXPECT_EQ(t.status, 2) << c.name;
        EXPECT_NE(t.err.find("not a logic file the unit takes: " + c.error), std::string::npos) << c.name << t.err;
        EXPECT_NE(t.err.find("nothing was installed"), std::string::npos) << c.name;
        // The state is not put back between rows, so each one is compared with the same first
        // snapshot, and damage done by one row would show in those after it as well.
        EXPECT_TRUE(snapshot(state) == before) << c.name;
    }

    fs::create_directory(root_ + "/folder");
    const struct {
        const char *name;
        std::string path, text, error;
    } room_cases[] = {
        {"empty", root_ + "/empty.room", "", "the description declares no device"},
        {"comments", root_ + "/comments.room", "# a room\n\n", "the description declares no device"},
        {"folder", root_ + "/folder", "", "it is a directory"},
        {"undeclared", root_ + "/bad.room", example_with("in=panel/1/3 ", "in=panel/7/3 "),
         "bad.room: line " + std::to_string(line_of(read_file(kExample), "in=panel/1/3 ")) +
             ": in: no device panel/7 is declared"},
    };
    for (const auto &c : room_cases) {
        // The folder row's path is the directory made above, so there is no text to write. Turning
        // name into a std::string makes this compare the characters and not the pointers.
        if (c.name != std::string("folder")) write_file(c.path, c.text);
        const Ran t = run(TESSEL_HOST_PATH, {"--room", c.path, "--state", state, "--net", "none", "--duration", "0.01"});
        EXPECT_EQ(t.status, 2) << c.name;
        EXPECT_NE(t.err.find(c.error), std::string::npos) << c.name << "\n" << t.err;
        EXPECT_TRUE(snapshot(state) == before) << c.name;
    }

    // A capture named over a file tessel keeps is refused before it is opened.
    for (const std::string &kept : {good, state + "/flash.img"}) {
        const Ran t = tessel({"--logic", good, "--pcap", kept, "--duration", "0.01"});
        EXPECT_EQ(t.status, 2) << kept;
        EXPECT_NE(t.err.find("--pcap: "), std::string::npos) << t.err;
    }
    EXPECT_EQ(read_file(good), image);
    EXPECT_TRUE(snapshot(state) == before);
}

}  // namespace
