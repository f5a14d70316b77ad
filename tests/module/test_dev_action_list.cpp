// Scene records and their load-time linking on a LocalBoard: the stored bytes
// of a record and of its delay nodes (laid out here from the payload and
// record layouts, not by the firmware's structs), the output conversion, the
// shared-input and multi-press passes, targets and scene references, the
// scene and delay-node limits, the list bounds of the check-free lookup, and
// the SPI cost of linking a full file.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"
#include "Platform/sys.h"
#include "tests/module/support/module_fixture.h"

using namespace board;

namespace {

// Base addresses and strides in SRAM. 960 scene slots of 1 KB run from 0x400000 to 0x4EFFFF, and
// the delay nodes start higher up at 0x4F8000, so neither area reaches into the other.
constexpr uint32_t kScene0 = 0x400000;
constexpr uint32_t kSceneSlot = 0x400;
constexpr uint32_t kNode0 = 0x4F8000;
// Nodes are packed without padding, so node n starts at kNode0 + 17 * n and usually lies at an
// unaligned address.
constexpr uint32_t kNodeLen = 17;
constexpr uint32_t kDev0 = 0x100;
constexpr uint32_t kDevSlot = 0x200;
constexpr uint8_t kPanelType = 6;
// A panel record is longer than the default 60 bytes used for other devices, and at 323 bytes it
// still fits the 512-byte device slot.
constexpr uint16_t kPanelLen = 50 + 273;
constexpr uint32_t kPanelMulti = 50 + 179;  // MultiValidNo[0] in a panel record

// Scene record offsets.
enum : uint32_t {
    // Byte offsets into a scene slot, written out by hand so that a shifted field in the
    // firmware's struct shows up as a failure. The head is 64 bytes and the outputs follow it
    // without a gap.
    R_DevType = 34, R_inAddr = 36, R_Excute = 48, R_Reuse = 51, R_MultiSet = 52, R_MultiNumber = 53,
    R_MultiValid = 54, R_DevAddrIn = 56, R_Check = 60, R_DataLen = 61, R_Count = 63, R_Out = 64,
};

uint32_t scene_slot(uint32_t n) { return kScene0 + kSceneSlot * n; }
uint32_t dev_slot(uint32_t n) { return kDev0 + kDevSlot * n; }
// Address of output k of scene n. Each output takes 16 bytes: 8 bytes of converted settings, the
// target's SRAM address at +8 and the delay node's address at +12.
uint32_t out_at(uint32_t n, uint32_t k) { return scene_slot(n) + R_Out + 16 * k; }

uint64_t cond_bits(unsigned lsb, uint64_t v) { return v << lsb; }

// An output as the file has it: 8 bytes, with the loop counted from 1. For type 0 the loop field
// holds a scene number instead.
struct Out {
    uint8_t type, addr;
    uint16_t loop;
    uint8_t way, content, delay, unit;
};

// A scene as the logic file carries it.
struct Scene {
    // The defaults make an enabled scene (condition bit 0 clear) on key 1 of panel 6/3 with no
    // outputs, so a test sets just the fields it is about.
    uint8_t type = 6, addr = 3;
    uint16_t event = 0, loop = 1, in_type = 1;
    uint64_t cond = 0;
    uint8_t kind = 1;
    std::string name = "scene";
    uint16_t number = 1;
    std::vector<Out> outs;

