// The colour-temperature, zone and global-settings devices on a LocalBoard,
// against dimmer records whose group output is a recording fake: the
// colour map's binding and its mapping onto warm and cold channel words,
// one group command per dimmer and pass; the zone's binding, scaling and
// delayed report and knob update; the global limits and leaving sleep.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/colour_temp.h"
#include "Drive/ZUK_Nor_Dev/light_global.h"
#include "Drive/ZUK_Nor_Dev/zone.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "tests/module/support/module_fixture.h"
#include "tests/module/support/test_devices.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Records lie 0x200 apart. The numbers are offsets into the SRAM image, so they serve both as
// record addresses for the device code and as indexes into sram().
constexpr uint32_t kDimA = 0x100, kDimB = 0x300, kKnobs = 0x500, kHost = 0xD00;
constexpr uint8_t kAddrA = 3, kAddrB = 4, kCtAddr = 1, kZoneAddr = 2;
constexpr uint16_t kDimPrivate = 455;

// One command as the fake dimmer received it. count is the highest loop number, not the number of
// mask bits: loops 2 and 5 give mask 0b10010 and count 5, with two words.
struct GroupCall {
    uint32_t dimmer, mask;
    uint8_t count;
    std::vector<uint16_t> words;  // the masked ones, loop order
    bool operator==(const GroupCall &) const = default;
};
// gtest finds this operator and prints readable calls when a comparison fails. Mask and words come
// out in hex, since their low and high bytes mean different things.
std::ostream &operator<<(std::ostream &os, const GroupCall &c) {
    os << std::hex << "{" << c.dimmer << " mask " << c.mask << std::dec << " n " << int(c.count) << std::hex;
    for (uint16_t w : c.words) os << " " << w;
    return os << "}";
}

