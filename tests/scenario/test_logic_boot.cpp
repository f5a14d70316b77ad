// The unit booting from a logic file in its flash: which files it accepts,
// the device registry it builds, how the frame scan gets past damage, the
// scene records and delay nodes it stores and links, the virtual-card
// tables, and the room power-state broadcast of its built-in devices.
// Files are built by the tests' own builder; the unit is seen only through
// its memories and its lines.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/full_logic_file.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/ref_checks.h"

using namespace board;
using namespace logic_test;

namespace {

// ---- memories ----
constexpr uint32_t kListCells = 0x0;  // bus, polling, active, host ends
constexpr uint32_t kFirstRecord = 0x100, kRecordSize = 0x200;
constexpr uint32_t kScenes = 0x400000, kSceneSlot = 0x400, kSceneUsed = 864;
constexpr uint32_t kDelayNodes = 0x4F8000, kDelayNodeLen = 17;
constexpr uint32_t kVcPorts = 0x3D000, kVcNoOneToSomeone = 0x3D800, kVcSomeoneToNoOne = 0x3DC00;
constexpr uint32_t kVcWindow = 0x3E000, kVcProperty = 0x4D000;
constexpr uint32_t kRoomRent = 0x8E94C;  // register block, low byte
constexpr uint32_t kFlashRegister = 0x88000;

uint16_t u16(const uint8_t *m, uint32_t a) { return static_cast<uint16_t>(m[a] | m[a + 1] << 8); }
uint32_t u32(const uint8_t *m, uint32_t a) {
    return uint32_t{m[a]} | uint32_t{m[a + 1]} << 8 | uint32_t{m[a + 2]} << 16 | uint32_t{m[a + 3]} << 24;
}

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}
bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }
std::string fmt(const char *f, unsigned long v) {
    char b[64];
    snprintf(b, sizeof b, f, v);
    return b;
}

// ---- the unit ----
struct Unit {
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        return o;
    }
    World w{options()};

    // Power on with the SRAM as the test left it (zero unless written), and
    // run until the start-up text has ended: all debug channels go off after
    // start-up, so the line falls silent.
    void boot(uint8_t flag_a = 1, uint64_t quiet = 300 * kMs) {
        w.set_next_launcher_flags(flag_a, 0);
        w.power_on(true);
        settle(quiet);
    }
    void reset_pin(uint64_t quiet = 300 * kMs) {
        w.reset_pin();
        settle(quiet);
    }
    void settle(uint64_t quiet, uint64_t max = 120 * kSec) {
        const uint64_t limit = w.now() + max;
        while (w.now() < limit && !w.crashed()) {
            w.run_for(50 * kMs);
            const auto &tx = w.unit_tx(1);
            if (!tx.empty() && tx.back().t_start >= boot_t() && w.now() - tx.back().t_end >= quiet) return;
        }
        ADD_FAILURE() << (w.crashed() ? w.crash_reason() : "start-up did not end");
    }
    uint64_t boot_t() const { return w.boots().empty() ? 0 : w.boots().back().t; }
    // The debug text of the current boot.
    std::string text() const {
        std::string s;
        for (const WireByte &b : w.unit_tx(1))
            if (b.t_start >= boot_t()) s += static_cast<char>(b.byte);
        return s;
    }
    // From the frame scan on: the information reader prints some of the same lines.
    std::string scan_text() const {
        const std::string t = text();
        const size_t at = t.find("LOGIC_FILE_Analysis Len:");
        return at == std::string::npos ? std::string() : t.substr(at);
    }
    const uint8_t *sram() { return w.sram(); }
};

// ---- device records ----
struct Head {
    uint8_t type, addr, port;
    uint32_t baud;
    uint16_t data_len;
    uint8_t retry;
    uint16_t wait;
    uint8_t protocol;
    uint16_t coord, action_coord;
};
Head head_at(const uint8_t *m, uint32_t a) {
    return Head{m[a],           m[a + 1],           m[a + 2],     u32(m, a + 3),      u16(m, a + 8),
                m[a + 10],      u16(m, a + 11),     m[a + 13],    u16(m, a + 14),     u16(m, a + 16)};
}
// The record's data_len bytes sum to 0xFF.
bool record_valid(const uint8_t *m, uint32_t a) {
    const uint16_t len = u16(m, a + 8);
    if (len < 50 || len > 512) return false;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + m[a + i]);
    return sum == 0xFF;
}

struct Expected {
    uint8_t type, addr, port;
    uint32_t baud;
    uint8_t retry;
    uint16_t wait;
    uint8_t protocol;
    uint16_t data_len;  // 0: not checked (a file device: its driver decides)
};
const Expected kPollBroadcaster{0x27, 1, 1, 9600, 0, 200, 2, 59};
const Expected kPcTest{0xF2, 0xFC, 2, 115200, 4, 500, 0, 63};
const Expected kActiveBroadcaster{0x27, 0, 2, 9600, 0, 200, 1, 59};
const Expected kDayNight{0x2F, 1, 0, 0, 0, 0, 0, 52};

