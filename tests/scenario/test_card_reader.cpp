// Whole boots with the room's key-card reader on the polling port (the
// test's reader on the wire) and the services device: the first status is
// the silent baseline; a card put in or taken out afterwards becomes the
// card channels of the power-change block, a room-state entry and a scene
// event by the card's type, and the scenes switch the room's power, which
// the power-state broadcast then tells the line. Garbled and missing
// answers change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/card_reader_peer.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using test_card::Garble;

namespace {

constexpr uint8_t kCard = 10, kCardAddr = 3, kService = 4;
// Scene events of the reader.
constexpr uint16_t kCardOut = 2, kGuestIn = 3, kWaiterIn = 4;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }

Output service(uint16_t loop, uint8_t way) {
    Output o;
    o.type = kService, o.addr = 0, o.loop = loop, o.way = way;
    return o;
}
Scene card_scene(uint16_t number, uint16_t event, std::vector<Output> outs) {
    Scene s;
    s.in_type = kCard, s.in_addr = kCardAddr, s.in_loop = 1, s.in_event = event;
    s.number = number;
    s.name = "card " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}

class CardRoom : public ::testing::Test {
protected:
    test_card::CardReader reader{kCardAddr};
    test_climate::ClimateLine line;
    std::unique_ptr<World> w;
    size_t seen = 0;  // room-state entries already looked at

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        line.readers = {&reader};
        w->attach(0, &line);
    }
    void TearDown() override { EXPECT_EQ(reader.faults, std::vector<std::string>{}); }

    void boot() {
        LogicFileBuilder file;
        file.info();
        Device c(kCard, kCardAddr, kPollPort, 1);
        c.retry = 1;
        file.device(c);
        file.device(Device(kService, 0, kHostPort, 1));
        // A guest's card powers the room and taking it out cuts the power; a
        // waiter's card only asks for cleaning (services loop 3).
        file.scene(card_scene(1, kGuestIn, {service(1, 1)}));
        file.scene(card_scene(2, kCardOut, {service(1, 2)}));
        file.scene(card_scene(3, kWaiterIn, {service(3, 1)}));
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(10 * kSec);
        // What the services device reports of its own at start.
        for (const auto &e : entries()) EXPECT_EQ(e[0], kService);
    }
    uint8_t at(uint32_t a) const { return w->sram()[a]; }
    // Room-state entries {type, addr, loop, state} queued since the last call.
    std::vector<std::vector<int>> entries() {
        std::vector<std::vector<int>> v;
        const uint8_t *m = w->sram();
        const uint32_t end = u32(m, 0xD000);
        for (uint32_t a = 0xD010 + 6 * static_cast<uint32_t>(seen); a < end; a += 6, ++seen)
            v.push_back({m[a], m[a + 1], m[a + 2] | m[a + 3] << 8, m[a + 4] | m[a + 5] << 8});
        return v;
    }
    // Broadcasts heard on the line since from.
    std::vector<Bytes> broadcasts(size_t from) const {
        return std::vector<Bytes>(line.others.begin() + static_cast<long>(std::min(from, line.others.size())),
                                  line.others.end());
    }
    static Bytes short_broadcast(uint8_t s) { return {0xFF, 0x08, s, 0x00, static_cast<uint8_t>(0xFF + 0x08 + s)}; }
};

}  // namespace

TEST_F(CardRoom, TheFirstStatusIsSilentAndLaterCardsSwitchTheRoomPowerByTheirType) {
    reader.insert(test_card::kGuest);  // in before the unit starts
    boot();
    EXPECT_EQ(reader.port_type, 1) << "told its port type first";
    EXPECT_GT(reader.count(0x01), 10u) << "then asked for its state in every turn";
    EXPECT_EQ(seen, 1u) << "the card found in is the baseline, not an event";
    EXPECT_EQ(at(0xC014), 0);
    EXPECT_EQ(at(0xC012), 2) << "the room is not powered by a card it found";

    reader.remove();
    w->run_for(1 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 0}}))
        << "the power was off already: scene 2 changes nothing";
    EXPECT_EQ(at(0xC014), 2);

    const size_t b = line.others.size();
    reader.insert(test_card::kGuest);
    w->run_for(1 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 1}, {kService, 0, 1, 1}}));
    EXPECT_EQ(at(0xC014), 1);
    EXPECT_EQ(at(0xC016), test_card::kGuest);
    EXPECT_EQ(at(0xC012), 1);
    w->run_for(3 * kSec);
    const std::vector<Bytes> on = broadcasts(b);
    ASSERT_GE(on.size(), 2u);
    EXPECT_EQ(on[0], short_broadcast(1)) << "the line hears the room powered";

    const size_t b2 = line.others.size();
    reader.remove();
    w->run_for(1 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 0}, {kService, 0, 1, 2}}));
    EXPECT_EQ(at(0xC014), 2);
    EXPECT_EQ(at(0xC012), 2);
    w->run_for(3 * kSec);
    const std::vector<Bytes> off = broadcasts(b2);
    ASSERT_GE(off.size(), 1u);
    EXPECT_EQ(off[0], short_broadcast(0));

    // A waiter's card (state byte 2 counts as in): its own scene, not the guest's.
    reader.insert(test_card::kWaiter, 2);
    w->run_for(1 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 1}, {kService, 0, 3, 1}}));
    EXPECT_EQ(at(0xC016), test_card::kWaiter);
    EXPECT_EQ(at(0xC012), 2);
    // Another type in the reader is a change too.
    reader.insert(test_card::kGuest);
    w->run_for(1 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 1}, {kService, 0, 1, 1}}));
}

TEST_F(CardRoom, GarbledOrMissingAnswersChangeNothingUntilTheReaderSpeaksAgain) {
    boot();
    reader.insert(test_card::kGuest);
    for (Garble g : {Garble::kCrc, Garble::kShort, Garble::kAddress}) {
        reader.garble = g;
        const size_t asked = reader.count(0x01);
        w->run_for(2 * kSec);
        EXPECT_GT(reader.count(0x01), asked + 3) << "still asked";
        EXPECT_EQ(entries(), std::vector<std::vector<int>>{}) << int(g);
        EXPECT_EQ(at(0xC014), 0);
        EXPECT_EQ(at(0xC012), 2);
    }
    reader.garble = Garble::kNone;
    reader.silent = true;
    w->run_for(30 * kSec);
    EXPECT_EQ(entries(), std::vector<std::vector<int>>{});
    reader.silent = false;
    w->run_for(2 * kSec);
    EXPECT_EQ(entries(), (std::vector<std::vector<int>>{{kCard, kCardAddr, 0, 1}, {kService, 0, 1, 1}}))
        << "the card put in while it was not heard, once it is";
    EXPECT_EQ(at(0xC014), 1);
    EXPECT_EQ(at(0xC012), 1);
}