// Shared board for the tests here. calls collects what the dimmers were told, while ct and zone
// hold the record addresses and stay 0 until create_ct() or create_zone() has run.
class Lighting : public test_module::BoardTest {
protected:
    std::vector<GroupCall> calls;
    uint32_t ct = 0, zone = 0;

    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        // The limits bound the global brightness. With an upper limit of 0 a requested 80 ends as
        // 0, as the NoDimmerLimits case below shows, so tests need the full range here.
        DevActionGlobal.Dim_Upper_limit = 100;
        test_dev::reset_all();
        // roomstate() reads from the ring start up to the write cell, so putting the cells back to
        // the start gives a test an empty report list.
        for (uint32_t c : {SRAM_RoomState_Write_Addr, SRAM_RoomState_Read_Addr, SRAM_RoomState_Sent_Addr})
            set_cell(c, SRAM_RoomState_Ring_Start);
        // The plain start, in contrast to the warm restart test, which sets 5 here before it
        // creates the device.
        set_cell(SRAM_Reset_Reason, 0);
        // Two dimmers (the bus list), four knobs (active), then the host list.
        for (uint32_t d : {kDimA, kDimB}) {
            plant(d, DEV_RS485_PWM, d == kDimA ? kAddrA : kAddrB, Dev_Privately + kDimPrivate);
            // The header is copied out and back with memcpy because a record in the byte image
            // need not be aligned for the struct. Slot 0 ties both dimmers to logic_fake(0), whose
            // group output is recorded below. The bytes change after plant(), hence the reseal.
            Device_Public_Information_G h;
            memcpy(&h, sram() + d, sizeof h);
            test_dev::set_logic_slots(h, 0);
            memcpy(sram() + d, &h, sizeof h);
            reseal(d);
        }
        for (uint8_t k = 0; k < 5; ++k) plant(kKnobs + 0x200 * k, Dev_Rs458_RotaryCtrl, 20 + k, Dev_Privately + 273);
        // Each cell holds the address just past its list: the dimmers end where the knobs begin.
        // The host cell therefore tells where the next created record will go, and the create
        // helpers rely on that.
        set_cell(SRAM_BUS_Device_List_Addr, kKnobs);
        set_cell(SRAM_POLL_Device_List_Addr, kKnobs);
        set_cell(SRAM_ACTIVE_Device_List_Addr, kHost);
        set_cell(SRAM_NORMAL_Device_List_Addr, kHost);
        // Stands in for the dimmer's group output. The word array is indexed by loop - 1, and bit
        // i of the mask selects w[i]. Unmasked words are left out, so expectations need not say
        // what they contain.
        test_dev::logic_fake(0).group = [this](uint32_t, uint16_t, uint32_t d, uint32_t mask, uint8_t n,
                                               uint16_t *w) {
            GroupCall c{d, mask, n, {}};
            for (uint8_t i = 0; i < 32; ++i)
                if (mask >> i & 1) c.words.push_back(w[i]);
            calls.push_back(c);
        };
    }
    // The recording lambda captures this fixture, so it must not be called once the fixture is
    // gone.
    void TearDown() override { test_dev::reset_all(); }

    // Zeroed first, so that the fields not set here are 0 instead of stack contents.
    LOGICFILE_DEVICE_INFO host_entry(uint8_t type, uint8_t addr) {
        LOGICFILE_DEVICE_INFO e;
        memset(&e, 0, sizeof e);
        e.type = type;
        e.addr = addr;
        e.version = 1;
        return e;
    }
    // The list cell is read before the init call because that is where the new record will start;
    // afterwards the address would be lost. A failed ASSERT leaves this helper but not the calling
    // test.
    void create_ct() {
        const LOGICFILE_DEVICE_INFO e = host_entry(DEV_Virtual_ColorTemp, kCtAddr);
        ct = u32(SRAM_NORMAL_Device_List_Addr);
        ZUK_Nor_Dev_ColorTemp_Init(&e, nullptr, 0);
        ASSERT_EQ(sram()[ct], DEV_Virtual_ColorTemp);
    }
    void create_zone() {
        const LOGICFILE_DEVICE_INFO e = host_entry(Dev_NOR_ZoneControl, kZoneAddr);
        zone = u32(SRAM_NORMAL_Device_List_Addr);
        ZUK_Nor_Dev_ZoneControl_For_Logic_Init(&e, nullptr, 0);
        ASSERT_EQ(sram()[zone], Dev_NOR_ZoneControl);
    }
    // A colour map of loops {warm (type, addr, loop), cold (...)}.
    struct Chan {
        uint8_t type, addr, loop;
    };
    // Builds address, loop count, then 16 bytes per loop: map type, warm triple, cold triple and
    // nine zero bytes. One loop makes 2 + 16 = 18 bytes. Channel loops count from 1.
    static Bytes colour_map(uint8_t addr, const std::vector<std::pair<Chan, Chan>> &loops, uint8_t map_type = 1) {
        Bytes b{addr, static_cast<uint8_t>(loops.size())};
        for (const auto &[w, c] : loops) {
            Bytes l(16, 0);
            l[0] = map_type;
            l[1] = w.type, l[2] = w.addr, l[3] = w.loop;
            l[4] = c.type, l[5] = c.addr, l[6] = c.loop;
            b.insert(b.end(), l.begin(), l.end());
        }
        return b;
    }
    void bind(const Bytes &map) { Dev_ColorTemp_LoopBound(ct, map.data(), static_cast<uint16_t>(map.size())); }
    // Packs the value into the high byte and the mode into the low byte. The loop counts from 0
    // here, while the colour device's reports count from 1: loop 0 is reported as loop 1.
    void ctl(uint16_t loop, uint8_t mode, uint8_t v) {
        ZUK_ColorTemp_Control_State(0, 0, ct, loop, static_cast<uint16_t>(v << 8 | mode));
    }
    // Returns a copy, so a result held in a variable does not follow later controls or passes.
    NOR_ColorTemp_INFO ct_info() {
        NOR_ColorTemp_INFO i;
        memcpy(&i, sram() + ct + Dev_Privately, sizeof i);
        return i;
    }
    // One pass of the colour device; its global push of the first pass done first.
    void ct_pass() { Dev_ColorTemp_Dis(ct); }
    // Cuts the ring into its six-byte entries, oldest first. This holds as long as the write cell
    // has not gone back to the ring start, which the few reports of one test do not cause.
    std::vector<Bytes> roomstate() {
        std::vector<Bytes> out;
        for (uint32_t a = SRAM_RoomState_Ring_Start; a < u32(SRAM_RoomState_Write_Addr); a += 6)
            out.emplace_back(sram() + a, sram() + a + 6);
        return out;
    }
    // Loop and state are stored low byte first, so state 0x5001 becomes the bytes 01 50.
    static Bytes entry6(uint8_t type, uint8_t addr, uint16_t loop, uint16_t state) {
        return {type, addr, static_cast<uint8_t>(loop), static_cast<uint8_t>(loop >> 8), static_cast<uint8_t>(state),
                static_cast<uint8_t>(state >> 8)};
    }
    // Levels start at byte 36 of the private area and are indexed from 0, so index 0 is the loop
    // that maps and bindings call 1. The record is resealed because the byte was changed behind
    // the device code's back.
    void set_dim_level(uint32_t d, uint8_t loop, uint8_t v) {
        sram()[d + Dev_Privately + 36 + loop] = v;
        reseal(d);
    }
    uint8_t dim_level(uint32_t d, uint8_t loop) { return sram()[d + Dev_Privately + 36 + loop]; }
};