// The four lists back to back from 0x100, each record in place and valid,
// DevCoord its index.
void expect_registry(const uint8_t *m, const std::vector<Expected> (&lists)[4]) {
    uint32_t at = kFirstRecord;
    uint16_t index = 0;
    static const char *names[] = {"bus", "polling", "active", "host"};
    for (int l = 0; l < 4; ++l) {
        for (const Expected &e : lists[l]) {
            SCOPED_TRACE(fmt("record at 0x%lX", at));
            const Head h = head_at(m, at);
            EXPECT_TRUE(record_valid(m, at));
            EXPECT_EQ(h.type, e.type);
            EXPECT_EQ(h.addr, e.addr);
            EXPECT_EQ(h.port, e.port);
            EXPECT_EQ(h.coord, index);
            if (e.data_len) {
                EXPECT_EQ(h.baud, e.baud);
                EXPECT_EQ(h.retry, e.retry);
                EXPECT_EQ(h.wait, e.wait);
                EXPECT_EQ(h.protocol, e.protocol);
                EXPECT_EQ(h.data_len, e.data_len);
            }
            at += kRecordSize;
            ++index;
        }
        EXPECT_EQ(u32(m, kListCells + 4 * l), at) << "end of the " << names[l] << " list";
    }
}

// ---- scene records ----
uint32_t scene_slot(size_t n) { return kScenes + kSceneSlot * static_cast<uint32_t>(n); }
// Slots in use: the stored records' data_len is never 0, the SRAM beyond them is.
size_t stored_scenes(const uint8_t *m) {
    size_t n = 0;
    while (n < 960 && u16(m, scene_slot(n) + 61) != 0) ++n;
    return n;
}
bool scene_valid(const uint8_t *m, uint32_t a) {
    const uint16_t len = u16(m, a + 61);
    if (len < 64 || len > kSceneUsed) return false;
    uint8_t sum = 0;
    for (uint32_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + m[a + i]);
    return sum == 0xFF;
}

// What the frame scan makes of a data area: frames taken and the three kinds
// of refusal, each refusal moving on by one byte. Bytes past the file read as
// erased flash.
struct ScanModel {
    size_t taken = 0, no_head = 0, bad_len = 0, bad_crc = 0;
};
ScanModel scan_model(const Bytes &d) {
    ScanModel r;
    auto at = [&](size_t i) -> uint8_t { return i < d.size() ? d[i] : 0xFF; };
    for (size_t s = 0; s < d.size();) {
        if (at(s) != 0xCC || at(s + 1) != 0xC0) {
            ++r.no_head, ++s;
            continue;
        }
        const size_t len = at(s + 2) | at(s + 3) << 8;
        if (len < kShellLen || len > kFrameMax || s + len > d.size()) {
            ++r.bad_len, ++s;
            continue;
        }
        Bytes f(d.begin() + static_cast<long>(s), d.begin() + static_cast<long>(s + len));
        const uint16_t stored = static_cast<uint16_t>(f[4] | f[5] << 8);
        f[4] = f[5] = 0;
        if (ref::crc16_modbus(f) != stored) {
            ++r.bad_crc, ++s;
            continue;
        }
        ++r.taken;
        s += len;
    }
    return r;
}

Scene numbered(uint16_t number, uint8_t in_type = 6, uint8_t in_addr = 3) {
    Scene s;
    s.number = number;
    s.name = "scene " + std::to_string(number);
    s.in_type = in_type;
    s.in_addr = in_addr;
    s.in_loop = 1;
    s.in_event = 1;
    return s;
}

}  // namespace

// ---- the tests' own checks ----

TEST(RefChecks, MatchTheirStandardVectors) {
    EXPECT_EQ(ref::crc16_modbus(reinterpret_cast<const uint8_t *>("123456789"), 9), 0x4B37);
    EXPECT_EQ(ref::crc16_modbus(nullptr, 0), 0xFFFF);
    const std::pair<std::string, std::string> md5_cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {[] {
             std::string s;
             for (int i = 0; i < 8; ++i) s += "1234567890";
             return s;
         }(),
         "57edf4a22be3c955ac49da2e2107b67a"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "8215ef0796a20bcaaae116d3876c664a"},
    };
    for (const auto &[in, want] : md5_cases) EXPECT_EQ(ref::hex(ref::md5(in)), want) << '"' << in << '"';
}

// ---- registry ----

TEST(LogicBoot, NoFileGivesTheFourBuiltInDevicesInListOrder) {
    Unit u;
    u.boot();
    const std::string t = u.text();
    EXPECT_TRUE(has(t, "逻辑文件标志位不符，不作处理:FFFFFFFF")) << t;
    expect_registry(u.sram(), {{}, {kPollBroadcaster}, {kPcTest, kActiveBroadcaster}, {kDayNight}});
    // The day/night device took the server's day hours (none yet) over its defaults.
    EXPECT_EQ(u.sram()[0x700 + 50], 0);
    EXPECT_EQ(u.sram()[0x700 + 51], 0);
    EXPECT_EQ(u.w.baud_of(3), 115200u);
    EXPECT_EQ(u.w.baud_of(0), 9600u);
    EXPECT_EQ(u.w.baud_of(2), 9600u);
    EXPECT_EQ(stored_scenes(u.sram()), 0u);
}

