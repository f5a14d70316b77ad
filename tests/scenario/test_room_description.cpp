// The room description tool: the example room and files built by the tests
// round-trip through its text byte for byte, broken descriptions are refused
// with the line and field named, and the example room boots on a World with
// its devices on the wires: the card powers it and a key runs its scene.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "Board/world/world.h"
#include "tests/support/bus_io_peer.h"
#include "tests/support/bus_music_world_peer.h"
#include "tests/support/card_reader_peer.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/full_logic_file.h"
#include "tests/support/knob_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"
#include "tools/tessel-logic/room_text.h"

using namespace board;
using namespace logic_test;

namespace {

// TESSEL_SOURCE_DIR is a string literal set by the build, so the example is found whatever
// directory the tests run from. It is wrapped in std::string because two literals cannot be joined
// with +.
const std::string kExample = std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room";

// Reads the file whole through its stream buffer. A path that cannot be opened gives an empty
// string and no failure here.
std::string read_text(const std::string &path) {
    std::ifstream f(path);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

// The image's description compiled again.
Bytes round_trip(const Bytes &image, std::string *text_out = nullptr) {
    // EXPECT and not ASSERT, since ASSERT returns without a value and this function returns Bytes.
    // After a failed describe the compile still runs, and the caller's byte comparison still gets
    // an image to check.
    std::string text, error;
    EXPECT_TRUE(room::describe(image, text, error)) << error;
    room::Room r;
    EXPECT_TRUE(room::compile(text, r, error)) << error << "\n" << text.substr(0, 2000);
    if (text_out) *text_out = text;
    return r.file.file_image();
}

TEST(RoomDescription, TheExampleRoundTripsAndItsSecondPrintIsTheFirst) {
    room::Room r;
    std::string error;
    ASSERT_TRUE(room::compile(read_text(kExample), r, error)) << error;
    EXPECT_EQ(r.devices.size(), 18u);
    const Bytes image = r.file.file_image();
    std::string first, second;
    // Two things are checked from here: image to text to image gives the same bytes, and
    // describing the rebuilt image prints the same text. The first pass alone would not show a
    // description whose wording shifts from print to print.
    const Bytes again = round_trip(image, &first);
    EXPECT_EQ(again, image);
    round_trip(again, &second);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("scene 1 \"Card in\" in=card/3/1 event=3"), std::string::npos) << first;
    EXPECT_EQ(first.find("frame type="), std::string::npos) << "every frame read as what it is";
}

// Every frame type the builder writes, and files it spoils: each comes back
// as the same bytes.
TEST(RoomDescription, FilesBuiltByTheTestsRoundTripByteForByte) {
    EXPECT_EQ(round_trip(full_logic_file().file_image()), full_logic_file().file_image());

    LogicFileBuilder b;
    Info info;
    info.timezone = -5;
    b.info(info);
    Device d(24, 3, kPollPort, 2);
    d.inputs = {{1, 2, 3, 4}};
    // The second alias holds quote marks, so describe must escape them in a way that compile reads
    // back.
    d.aliases = {"reading", "a \"quoted\" name"};
    d.ip = {10, 0, 0, 7};
    d.priproperty[3] = 9;
    b.device(d);
    Scene s;
    s.in_type = 6, s.in_addr = 2, s.in_loop = 3, s.in_event = 1, s.event_no = 4, s.kind = 11;
    // The inner call puts 2 under DndState into an empty condition, and the outer call adds 3
    // under NeightState to that result, so one value carries both.
    s.cond = cond::set(cond::set(0, cond::DndState, 2), cond::NeightState, 3);
    s.outputs = {{1, 8, 2, 1, 0, 5, 2}, {24, 3, 1, 1, 60, 0, 0}, {0, 0, 7, 1, 0, 3, 9}};
    s.unread_fill = 0x33;
    b.scene(s);
    Scene odd;
    odd.cond = uint64_t{1} << 62;  // a bit no condition names
    // The count is set by hand to 3 while no outputs are added, so the text has to keep the count
    // apart from the list.
    odd.output_count = 3;
    b.scene(odd);
    b.vc_port(VcPort{});
    VcCondition c;
    c.ports[4] = 2;
    c.extra = {9, 9};
    b.vc_condition(c);
    b.vc_property(VcProperty{});
    ColourMap m;
    m.addr = 1;
    // An entry takes five places; two are filled here and the three empty ones must come back too.
    m.loops.push_back({2, {{{24, 3, 1}, {24, 3, 2}, {}, {}, {}}}});
    b.colour_map(m);
    Zone z;
    z.addr = 2;
    z.entries = {{1, 8, 1, 0}, {24, 3, 0, 2}};
    b.zone(z);
    b.global({1, 2, 3});
    b.frame(kVoiceMapFrame, {5, 5});
    b.frame(kDeviceFrame, Bytes(12, 1));  // too short for a device entry
    b.raw({0xCC, 0xC0, 0x01});
    b.nested(kSceneFrame, kZoneFrame, {3, 0});
    b.frame(kZoneFrame, {4, 0}).sn = 77;
    // Taken before the header is spoiled. The calls below change the same builder, so a failure in
    // this first comparison points at the frames and one in the last points at the header values.
    const Bytes plain = b.file_image();
    EXPECT_EQ(round_trip(plain), plain);
    b.spoil_md5();
    b.first_sn(5);
    b.size(3);
    EXPECT_EQ(round_trip(b.file_image()), b.file_image());
}

TEST(RoomDescription, BrokenDescriptionsNameTheLineAndTheField) {
    const struct {
        std::string text;
        const char *error;
    } cases[] = {
        {"device type=panel addr=1 port=active\nscene 1 in=panel/1/1 out=relay/8/1", "line 2: out: "},
        {"\n\ndevice type=panel addr=300 port=active", "line 3: addr: 300 is above 255"},
        {"device type=lamp addr=1 port=active", "line 1: type: 'lamp' is no device type"},
        {"device type=panel addr=1", "line 1: port: missing"},
        {"device type=panel addr=1 port=side", "line 1: port: 'side' is none of"},
        {"# a comment\nscene 1 \"Lights in=panel/1/1", "line 2: a quoted text without its closing quote"},
        {"scene 1 cond=EleState:9", "line 1: cond: 9 is above 7"},
        {"scene 1 cond=Sunny:1", "line 1: cond: 'Sunny' is no condition"},
        {"scene 1 out=relay/8/1:1@5years", "line 1: out: 'years' is no delay unit"},
        {"scene \"no number\"", "line 1: number: missing"},
        {"info author=\"" + std::string(33, 'a') + "\"", "line 1: author: longer than 32 characters"},
        {"lamp 1", "line 1: 'lamp' is none of"},
        {"zone addr=1 entry=1/2/3", "line 1: entry: '1/2/3' needs 4 numbers"},
        {"frame type=5 hex=abc", "line 1: hex: hex needs two digits a byte"},
        {"device type=panel addr=1 port=active colour=red", "line 1: colour: no such field"},
        {"info\nheader size=3", "line 2: header: comes before the first frame"},
    };
    for (const auto &c : cases) {
        room::Room r;
        std::string error;
        EXPECT_FALSE(room::compile(c.text, r, error)) << c.text;
        // rfind with position 0 can match only at the very start, so the line and field must open
        // the message, while what follows, such as a list of accepted words, is free to change.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\ngave: " << error;
    }
}

TEST(RoomDescription, TheToolRefusesABrokenFileNamingItsLine) {
    const std::string dir = ::testing::TempDir();
    const std::string bad = dir + "/broken.room", out = dir + "/broken.logic";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool is started.
    std::ofstream(bad) << "info\ndevice type=panel addr=1 port=active keys=many\n";
    // popen reads standard output alone, so standard error is folded into it for the message to be
    // seen on either.
    const std::string cmd = std::string(TESSEL_LOGIC_PATH) + " build " + bad + " " + out + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[512] = {};
    const size_t n = fread(buf, 1, sizeof buf - 1, p);
    // pclose waits for the tool and gives its wait status, which is non-zero both for a failing
    // exit code and for a death by signal.
    const int status = pclose(p);
    EXPECT_NE(status, 0);
    EXPECT_NE(std::string(buf, n).find("broken.room: line 2: keys: 'many' is not a number"), std::string::npos)
        << std::string(buf, n);
}

// The example room on a World with its devices on their wires.
class ExampleRoom : public ::testing::Test {
protected:
    test_rs485::KeyPanel entrance{1, 6, 8}, left{2, 6, 8}, right{3, 6, 8};
    test_rs485::RelayModule lights{8};
    test_rs485::WorldLine active{9600};
    test_card::CardReader reader{3};
    test_therm::Thermostat thermostat{9};
    test_climate::ClimateLine climate;
    test_dimmer::FourChannelDimmer dimmer{4, 4};
    test_dimmer::DimmerLine dimmer_line{9600};
    test_ir::IrSender ir{4};
    test_knob::Knob knob{10};
    test_knob::KnobLine knob_line{9600};
    test_busio::BusIoModule io;
    test_busio::BusIoWorldPeer io_peer{io};
    test_music::WorldMusic music;
    // Declared last so that it is destroyed first: the World is given pointers to the peers above,
    // which must outlive it. For the same reason io stands before io_peer, which is built on it.
    std::unique_ptr<World> w;