// ---- colour temperature ----

TEST_F(Lighting, AColourLoopDrivesItsWarmAndColdChannelsAndIsReported) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}}));
    ct_pass();
    ASSERT_EQ(calls.size(), 1u) << "the first pass pushes the global brightness";
    // The global brightness travels as a command with mask 1, count 1 and low byte 0x30, with the
    // percentage in the high byte. It concerns the dimmer as a whole, unlike the loop words
    // further down, which have low byte 1.
    EXPECT_EQ(calls[0], (GroupCall{kDimA, 1, 1, {100 << 8 | 0x30}}));
    calls.clear();
    ctl(0, CT_MODE_OPEN, 80);
    ctl(0, CT_MODE_CCT, 25);
    ct_pass();
    // The colour value is the warm share in percent: 80 x 25 / 100 = 20 = 0x14 for warm, and the
    // remaining 60 = 0x3C for cold. Both channels sit on one dimmer, so they share one command.
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b11, 2, {0x1401, 0x3C01}}}));
    // Brightness and colour are reported as separate entries, type 52 with low byte 1 and type 48
    // with low byte 3, brightness first.
    EXPECT_EQ(roomstate(), (std::vector<Bytes>{entry6(52, kCtAddr, 1, 0x5001), entry6(48, kCtAddr, 1, 25 << 8 | 3)}));
    calls.clear();
    ct_pass();
    EXPECT_TRUE(calls.empty()) << "nothing pending";
    // Brightness 0 is reported with low byte 2; a colour change alone drives again.
    ctl(0, CT_MODE_CLOSE, 0);
    ct_pass();
    EXPECT_EQ(roomstate().back(), entry6(52, kCtAddr, 1, 2));
    ctl(0, CT_MODE_CCT, 50);
    ctl(0, CT_MODE_OPEN, 60);
    calls.clear();
    ct_pass();
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b11, 2, {0x1E01, 0x1E01}}}));
    // Bit 7 of the state is the on flag and the lower bits hold the level, which fits because
    // levels end at 100. Loops run from 0 to 14, so 15 reads as 0.
    EXPECT_EQ(ZUK_ColorTemp_Read_State(ct, 0), 0x80 | 60);
    EXPECT_EQ(ZUK_ColorTemp_Read_State(ct, 15), 0);
}

TEST_F(Lighting, LoopsOfOneDimmerGoInOneGroupCommandAndEachDimmerGetsItsOwn) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 5}, {24, kAddrA, 2}},
                              {{24, kAddrB, 1}, {24, kAddrB, 3}},
                              {{24, kAddrA, 7}, {24, kAddrA, 8}}}));
    const NOR_ColorTemp_INFO i = ct_info();
    EXPECT_EQ(i.MapDev_Inf.MapDevNum, 3) << "A, B, A: only neighbours are merged";
    // This pass uses up the first push of the global brightness, so that the calls compared below
    // come from the loops alone.
    ct_pass();
    calls.clear();
    ctl(0, CT_MODE_OPEN, 100);
    ctl(1, CT_MODE_OPEN, 40);
    ct_pass();
    // A's loop 0 (loops 5 and 2), B's loop 1; A is listed twice and its second turn finds nothing new.
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b10010, 5, {0x6401, 0x0001}}, {kDimB, 0b101, 3, {0x0001, 0x2801}}}));
}

// bright and cct are the state before the step; mode and step form the control under test.
struct Step {
    const char *name;
    uint8_t bright, cct, mode, step;
    uint8_t bright_after;
    uint16_t warm, cold;  // the words staged
};
// Without this, gtest would print the parameter as raw bytes.
void PrintTo(const Step &s, std::ostream *os) { *os << s.name; }
class ColourStep : public Lighting, public ::testing::WithParamInterface<Step> {};