namespace {

struct Entry {
    Device d;
    bool listed;          // legal: counted in its list's statistics
    const char *init;     // the initialiser its (port, type) calls, nullptr for none
    bool created;         // that initialiser exists
};

// Entries on every list: legal ones with and without a device to create,
// and illegal ones.
std::vector<Entry> all_lists_entries() {
    return {
        {Device(24, 0, kBusPort, 5), true, "QEM_RS485_LED_For_Logic_Init", true},
        {Device(21, 2, kBusPort, 1), true, "ZUK_BUS_N4MUSIC_For_Logic_Init", true},
        {Device(1, 0, kBusPort, 1), true, "ZUK_Nor_Dev_HVout_For_Logic_Init", true},
        {Device(7, 1, kPollPort, 1), true, "QEM_RS485_TempFun_For_Logic_Init", true},
        {Device(10, 1, kPollPort, 1), true, "ZUK_RS485_Card_Data_For_Logic_Init", true},
        {Device(24, 3, kPollPort, 1), true, "QEM_RS485_LED_For_Logic_Init", true},
        {Device(6, 3, kActivePort, 1), true, "QEM_RS485_Switch_For_Logic_Init", true},
        {Device(37, 4, kActivePort, 1), true, "QEM_RS485_Rotary_Switch_For_Logic_Init", true},
        {Device(10, 2, kActivePort, 2), true, nullptr, false},  // legal, a card reader creates nothing here
        {Device(4, 1, kHostPort, 1), true, "ZUK_Nor_Dev_Service_For_Logic_Init", true},
        {Device(46, 1, kHostPort, 1), true, "ZUK_Nor_Dev_VirtualCard_For_Logic_Init", true},
        {Device(0, 0, kHostPort, 0), true, nullptr, false},     // the invalid host device
        {Device(6, 5, kPollPort, 1), false, nullptr, false},    // a panel of version 1 is not a polling device
        {Device(47, 2, kHostPort, 1), false, nullptr, false},   // day/night is built in, never from the file
        {Device(9, 1, kActivePort, 1), false, nullptr, false},
        {Device(4, 2, 7, 1), false, nullptr, false},            // no such port
    };
}

}  // namespace

TEST(LogicBoot, AFileNamingDevicesOnAllListsCreatesWhatHasAnInitialiser) {
    Unit u;
    LogicFileBuilder file;
    file.info();
    const std::vector<Entry> entries = all_lists_entries();
    for (const Entry &e : entries) {
        Device d = e.d;
        d.aliases = {"Lamp", "Fan"};
        if (d.type == 1) d.aliases.assign(30, "Relay");  // a 1050-byte frame, more than the heap holds
        file.device(d);
    }
    file.global(Bytes(16, 0x42));
    ColourMap map;
    map.addr = 1;
    map.loops.resize(2);
    file.colour_map(map);
    Zone zone;
    zone.addr = 2;
    zone.entries = {{24, 3, 1, 0}};
    file.zone(zone);
    file.load_into(u.w.flash());
    // Slots past the built-in records: a count that took in entries which
    // created nothing would reach them.
    uint32_t lists_end = 0x100 + 4 * 0x200;  // the built-in records
    for (const Entry &e : entries) lists_end += e.created ? 0x200 : 0;
    memset(u.w.sram() + lists_end, 0x5A, 0x600);
    u.boot();
    const std::string t = u.text();
    int listed[4] = {};
    std::vector<Expected> lists[4];
    const int list_of_port[4] = {3, 1, 2, 0};  // port -> list index (bus, polling, active, host)
    for (const Entry &e : entries) {
        if (!e.listed) continue;
        ++listed[e.d.port];
        // The music module answers at address 1, whatever the file gives.
        const uint8_t addr = e.d.type == 21 ? 1 : e.d.addr;
        if (e.created) lists[list_of_port[e.d.port]].push_back({e.d.type, addr, e.d.port, 0, 0, 0, 0, 0});
        if (e.init && !e.created) {
            EXPECT_TRUE(has(t, std::string(e.init) + " 未实现,设备未创建 类型:" + std::to_string(e.d.type) +
                                   " 地址:" + std::to_string(e.d.addr)))
                << e.init;
        }
    }
    EXPECT_TRUE(has(t, "设备存在总数：" + std::to_string(entries.size()))) << t;
    EXPECT_TRUE(has(t, "--BUS设备存在：" + std::to_string(listed[kBusPort])));
    EXPECT_TRUE(has(t, "--Polling设备存在：" + std::to_string(listed[kPollPort])));
    EXPECT_TRUE(has(t, "--Active设备存在：" + std::to_string(listed[kActivePort])));
    EXPECT_TRUE(has(t, "--普通设备存在：" + std::to_string(listed[kHostPort])));
    EXPECT_FALSE(has(t, "端口类型与数据端口类型不符!"));
    lists[1].push_back(kPollBroadcaster);
    lists[2].push_back(kPcTest);
    lists[2].push_back(kActiveBroadcaster);
    lists[3].push_back(kDayNight);
    expect_registry(u.sram(), lists);
    EXPECT_EQ(Bytes(u.sram() + lists_end, u.sram() + lists_end + 0x600), Bytes(0x600, 0x5A)) << "nothing past the lists";
    // The frames that need devices: nothing to bind them to.
    EXPECT_TRUE(has(t, "Logic_FrameType_Global_TempProcessing"));
    EXPECT_TRUE(has(t, "没找到色温设备"));
    EXPECT_TRUE(has(t, "没找到区域控制设备 2"));
}

// ---- refused files ----