    void SetUp() override {
        room::Room r;
        std::string error;
        ASSERT_TRUE(room::compile(read_text(kExample), r, error)) << error;
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        active.devices.panels = {&entrance, &left, &right};
        active.devices.relays = {&lights};
        climate.readers = {&reader};
        climate.thermostats = {&thermostat};
        dimmer_line.four = {&dimmer};
        climate.senders = {&ir};
        knob_line.knobs = {&knob};
        w->attach(2, &active);
        w->attach(2, &knob_line);
        w->attach(3, &io_peer);
        w->attach(3, &music);
        w->attach(0, &climate);
        w->attach(0, &dimmer_line);
        // The room file goes into flash before power is applied, so the boot finds it there. The
        // 20 seconds that follow are simulated time for the start-up to finish before a test acts.
        r.file.load_into(w->flash());
        w->power_on(true);
        w->run_for(20 * kSec);
    }
    // Holds the key for 200 ms, then leaves 1500 ms of simulated time after the release, so
    // callers can read relays, lamps and levels straight after the call.
    void click(test_rs485::KeyPanel &p, int key) {
        w->send(2, p.press(key), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, p.release(key), 9600, w->now());
        w->run_for(1500 * kMs);
    }
};

TEST_F(ExampleRoom, TheCardPowersTheRoomAndTheKeysRunTheirScenes) {
    click(left, 5);  // the night light: no power yet
    EXPECT_EQ(dimmer.level[2], 0) << "the lights wait for the card";
    reader.insert(test_card::kGuest);
    // Stops as soon as the relay closes, or fails after 3 simulated seconds. It is an ASSERT
    // because the steps below mean nothing in a room without power.
    ASSERT_TRUE(w->run_until([&] { return lights.relay[0] == 1; }, 3 * kSec)) << "the corridor with the card";
    w->run_for(1 * kSec);  // the card's scene done on the wire
    EXPECT_TRUE(entrance.lit[1]);
    click(entrance, 2);
    EXPECT_EQ(lights.relay[2], 1);
    EXPECT_TRUE(entrance.lit[2]);
    click(left, 0);
    EXPECT_EQ(dimmer.level[0], 60) << "the left reading light";
    // One key has two effects to check: level 2 rises to 10, and level 0, left at 60 by the key
    // before, falls to 0.
    click(left, 5);
    EXPECT_EQ(dimmer.level[2], 10) << "the night light";
    EXPECT_EQ(dimmer.level[0], 0);
    // The same key as earlier, now with relay 2 at 1, so the press must bring it back to 0.
    click(entrance, 2);
    EXPECT_EQ(lights.relay[2], 0) << "the second press puts it out";
    reader.remove();
    ASSERT_TRUE(w->run_until([&] { return lights.relay[0] == 0; }, 3 * kSec));
    w->run_for(1 * kSec);
    // Level 2 was still at 10 when the card came out, so a 0 here shows that removal switched it
    // off.
    EXPECT_EQ(dimmer.level[2], 0);
    EXPECT_FALSE(entrance.lit[1]);
    // Comparing with an empty list, and not just asking whether it is empty, makes a failure print
    // the faults themselves.
    EXPECT_EQ(reader.faults, std::vector<std::string>{});
    EXPECT_EQ(dimmer.faults, std::vector<std::string>{});
    EXPECT_TRUE(entrance.faults.empty());
}

}  // namespace