TEST_P(ColourStep, StepsKeepTheOnFlagAndShareOutByTheColourTemperature) {
    const Step s = GetParam();
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}}));
    // Sets the starting state and lets one pass send it, so that after the clear the recorded
    // command stems from the step alone.
    ctl(0, CT_MODE_OPEN, s.bright);
    ctl(0, CT_MODE_CCT, s.cct);
    ct_pass();
    calls.clear();
    ctl(0, s.mode, s.step);
    // Checked before the pass: the control itself updates the stored level. The on flag stays set
    // even when the step brings the level to 0.
    EXPECT_EQ(ct_info().loop_bright[0], 0x80 | s.bright_after);
    ct_pass();
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b11, 2, {s.warm, s.cold}}}));
}
INSTANTIATE_TEST_SUITE_P(
    Modes, ColourStep,
    ::testing::Values(Step{"DownToZero", 30, 50, 0x1B, 40, 0, 0x141B, 0x141B},
                      Step{"UpToFull", 95, 50, 0x1C, 10, 100, 0x050A, 0x050A},
                      Step{"FullWarmDown", 50, 100, 0x1D, 3, 47, 0x030B, 0x000B},
                      Step{"SmallShareRaisedToOne", 50, 90, 0x1A, 5, 55, 0x041A, 0x011A}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(Lighting, OutOfRangeValuesAreHeldAtOneHundred) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}}));
    ct_pass();
    calls.clear();
    ctl(0, CT_MODE_OPEN, 127);
    ctl(0, CT_MODE_CCT, 200);
    EXPECT_EQ(ct_info().loop_bright[0], 0x80 | 100);
    EXPECT_EQ(ct_info().loop_ColorTemp[0], 100);
    ct_pass();
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b11, 2, {0x6401, 0x0001}}}));
    ctl(0, CT_MODE_CCT_ALL, 255);
    EXPECT_EQ(DevActionGlobal.CCTValue, 100);
    // 4000 is 0xFA0 with low byte 0xA0 = 160, so even a value cut to one byte is over the range
    // and has to be held at 100.
    DevActionGlobal.CCTValue = 4000;  // a knob's value: its low byte is 160
    ctl(0, CT_MODE_CCT_ROOM, 0);
    // The control was addressed to loop 0 but is read back at index 14, the last loop: this mode
    // reaches beyond the loop it names.
    EXPECT_EQ(ct_info().loop_ColorTemp[14], 100);
    ctl(0, CT_MODE_GLOBAL, 200);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100);
    ctl(15, CT_MODE_GLOBAL, 50);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, 100) << "loop 15 is none";
}

TEST_F(Lighting, TheGlobalBrightnessGoesToEachDimmerOnceWhenItChanges) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}, {{24, kAddrB, 1}, {24, kAddrB, 2}}}));
    ct_pass();
    calls.clear();
    DevActionGlobal.DimGlobalValue = 40;
    ct_pass();
    // The second pass must add nothing: once sent, the value counts as known until DimGlobalValue
    // changes again.
    ct_pass();
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 1, 1, {40 << 8 | 0x30}}, {kDimB, 1, 1, {40 << 8 | 0x30}}}));
}

TEST_F(Lighting, AWarmRestartStartsFromTheRestoredBrightness) {
    // These three settings must precede create_ct(), because the init takes the brightness over
    // from them. Current and last value then both start at 35, so the first pass sees no change
    // and pushes nothing.
    DevActionGlobal.DimGlobalValue = 35;
    DevActionGlobal.sram_save_flag = SRAM_SAVE_FLAG_RESTORED;
    set_cell(SRAM_Reset_Reason, 5);
    create_ct();
    EXPECT_EQ(ct_info().global_light, 35);
    EXPECT_EQ(ct_info().global_light_last, 35);
    bind(colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}}));
    ct_pass();
    EXPECT_TRUE(calls.empty()) << "the dimmers already have it";
}