TEST(LogicBoot, ADigestMismatchErasesTheHeaderAndLeavesTheBuiltInDevices) {
    Unit u;
    LogicFileBuilder file;
    file.info();
    file.device(Device(6, 3, kActivePort, 1));
    file.scene(numbered(1));
    file.spoil_md5();
    file.load_into(u.w.flash());
    u.boot();
    const std::string t = u.text();
    EXPECT_TRUE(has(t, "MD5校验错误，不作处理 Len:" + fmt("%08lX", file.data().size()))) << t;
    EXPECT_TRUE(has(t, "逻辑文件标志位不符，不作处理:00000000")) << "the scan found the header erased";
    EXPECT_FALSE(has(t, "LOGIC_FILE_Analysis"));
    for (uint32_t a = kHeaderAddr; a < kHeaderAddr + 24; ++a) EXPECT_EQ(u.w.flash()[a], 0) << std::hex << a;
    const Bytes d = file.data();
    EXPECT_EQ(memcmp(u.w.flash() + kDataAddr, d.data(), d.size()), 0) << "the frames stay";
    EXPECT_TRUE(has(t, "项目编码采用默认值"));
    expect_registry(u.sram(), {{}, {kPollBroadcaster}, {kPcTest, kActiveBroadcaster}, {kDayNight}});
    EXPECT_EQ(stored_scenes(u.sram()), 0u);
    EXPECT_EQ(u.w.baud_of(0), 9600u);
    EXPECT_EQ(u.w.baud_of(2), 9600u);
    EXPECT_EQ(u.w.baud_of(3), 115200u);
}

TEST(LogicBoot, AWrongFlagIsAnAbsentFileAndStaysInTheFlash) {
    Unit u;
    LogicFileBuilder file;
    file.info();
    file.device(Device(6, 3, kActivePort, 1));
    file.scene(numbered(1));
    file.flag(0xCC060002);
    file.load_into(u.w.flash());
    const auto header = file.header();
    u.boot();
    const std::string t = u.text();
    EXPECT_TRUE(has(t, "逻辑文件标志位不符，不作处理:CC060002")) << t;
    EXPECT_FALSE(has(t, "LOGIC_FILE_Analysis"));
    EXPECT_FALSE(has(t, "MD5校验")) << "a wrong flag stops before the digest";
    EXPECT_EQ(memcmp(u.w.flash() + kHeaderAddr, header.data(), header.size()), 0);
    EXPECT_TRUE(has(t, "项目编码采用默认值")) << "no information from it either";
    expect_registry(u.sram(), {{}, {kPollBroadcaster}, {kPcTest, kActiveBroadcaster}, {kDayNight}});
    EXPECT_EQ(stored_scenes(u.sram()), 0u);
    EXPECT_EQ(u.w.baud_of(0), 9600u);
}

class SizeRefusal : public ::testing::TestWithParam<uint32_t> {};

// One byte past the logic area, the bound the reader once had, and a wild value.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeRefusal, ::testing::Values(0x6FE01u, 0x70000u, 0xFFFFFFFFu));

TEST_P(SizeRefusal, CreatesNothingAndOpensNoPort) {
    Unit u;
    LogicFileBuilder file;
    file.info();
    file.scene(numbered(1));
    file.size(GetParam());
    file.load_into(u.w.flash());
    const auto header = file.header();
    u.boot();
    const std::string t = u.text();
    EXPECT_TRUE(has(t, "逻辑文件长度不对:" + fmt("%08lX", GetParam()))) << t;
    EXPECT_FALSE(has(t, "LOGIC_FILE_Analysis"));
    for (int l = 0; l < 4; ++l) EXPECT_EQ(u32(u.sram(), kListCells + 4 * l), kFirstRecord) << "list " << l;
    EXPECT_EQ(stored_scenes(u.sram()), 0u);
    EXPECT_EQ(memcmp(u.w.flash() + kHeaderAddr, header.data(), header.size()), 0) << "the header stays";
    u.w.run_for(3 * kSec);
    for (int uart : {0, 2, 3}) {
        EXPECT_EQ(u.w.baud_of(uart), 0u) << "UART" << uart << " never opened";
        EXPECT_TRUE(u.w.unit_tx(uart).empty()) << "UART" << uart;
    }
}

TEST(LogicBoot, ASizeRefusalLeavesNoRecordOfTheRunBeforeReachable) {
    Unit u;
    u.boot(3);  // no file: the built-in records and their list cells
    ASSERT_EQ(u32(u.sram(), 0xC), 0x900u);
    LogicFileBuilder file;
    file.info();
    file.size(0x70000);
    file.load_into(u.w.flash());
    for (int uart : {0, 2, 3}) u.w.clear_unit_tx(uart);
    u.reset_pin();  // the SRAM and its old records stay
    EXPECT_TRUE(has(u.text(), "逻辑文件长度不对:00070000")) << u.text();
    EXPECT_TRUE(record_valid(u.sram(), 0x100)) << "the old record is still in the SRAM";
    for (int l = 0; l < 4; ++l) EXPECT_EQ(u32(u.sram(), kListCells + 4 * l), kFirstRecord) << "list " << l;
    // The broadcasters of the earlier run would speak at once on a port it served.
    u.w.run_for(3 * kSec);
    for (int uart : {0, 2, 3}) EXPECT_TRUE(u.w.unit_tx(uart).empty()) << "UART" << uart;
}

// ---- the frame scan ----

