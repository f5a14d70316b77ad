// The server's queries and settings on the whole unit, in board time, with
// the hotel server on the world's network: the rent and time queries after
// registration, the time answer reaching the clock (seen in the unit's
// information reply) and a malformed one leaving the query to be asked
// again; check-in and check-out switching the service loops and through
// them the scenes; register reads and writes at the area's ends and beyond,
// the write kept in flash; the unit-information reply after its delay.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;

namespace {

constexpr uint32_t kRegister = 0x88000;  // the register block in flash
constexpr uint32_t kRegisterSram = 0x8E900;
constexpr uint8_t kAddr = 5, kHv = 1;

void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// A scene run by a service loop switching on (loops are 1-based in scenes).
Scene on_service_loop(uint16_t number, uint16_t service_loop, uint8_t relay_way) {
    Scene s;
    s.in_type = 4;
    s.in_addr = 0;
    s.in_loop = static_cast<uint16_t>(service_loop + 1);
    s.in_event = 1;
    s.kind = 1;
    s.number = number;
    s.name = "pms " + std::to_string(number);
    Output o;
    o.type = kHv;
    o.addr = kAddr;
    o.loop = 1;
    o.way = relay_way;
    s.outputs = {o};
    return s;
}

// A unit with a hotel server and a resolver on its network.
struct Room {
    explicit Room(uint8_t mac5 = 0x01, bool with_logic = false) {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        uint8_t *reg = w->flash() + kRegister;
        put32(reg + 0x34, 600000);   // NetOfflineTime
        put32(reg + 0xA0, 7200000);  // periodic report out of the way
        const uint8_t mac[4] = {0x43, 0x55, 0x00, mac5};
        memcpy(reg + 0x14, mac, 4);  // MAC bytes 2..5
        w->attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w->attach_net(&dns, hotel::kServerIp, 53);
        if (with_logic) {
            line.devices.relays = {&relays};
            w->attach(2, &line);
            LogicFileBuilder file;
            file.info();
            Device h(kHv, kAddr, kActivePort, 3);
            h.output_num = 6;
            file.device(h);
            file.device(Device(4, 0, kHostPort, 1));
            file.scene(on_service_loop(1, 24, 1));  // rented: relay 1 on
            file.scene(on_service_loop(2, 25, 2));  // checked out: relay 1 off
            file.load_into(w->flash());
        }
    }
    bool until(uint8_t cmd, size_t n, uint64_t max_ns) {
        return w->run_until([&] { return server.server.of(cmd).size() >= n; }, max_ns);
    }
    std::vector<hotel::Server::Got> got(uint8_t cmd) const { return server.server.of(cmd); }
    void send(const std::vector<uint8_t> &f) { server.send(*w, f, w->now() + kMs); }
    // The next reply of cmd after the request, within max_ns.
    std::vector<uint8_t> ask(const std::vector<uint8_t> &f, uint8_t cmd, uint64_t max_ns = kSec) {
        const size_t before = got(cmd).size();
        send(f);
        if (!until(cmd, before + 1, max_ns)) return {};
        return got(cmd)[before].f.bytes;
    }
    // Powered, registered and through its first queries (the server
    // answers what it was told to).
    void online() {
        if (server.server.rent_answer < 0) server.server.rent_answer = 16;
        if (server.server.time_answers.empty())
            server.server.time_answers = {hotel::Server::time_payload(2026, 12, 26, 6, 12, 0, 0)};
        w->power_on();
        ASSERT_TRUE(until(0x01, 1, 10 * kSec));
        ASSERT_TRUE(until(0x08, 1, 5 * kSec));
        w->run_for(500 * kMs);
    }

    std::unique_ptr<World> w;
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    test_rs485::RelayModule relays{kAddr};
    test_rs485::WorldLine line{9600};
};

TEST(ServerQueries, AfterRegistrationTheRentAndTimeQueriesGoOutAndTheTimeReachesTheClock) {
    Room r;
    r.server.server.rent_answer = 8;
    r.server.server.time_answers = {hotel::Server::time_payload(2026, 12, 26, 6, 17, 5, 9)};
    r.online();
    const auto rent = r.got(0x32), time = r.got(0x08);
    ASSERT_EQ(rent.size(), 1u);
    ASSERT_EQ(time.size(), 1u);
    hotel::Head h{0x049E, 0x00, 0x01};
    EXPECT_EQ(rent[0].f.bytes, hotel::make(0x32, 0x8001, {}, h)) << "lowest pending bit first";
    EXPECT_EQ(time[0].f.bytes, hotel::make(0x08, 0x8002, {}, h));
    EXPECT_EQ(get32(r.w->sram() + kRegisterSram + 0x4C), 8u) << "the rent answer's code";

    // The unit's own report of its clock: the server's time plus what has
    // passed since it came.
    r.w->run_for(2 * kSec);
    const uint64_t asked = r.w->now();
    const auto info = r.ask(r.server.server.unit_information(0x0101), 0xB1);
    ASSERT_EQ(info.size(), 466u);
    const uint64_t passed_s = (asked - time[0].d.at_ns) / kSec;
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 76, info.begin() + 81), (std::vector<uint8_t>{26, 12, 26, 17, 5}));
    EXPECT_GE(info[81], 9 + passed_s - 1);
    EXPECT_LE(info[81], 9 + passed_s + 1);
    EXPECT_EQ(get32(info.data() + 124), 8u);
    EXPECT_EQ(r.got(0x08).size(), 1u) << "answered: not asked again";
}