TEST_F(Lighting, AMapThatDoesNotFitOrIsAnothersOrNamesNoDimmerDrivesNothing) {
    create_ct();
    const std::vector<uint8_t> before = sram_at(ct, 512);
    bind(colour_map(kCtAddr + 1, {{{24, kAddrA, 1}, {24, kAddrA, 2}}}));
    EXPECT_EQ(sram_at(ct, 512), before) << "another device's map";
    // N of 16 with one loop's bytes: the length must cover fifteen loops.
    Bytes short_map = colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}});
    short_map[1] = 16;
    bind(short_map);
    EXPECT_EQ(sram_at(ct, 512), before) << "a short map";
    Bytes cut = colour_map(kCtAddr, {{{24, kAddrA, 1}, {24, kAddrA, 2}}, {{24, kAddrA, 3}, {24, kAddrA, 4}}});
    // Two loops need 2 + 32 = 34 bytes; this leaves 33, and the map is refused as a whole rather
    // than bound up to its first loop.
    cut.pop_back();
    bind(cut);
    EXPECT_EQ(sram_at(ct, 512), before) << "one byte short";
    // Channels of no dimmer, and of two different dimmers: listed only when found, never driven.
    const std::vector<uint8_t> cells = sram_at(0, 0x100);
    const std::vector<uint8_t> first = sram_at(kDimA, 0x200);
    // Loop 0 names address 9, which no dimmer has. Loop 1 has warm on A and cold on B, the two
    // dimmers counted below. Loop 2 uses type 1, not the dimmer type 24.
    bind(colour_map(kCtAddr, {{{24, 9, 1}, {24, 9, 2}}, {{24, kAddrA, 1}, {24, kAddrB, 1}}, {{1, kAddrA, 1}, {1, kAddrA, 2}}}));
    EXPECT_EQ(ct_info().MapDev_Inf.MapDevNum, 2);
    EXPECT_EQ(ColorTemp_MapAddr_Same_Judge(nullptr, 0), 0xFF);
    const NOR_ColorTemp_INFO i = ct_info();
    EXPECT_EQ(ColorTemp_MapAddr_Same_Judge(&i, 0), 1) << "unresolved";
    EXPECT_EQ(ColorTemp_MapAddr_Same_Judge(&i, 1), 1) << "two dimmers";
    ct_pass();
    calls.clear();
    for (uint16_t l = 0; l < 3; ++l) ctl(l, CT_MODE_OPEN, 50);
    ct_pass();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(roomstate().size(), 1u) << "only the loop on a found dimmer is visited";
    EXPECT_EQ(sram_at(0, 0x100), cells) << "the list cells untouched";
    // Dimmer loops 0 and 33 from the file: no word a group can carry.
    bind(colour_map(kCtAddr, {{{24, kAddrA, 0}, {24, kAddrA, 33}}, {{24, kAddrA, 32}, {24, kAddrA, 2}}}));
    ct_pass();
    calls.clear();
    ctl(0, CT_MODE_OPEN, 50);
    ctl(1, CT_MODE_OPEN, 50);
    ct_pass();
    // Colour 0 puts all 50 on the cold channel: 50 << 8 | 1 = 0x3201 for loop 2, at bit 1 with
    // count 2. The pair 0 and 33 yields no command at all.
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b10, 2, {0x3201}}})) << "only loop 2";
    EXPECT_EQ(sram_at(kDimA, 0x200), first);
}

// ---- zones ----