TEST(LogicBoot, TheScanResynchronisesPastDamageOneByteAtATime) {
    Unit u;
    LogicFileBuilder file;
    file.info();                                     // 223 bytes
    file.raw({0x00, 0xCC, 0x5A});                    // garbage, a lone 0xCC among it
    file.scene(numbered(1));
    file.scene(numbered(2)).bad_crc = true;
    file.scene(numbered(3)).len = 1537;
    file.scene(numbered(4)).len = 5;                 // below the shell
    file.nested(kVoiceMapFrame, kSceneFrame, numbered(5).payload());
    file.scene(numbered(6)).len = 0;
    file.scene(numbered(7));
    logic_test::Frame &last = file.scene(numbered(8));
    last.len = static_cast<uint16_t>(last.size() + 1);  // one byte past the file's end
    file.load_into(u.w.flash());
    u.boot();
    const std::string t = u.scan_text();
    ASSERT_FALSE(t.empty()) << u.text();

    // The garbage bytes, each with the count passed and its address.
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_TRUE(has(t, "不是逻辑文件数据包头! " + std::to_string(223 + i) + " - " +
                               fmt("%08lx", kDataAddr + 223 + i)))
            << i << "\n" << t;
    const ScanModel want = scan_model(file.data());
    ASSERT_EQ(want.taken, 4u) << "the test's own file: info and scenes 1, 5 and 7";
    EXPECT_EQ(count(t, "不是逻辑文件数据包头! "), want.no_head);
    EXPECT_EQ(count(t, "读取数据长度不在范围内:"), want.bad_len);
    EXPECT_EQ(count(t, "CRC校验失败!"), want.bad_crc);
    EXPECT_TRUE(has(t, "读取数据长度不在范围内:" + fmt("%08lX", file.frame_addr(3)) + " - 1537"));
    EXPECT_TRUE(has(t, "读取数据长度不在范围内:" + fmt("%08lX", file.frame_addr(4)) + " - 5"));
    EXPECT_TRUE(has(t, "设备动作总数：3"));

    const uint8_t *m = u.sram();
    ASSERT_EQ(stored_scenes(m), 3u);
    const uint16_t numbers[] = {1, 5, 7};
    for (size_t n = 0; n < 3; ++n) {
        EXPECT_EQ(u16(m, scene_slot(n)), numbers[n]) << n;
        EXPECT_TRUE(scene_valid(m, scene_slot(n))) << n;
    }
}

// ---- information ----

TEST(LogicBoot, PrintsTheInformationItemsAndReconcilesProjectCodeAndVersion) {
    Unit u;
    Info info;
    info.author = std::string(32, 'A');  // full width: no terminator in the file
    info.hotel_name = "Harbour View";
    info.hotel_code = 2024001;
    info.group = std::string(32, 'G');
    info.version = {4, 5, 6};
    info.timezone = -5;
    LogicFileBuilder file;
    file.info(info);
    file.load_into(u.w.flash());
    u.boot();
    const std::string t = u.text();
    const std::string scan = u.scan_text();
    // The scan's information frame.
    EXPECT_TRUE(has(scan, "逻辑发布作者:" + std::string(32, 'A') + "\n\r")) << scan;
    EXPECT_TRUE(has(scan, "配置软件版本:2-1-0-9"));
    EXPECT_TRUE(has(scan, "逻辑发布时间: 2024-05-17 09:30:45"));
    EXPECT_TRUE(has(scan, "项目名称:Harbour View"));
    EXPECT_TRUE(has(scan, "项目编号:2024001"));
    EXPECT_TRUE(has(scan, "项目分组:" + std::string(32, 'G') + "\n\r"));
    EXPECT_TRUE(has(scan, "房型别名:Suite A"));
    EXPECT_TRUE(has(scan, "逻辑数据版本:4-5-6"));
    EXPECT_TRUE(has(scan, "时区偏移量:-5"));
    // The start-up's reading of the same items, and the register reconciled with them.
    EXPECT_TRUE(has(t, "配置文件发布作者:" + std::string(32, 'A') + "\n\r")) << t;
    EXPECT_TRUE(has(t, "酒店分组:" + std::string(32, 'G') + "\n\r"));
    EXPECT_TRUE(has(t, "酒店名称:Harbour View"));
    EXPECT_TRUE(has(t, "逻辑文件项目编码与程序保存项目编码不同"));
    EXPECT_TRUE(has(t, "ProjectCode:2024001"));
    EXPECT_TRUE(has(t, "Versions:00.06.05.04"));
    EXPECT_EQ(u32(u.w.flash(), kFlashRegister + 0x38), 2024001u);
    EXPECT_EQ(u32(u.w.flash(), kFlashRegister + 0x40), 0x00060504u);
}

// ---- scene records and linking ----

namespace {

// One output as stored: 16 bytes.
Bytes stored_output(uint8_t type, uint8_t addr, uint16_t loop, uint8_t way, uint8_t content, uint8_t delay,
                    uint8_t unit, uint32_t target, uint32_t node) {
    Bytes o(16, 0);
    o[0] = type;
    o[1] = addr;
    put_u16(o, 2, loop);
    o[4] = way;
    o[5] = content;
    o[6] = delay;
    o[7] = unit;
    put_u32(o, 8, target);
    put_u32(o, 12, node);
    return o;
}

}  // namespace