    // Builds the file's byte form: a 116-byte head with the output count in its last byte, then 8
    // bytes per output. Multi-byte values go in low byte first.
    std::vector<uint8_t> payload() const {
        std::vector<uint8_t> p(116 + 8 * outs.size(), 0);
        // The filler is non-zero on purpose. If the firmware copied one of these ranges into the
        // record, the comparison with expect_slot would fail, while zeros would go unnoticed.
        for (int i = 16; i < 48; ++i) p[i] = 0xEE;  // not read
        for (int i = 83; i < 115; ++i) p[i] = 0xEE;
        p[0] = type;
        p[1] = addr;
        put16(p, 2, event);
        put16(p, 4, loop);
        put16(p, 6, in_type);
        for (int i = 0; i < 8; ++i) p[8 + i] = static_cast<uint8_t>(cond >> (8 * i));
        p[48] = kind;
        // At most 32 characters are kept. A name of exactly 32 fills the field with no terminating
        // zero, because the scene number follows directly at 81.
        for (size_t i = 0; i < name.size() && i < 32; ++i) p[49 + i] = static_cast<uint8_t>(name[i]);
        put16(p, 81, number);
        p[115] = static_cast<uint8_t>(outs.size());
        for (size_t k = 0; k < outs.size(); ++k) {
            uint8_t *o = p.data() + 116 + 8 * k;
            o[0] = outs[k].type;
            o[1] = outs[k].addr;
            o[2] = static_cast<uint8_t>(outs[k].loop);
            o[3] = static_cast<uint8_t>(outs[k].loop >> 8);
            o[4] = outs[k].way;
            o[5] = outs[k].content;
            o[6] = outs[k].delay;
            o[7] = outs[k].unit;
        }
        return p;
    }
    static void put16(std::vector<uint8_t> &p, size_t at, uint16_t v) {
        p[at] = static_cast<uint8_t>(v);
        p[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

// An output as the record should hold it.
struct Stored {
    // The first eight bytes match the payload's order but hold converted values. target and node
    // are SRAM addresses, with 0 meaning none, and both are 0 until the scene is linked.
    uint8_t type, addr;
    uint16_t loop;
    uint8_t way, content, delay, unit;
    uint32_t target, node;
};

// Head fields that linking fills in. Left at their defaults they describe a scene that has been
// added but not linked.
struct HeadLinks {
    uint32_t dev_in = 0;
    uint8_t reuse = 0, multi_set = 0, multi_number = 0, multi_valid = 0;
};

// Writes the low n bytes of v, lowest first, so the expected bytes don't depend on the byte order
// of the machine that runs the test.
void put(std::vector<uint8_t> &r, size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The 1 KB slot a scene should leave, from the record layout.
std::vector<uint8_t> expect_slot(const Scene &s, const std::vector<Stored> &outs, const HeadLinks &h) {
    // The whole slot starts as zero, so the comparison also requires zeros in the unnamed bytes
    // 49, 50 and 55 and behind the last output. The payload's event word has no place in the
    // record.
    std::vector<uint8_t> r(kSceneSlot, 0);
    put(r, 0, s.number, 2);
    for (size_t i = 0; i < s.name.size() && i < 32; ++i) r[2 + i] = static_cast<uint8_t>(s.name[i]);
    r[34] = s.type;
    r[35] = s.addr;
    // The input loop is stored counting from 0: key 2 becomes 1. A 0 stays 0, since subtracting
    // would wrap to 65535 in the 16-bit field.
    put(r, 36, s.loop ? s.loop - 1 : 0, 2);
    put(r, 38, s.in_type, 2);
    put(r, 40, s.cond, 8);
    r[48] = s.kind;
    r[51] = h.reuse;
    r[52] = h.multi_set;
    r[53] = h.multi_number;
    r[54] = h.multi_valid;
    put(r, 56, h.dev_in, 4);
    const size_t len = 64 + 16 * outs.size();
    put(r, 61, len, 2);
    r[63] = static_cast<uint8_t>(outs.size());
    for (size_t k = 0; k < outs.size(); ++k) {
        const size_t b = 64 + 16 * k;
        r[b] = outs[k].type;
        r[b + 1] = outs[k].addr;
        put(r, b + 2, outs[k].loop, 2);
        r[b + 4] = outs[k].way;
        r[b + 5] = outs[k].content;
        r[b + 6] = outs[k].delay;
        r[b + 7] = outs[k].unit;
        put(r, b + 8, outs[k].target, 4);
        put(r, b + 12, outs[k].node, 4);
    }
    // The check byte is worked out last, while r[60] is still 0. Storing the complement makes the
    // record add up to 0xFF: a sum of 0x34 gives 0xCB, and 0x34 + 0xCB = 0xFF. Any change to a
    // link field therefore changes this byte too.
    uint8_t sum = 0;
    for (size_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + r[i]);
    r[60] = static_cast<uint8_t>(~sum);
    return r;
}

// A fresh node holds the type, the target's address and the loop, 7 bytes in all. The other 10
// bytes must be zero, even where the memory held something else before.
std::vector<uint8_t> expect_node(uint8_t type, uint32_t target, uint16_t loop) {
    std::vector<uint8_t> n(kNodeLen, 0);
    n[0] = type;
    put(n, 1, target, 4);
    put(n, 5, loop, 2);
    return n;
}

class SceneList : public test_module::BoardTest {
protected:
    // SRAM and the time base are started before the cells are written. All four list cells begin
    // at the first device slot, and a test moves single cells on to give a list its records.
    void SetUp() override {
        Dbg_Switch = 0;
        start_time_base();
        start_sram();
        DevActionGlobal_Reset();
        memset(&BUS485_Info, 0, sizeof BUS485_Info);
        memset(&Poll485_Info, 0, sizeof Poll485_Info);
        memset(&Act485_Info, 0, sizeof Act485_Info);
        for (uint32_t c = 0; c < 16; c += 4) set_cell(c, kDev0);
    }
    void TearDown() override { Dbg_Switch = 0; }

    std::vector<uint8_t> at(uint32_t a, uint32_t n) { return sram_at(a, n); }
    // A device record with a correct check byte (or a wrong one).
    void plant(uint32_t a, uint8_t type, uint8_t addr, uint16_t len = 60, bool good = true) {
        // The BoardTest:: prefix is needed. Without it the five arguments would fit this very
        // function, with kDevSlot converted to true for good, and the call would recurse without
        // end.
        BoardTest::plant(a, type, addr, len, kDevSlot);
        // Flipping bits in the check byte at offset 7 leaves type and address readable, so only a
        // lookup that verifies the record will pass it over.
        if (!good) sram()[a + 7] ^= 0x5A;
    }
    // True when the stored length is possible and the record adds up to 0xFF. The bounds are 64
    // for no outputs and 864 = 64 + 16 * 50 for the most; testing them first keeps a spoiled
    // length from steering the sum.
    bool scene_intact(uint32_t n) {
        const uint32_t a = scene_slot(n);
        const uint16_t len = u16(a + R_DataLen);
        if (len < 64 || len > 864) return false;
        uint8_t s = 0;
        for (uint32_t i = 0; i < len; ++i) s = static_cast<uint8_t>(s + sram()[a + i]);
        return s == 0xFF;
    }

    // Panel 6/3 on the active list at 0x100; on the host list relays 1/0 at
    // 0x300, services 4/0 at 0x500 and an LED dimmer 24/2 at 0x700.
    void standard_devices() {
        // Slot 0 is the panel. Cell 0x8 then points just behind it and cell 0xC behind slot 3,
        // which puts slots 1 to 3 on the host list.
        plant(dev_slot(0), kPanelType, 3, kPanelLen);
        plant(dev_slot(1), 1, 0);
        plant(dev_slot(2), 4, 0);
        plant(dev_slot(3), 24, 2);
        set_cell(0x8, dev_slot(1));
        set_cell(0xC, dev_slot(4));
        Act485_Info.device_num = 1;
    }

    void add(const Scene &s) {
        const std::vector<uint8_t> p = s.payload();
        Logic_DevAction_Add(p.data(), static_cast<uint16_t>(p.size()));
    }
    // The order matters: Expand_DevDly_Get hands existing nodes to undelayed outputs, so it comes
    // last. An undelayed output in an early scene can then get a node that a later scene asked
    // for.
    void link() {
        DevAction_ReuseFlag_Get();
        Expand_DevDly_Get();
    }
};

TEST_F(SceneList, StoredRecordAndDelayNodesHoldTheirExactBytes) {
    standard_devices();
    // Stale bytes in two slots: the first shows that adding a scene clears its whole slot, the
    // second that it writes no further.
    memset(sram() + scene_slot(0), 0xA5, 2 * kSceneSlot);  // what an earlier run left
    memset(sram() + kNode0, 0xA5, 64);

    Scene s;
    s.type = kPanelType;
    s.addr = 3;
    s.event = 9;
    s.loop = 2;
    s.in_type = 1;
    s.cond = cond_bits(5, 1) | cond_bits(53, 3) | cond_bits(17, 2);  // power on, night, laundry off
    s.kind = 1;
    s.name = "Lobby";
    s.number = 12;
    s.outs = {
        {1, 0, 3, 1, 0, 0, 3},      // relay loop 3 on: unit dropped without a count
        {0, 0, 12, 1, 0, 5, 2},     // this scene by its number, after 5 s
        {4, 0, 1, 3, 7, 0, 0},      // services loop 1, way 3 keeps its content
        {24, 2, 1, 3, 40, 10, 3},   // dimmer loop 1, way 3 at full content, after 10 min
        {24, 2, 1, 2, 0, 0, 0},     // dimmer loop 1 off at once: takes that node
    };
    add(s);

    // State after adding and before linking. Loops 3 and 1 have become 2 and 0, the scene
    // reference keeps 12, the dimmer's content went from 40 to 100, and no target or node is set
    // yet.
    std::vector<Stored> outs = {
        {1, 0, 2, 1, 0, 0, 0, 0, 0},
        {0, 0, 12, 1, 0, 5, 2, 0, 0},
        {4, 0, 0, 3, 7, 0, 0, 0, 0},
        {24, 2, 0, 3, 100, 10, 3, 0, 0},
        {24, 2, 0, 2, 0, 0, 0, 0, 0},
    };
    EXPECT_EQ(DevActionGlobal.DevActionNum, 1);
    EXPECT_EQ(at(scene_slot(0), kSceneSlot), expect_slot(s, outs, {}));
    EXPECT_EQ(at(scene_slot(1), 4), std::vector<uint8_t>(4, 0xA5)) << "the next slot is not touched";

    link();

    // Nodes are numbered in the order their delayed outputs appear: output 1 gets node 0 and
    // output 3 gets node 1. Output 4 has no delay but the same dimmer and loop, so it points to
    // node 1. Output 2 also has loop index 0, but on another device, and stays without a node.
    const uint32_t node0 = kNode0, node1 = kNode0 + kNodeLen;
    outs[0].target = dev_slot(1);
    outs[1].target = scene_slot(0);
    outs[1].node = node0;
    outs[2].target = dev_slot(2);
    outs[3].target = dev_slot(3);
    outs[3].node = node1;
    outs[4].target = dev_slot(3);
    outs[4].node = node1;
    HeadLinks h;
    h.dev_in = dev_slot(0);
    // The expected check byte is computed over the new links, so this also requires linking to
    // renew it after writing them.
    EXPECT_EQ(at(scene_slot(0), kSceneSlot), expect_slot(s, outs, h));
    EXPECT_EQ(DevActionGlobal.DevDlyNum, 2);
    // For a scene reference the node's target is the scene's own slot, and its loop field carries
    // the scene number 12 unchanged.
    EXPECT_EQ(at(node0, kNodeLen), expect_node(0, scene_slot(0), 12));
    EXPECT_EQ(at(node1, kNodeLen), expect_node(24, dev_slot(3), 0));
    EXPECT_EQ(at(node1 + kNodeLen, 64 - 2 * kNodeLen), std::vector<uint8_t>(64 - 2 * kNodeLen, 0xA5));
}

// All conversions go through one scene, so output k belongs to case k. The nineteen outputs stay
// below the limit of 50 per scene.
TEST_F(SceneList, OutputsAreConvertedAsStored) {
    struct Case {
        Out in;
        uint16_t loop;
        uint8_t content, unit;
        const char *why;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 0, 0, 0}, 0, 0, 0, "loop 0 stays 0"},
        {{1, 0, 1, 1, 0, 0, 0}, 0, 0, 0, "loop 1 becomes 0"},
        {{1, 0, 300, 1, 0, 0, 0}, 299, 0, 0, "16-bit loop"},
        {{0, 0, 7, 1, 0, 0, 0}, 7, 0, 0, "a scene reference keeps its number"},
        {{24, 2, 1, 3, 40, 0, 0}, 0, 100, 0, "way 3 to a dimmer: full content"},
        {{4, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "way 3 to the services device keeps its content"},
        {{11, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 11 keeps"},
        {{52, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 52 keeps"},
        {{53, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 53 keeps"},
        {{54, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 54 keeps"},
        {{55, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 55 keeps"},
        {{57, 0, 1, 3, 40, 0, 0}, 0, 40, 0, "type 57 keeps"},
        {{56, 0, 1, 3, 40, 0, 0}, 0, 100, 0, "type 56 does not"},
        {{24, 2, 1, 14, 40, 0, 0}, 0, 100, 0, "way 14 to a dimmer: full content"},
        {{7, 0, 1, 14, 40, 0, 0}, 0, 40, 0, "way 14 to a thermostat keeps"},
        {{7, 0, 1, 3, 40, 0, 0}, 0, 100, 0, "way 3 to a thermostat does not"},
        {{24, 2, 1, 2, 40, 0, 0}, 0, 40, 0, "other ways keep"},
        {{1, 0, 1, 1, 0, 0, 3}, 0, 0, 0, "no count: no unit"},
        {{1, 0, 1, 1, 0, 10, 3}, 0, 0, 3, "count 10 of minutes"},
    };
    Scene s;
    for (const Case &c : cases) s.outs.push_back(c.in);
    add(s);
    // An assertion, because with a different count the comparisons below would look at bytes that
    // aren't outputs.
    ASSERT_EQ(sram()[scene_slot(0) + R_Count], std::size(cases));
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case &c = cases[k];
        const uint32_t o = out_at(0, static_cast<uint32_t>(k));
        const std::vector<uint8_t> want = {c.in.type, c.in.addr, static_cast<uint8_t>(c.loop),
                                           static_cast<uint8_t>(c.loop >> 8), c.in.way, c.content,
                                           c.in.delay, c.unit};
        EXPECT_EQ(at(o, 8), want) << c.why;
    }
    EXPECT_TRUE(scene_intact(0));
}

TEST_F(SceneList, SleepScenesSetTheSleepNumberAndTheNightFlag) {
    struct Case {
        uint8_t kind;
        Out out;
        uint8_t night;
        const char *why;
    };
    const Case cases[] = {
        {4, {1, 0, 1, 1, 0, 0, 0}, 1, "sleep scene switching a relay light on"},
        {4, {52, 0, 1, 1, 0, 0, 0}, 1, "type 52 way 1"},
        {4, {48, 0, 1, 18, 0, 0, 0}, 1, "type 48 way 18"},
        {4, {50, 0, 1, 18, 0, 0, 0}, 1, "type 50 way 18"},
        {4, {51, 0, 1, 18, 0, 0, 0}, 0, "type 51 way 18 is no light on"},
        {4, {1, 0, 1, 2, 0, 0, 0}, 0, "switching off"},
        {4, {6, 3, 1, 1, 0, 0, 0}, 0, "a panel indicator"},
        {1, {1, 0, 1, 1, 0, 0, 0}, 0, "not a sleep scene"},
    };
    // Two scenes that differ only in their number are added per case. SleepActionNo must stay 20,
    // which shows that a second sleep scene doesn't replace the first. No linking is done: both
    // values are set while adding.
    for (const Case &c : cases) {
        DevActionGlobal_Reset();
        Scene first;
        first.kind = c.kind;
        first.number = 20;
        first.outs = {c.out};
        Scene second = first;
        second.number = 21;
        add(first);
        add(second);
        EXPECT_EQ(Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::NeightFlag), c.night) << c.why;
        EXPECT_EQ(DevActionGlobal.SleepActionNo, c.kind == 4 ? 20 : 0) << "the first sleep scene stays: " << c.why;
    }
}

// Sharing an input takes the same type, address, loop and input type, and both scenes enabled. The
// rest of the condition doesn't count: a and b ask for different power states and still share.
TEST_F(SceneList, EnabledScenesOnOneInputShareIt) {
    standard_devices();
    Scene a;  // panel 3, key 2, press
    a.loop = 2;
    Scene b = a;
    b.cond = cond_bits(5, 2);
    Scene off = a;
    off.cond = 1;  // disabled
    Scene release = a;
    release.in_type = 2;
    Scene other_key = a;
    other_key.loop = 3;
    Scene other_panel = a;
    other_panel.addr = 4;
    // The two sharing scenes land at index 0 and 3 with non-matching ones between them, so
    // comparing neighbours alone would not find the pair.
    for (const Scene *s : {&a, &off, &release, &b, &other_key, &other_panel}) add(*s);
    link();
    const uint8_t want[] = {1, 0, 0, 1, 0, 0};
    for (uint32_t n = 0; n < std::size(want); ++n) {
        EXPECT_EQ(sram()[scene_slot(n) + R_Reuse], want[n]) << "scene " << n;
        EXPECT_EQ(sram()[scene_slot(n) + R_MultiSet], 0) << "scene " << n;
        EXPECT_TRUE(scene_intact(n)) << "scene " << n;
    }
    EXPECT_EQ(u32(scene_slot(0) + R_DevAddrIn), dev_slot(0));
    EXPECT_EQ(u32(scene_slot(5) + R_DevAddrIn), 0u) << "no panel 4";
}

// Kind 11 scenes on one input form a group. Each gets its position in index order, and the first
// also gets the group's size, which is copied to the panel's entry for that key.
TEST_F(SceneList, MultiPressGroupIsNumberedAndItsSizeGoesToThePanel) {
    standard_devices();
    const std::vector<uint8_t> panel_before = at(dev_slot(0), kPanelLen);
    Scene filler;
    filler.type = 4;
    filler.addr = 0;
    Scene multi;  // panel 3, key 2 (index 1), press
    multi.loop = 2;
    multi.kind = 11;
    Scene plain = multi;
    plain.kind = 1;
    Scene disabled = multi;
    disabled.cond = 1;
    Scene far = multi;  // key 41: beyond the panel's 32 keys
    far.loop = 41;
    for (uint32_t n = 0; n < 14; ++n) {
        // Each filler has its own loop, so fillers share no input with each other and must come
        // out with all link fields at zero.
        filler.loop = static_cast<uint16_t>(n + 1);
        if (n == 5 || n == 9 || n == 12)
            add(multi);
        else if (n == 7)
            add(plain);
        else if (n == 10)
            add(disabled);
        else if (n == 2 || n == 3)
            add(far);
        else
            add(filler);
    }
    link();

    struct Want {
        uint32_t n;
        uint8_t reuse, set, number, valid;
    };
    // Scene 7 sits inside the group's index range and shares its key but is not of kind 11, so
    // scene 9 is still number 2. Disabled scene 10 is skipped in the same way, leaving scene 12 as
    // number 3.
    const Want want[] = {
        {5, 1, 1, 1, 3}, {9, 1, 1, 2, 0}, {12, 1, 1, 3, 0},  // the group, in index order
        {7, 1, 0, 0, 0},                                     // shares the key, not numbered
        {10, 0, 0, 0, 0},                                    // disabled: not counted
        {2, 1, 1, 1, 2}, {3, 1, 1, 2, 0},                    // numbered although the panel has no key 41
        {0, 0, 0, 0, 0},
    };
    for (const Want &w : want) {
        const uint32_t a = scene_slot(w.n);
        EXPECT_EQ(sram()[a + R_Reuse], w.reuse) << "scene " << w.n;
        EXPECT_EQ(sram()[a + R_MultiSet], w.set) << "scene " << w.n;
        EXPECT_EQ(sram()[a + R_MultiNumber], w.number) << "scene " << w.n;
        EXPECT_EQ(sram()[a + R_MultiValid], w.valid) << "scene " << w.n;
        EXPECT_TRUE(scene_intact(w.n)) << "scene " << w.n;
    }
    // Only the group size of key index 1 changed in the panel, and its check
    // byte with it.
    std::vector<uint8_t> panel_want = panel_before;
    // Key 2 has index 1, hence entry 1. The far group's index 40 would fall on byte 269, still
    // inside the 323-byte record, so comparing the whole record would expose a write there.
    panel_want[kPanelMulti + 1] = 3;
    // The entry rose from 0 to 3, so the check byte has to drop by 3 to keep the sum. The cast
    // makes it wrap modulo 256.
    panel_want[7] = static_cast<uint8_t>(panel_want[7] - 3);
    EXPECT_EQ(at(dev_slot(0), kPanelLen), panel_want);
    EXPECT_TRUE(sums_whole(dev_slot(0)));
}

TEST_F(SceneList, MultiPressPanelOffTheActiveListIsNotWritten) {
    // The panel on the polling list.
    plant(dev_slot(0), kPanelType, 3, kPanelLen);
    set_cell(0x4, dev_slot(1));
    set_cell(0x8, dev_slot(1));
    set_cell(0xC, dev_slot(1));
    Poll485_Info.device_num = 1;
    const std::vector<uint8_t> panel_before = at(dev_slot(0), kPanelLen);
    Scene multi;
    multi.kind = 11;
    add(multi);
    add(multi);
    link();
    // The scenes themselves are still grouped and numbered. Only the copy of the size into the
    // panel depends on the active list.
    EXPECT_EQ(sram()[scene_slot(0) + R_MultiValid], 2);
    EXPECT_EQ(sram()[scene_slot(1) + R_MultiNumber], 2);
    EXPECT_EQ(u32(scene_slot(0) + R_DevAddrIn), dev_slot(0)) << "the input is found on any list";
    EXPECT_EQ(at(dev_slot(0), kPanelLen), panel_before);
}

TEST_F(SceneList, TargetsAndSceneReferencesAreFoundOrZero) {
    plant(dev_slot(0), 1, 0, 60, false);  // a damaged relay record before its valid twin
    plant(dev_slot(1), 1, 0);
    plant(dev_slot(2), 4, 0);
    // The host list covers slots 0 to 2. Slot 3, planted below, holds a valid record but lies
    // exactly at the end address, which is exclusive.
    set_cell(0x8, dev_slot(0));
    set_cell(0xC, dev_slot(3));
    plant(dev_slot(3), 10, 1);  // behind the host list's end: not a record of the lists

    Scene s;
    s.type = 4;
    s.addr = 0;
    s.number = 5;
    s.outs = {
        {1, 0, 2, 1, 0, 0, 0},   // the valid relay record
        {4, 9, 1, 1, 0, 0, 0},   // no such device
        {0, 0, 30, 1, 0, 0, 0},  // scene 30: the first of two
        {0, 0, 99, 1, 0, 0, 0},  // no scene 99
        {10, 1, 1, 1, 0, 0, 0},  // past the end of the lists
    };
    Scene thirty;
    thirty.type = 10;  // its input is not in the lists
    thirty.addr = 1;
    thirty.number = 30;
    add(s);
    add(thirty);
    add(thirty);
    link();

    EXPECT_EQ(u32(scene_slot(0) + R_DevAddrIn), dev_slot(2));
    // One entry per output. A missing device, an unknown scene number and a device past the list
    // end all give 0; of the two scenes numbered 30, the one in the lower slot wins.
    const uint32_t want[] = {dev_slot(1), 0, scene_slot(1), 0, 0};
    for (uint32_t k = 0; k < std::size(want); ++k) EXPECT_EQ(u32(out_at(0, k) + 8), want[k]) << "output " << k;
    EXPECT_EQ(u32(scene_slot(1) + R_DevAddrIn), 0u);
    EXPECT_EQ(Find_AllDevice_List_Information(1, 0), dev_slot(1));
    EXPECT_EQ(DevAction_No_Get(30), scene_slot(1));
    EXPECT_EQ(DevAction_No_Get(99), 0u);
    for (uint32_t n = 0; n < 3; ++n) EXPECT_TRUE(scene_intact(n)) << "scene " << n;
}

TEST_F(SceneList, DelayedOutputsShareANodeThatUndelayedOnesTake) {
    standard_devices();
    // A scene with a single output to relay 1/0; only loop and delay vary, so whether a node is
    // made or shared depends on these two alone.
    auto one = [](uint16_t loop, uint8_t delay) {
        Scene s;
        s.outs = {{1, 0, loop, 1, 0, delay, 2}};
        return s;
    };
    add(one(5, 0));  // before any delayed output to loop 5 (index 4)
    add(one(5, 3));
    add(one(5, 9));
    add(one(6, 0));  // a loop without a delay
    link();
    EXPECT_EQ(DevActionGlobal.DevDlyNum, 1);
    EXPECT_EQ(at(kNode0, kNodeLen), expect_node(1, dev_slot(1), 4));
    // Delays of 3 and 9 on the same loop share one node, and scene 0 gets it as well although it
    // was added first and has no delay. Loop 6 has no delayed output, so scene 3 keeps 0.
    const uint32_t want[] = {kNode0, kNode0, kNode0, 0};
    for (uint32_t n = 0; n < 4; ++n) {
        EXPECT_EQ(u32(out_at(n, 0) + 12), want[n]) << "scene " << n;
        EXPECT_TRUE(scene_intact(n)) << "scene " << n;
    }

    // A node added after linking: the second pass looks every scene up again.
    const uint32_t node = Add_DevDly_To_List(1, dev_slot(1), 5);
    EXPECT_EQ(node, kNode0 + kNodeLen);
    Expand_DevDly_Get();
    EXPECT_EQ(u32(out_at(3, 0) + 12), node);
    EXPECT_EQ(u32(out_at(0, 0) + 12), kNode0);
    for (uint32_t n = 0; n < 4; ++n) EXPECT_TRUE(scene_intact(n)) << "scene " << n;
}

// 1927 nodes of 17 bytes take 32759 bytes and end at 0x4FFFF6. Another node would run up to
// 0x500007, past the 32 KB between 0x4F8000 and 0x500000.
TEST_F(SceneList, DelayNodeListStopsAt1927AndStillSharesWhenFull) {
    standard_devices();
    memset(sram() + 0x4FFFF0, 0xA5, 0x10);
    // 39 scenes of 50 delayed outputs to distinct loops: 1950 nodes wanted.
    for (uint16_t n = 0; n < 39; ++n) {
        Scene s;
        // Loop n * 50 + k + 1 is stored as index n * 50 + k, so each output's index equals the
        // number of the node it asks for. Output 26 of scene 38 asks for 1926, the last one there
        // is.
        for (uint16_t k = 0; k < 50; ++k) s.outs.push_back({1, 0, static_cast<uint16_t>(n * 50 + k + 1), 1, 0, 1, 2});
        add(s);
    }
    Scene again;  // a delayed output to loop 0, which has node 0
    again.outs = {{1, 0, 1, 1, 0, 1, 2}};
    add(again);
    link();

    EXPECT_EQ(DevActionGlobal.DevDlyNum, 1927);
    const uint32_t last = kNode0 + kNodeLen * 1926;
    EXPECT_EQ(last + kNodeLen - 1, 0x4FFFF6u);
    EXPECT_EQ(at(last, kNodeLen), expect_node(1, dev_slot(1), 1926));
    EXPECT_EQ(at(0x4FFFF7, 9), std::vector<uint8_t>(9, 0xA5)) << "nothing written past the last node";
    EXPECT_EQ(u32(out_at(38, 26) + 12), last);       // output 1926
    EXPECT_EQ(u32(out_at(38, 27) + 12), 0u);         // output 1927: no node
    EXPECT_EQ(u32(out_at(39, 0) + 12), kNode0);      // shares node 0
    // With the list full, a new loop gets 0, while a target and loop that already have a node get
    // that node back. The search for an existing node therefore can't be skipped when the limit is
    // reached.
    EXPECT_EQ(Add_DevDly_To_List(1, dev_slot(1), 5000), 0u);
    EXPECT_EQ(Add_DevDly_To_List(1, dev_slot(1), 3), kNode0 + 3 * kNodeLen);
    EXPECT_EQ(DevDlyAddr_Get(dev_slot(1), 1926), last);
    EXPECT_EQ(DevActionGlobal.DevDlyNum, 1927);
}

TEST_F(SceneList, The961stSceneIsDroppedWithoutATrace) {
    memset(sram() + scene_slot(960), 0xA5, 64);
    Scene s;
    s.outs = {{1, 0, 1, 1, 0, 0, 0}};
    for (uint16_t n = 0; n < 960; ++n) {
        s.number = static_cast<uint16_t>(n + 1);
        add(s);
    }
    EXPECT_EQ(DevActionGlobal.DevActionNum, 960);
    EXPECT_EQ(u16(scene_slot(959)), 960);
    // Its relay output with way 1 would set both the sleep number and the night flag if it were
    // taken. Both must stay 0, so the limit has to be tested before either is set.
    Scene sleep = s;  // would be the room's sleep scene with a night light
    sleep.kind = 4;
    sleep.number = 961;
    add(sleep);
    EXPECT_EQ(DevActionGlobal.DevActionNum, 960);
    EXPECT_EQ(at(scene_slot(960), 64), std::vector<uint8_t>(64, 0xA5));
    EXPECT_EQ(DevActionGlobal.SleepActionNo, 0);
    EXPECT_EQ(Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::NeightFlag), 0);
    // The null pointer shows the order inside the function: the full list is noticed before the
    // record is touched.
    EXPECT_EQ(Add_DevAction_To_List(nullptr), 0u) << "refused before the record is read";
}

// DevAction_CheckSum gives 0 for an intact record. The length 80 is the 64-byte head plus one
// output.
TEST_F(SceneList, SceneCheckSumCoversItsLengthOnly) {
    Scene s;
    s.outs = {{1, 0, 1, 1, 0, 0, 0}};
    add(s);
    EXPECT_EQ(DevAction_CheckSum(scene_slot(0), 80), 0);
    EXPECT_EQ(DevAction_CheckSum(scene_slot(0), 864), 0) << "the slot is zero behind the record";
    // 1025 is one byte more than a slot holds, and the result is 1 rather than the 0 that an
    // intact record gives.
    EXPECT_EQ(DevAction_CheckSum(scene_slot(0), 1025), 1);
    // Offset 70 is the output's delay byte. Changing it by 1 moves the sum away from 0xFF.
    sram()[scene_slot(0) + 70] ^= 1;
    EXPECT_NE(DevAction_CheckSum(scene_slot(0), 80), 0);
}

// The lookup goes by the device counts: bus records are slots 0 and 1, polling 2 to 4, active 5
// and 6. Ports 0 and 3 search from slot 0, port 1 from slot 2 and port 2 from slot 5, and they all
// stop before slot 7.
TEST_F(SceneList, CheckFreeLookupSearchesTheEngineListsOnly) {
    // Bus 2, polling 3, active 2 records; index 7 is the host list's.
    BUS485_Info.device_num = 2;
    Poll485_Info.device_num = 3;
    Act485_Info.device_num = 2;
    struct Case {
        uint32_t index;
        bool port0, port1, port2;
    };
    const Case cases[] = {
        {0, true, false, false}, {1, true, false, false}, {2, true, true, false}, {4, true, true, false},
        {5, true, true, true},   {6, true, true, true},   {7, false, false, false},
    };
    for (const Case &c : cases) {
        // Replanting all ten slots removes the match left by the previous case; addresses 100 to
        // 109 can't be mistaken for the address 1 being looked up.
        for (uint32_t i = 0; i < 10; ++i) plant(dev_slot(i), 9, static_cast<uint8_t>(100 + i));
        plant(dev_slot(c.index), 9, 1, 60, false);  // found without its check byte
        EXPECT_EQ(Find_AllDevice_List_Information2(0, 9, 1), c.port0 ? dev_slot(c.index) : 0) << c.index;
        EXPECT_EQ(Find_AllDevice_List_Information2(3, 9, 1), c.port0 ? dev_slot(c.index) : 0) << c.index;
        EXPECT_EQ(Find_AllDevice_List_Information2(1, 9, 1), c.port1 ? dev_slot(c.index) : 0) << c.index;
        EXPECT_EQ(Find_AllDevice_List_Information2(2, 9, 1), c.port2 ? dev_slot(c.index) : 0) << c.index;
    }
    // Counts past the record area: the 80th slot (0x9F00) is no record.
    BUS485_Info.device_num = 200;
    plant(dev_slot(78), 9, 2);
    plant(dev_slot(79), 9, 3);
    EXPECT_EQ(Find_AllDevice_List_Information2(0, 9, 2), dev_slot(78));
    EXPECT_EQ(Find_AllDevice_List_Information2(0, 9, 3), 0u);
}

// A full file: 960 scenes of 50 outputs each on ten panels of 32 keys (three
// scenes per key, every tenth key a multi-press group), relay outputs with a
// delay on every fifth, one scene reference each.
TEST_F(SceneList, LinkingAFullFileCostsLittleSpi) {
    for (uint32_t p = 0; p < 10; ++p) plant(dev_slot(p), kPanelType, static_cast<uint8_t>(p + 1), kPanelLen);
    for (uint32_t r = 0; r < 4; ++r) plant(dev_slot(10 + r), 1, static_cast<uint8_t>(r));
    set_cell(0x8, dev_slot(10));
    set_cell(0xC, dev_slot(14));
    Act485_Info.device_num = 10;
    for (uint16_t n = 0; n < 960; ++n) {
        Scene s;
        // Three scenes in a row share a key. The 320 keys are dealt out over panels 1 to 10 and
        // loops 1 to 32; scene 959 has key 319, which is panel 10, loop 32.
        const uint16_t key = n / 3;
        s.addr = static_cast<uint8_t>(key % 10 + 1);
        s.loop = static_cast<uint16_t>(key / 10 + 1);
        // key % 10 also selects the panel, so all the multi-press groups are on panel 1, one for
        // each of its 32 keys.
        s.kind = key % 10 == 0 ? 11 : 1;
        s.cond = cond_bits(5, n % 3 == 0 ? 1 : 2);
        s.number = static_cast<uint16_t>(n + 1);
        // 49 relay outputs leave room for the scene reference within the limit of 50. Over the
        // whole file the delayed ones reach all 50 loops of all 4 relays, which gives the 200
        // nodes expected below.
        for (uint16_t k = 0; k < 49; ++k)
            s.outs.push_back({1, static_cast<uint8_t>(k % 4), static_cast<uint16_t>((n + k) % 50 + 1), 1, 0,
                              static_cast<uint8_t>(k % 5 == 0 ? 2 : 0), 2});
        // Scene numbers are the index plus 1, so scene n refers to index (n + 7) % 960. For scene
        // 959 that wraps to index 6.
        s.outs.push_back({0, 0, static_cast<uint16_t>((n + 7) % 960 + 1), 1, 0, 0, 0});
        add(s);
    }
    ASSERT_EQ(DevActionGlobal.DevActionNum, 960);

    // Both counters are read after the scenes have been added, so only linking is measured.
    // board.now() counts nanoseconds, hence the division by 1000000.
    const uint64_t bytes0 = board.control().bus_stats.sram_bytes;
    const uint64_t t0 = board.now();
    link();
    const uint64_t bytes = board.control().bus_stats.sram_bytes - bytes0;
    const uint64_t ms = (board.now() - t0) / 1000000;

    // Linked as a whole: spot checks of every kind of link.
    EXPECT_EQ(sram()[scene_slot(0) + R_MultiValid], 3);
    EXPECT_EQ(sram()[scene_slot(2) + R_MultiNumber], 3);
    EXPECT_EQ(sram()[dev_slot(0) + kPanelMulti], 3);
    EXPECT_EQ(sram()[scene_slot(959) + R_Reuse], 1);
    EXPECT_EQ(u32(scene_slot(959) + R_DevAddrIn), dev_slot(9));
    EXPECT_EQ(u32(out_at(959, 49) + 8), scene_slot(6));
    EXPECT_NE(u32(out_at(959, 1) + 12), 0u) << "undelayed output on a delayed loop";
    EXPECT_EQ(DevActionGlobal.DevDlyNum, 200);
    for (uint32_t n = 0; n < 960; n += 97) EXPECT_TRUE(scene_intact(n)) << "scene " << n;

    // Reading every other record for each record would be 960 x 959 x 864 bytes.
    EXPECT_LT(bytes, 5000000u);
    // Reading all 960 full records once is 829440 bytes, so the byte limit above allows about six
    // such passes. Comparing each record with each other one would take some 795 million bytes.
    EXPECT_LT(ms, 10000u);
    RecordProperty("link_960_sram_bytes", std::to_string(bytes));
    RecordProperty("link_960_sim_ms", std::to_string(ms));
    printf("linking 960 scenes of 50 outputs: %llu SRAM bytes, %llu ms simulated\n",
           static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(ms));
}

}  // namespace
