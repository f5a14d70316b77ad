// Whole boots with the virtual room card over the bus IO module's inputs (a
// door contact and a motion detector; tests/support/bus_io_peer.h on UART3)
// and no card reader: the first chain (door, then motion within a minute)
// makes the room occupied, the second (the door, then an empty room for two
// minutes) empties it, each through its judgment time; the motion window
// alone occupies a room; a room left empty stays empty. Scenes
// on the card's events switch a relay of the module, and the events reach
// the room-state ring and the power-change block.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/bus_io_peer.h"
#include "tests/support/logic_file_builder.h"

using namespace board;
using namespace logic_test;
using test_busio::BusIoModule;

namespace {

constexpr uint8_t kCardType = 46, kCardAddr = 1, kLvAddr = 1;
constexpr int kDoor = 0, kMotion = 1;  // module inputs
constexpr uint32_t kRingStart = 0xD010, kRingWrite = 0xD000, kVcValue = 0xC018;

Scene on_event(uint8_t event, uint16_t number, uint8_t way) {
    Scene s;
    s.in_type = kCardType;
    s.in_addr = kCardAddr;
    s.in_loop = 1;
    s.in_event = event;
    s.kind = 1;
    s.number = number;
    s.name = "card " + std::to_string(event);
    Output o;
    o.type = 1;  // relay 1 of the module
    o.addr = 0;
    o.loop = 1;
    o.way = way;
    s.outputs = {o};
    return s;
}

VcCondition condition(uint8_t exist, uint8_t group, uint16_t time, uint8_t unit, std::vector<std::pair<int, uint8_t>> ports,
                      uint16_t timeout = 0, uint8_t timeout_unit = 1) {
    VcCondition c;
    c.exist = exist;
    c.group = group;
    c.time = time;
    c.unit = unit;
    for (auto [p, s] : ports) c.ports[static_cast<size_t>(p)] = s;
    c.timeout = timeout;
    c.timeout_unit = timeout_unit;
    return c;
}

struct Room {
    bool chains = true;
    uint8_t trigger = 0;  // the motion window's trigger threshold
};

class VirtualCardRoom : public ::testing::Test {
protected:
    BusIoModule module;
    test_busio::BusIoWorldPeer bus{module};
    std::unique_ptr<World> w;

    void boot(const Room &s) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        w->attach(3, &bus);
        LogicFileBuilder file;
        file.info();
        Device io(38, 0, kBusPort, 1);
        io.baud = 115200;
        file.device(io);
        Device hv(1, 0, kBusPort, 1);
        hv.baud = 115200;
        hv.output_num = 6;
        file.device(hv);
        Device in(2, kLvAddr, kHostPort, 1);
        in.inputs = {{3, 2, 2, 0}, {2, 2, 2, 0}};  // a door contact and a motion detector, active low
        file.device(in);
        file.device(Device(kCardType, kCardAddr, kHostPort, 1));
        VcPort door;
        door.addr = kLvAddr;
        door.loop = 1;
        door.index = 2;
        file.vc_port(door);
        VcPort motion;
        motion.addr = kLvAddr;
        motion.loop = 2;
        motion.index = 3;
        motion.enable = 1;
        motion.window = 10;
        motion.window_unit = 2;  // ten minutes
        motion.release_thres = s.trigger;
        motion.trigger_thres = 100;  // byte 10, the release threshold: never empties the room by itself
        file.vc_port(motion);
        if (s.chains) {
            // Condition ports count from 0: the door is port 1, the motion port 2.
            // No one to someone: the door opens, then motion for 5 s within a minute.
            file.vc_condition(condition(1, 1, 0, 1, {{1, 3}}));
            file.vc_condition(condition(1, 2, 5, 1, {{2, 1}}, 1, 2));
            // Someone to no one: the door opens (a brief leave), then door
            // shut and no motion for two minutes, within ten.
            file.vc_condition(condition(3, 3, 0, 1, {{1, 3}}));
            file.vc_condition(condition(2, 4, 2, 2, {{1, 2}, {2, 2}}, 10, 2));
        }
        for (uint8_t e = 1; e <= 6; ++e) file.scene(on_event(e, e, e == 2 || e == 3 || e == 5 ? 2 : 1));
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(4 * kSec);
        ASSERT_FALSE(w->crashed()) << w->crash_reason();
    }
    void run(uint64_t ns) {
        w->run_for(ns);
        ASSERT_FALSE(w->crashed()) << w->crash_reason();
    }
    // The card's events in the room-state ring, in order.
    std::vector<uint8_t> events() const {
        const uint8_t *m = w->sram();
        const uint32_t end = m[kRingWrite] | m[kRingWrite + 1] << 8 | m[kRingWrite + 2] << 16;
        std::vector<uint8_t> out;
        for (uint32_t a = kRingStart; a + 6 <= end; a += 6)
            if (m[a] == kCardType && m[a + 1] == kCardAddr && m[a + 2] == 0) out.push_back(m[a + 4]);
        return out;
    }
    void door(int open) { module.level[kDoor] = static_cast<uint8_t>(open); }
    void motion(int seen) { module.level[kMotion] = static_cast<uint8_t>(seen); }
    int light() const { return module.relay[0]; }
};

TEST_F(VirtualCardRoom, DoorThenMotionOccupiesTheRoomAndAnEmptyRoomIsLeftAfterTwoMinutes) {
    boot({});
    run(2 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{});
    door(1);
    run(1 * kSec);
    door(0);
    run(3 * kSec);
    motion(1);
    run(3 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{}) << "motion not yet held for its judgment time";
    run(4 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{1});
    EXPECT_EQ(w->sram()[kVcValue], 1);
    EXPECT_EQ(light(), 1) << "the scene on event 1";
    // The guest leaves: door, then nothing.
    run(30 * kSec);
    motion(0);
    run(5 * kSec);
    door(1);
    run(1 * kSec);
    door(0);
    run(110 * kSec);
    EXPECT_EQ(events(), (std::vector<uint8_t>{1, 7})) << "brief leave left; two minutes not yet over";
    EXPECT_EQ(light(), 1);
    run(15 * kSec);
    EXPECT_EQ(events(), (std::vector<uint8_t>{1, 7, 3})) << "no card in a reader: an uncarded guest left";
    EXPECT_EQ(light(), 0);
    // Left empty: nothing more.
    run(60 * kSec);
    EXPECT_EQ(events(), (std::vector<uint8_t>{1, 7, 3}));
}

// Motion alone does not pass the first chain, which needs the door first; a
// group that is not followed in time falls back.
TEST_F(VirtualCardRoom, MotionWithoutTheDoorOrTooLateLeavesTheRoomEmpty) {
    boot({});
    motion(1);
    run(20 * kSec);
    motion(0);
    door(1);
    run(1 * kSec);
    door(0);
    run(70 * kSec);  // the second group's minute is over
    motion(1);
    run(20 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{});
    EXPECT_EQ(light(), 0);
}

// The motion window's threshold: 10 % of ten minutes is 60 active seconds.
// 50 s of motion leave the room empty; twenty more occupy it (event 4).
TEST_F(VirtualCardRoom, TheMotionWindowOccupiesTheRoomAtItsThreshold) {
    boot({.chains = false, .trigger = 10});
    motion(1);
    run(50 * kSec);
    motion(0);
    run(5 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{});
    motion(1);
    run(20 * kSec);
    EXPECT_EQ(events(), std::vector<uint8_t>{4});
    EXPECT_EQ(light(), 1);
}

}  // namespace
