// Whole boots with energy saving: a twelve-channel dimmer of address 0 on
// the bus and a cooling thermostat on the polling port (the test's devices
// on the wires), a key panel on the active port whose keys run the scenes,
// on a control board that takes the brightness from saving. Saving on
// scales the dimmer's global brightness and raises the thermostat's set
// point; the guest raising the brightness or lowering the set point ends
// it; scenes follow each switch and the server's entries tell why.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/climate_world_peer.h"
#include "tests/support/dimmer_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/rs485_world_peer.h"
#include "tests/support/world_check.h"

using namespace board;
using namespace logic_test;
using test_therm::Climate;

namespace {

constexpr uint8_t kPanel = 6, kPanelAddr = 5, kTherm = 7, kThermAddr = 1, kDimmer = 24, kSaving = 54,
                  kSavingAddr = 2;
constexpr uint32_t kBoardText = 0x8A040;

uint32_t u32(const uint8_t *m, uint32_t a) { return m[a] | m[a + 1] << 8 | m[a + 2] << 16 | uint32_t(m[a + 3]) << 24; }

Output out(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t content = 0) {
    Output o;
    o.type = type, o.addr = addr, o.loop = loop, o.way = way, o.content = content;
    return o;
}
Scene scene(uint16_t number, uint8_t in_type, uint8_t in_addr, uint16_t in_event, std::vector<Output> outs) {
    Scene s;
    s.in_type = in_type, s.in_addr = in_addr, s.in_loop = 1, s.in_event = in_event;
    s.number = number;
    s.name = "saving " + std::to_string(number);
    s.outputs = std::move(outs);
    return s;
}
Scene key(uint16_t number, int k, std::vector<Output> outs) {
    Scene s = scene(number, kPanel, kPanelAddr, 1, std::move(outs));
    s.in_loop = static_cast<uint16_t>(k + 1);
    return s;
}

class Saving : public ::testing::Test {
protected:
    test_therm::Thermostat therm{kThermAddr};
    test_climate::ClimateLine poll_line;
    test_dimmer::TwelveChannelDimmer dimmer{12};
    test_dimmer::DimmerLine bus_line{115200};
    test_rs485::KeyPanel panel{kPanelAddr, 6, 8};
    test_rs485::WorldLine active_line{9600};
    std::unique_ptr<World> w;
    size_t seen = 0;

    void SetUp() override {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        w = std::make_unique<World>(o);
        poll_line.thermostats = {&therm};
        bus_line.twelve = {&dimmer};
        active_line.devices.panels = {&panel};
        w->attach(0, &poll_line);
        w->attach(3, &bus_line);
        w->attach(2, &active_line);
        therm.climate = Climate{1, 1, 24, 3, 1, 0, 27, 0};  // on, cooling at 24
    }
    void TearDown() override {
        EXPECT_EQ(therm.faults, std::vector<std::string>{});
        EXPECT_EQ(dimmer.faults, std::vector<std::string>{});
    }

    void boot() {
        memcpy(w->flash() + kBoardText, "ZUK-N20", 8);
        LogicFileBuilder file;
        file.info();
        Device t(kTherm, kThermAddr, kPollPort, 3);
        file.device(t);
        Device d(kDimmer, 0, kBusPort, 5);
        d.baud = 115200;
        d.output_num = 12;
        file.device(d);
        Device p(kPanel, kPanelAddr, kActivePort, 1);
        p.retry = 3;
        p.input_num = 6;
        p.output_num = 8;
        file.device(p);
        Device s(kSaving, kSavingAddr, kHostPort, 1);
        s.output_num = 1;
        file.device(s);
        // Key 0: saving at 70 % brightness, the thermostat of slot 1 two
        // degrees up, and on. Key 1: the guest's brightness, 90.
        file.scene(key(1, 0,
                       {out(kSaving, kSavingAddr, 1, 2, 70), out(kSaving, kSavingAddr, 1, 3, 0x12),
                        out(kSaving, kSavingAddr, 1, 1, 1)}));
        file.scene(key(2, 1, {out(kDimmer, 0, 1, 48, 90)}));
        // Saving on lights indicator 1, off indicator 2.
        file.scene(scene(3, kSaving, kSavingAddr, 1, {out(kPanel, kPanelAddr, 1, 1), out(kPanel, kPanelAddr, 2, 2)}));
        file.scene(scene(4, kSaving, kSavingAddr, 2, {out(kPanel, kPanelAddr, 1, 2), out(kPanel, kPanelAddr, 2, 1)}));
        file.load_into(w->flash());
        w->power_on(true);
        w->run_for(20 * kSec);
    }
    void press(int k) {
        w->send(2, panel.press(k), 9600, w->now());
        w->run_for(200 * kMs);
        w->send(2, panel.release(k), 9600, w->now());
        w->run_for(3 * kSec);
    }
    // Saving's room-state entries (their state words) since the last call.
    std::vector<uint16_t> reports() {
        std::vector<uint16_t> v;
        const uint8_t *m = w->sram();
        for (uint32_t a = 0xD010 + 6 * static_cast<uint32_t>(seen); a < u32(m, 0xD000); a += 6, ++seen)
            if (m[a] == kSaving) {
                EXPECT_EQ(m[a + 1], kSavingAddr);
                v.push_back(static_cast<uint16_t>(m[a + 4] | m[a + 5] << 8));
            }
        return v;
    }
    uint8_t saving_state() const { return w->sram()[0xC01A]; }

    // Boots and switches saving on with key 0.
    void saving_on() {
        boot();
        // The state it starts with is reported once, and its scene runs.
        EXPECT_EQ(reports(), std::vector<uint16_t>{0x0201});
        EXPECT_TRUE(panel.lit[1]);
        EXPECT_EQ(saving_state(), 2);
        press(0);
        EXPECT_EQ(reports(), (std::vector<uint16_t>{0x0101, 0x4602, 0x0203}));
        EXPECT_EQ(saving_state(), 1);
        EXPECT_TRUE(panel.lit[0]);
        EXPECT_FALSE(panel.lit[1]);
        EXPECT_EQ(dimmer.global, 70) << "70 % of full brightness";
        EXPECT_EQ(therm.climate.set, 26) << "cooling two degrees up";
        // The thermostat reports its new point back: saving holds.
        w->run_for(10 * kSec);
        EXPECT_EQ(reports(), std::vector<uint16_t>{});
        EXPECT_EQ(saving_state(), 1);
    }
};

}  // namespace

TEST_F(Saving, TheGuestRaisingTheBrightnessEndsSavingAndItsSceneRuns) {
    saving_on();
    press(1);
    EXPECT_EQ(dimmer.global, 90);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x1201}) << "off, because of the brightness";
    EXPECT_EQ(saving_state(), 2);
    EXPECT_FALSE(panel.lit[0]);
    EXPECT_TRUE(panel.lit[1]);
    w->run_for(10 * kSec);
    EXPECT_EQ(therm.climate.set, 26) << "switching off undoes nothing by itself";
}

TEST_F(Saving, TheGuestLoweringTheCoolingPointEndsSaving) {
    saving_on();
    Climate c = therm.climate;
    c.set = 27;  // up: more saving
    therm.press(c);
    w->run_for(5 * kSec);
    EXPECT_EQ(saving_state(), 1);
    c.set = 23;
    therm.press(c);
    w->run_for(5 * kSec);
    EXPECT_EQ(reports(), std::vector<uint16_t>{0x2201}) << "off, because of a set point";
    EXPECT_EQ(saving_state(), 2);
    EXPECT_TRUE(panel.lit[1]);
    EXPECT_EQ(dimmer.global, 70);
}