TEST(ServerQueries, AMalformedTimeAnswerLeavesTheQueryToBeAskedAgainWithItsNumber) {
    Room r;
    r.server.server.rent_answer = 2;
    // A 17-byte answer, then one with month 13, then the good one.
    r.server.server.time_answers = {{}, hotel::Server::time_payload(2026, 13, 1, 1, 1, 1, 1),
                                    hotel::Server::time_payload(2027, 3, 4, 4, 5, 6, 7)};
    r.w->power_on();
    ASSERT_TRUE(r.until(0x08, 3, 30 * kSec));
    r.w->run_for(7 * kSec);
    const auto q = r.got(0x08);
    ASSERT_EQ(q.size(), 3u) << "the good answer ends the resends";
    EXPECT_EQ(q[1].f.frame_no, q[0].f.frame_no);
    EXPECT_EQ(q[2].f.frame_no, q[0].f.frame_no);
    EXPECT_GE(q[1].d.at_ns - q[0].d.at_ns, 2 * kSec);
    EXPECT_LE(q[1].d.at_ns - q[0].d.at_ns, 2 * kSec + 300 * kMs);
    const auto info = r.ask(r.server.server.unit_information(0x0102), 0xB1);
    ASSERT_EQ(info.size(), 466u);
    EXPECT_EQ(std::vector<uint8_t>(info.begin() + 76, info.begin() + 80), (std::vector<uint8_t>{27, 3, 4, 5}));
}

TEST(ServerQueries, CheckInAndCheckOutSwitchTheServiceLoopsAndRunTheirScenes) {
    Room r(0x01, true);
    r.online();
    r.w->run_for(30 * kSec);  // the relay module found
    ASSERT_EQ(r.relays.relay[0], 0);

    const auto ack = r.ask(r.server.server.set_rent(0x0201, 2, true), 0x0C);
    ASSERT_EQ(ack.size(), 17u) << "a plain acknowledgement";
    EXPECT_EQ(hotel::le16(ack, 9), 0x0201);
    r.w->run_for(2 * kSec);
    EXPECT_EQ(r.relays.relay[0], 1) << "check-in ran its scene";
    EXPECT_EQ(get32(r.w->sram() + kRegisterSram + 0x4C), 2u);

    // Without the loops the rent changes and no scene runs.
    r.ask(r.server.server.set_rent(0x0202, 8, false), 0x0C);
    r.w->run_for(2 * kSec);
    EXPECT_EQ(r.relays.relay[0], 1);
    EXPECT_EQ(get32(r.w->sram() + kRegisterSram + 0x4C), 8u);

    r.ask(r.server.server.set_rent(0x0203, 8, true), 0x0C);
    r.w->run_for(2 * kSec);
    EXPECT_EQ(r.relays.relay[0], 0) << "check-out ran its scene";
    EXPECT_EQ(get32(r.w->flash() + kRegister + 0x4C), 0xFFFFFFFFu) << "the rent is not saved by this command";
}

TEST(ServerQueries, RegistersAreReadAndWrittenToTheAreasLastWordAndNoFurther) {
    Room r;
    r.online();
    // Past the area: the launcher's jump word; wrapping to address 0xE800: its version text.
    const uint8_t launcher_word[2] = {r.w->sram()[0x9001E], r.w->sram()[0x9001F]};
    const std::vector<uint8_t> launcher_text(r.w->sram() + 0xE800, r.w->sram() + 0xE814);
    const auto wrote = r.ask(r.server.server.write_registers(
                                 0x0301, {{0x44, 1504}, {0x6FC, 0xA5A5A5A5}, {0x6FD, 1}, {0x171E, 0xBBC1}, {0xFFF71700 + 0xE800, 0x41414141}}),
                             0x31);
    ASSERT_EQ(wrote.size(), 18u);
    EXPECT_EQ(wrote[15], 2) << "three pairs refused";
    EXPECT_EQ(r.w->sram()[0x9001E], launcher_word[0]);
    EXPECT_EQ(r.w->sram()[0x9001F], launcher_word[1]);
    EXPECT_EQ(std::vector<uint8_t>(r.w->sram() + 0xE800, r.w->sram() + 0xE814), launcher_text);
    EXPECT_EQ(get32(r.w->flash() + kRegister + 0x44), 1504u) << "the block is saved";

    const auto read = r.ask(r.server.server.read_registers(0x0302, {0x44, 0x6FC, 0x6FD, 0xFFF71700 + 0xE800}), 0x30);
    ASSERT_EQ(read.size(), 18u + 8 * 4);
    EXPECT_EQ(read[15], 4);
    const uint32_t want[4][2] = {{0x44, 1504}, {0x6FC, 0xA5A5A5A5}, {0x6FD, 0}, {0xFFF71700 + 0xE800, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(get32(read.data() + 16 + 8 * i), want[i][0]) << i;
        EXPECT_EQ(get32(read.data() + 20 + 8 * i), want[i][1]) << i;
    }
}

TEST(ServerQueries, TheUnitInformationReplyWaitsTwiceTheMacsLastByteInMilliseconds) {
    for (uint8_t mac5 : {0x10, 0x80}) {
        SCOPED_TRACE(mac5);
        Room r(mac5);
        r.online();
        const uint64_t sent_at = r.w->now() + kMs;
        const auto reply = r.ask(r.server.server.unit_information(0x0401), 0xB1);
        ASSERT_EQ(reply.size(), 466u);
        EXPECT_EQ(hotel::le16(reply, 9), 0x0401);
        EXPECT_EQ(reply[107], mac5);
        const uint64_t delay = r.got(0xB1).back().d.at_ns - sent_at;
        EXPECT_GE(delay, 2u * mac5 * kMs);
        EXPECT_LE(delay, 2u * mac5 * kMs + 5 * kMs);
    }
}

}  // namespace