TEST(LogicBoot, StoresAndLinksSceneRecordsAndTheirDelayNode) {
    Unit u;
    constexpr uint32_t kDayNightRecord = 0x700;  // the host list's only record
    LogicFileBuilder file;
    file.info();
    // Index 0: a panel's scene; no panel exists, so no input.
    file.scene(numbered(9));
    // Index 1: the scene under test, on the day/night device's input.
    Scene s;
    s.in_type = 0x2F;
    s.in_addr = 1;
    s.event_no = 7;
    s.in_loop = 2;
    s.in_event = 0x0102;
    s.cond = cond::set(cond::set(0, cond::EleState, 1), cond::TimeState, 3);
    s.kind = 1;
    s.name = "Welcome";
    s.number = 10;
    s.unread_fill = 0xEE;
    s.outputs = {
        {0x2F, 1, 1, 3, 40, 5, 2},   // delayed 5 s; way 3 sets the content to 100
        {0, 0, 11, 1, 0, 0, 3},      // scene 11; no delay, so no unit
        {24, 9, 0, 1, 30, 0, 0},     // a dimmer the file does not have; loop 0 stays 0
        {4, 1, 3, 3, 7, 0, 0},       // services keep their content under way 3
    };
    file.scene(s);
    // Index 2: the same input, and an undelayed output to the delayed loop.
    Scene night = s;
    night.name = "Night";
    night.number = 11;
    night.cond = 0;
    night.outputs = {{0x2F, 1, 1, 2, 0, 0, 0}};
    file.scene(night);
    // Index 3: the same input too, but disabled.
    Scene off = night;
    off.number = 12;
    off.cond = cond::set(0, cond::DevActionOutFlag, 1);
    off.outputs.clear();
    file.scene(off);
    file.load_into(u.w.flash());
    u.boot();
    const uint8_t *m = u.sram();
    ASSERT_EQ(stored_scenes(m), 4u) << u.text();

    Bytes want(kSceneSlot, 0);
    put_u16(want, 0, 10);
    put_text(want, 2, "Welcome", 32);
    want[34] = 0x2F;
    want[35] = 1;
    put_u16(want, 36, 1);  // loop 2 of the file, 0-based
    put_u16(want, 38, 0x0102);
    put_u64(want, 40, s.cond);
    want[48] = 1;
    want[51] = 1;  // shares its input with scene 11
    put_u32(want, 56, kDayNightRecord);
    put_u16(want, 61, 64 + 4 * 16);
    want[63] = 4;
    const Bytes outs[] = {
        stored_output(0x2F, 1, 0, 3, 100, 5, 2, kDayNightRecord, kDelayNodes),
        stored_output(0, 0, 11, 1, 0, 0, 0, scene_slot(2), 0),
        stored_output(24, 9, 0, 1, 30, 0, 0, 0, 0),
        stored_output(4, 1, 2, 3, 7, 0, 0, 0, 0),
    };
    for (size_t k = 0; k < 4; ++k) memcpy(&want[64 + 16 * k], outs[k].data(), 16);
    uint8_t sum = 0;
    for (size_t i = 0; i < 128; ++i) sum = static_cast<uint8_t>(sum + want[i]);
    want[60] = static_cast<uint8_t>(0xFF - sum);
    const Bytes got(m + scene_slot(1), m + scene_slot(1) + kSceneSlot);
    EXPECT_EQ(ref::hex(got.data(), 128), ref::hex(want.data(), 128));
    EXPECT_EQ(got, want) << "the rest of the slot is zero";

    // Scene 11: its undelayed output shares the node, so it can cancel the delay.
    const uint32_t n11 = scene_slot(2);
    EXPECT_EQ(m[n11 + 51], 1);
    EXPECT_EQ(u32(m, n11 + 64 + 8), kDayNightRecord);
    EXPECT_EQ(u32(m, n11 + 64 + 12), kDelayNodes);
    EXPECT_TRUE(scene_valid(m, n11));
    // The disabled scene shares nothing; the panel's scene has no input.
    EXPECT_EQ(m[scene_slot(3) + 51], 0);
    EXPECT_TRUE(scene_valid(m, scene_slot(3)));
    EXPECT_EQ(u32(m, scene_slot(0) + 56), 0u);

    // One node, for the day/night record's loop 0.
    Bytes node(kDelayNodeLen, 0);
    node[0] = 0x2F;
    put_u32(node, 1, kDayNightRecord);
    EXPECT_EQ(Bytes(m + kDelayNodes, m + kDelayNodes + kDelayNodeLen), node);
    EXPECT_EQ(Bytes(m + kDelayNodes + kDelayNodeLen, m + kDelayNodes + 2 * kDelayNodeLen), Bytes(17, 0));

    // The device numbering pass: the first scene on the day/night input is index 1.
    const Head h = head_at(m, kDayNightRecord);
    EXPECT_EQ(h.coord, 3);
    EXPECT_EQ(h.action_coord, 1);
    EXPECT_TRUE(record_valid(m, kDayNightRecord));
}

TEST(LogicBoot, NumbersMultiPressScenesInIndexOrder) {
    Unit u;
    LogicFileBuilder file;
    file.info();
    auto press = [](uint16_t number, uint16_t loop, uint8_t kind) {
        Scene s = numbered(number, 6, 3);
        s.in_loop = loop;
        s.kind = kind;
        return s;
    };
    file.scene(press(1, 2, 11));  // index 0: first of the group on key 2
    file.scene(press(2, 2, 1));   // index 1: the same key, not multi-press
    file.scene(press(3, 2, 11));  // index 2
    file.scene(press(4, 5, 11));  // index 3: alone on key 5
    file.scene(press(5, 2, 11));  // index 4
    file.scene(press(6, 41, 11)); // index 5: key 41, beyond the panel's 32 keys
    file.scene(press(7, 41, 11)); // index 6
    file.load_into(u.w.flash());
    u.boot();
    const uint8_t *m = u.sram();
    ASSERT_EQ(stored_scenes(m), 7u) << u.text();
    struct Want {
        uint8_t reuse, set, number, valid;
    };
    const Want want[] = {{1, 1, 1, 3}, {1, 0, 0, 0}, {1, 1, 2, 0}, {0, 0, 0, 0},
                         {1, 1, 3, 0}, {1, 1, 1, 2}, {1, 1, 2, 0}};
    for (size_t n = 0; n < 7; ++n) {
        const uint32_t a = scene_slot(n);
        EXPECT_EQ(m[a + 51], want[n].reuse) << "SceneReuseFlag of index " << n;
        EXPECT_EQ(m[a + 52], want[n].set) << "MultiSetFlag of index " << n;
        EXPECT_EQ(m[a + 53], want[n].number) << "MultiNumber of index " << n;
        EXPECT_EQ(m[a + 54], want[n].valid) << "MultiValidNo of index " << n;
        EXPECT_TRUE(scene_valid(m, a)) << n;
    }
}