Bytes zone_frame(uint8_t addr, const std::vector<std::array<uint8_t, 4>> &entries) {
    Bytes b{addr, static_cast<uint8_t>(entries.size())};
    for (const auto &e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

class Zone : public Lighting {
protected:
    void bind_zone(const Bytes &f) {
        ZUK_Nor_Dev_ZoneControl_Device_Binding(zone, f.data(), static_cast<uint16_t>(f.size()));
    }
    NOR_ZONECTRL_INFO info() {
        NOR_ZONECTRL_INFO i;
        memcpy(&i, sram() + zone + Dev_Privately, sizeof i);
        return i;
    }
    void set(uint8_t mode, uint8_t v) {
        ZUK_Nor_Dev_ZoneControl_Control_State(0, 0, zone, 0, static_cast<uint16_t>(v << 8 | mode));
    }
    void pass() { ZUK_Nor_Dev_ZoneControl_Dis(zone); }
    // The knob's value is a 16-bit field, read straight from the private area of its record.
    uint16_t knob_value(uint8_t k) { return u16(kKnobs + 0x200 * k + Dev_Privately + 243); }
    // Moves the clock in 5 ms steps with a zone pass after each. The colour device is not run, so
    // what the zone changes there stays pending until a test calls ct_pass().
    void run_ms(uint32_t ms) {
        for (uint32_t i = 0; i < ms; i += 5) {
            SysTick_1ms = SysTick_1ms + 5;
            pass();
        }
    }
};

TEST_F(Zone, AValueScalesTheBoundLoopsThatAreOnAndReachesItsKnobsOnce1500MsAfterTheLast) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 5}, {24, kAddrA, 6}}}));
    create_zone();
    bind_zone(zone_frame(kZoneAddr, {{24, kAddrA, 1, 0}, {24, kAddrA, 0, 2}, {52, kCtAddr, 1, 0}, {52, kCtAddr, 2, 0},
                                     {37, 20, 0, 0}, {37, 21, 0, 0}}));
    // The four light entries name two devices, and entries of one device share a binding. The type
    // 37 entries are counted apart as knobs.
    EXPECT_EQ(info().device_bind_num, 2);
    EXPECT_EQ(info().rotary_bind_num, 2);
    set_dim_level(kDimA, 0, 90);
    ctl(0, CT_MODE_OPEN, 70);
    // Stores level 70 without the on flag, which lets the check below tell an untouched loop from
    // a scaled one.
    ctl(1, CT_MODE_CLOSE, 70);
    ct_pass();
    DevActionGlobal.DimGlobalValue = 80;
    SysTick_1ms = 1000;
    const size_t rs = roomstate().size();
    // A knob sending values every 200 ms.
    for (uint8_t v : {70, 60, 50}) {
        set(ZONE_MODE_SET, v);
        run_ms(200);
    }
    EXPECT_EQ(dim_level(kDimA, 0), 40) << "50 x 80 / 100";
    EXPECT_EQ(dim_level(kDimA, 1), 0) << "off stays off";
    EXPECT_EQ(ct_info().loop_bright[0], 0x80 | 40);
    EXPECT_EQ(ct_info().loop_bright[1], 70) << "off stays off";
    EXPECT_TRUE(intact(kDimA) && intact(ct));
    // The last value came at tick 1400 and the clock now shows 1600, so the wait is still running.
    EXPECT_EQ(roomstate().size(), rs) << "not yet";
    EXPECT_EQ(knob_value(0), 0);
    // Brings the clock to 3000, 1600 ms after the last value and past the 1500 ms wait.
    run_ms(1400);
    const std::vector<Bytes> all = roomstate();
    const std::vector<Bytes> got(all.begin() + static_cast<long>(rs), all.end());
    // The report and the knobs get the zone value 50 itself, not the 40 that the lights got after
    // scaling. The values 70 and 60 in between are not reported.
    EXPECT_EQ(got, std::vector<Bytes>{entry6(59, kZoneAddr, 0, 50 << 8)});
    EXPECT_EQ(knob_value(0), 50);
    EXPECT_EQ(knob_value(1), 50);
    EXPECT_EQ(sram()[kKnobs + Dev_Privately + 253], 1) << "the knob's brightness item pending";
    EXPECT_TRUE(intact(kKnobs));
    run_ms(2000);
    EXPECT_EQ(roomstate().size(), rs + 1) << "once";
    // The colour device drives the zone's level on its next pass.
    calls.clear();
    ct_pass();
    // The zone left 40 in the colour loop, sent as 0x2801 on the cold loop 6. The changed global
    // brightness follows as its own command after the loop words.
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 0b110000, 6, {0x0001, 0x2801}}, {kDimA, 1, 1, {80 << 8 | 0x30}}}));
}

// The 5 ms tasks read nothing while nothing waits and nothing wrote their
// record (or, for the colour device, the room brightness is unchanged).
TEST_F(Zone, QuietPassesReadNothingUntilTheRecordOrTheBrightnessChanges) {
    create_ct();
    bind(colour_map(kCtAddr, {{{24, kAddrA, 5}, {24, kAddrA, 6}}}));
    create_zone();
    SysTick_1ms = 1000;
    // One pass of each device settles what creation and binding left to do; the byte counter is
    // read after that.
    pass();
    ct_pass();
    const uint64_t before = board.control().bus_stats.sram_bytes;
    for (int i = 0; i < 20; ++i) {
        pass();
        ct_pass();
    }
    EXPECT_EQ(board.control().bus_stats.sram_bytes, before);
    set(ZONE_MODE_SET, 40);  // a write into the zone's record
    run_ms(1600);
    EXPECT_EQ(roomstate().back(), entry6(59, kZoneAddr, 0, 40 << 8));
    calls.clear();
    DevActionGlobal.DimGlobalValue = 70;  // no write: the room value the colour device follows
    ct_pass();
    EXPECT_EQ(calls, (std::vector<GroupCall>{{kDimA, 1, 1, {70 << 8 | 0x30}}}));
}

TEST_F(Zone, TheReportWaitSurvivesTheMillisecondCounterWrapping) {
    create_zone();
    SysTick_1ms = 0xFFFFFF00u;
    set(ZONE_MODE_SET, 30);
    pass();
    // The counter now reads 744, less than at the start. Taken as an unsigned difference the
    // elapsed time is still 1000 ms, whereas comparing the tick values directly would go wrong
    // here.
    SysTick_1ms = 0xFFFFFF00u + 1000;  // wrapped
    pass();
    EXPECT_EQ(info().zone_light_write_flag, 1) << "1 s: still waiting";
    SysTick_1ms = 0xFFFFFF00u + 1600;
    pass();
    EXPECT_EQ(info().zone_light_write_flag, 0);
    EXPECT_EQ(roomstate().back(), entry6(59, kZoneAddr, 0, 30 << 8));
}

