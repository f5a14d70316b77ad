// A unit booted from a logic file with a key panel and its switch relays
// (one address) on the active port, and the test's panel and relay module
// on the wire: the start-up indicator map, a key report latched in the
// panel's record and echoed to the relays, and a relay target staged in
// the relays' record going out and being reported once acknowledged, and
// the panel going offline when it stops answering and back when it speaks.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/world/world.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"

using namespace board;
using namespace logic_test;
using test_rs485::Bytes;
using test_rs485::compact;

namespace {

constexpr uint8_t kAddr = 5;
constexpr uint32_t kPrivate = 50;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }
uint16_t u16(const uint8_t *m, uint32_t a) { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }

// Sets a byte of a record and its check byte, as a driver's write would.
void set_record_byte(uint8_t *m, uint32_t rec, uint32_t off, uint8_t v) {
    m[rec + off] = v;
    m[rec + 7] = 0;
    uint8_t s = 0;
    for (uint32_t i = 0; i < u16(m, rec + 8); ++i) s = static_cast<uint8_t>(s + m[rec + i]);
    m[rec + 7] = static_cast<uint8_t>(~s);
}

std::vector<Bytes> roomstate(const uint8_t *m) {
    std::vector<Bytes> out;
    for (uint32_t a = 0xD010; a < u32(m, 0xD000); a += 6) out.emplace_back(m + a, m + a + 6);
    return out;
}

TEST(KeyPanelBoot, AKeyPressIsLatchedAStagedRelayTargetGoesOutAndThePanelGoesOfflineAndBack) {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    World w(o);
    test_rs485::KeyPanel panel{kAddr, 6, 8};
    test_rs485::RelayModule relays{kAddr};
    test_rs485::WorldLine line(9600);
    line.devices.panels = {&panel};
    line.devices.relays = {&relays};
    w.attach(2, &line);

    LogicFileBuilder file;
    file.info();
    Device p(6, kAddr, kActivePort, 1);
    p.retry = 3;
    p.input_num = 6;
    p.output_num = 8;
    file.device(p);
    Device hv(1, kAddr, kActivePort, 3);
    hv.output_num = 6;
    file.device(hv);
    file.load_into(w.flash());
    w.power_on(true);  // the SRAM as the test left it
    w.run_for(60 * kSec);  // start-up prints everything at 512000 baud

    // The active list: the panel, then its relays.
    const uint32_t panel_rec = u32(w.sram(), 0x4);
    const uint32_t hv_rec = panel_rec + 0x200;
    ASSERT_EQ(w.sram()[panel_rec], 6);
    ASSERT_EQ(w.sram()[panel_rec + 1], kAddr);
    ASSERT_EQ(w.sram()[hv_rec], 1);
    // The indicator behind the six keys lit at start-up; the last one
    // follows the room, whose power is off after a power-on.
    ASSERT_FALSE(panel.maps.empty());
    EXPECT_EQ(panel.maps[0], compact(kAddr, 0x06, {0x40, 0x00}));
    EXPECT_EQ(panel.maps.size(), 1u) << "acknowledged";
    EXPECT_TRUE(panel.faults.empty());

    w.send(2, panel.press(0), 9600, w.now());
    ASSERT_TRUE(w.run_until([&] { return !relays.echoes.empty(); }, 500 * kMs));
    w.run_for(50 * kMs);
    EXPECT_EQ(relays.echoes[0], compact(kAddr, 0x04, {0x01, 0x00}));
    EXPECT_EQ(w.sram()[panel_rec + kPrivate + 36], 1) << "key 0 latched as a press";
    EXPECT_EQ(roomstate(w.sram()), (std::vector<Bytes>{{6, kAddr, 0, 0, 1, 0}}));

    // What a direct output call stages: relay 2 on in the relays' record.
    set_record_byte(w.sram(), hv_rec, kPrivate + 40 + 2, 1);
    ASSERT_TRUE(w.run_until([&] { return relays.controls >= 1; }, 1 * kSec));
    EXPECT_EQ(relays.frames.back(), compact(kAddr, 0x76, {0x9A, 0x0A}));
    EXPECT_EQ(relays.relay[2], 1);
    w.run_for(300 * kMs);
    EXPECT_EQ(relays.controls, 1u) << "acknowledged once, sent once";
    EXPECT_EQ(roomstate(w.sram()).back(), (Bytes{1, kAddr, 3, 0, 1, 0}));

    // The panel stops answering: an indicator change is tried three times
    // (its retry count), then the panel is offline, in its record and in the
    // device-fault ring; its next key report brings it back.
    panel.acknowledge = false;
    const uint32_t faults_from = u32(w.sram(), 0x31400);
    set_record_byte(w.sram(), panel_rec, kPrivate + 104, 1);
    // Written behind the firmware's back: its send turns see it once the
    // firmware itself writes the record again, here latching the key's release.
    w.send(2, panel.release(0), 9600, w.now());
    w.run_for(1 * kSec);
    EXPECT_EQ(panel.maps.size(), 4u);
    EXPECT_TRUE(panel.lit[0]);
    EXPECT_EQ(w.sram()[panel_rec + kPrivate + 176], 1) << "offline";
    ASSERT_EQ(u32(w.sram(), 0x31400), faults_from + 6);
    EXPECT_EQ(Bytes(w.sram() + faults_from, w.sram() + faults_from + 6), (Bytes{6, kAddr, 0, 0, 1, 1}));
    w.send(2, panel.release(0), 9600, w.now());
    w.run_for(100 * kMs);
    EXPECT_EQ(w.sram()[panel_rec + kPrivate + 176], 0) << "online again";
    ASSERT_EQ(u32(w.sram(), 0x31400), faults_from + 12);
    EXPECT_EQ(Bytes(w.sram() + faults_from + 6, w.sram() + faults_from + 12), (Bytes{6, kAddr, 0, 0, 1, 0}));
    EXPECT_TRUE(panel.faults.empty());
}

}  // namespace