// ---- virtual card ----

TEST(LogicBoot, VirtualCardListsStopAtTheirLimitsAndOverlapNothing) {
    Unit u;
    uint8_t *m = u.w.sram();
    memset(m + kVcWindow, 0xA5, 64);  // the detection window the virtual card writes at run time
    LogicFileBuilder file;
    file.info();
    std::vector<Bytes> ports, to_someone, to_no_one;
    for (uint8_t i = 0; i < 12; ++i) {
        VcPort p;
        p.type = 6;
        p.addr = static_cast<uint8_t>(1 + i);
        p.loop = 1;
        p.index = static_cast<uint8_t>(1 + i);
        p.window = 30;
        p.trigger_thres = 60;
        ports.push_back(p.payload());
        file.vc_port(p);
    }
    for (uint8_t i = 0; i < 45; ++i) {
        VcCondition c;
        c.exist = 1;
        c.group = static_cast<uint8_t>(1 + i % 4);
        c.subset = i;
        c.time = static_cast<uint16_t>(100 + i);
        c.ports[i % 11] = 1;
        c.extra.clear();
        to_someone.push_back(c.payload());
        file.vc_condition(c);
        c.exist = static_cast<uint8_t>(2 + i % 3);  // no one, brief and long leave share a list
        c.group = static_cast<uint8_t>(5 + i % 3);
        c.time = static_cast<uint16_t>(500 + i);
        if (i == 0) c.extra = Bytes(200, 0x77);  // more than a record holds: only 25 bytes are kept
        to_no_one.push_back(c.payload());
        file.vc_condition(c);
    }
    VcCondition none;
    none.exist = 5;  // stored nowhere
    file.vc_condition(none);
    VcProperty prop;
    prop.window_enable = 1;
    prop.window_time = 600;
    prop.window_unit = 2;
    prop.extra = Bytes(20, 0x3C);
    file.vc_property(prop);
    file.load_into(u.w.flash());
    u.boot();
    const std::string t = u.scan_text();

    for (size_t n = 0; n < 11; ++n)
        EXPECT_EQ(Bytes(m + kVcPorts + 11 * n, m + kVcPorts + 11 * n + 11), ports[n]) << "port " << n;
    EXPECT_EQ(Bytes(m + kVcPorts + 121, m + kVcPorts + 132), Bytes(11, 0)) << "the twelfth is refused";
    EXPECT_EQ(count(t, "无卡取电映射端口超过数量上限: 11"), 1u) << t;

    auto stored = [&](const Bytes &cfg) {
        Bytes r = cfg;
        r.resize(25, 0);  // the run-time fields start at zero, or with what a long frame carried
        return r;
    };
    for (size_t n = 0; n < 40; ++n) {
        EXPECT_EQ(Bytes(m + kVcNoOneToSomeone + 25 * n, m + kVcNoOneToSomeone + 25 * n + 25), stored(to_someone[n]))
            << "no one to someone " << n;
        EXPECT_EQ(Bytes(m + kVcSomeoneToNoOne + 25 * n, m + kVcSomeoneToNoOne + 25 * n + 25), stored(to_no_one[n]))
            << "someone to no one " << n;
    }
    // Forty fit in each 1 KB list: a forty-first would run into the next area.
    EXPECT_EQ(Bytes(m + kVcNoOneToSomeone + 1000, m + kVcSomeoneToNoOne), Bytes(24, 0));
    EXPECT_EQ(Bytes(m + kVcSomeoneToNoOne + 1000, m + kVcWindow), Bytes(24, 0));
    EXPECT_EQ(Bytes(m + kVcWindow, m + kVcWindow + 64), Bytes(64, 0xA5));
    EXPECT_EQ(count(t, "无卡取电 无人至有人条件超过数量上限"), 5u);
    EXPECT_EQ(count(t, "无卡取电 有人至无人条件超过数量上限"), 5u);

    const Bytes p = prop.payload();
    EXPECT_EQ(Bytes(m + kVcProperty, m + kVcProperty + p.size()), p);
}

// ---- the room power-state broadcast ----