TEST_F(Zone, TakingAValueChangesNoLightAndReportsOnTheNextPass) {
    create_zone();
    bind_zone(zone_frame(kZoneAddr, {{24, kAddrA, 1, 0}, {37, 20, 0, 0}}));
    set_dim_level(kDimA, 0, 90);
    SysTick_1ms = 5000;
    set(ZONE_MODE_TAKE, 30);
    // The clock has not moved since the control, so the report cannot have waited for the 1500 ms
    // that a set value needs.
    pass();
    EXPECT_EQ(dim_level(kDimA, 0), 90);
    EXPECT_EQ(roomstate().back(), entry6(59, kZoneAddr, 0, 30 << 8));
    EXPECT_EQ(knob_value(0), 30);
    // Values beyond 100 are full; other modes nothing.
    set(ZONE_MODE_SET, 250);
    EXPECT_EQ(info().zone_light_val, 100);
    const std::vector<uint8_t> before = sram_at(zone, 512);
    set(0x02, 10);
    EXPECT_EQ(sram_at(zone, 512), before);
}

TEST_F(Zone, TheBindingKeepsItsLimitsAndRefusesAFrameThatIsNotItsOwn) {
    create_zone();
    const std::vector<uint8_t> before = sram_at(zone, 512);
    bind_zone(zone_frame(kZoneAddr + 1, {{24, kAddrA, 1, 0}}));
    Bytes bad_len = zone_frame(kZoneAddr, {{24, kAddrA, 1, 0}});
    // One byte too many is refused as well: the length has to match the entry count exactly.
    bad_len.push_back(0);
    bind_zone(bad_len);
    EXPECT_EQ(sram_at(zone, 512), before);
    std::vector<std::array<uint8_t, 4>> e;
    // Nine devices: A, which has a record, and addresses 41 to 48, which have none. A comes first
    // and so takes binding 0, followed by 41 in binding 1.
    for (uint8_t d = 0; d < 9; ++d) e.push_back({24, static_cast<uint8_t>(d == 0 ? kAddrA : 40 + d), 1, 0});
    for (uint8_t l = 2; l <= 21; ++l) e.push_back({24, kAddrA, l, 0});  // 21 loops of A in all
    // Knobs 20 to 24 for four places. The places are taken in frame order, so the fourth holds 23
    // and nothing after it is added.
    for (uint8_t k = 0; k < 5; ++k) e.push_back({37, static_cast<uint8_t>(20 + k), 0, 0});
    e.push_back({37, 20, 0, 0});
    e.push_back({37, 99, 0, 0});  // no such knob
    bind_zone(zone_frame(kZoneAddr, e));
    const NOR_ZONECTRL_INFO z = info();
    EXPECT_EQ(z.device_bind_num, 8) << "the ninth device not bound";
    EXPECT_EQ(z.device_bind[0].dev_loop_num, 20);
    EXPECT_EQ(z.device_bind[0].dev_list_addr, kDimA);
    EXPECT_EQ(z.device_bind[1].dev_list_addr, 0u) << "bound, no record";
    EXPECT_EQ(z.rotary_bind_num, 4);
    EXPECT_EQ(z.rotary_addr[3], 23);
    // A loop 0 and loops beyond the dimmer's 32 touch nothing else.
    create_ct();
    set_dim_level(kDimA, 0, 50);
    set_dim_level(kDimB, 0, 50);
    ZONECTRL_DEVICE_BINDING b{};
    b.dev_type = 24;
    b.dev_list_addr = kDimB;
    b.dev_loop_num = 3;
    // As an index, loop 0 would hit the byte before the levels and loop 33 the one after the 32nd.
    // The valid loop 1 comes last, which shows that bad entries are skipped without ending the
    // walk.
    b.dev_loop[0] = 0;
    b.dev_loop[1] = 33;
    b.dev_loop[2] = 1;
    const std::vector<uint8_t> a = sram_at(kDimA, 0x200);
    ZUK_Nor_Dev_ZoneControl_SET_LEDType(&b, 20);
    EXPECT_EQ(dim_level(kDimB, 0), 20);
    EXPECT_EQ(sram_at(kDimA, 0x200), a);
    EXPECT_EQ(sram()[kDimB + Dev_Privately + 36 - 1], 0) << "nothing before the levels";
    // Not a dimmer's record: nothing written.
    b.dev_list_addr = kKnobs;
    const std::vector<uint8_t> k = sram_at(kKnobs, 0x200);
    ZUK_Nor_Dev_ZoneControl_SET_LEDType(&b, 20);
    EXPECT_EQ(sram_at(kKnobs, 0x200), k);
}