namespace {

struct BroadcastCase {
    uint8_t flag_a;  // the launcher's flag: the power state the unit starts with
    uint8_t s;       // state byte: 1 power on, 0 off
    bool repeats;    // also wait for two repeats (40 s of board time)
};

class Broadcast : public ::testing::TestWithParam<BroadcastCase> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(PowerStates, Broadcast,
                         ::testing::Values(BroadcastCase{3, 1, true},    // after the reset pin: power on
                                           BroadcastCase{1, 0, false}));  // after power-on: power off

TEST_P(Broadcast, TwoShortTwoLongThenOneEveryTwentySecondsOnBothPorts) {
    const BroadcastCase c = GetParam();
    Unit u;
    u.boot(c.flag_a);
    const uint64_t started = u.w.unit_tx(1).back().t_end;
    u.w.run_for(c.repeats ? 46 * kSec : 3 * kSec);
    const size_t frames = c.repeats ? 6 : 4;
    const uint8_t rent = u.sram()[kRoomRent];
    const Bytes short_frame = {0xFF, 0x08, c.s, 0x00, static_cast<uint8_t>(0xFF + 0x08 + c.s)};
    Bytes long_frame = {0xFF, 0x08, 0x0A, c.s, rent, 0x00, 0x00, 0x00};
    const uint16_t crc = ref::crc16_modbus(long_frame);
    long_frame.push_back(static_cast<uint8_t>(crc));
    long_frame.push_back(static_cast<uint8_t>(crc >> 8));
    const Bytes want[] = {short_frame, short_frame, long_frame, long_frame, short_frame, long_frame};

    for (int uart : {0, 2}) {
        SCOPED_TRACE("UART" + std::to_string(uart));
        const std::vector<board::Frame> f = u.w.unit_frames(uart, 5 * kMs);
        ASSERT_EQ(f.size(), frames);
        for (size_t i = 0; i < frames; ++i) {
            EXPECT_EQ(f[i].bytes, want[i]) << "frame " << i;
            EXPECT_EQ(f[i].baud, 9600u);
        }
        EXPECT_LT(f[0].t_start - started, 1 * kSec) << "the burst follows start-up";
        // One send turn each, after the 200 ms reply window of the one before.
        for (size_t i = 1; i < 4; ++i) {
            const uint64_t gap = f[i].t_start - f[i - 1].t_start;
            EXPECT_GE(gap, 200 * kMs) << i;
            EXPECT_LE(gap, 230 * kMs) << i;
        }
        // Then the repeats, more than 20 s apart, short and long by turns.
        for (size_t i = 4; i < frames; ++i) {
            const uint64_t gap = f[i].t_start - f[i - 1].t_start;
            EXPECT_GT(gap, 20 * kSec) << i;
            EXPECT_LE(gap, 22 * kSec) << i;
        }
    }
    EXPECT_TRUE(u.w.unit_tx(3).empty()) << "the bus port has no broadcaster";
}

// ---- cost of a full file ----

TEST(LogicBootCost, StartUpOfAFullFile) {
    Unit u;
    const LogicFileBuilder file = full_logic_file();
    file.load_into(u.w.flash());
    const BusStats before = u.w.control().bus_stats;
    u.w.set_next_launcher_flags(1, 0);
    u.w.power_on(true);
    const uint64_t t0 = u.boot_t();
    // Step in 10 ms and keep the counters of the step in which the text
    // last grew: start-up ends with its last line.
    BusStats at_end = before;
    size_t text = 0;
    uint64_t last_growth = u.w.now();
    const uint64_t limit = u.w.now() + 1800 * kSec;
    while (u.w.now() < limit && !u.w.crashed()) {
        u.w.run_for(10 * kMs);
        if (u.w.unit_tx(1).size() != text) {
            text = u.w.unit_tx(1).size();
            at_end = u.w.control().bus_stats;
            last_growth = u.w.now();
        } else if (u.w.now() - last_growth > 5 * kSec) {
            break;
        }
    }
    ASSERT_FALSE(u.w.crashed()) << u.w.crash_reason();
    ASSERT_FALSE(u.w.unit_tx(1).empty());
    const uint64_t t_end = u.w.unit_tx(1).back().t_end;
    ASSERT_LT(u.w.now() - last_growth, 1800 * kSec) << "start-up did not end";

    const double seconds = static_cast<double>(t_end - t0) / kSec;
    // The debug text alone: every line waits for the 512000-baud line.
    double text_seconds = 0;
    for (const WireByte &b : u.w.unit_tx(1))
        if (b.t_start >= t0) text_seconds += static_cast<double>(b.t_end - b.t_start) / kSec;
    const uint64_t sram = at_end.sram_bytes - before.sram_bytes, flash = at_end.flash_bytes - before.flash_bytes;
    printf("full file: %zu bytes, %zu frames; start-up %.3f s simulated, %.3f s of it the %zu bytes of "
           "debug text; SPI %llu SRAM bytes, %llu flash bytes\n",
           file.data().size(), file.frame_count(), seconds, text_seconds, text,
           static_cast<unsigned long long>(sram), static_cast<unsigned long long>(flash));
    RecordProperty("startup_ms", std::to_string(static_cast<long long>(seconds * 1000)));
    RecordProperty("startup_text_ms", std::to_string(static_cast<long long>(text_seconds * 1000)));
    RecordProperty("spi_sram_bytes", std::to_string(sram));
    RecordProperty("spi_flash_bytes", std::to_string(flash));
    RecordProperty("startup_text_bytes", std::to_string(text));

    const uint8_t *m = u.sram();
    ASSERT_EQ(stored_scenes(m), 960u);
    EXPECT_EQ(u16(m, scene_slot(959)), 960);
    EXPECT_TRUE(scene_valid(m, scene_slot(959)));
    // Linking reached the end: the last multi-press group (indices 928..931) is numbered.
    for (size_t n = 928; n < 932; ++n) EXPECT_EQ(m[scene_slot(n) + 53], n - 927) << n;
    EXPECT_EQ(m[scene_slot(928) + 54], 4);
    EXPECT_EQ(m[scene_slot(959) + 51], 1) << "shares its input";
    // Beside its text, within seconds, reading only what the passes
    // compare: passes that read whole records would clock some 800 MB.
    EXPECT_LT(seconds - text_seconds, 10.0);
    EXPECT_LT(sram, 100ull << 20);
}