// ---- global settings ----

struct Global {
    const char *name;
    uint8_t lower, upper, mode, value;
    uint16_t loop;
    uint16_t brightness;  // after
    bool reported;
};
void PrintTo(const Global &g, std::ostream *os) { *os << g.name; }
class GlobalSet : public Lighting, public ::testing::WithParamInterface<Global> {};

TEST_P(GlobalSet, BrightnessIsKeptInTheLimits) {
    const Global g = GetParam();
    const LOGICFILE_DEVICE_INFO e = host_entry(Dev_Virtual_GlobalSet, 7);
    const uint32_t rec = u32(SRAM_NORMAL_Device_List_Addr);
    ZUK_Nor_Dev_GlobalSet_For_Logic_Init(&e, nullptr, 0);
    ASSERT_EQ(u16(rec + Dev_DataLen), 52);
    DevActionGlobal.Dim_Lower_limit = g.lower;
    DevActionGlobal.Dim_Upper_limit = g.upper;
    // A start value that differs from the result in the cases that take effect, so an ignored
    // control shows as 55.
    DevActionGlobal.DimGlobalValue = 55;
    const uint16_t word = static_cast<uint16_t>(g.value << 8 | g.mode);
    ZUK_GlobalSet_Control_State(0, 0, rec, g.loop, word);
    EXPECT_EQ(DevActionGlobal.DimGlobalValue, g.brightness);
    // The report repeats the control word as received, before the limits apply: AboveUpper stores
    // 60 but reports 80. The loop is passed on as it is, without the + 1 of the colour device.
    EXPECT_EQ(roomstate(), g.reported ? std::vector<Bytes>{entry6(56, 7, g.loop, word)} : std::vector<Bytes>{});
}
INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalSet,
    ::testing::Values(Global{"InLimits", 0, 100, 1, 80, 0, 80, true}, Global{"AboveUpper", 20, 60, 1, 80, 2, 60, true},
                      Global{"BelowLower", 20, 60, 1, 10, 0, 20, true},
                      Global{"NoDimmerLimits", 0, 0, 1, 80, 0, 0, true},
                      Global{"Loop15", 0, 100, 1, 80, 15, 55, false}, Global{"OtherMode", 0, 100, 2, 80, 0, 55, false},
                      Global{"WakeWithZero", 0, 100, 5, 0, 0, 55, false}),
    [](const auto &i) { return std::string(i.param.name); });

TEST_F(Lighting, LeavingSleepLightsTheSleepLightOnceAndEndsANightLight) {
    ZUK_DevAction_Manage_G &g = DevActionGlobal;
    g.SleepMode_State = 1;
    g.SleepLight_State = 0;
    Cond_Set(g.DevActionU64Cond, CondField::NeightState, NEIGHT_STATE_ASLEEP);
    ZUK_GlobalSet_Control_State(0, 0, 0x100, 0, 1 << 8 | GLOBALSET_MODE_SLEEP);
    EXPECT_EQ(g.SleepMode_State, 0);
    EXPECT_EQ(g.SleepLight_State, 1);
    EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::NeightState), NEIGHT_STATE_NORMAL);
    // The sleep light already on: sleep stays, only a night light ends.
    g.SleepMode_State = 1;
    Cond_Set(g.DevActionU64Cond, CondField::NeightState, NEIGHT_STATE_NIGHT_LIGHT);
    Dev_SleepState_Set();
    EXPECT_EQ(g.SleepMode_State, 1);
    EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::NeightState), NEIGHT_STATE_NORMAL);
    // Same call with the light on, but the state is asleep rather than night light, so it has to
    // stay as it is.
    Cond_Set(g.DevActionU64Cond, CondField::NeightState, NEIGHT_STATE_ASLEEP);
    Dev_SleepState_Set();
    EXPECT_EQ(Cond_Get(g.DevActionU64Cond, CondField::NeightState), NEIGHT_STATE_ASLEEP);
}

}  // namespace
