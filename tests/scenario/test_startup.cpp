// The unit's start-up on the board: why it restarted, the start-up text, the
// event log's first records, the warm-restart record, the status lamp, and
// what a restart keeps.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "Board/world/world.h"
#include "Platform/gpio.h"
#include "tests/support/logic_file_builder.h"

using namespace board;

namespace {

constexpr uint32_t kResetReason = 0xB015;
constexpr uint32_t kLogWrite = 0x90000, kLogUpload = 0x90004, kLogFlash = 0x90008;
constexpr uint32_t kLauncherDebugWord = 0x9001A;
constexpr uint32_t kLogFirst = 0x90100;
constexpr uint32_t kWarmRecord = 0xE100;
constexpr uint64_t kStartup = 1500 * kMs;  // start-up is done well within this

uint32_t dw(const uint8_t *m, uint32_t a) {
    uint32_t v;
    memcpy(&v, m + a, 4);
    return v;
}
void put_dw(uint8_t *m, uint32_t a, uint32_t v) { memcpy(m + a, &v, 4); }

WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

// One boot with the given launcher flags and text, on an SRAM the test set up.
struct Unit {
    Unit() : w(unit_options()) {}
    void boot(uint8_t a, uint8_t b) {
        w.set_next_launcher_flags(a, b);
        w.power_on(true);
        w.run_for(kStartup);
        ASSERT_FALSE(w.crashed()) << w.crash_reason();
    }
    std::string text() const { return w.unit_text(1); }
    World w;
};

}  // namespace

struct ReasonCase {
    uint8_t a, b;
    const char *launcher;
    uint32_t reason;
};

class ResetReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ResetReason, FromTheLauncherFlags) {
    const ReasonCase &c = GetParam();
    Unit u;
    u.w.set_launcher_text(c.launcher);
    put_dw(u.w.sram(), kLauncherDebugWord, 0x12345678);
    put_dw(u.w.sram(), kLogWrite, 0x00123456);  // a valid pointer, as a running log leaves it
    u.boot(c.a, c.b);
    EXPECT_EQ(dw(u.w.sram(), kResetReason), c.reason);
    EXPECT_EQ(u.w.sram()[0x90018], 0) << "flag A cleared";
    EXPECT_EQ(u.w.sram()[0x90019], 0) << "flag B cleared";
    if (c.reason == 7) {
        EXPECT_EQ(dw(u.w.sram(), kLauncherDebugWord), 0u);
        EXPECT_EQ(dw(u.w.sram(), kLogUpload), kLogFirst);
        EXPECT_EQ(dw(u.w.sram(), kLogFlash), kLogFirst);
        EXPECT_NE(u.text().find("LOG Flag Error!02 00"), std::string::npos);
    } else {
        EXPECT_EQ(dw(u.w.sram(), kLauncherDebugWord), 0x12345678u) << "kept unless the flags make no sense";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResetReason,
    ::testing::Values(ReasonCase{0, 3, "Launcher_H7R_V04.8", 1},  // flag A first
                      ReasonCase{1, 0, "Launcher_H7R_V04.8", 2}, ReasonCase{3, 0, "Launcher_H7R_V04.8", 3},
                      ReasonCase{5, 0, "Launcher_H7R_V04.8", 4}, ReasonCase{2, 2, "Launcher_H7R_V04.8", 5},
                      ReasonCase{0xFF, 3, "Launcher_H7R_V04.7-b", 5},  // 18 characters compared
                      ReasonCase{2, 2, "Launcher_H7R_V04.9", 6}, ReasonCase{2, 2, "Launcher_H7R_V04", 6},
                      ReasonCase{2, 0, "Launcher_H7R_V04.8", 7}));

TEST(Startup, PrintsItsTextWithAllChannelsOnThenFallsSilent) {
    Unit u;
    u.boot(1, 0);
    const std::string t = u.text();
    EXPECT_NE(t.find("Launcher Version:Launcher_H7R_V04.8\n\r"), std::string::npos) << t;
    EXPECT_NE(t.find("上电复位RPOR!"), std::string::npos);
    EXPECT_NE(t.find("项目编码采用默认值"), std::string::npos) << "erased register, no logic file";
    EXPECT_NE(t.find("ProjectCode:1182"), std::string::npos);
    EXPECT_NE(t.find("MACAddr:02.52.43.55.00.01"), std::string::npos);
    const size_t before = t.size();
    u.w.run_for(2 * kSec);
    EXPECT_EQ(u.text().size(), before) << "all debug channels are off after start-up";
}

TEST(Startup, OpensTheThreePortsAtTheirRatesWithOnlyTheBuiltInDevices) {
    Unit u;
    u.boot(1, 0);
    EXPECT_EQ(u.w.baud_of(3), 115200u) << "bus port";
    EXPECT_EQ(u.w.baud_of(0), 9600u) << "polling port";
    EXPECT_EQ(u.w.baud_of(2), 9600u) << "active port";
    u.w.run_for(2 * kSec);
    EXPECT_TRUE(u.w.unit_tx(3).empty()) << "no device on the bus port";
    // The list ends: no bus device; the polling broadcaster; the PC-test
    // record and the active broadcaster; the day/night device.
    EXPECT_EQ(dw(u.w.sram(), 0x0), 0x100u);
    EXPECT_EQ(dw(u.w.sram(), 0x4), 0x300u);
    EXPECT_EQ(dw(u.w.sram(), 0x8), 0x700u);
    EXPECT_EQ(dw(u.w.sram(), 0xC), 0x900u);
}

TEST(Startup, ALauncherTextOfTwentyBytesIsReadToItsEnd) {
    Unit u;
    u.w.set_launcher_text("Launcher_H7R_V04.8XY");  // all 20 bytes used, no NUL
    u.boot(1, 0);
    EXPECT_NE(u.text().find("Launcher Version:Launcher_H7R_V04.8XY\n\r"), std::string::npos);
    EXPECT_EQ(memcmp(u.w.sram() + 0xE800, "Launcher_H7R_V04.8XY", 20), 0);
}

TEST(Startup, LogsTheLauncherAndAppVersionsAsTextRecords) {
    Unit u;
    u.boot(1, 0);
    const uint8_t *rec = u.w.sram() + kLogFirst;
    ASSERT_EQ(rec[0], 0xA5);
    EXPECT_EQ(rec[7], 7) << "text record";
    const uint16_t len = static_cast<uint16_t>(rec[2] | rec[3] << 8);
    const std::string payload(reinterpret_cast<const char *>(rec + 12), len - 13);
    EXPECT_EQ(payload, std::string("\x01") + "Launcher Version:Launcher_H7R_V04.8");
    EXPECT_EQ(rec[len - 1], 0x5A);
    const uint8_t *next = rec + len;
    ASSERT_EQ(next[0], 0xA5);
    const std::string app(reinterpret_cast<const char *>(next + 13), 12);
    EXPECT_EQ(app, "APP Version:");
}

TEST(Startup, EmptiesTheReportRingsAndThePowerChangeBlock) {
    Unit u;
    uint8_t *m = u.w.sram();
    memset(m + 0xC011, 0xEE, 0x1B);
    put_dw(m, 0xD000, 0xD400);
    put_dw(m, 0xD008, 0xD500);
    u.boot(3, 0);
    EXPECT_EQ(dw(m, 0xD000), 0xD010u);
    EXPECT_EQ(dw(m, 0xD004), 0xD010u);
    EXPECT_EQ(dw(m, 0xD008), 0xD010u) << "the sent-up-to pointer too: an acknowledgement commits it";
    EXPECT_EQ(dw(m, 0x31400), 0x31410u);
    EXPECT_EQ(dw(m, 0x31404), 0x31410u);
    EXPECT_EQ(dw(m, 0x31408), 0x31410u);
    EXPECT_EQ(dw(m, 0xD800), 0xD810u);
    for (uint32_t a = 0xC011; a <= 0xC01A; ++a) EXPECT_EQ(m[a], 0) << std::hex << a;
    EXPECT_EQ(m[0xC01B], 0xEE) << "the energy-saving byte stays";
    for (uint32_t a = 0xC01C; a <= 0xC02B; ++a) EXPECT_EQ(m[a], 0) << std::hex << a;
}

// After a power-on the relay bytes of the IO state mirror and their last
// reported copy are noise: cleared, or the first scan would report it as
// relay changes. Any other restart keeps them.
TEST(Startup, ClearsTheRelayBytesOnlyAfterAPowerOn) {
    for (uint8_t flag : {1, 3}) {
        SCOPED_TRACE(flag);
        Unit u;
        uint8_t *m = u.w.sram();
        memset(m + 0xB000, 0x5A, 3);
        memset(m + 0xC000, 0xA5, 3);
        u.boot(flag, 0);
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(m[0xB000 + i], flag == 1 ? 0 : 0x5A) << i;
            EXPECT_EQ(m[0xC000 + i], flag == 1 ? 0 : 0xA5) << i;
        }
    }
}

TEST(Startup, UsesTheRegisterMacUnlessErased) {
    Unit u;
    // The register block's kept copy in flash: NETMACKADDR at offset 0x14.
    const uint8_t mac[4] = {0xFF, 0xFF, 0xFF, 0xFE};
    memcpy(u.w.flash() + 0x88000 + 0x14, mac, 4);
    u.boot(1, 0);
    EXPECT_NE(u.text().find("MACAddr:02.52.FF.FF.FF.FE"), std::string::npos) << u.text();
}

uint32_t flash_changes(World &w) {
    const FlashStats &f = w.control().flash_stats;
    return f.page_programs + f.page_erases + f.sector_erases + f.block_erases;
}

TEST(Startup, TakesProjectCodeAndVersionFromTheLogicFileInOneFlashWrite) {
    Unit u;
    logic_test::Info info;
    info.hotel_code = 0x11223344;
    info.version = {1, 2, 3};
    logic_test::LogicFileBuilder file;
    file.info(info);
    file.load_into(u.w.flash());
    u.boot(1, 0);
    const std::string t = u.text();
    EXPECT_NE(t.find("逻辑文件项目编码与程序保存项目编码不同"), std::string::npos) << t;
    EXPECT_NE(t.find("逻辑文件版本号不同"), std::string::npos);
    EXPECT_NE(t.find("ProjectCode:287454020"), std::string::npos);
    EXPECT_NE(t.find("Versions:00.03.02.01"), std::string::npos);
    EXPECT_NE(t.find("酒店名称:Lakeside"), std::string::npos);
    EXPECT_NE(t.find("逻辑发布时间: 2024-05-17 09:30:45"), std::string::npos);
    // The register block's kept copy: one write of the 1 KB block, on blank
    // flash, after one of its second copy (four pages and the check's page).
    EXPECT_EQ(dw(u.w.flash(), 0x88000 + 0x38), 0x11223344u);
    EXPECT_EQ(dw(u.w.flash(), 0x88000 + 0x40), 0x00030201u);
    EXPECT_EQ(dw(u.w.flash(), 0x88000 + 0x54), 0x7Fu) << "the log gate as it stood";
    EXPECT_EQ(memcmp(u.w.flash() + 0x89000, u.w.flash() + 0x88000, 0x400), 0);
    EXPECT_EQ(u.w.control().flash_stats.page_programs, 4u + 5u);
    EXPECT_EQ(flash_changes(u.w), 4u + 5u) << "no erase: the block and its copy were blank";

    const uint32_t before = flash_changes(u.w);
    u.w.clear_unit_tx(1);
    u.w.reset_pin();
    u.w.run_for(kStartup);
    EXPECT_EQ(flash_changes(u.w), before) << "the next boot finds nothing to save";
    EXPECT_EQ(u.text().find("逻辑文件项目编码与程序保存项目编码不同"), std::string::npos);
    EXPECT_NE(u.text().find("ProjectCode:287454020"), std::string::npos);
}

// The warm-restart record: what the unit starts from when it is not valid.
TEST(WarmRestart, PowerStateAfterAnInvalidRecordFollowsTheResetReason) {
    for (auto [a, power] : {std::pair<uint8_t, uint8_t>{3, 1}, {1, 2}, {0, 1}}) {
        Unit u;
        u.boot(a, 0);
        u.w.run_for(3 * kSec);  // the saving task writes a fresh record
        const uint8_t *rec = u.w.sram() + kWarmRecord;
        ASSERT_EQ(rec[0], 0xA8) << "flag A " << int(a);
        EXPECT_EQ(rec[1], 14);
        EXPECT_EQ(rec[3], power) << "flag A " << int(a);
        EXPECT_EQ(rec[13], 2) << "night state";
        uint8_t sum = 0;
        for (int i = 0; i < 14; ++i) sum = static_cast<uint8_t>(sum + rec[i]);
        EXPECT_EQ(sum, 0xFF);
    }
}

TEST(WarmRestart, AValidRecordIsRestoredAndKeptAcrossAResetPin) {
    Unit u;
    u.boot(1, 0);
    u.w.run_for(3 * kSec);
    uint8_t *rec = u.w.sram() + kWarmRecord;
    // Brightness 55 as if a guest had dimmed the room, record kept valid.
    rec[4] = 55;
    rec[5] = 0;
    rec[2] = 0;
    uint8_t sum = 0;
    for (int i = 0; i < 14; ++i) sum = static_cast<uint8_t>(sum + rec[i]);
    rec[2] = static_cast<uint8_t>(0xFF - sum);
    u.w.clear_unit_tx(1);
    u.w.reset_pin();
    u.w.run_for(kStartup);
    EXPECT_NE(u.text().find("Last_DimGlobalValue:55"), std::string::npos) << u.text();
    u.w.run_for(3 * kSec);
    EXPECT_EQ(rec[4], 55) << "the restored value is saved again as it is";
}

TEST(WarmRestart, APowerLossLosesTheRecord) {
    Unit u;
    u.boot(1, 0);
    u.w.run_for(3 * kSec);
    u.w.clear_unit_tx(1);
    u.w.power_cycle();
    u.w.run_for(kStartup);
    EXPECT_EQ(u.text().find("Last_DimGlobalValue:"), std::string::npos) << "random SRAM is no valid record";
}

TEST(StatusLamp, BlinksOnceASecondBetweenItsSamples) {
    Unit u;
    u.boot(1, 0);
    u.w.clear_pin_log();
    u.w.run_for(4 * kSec);
    // The lamp's level in its output phases: it changes about once a second.
    int changes = 0;
    int last = -1;
    uint64_t first_change = 0;
    for (const PinChange &c : u.w.pin_log()) {
        if (c.port != 1 || c.pin != 11 || c.mode != GPIO_ModeOut_PP_20mA) continue;
        if (last >= 0 && c.level != last) {
            ++changes;
            if (!first_change) first_change = c.t;
        }
        last = c.level;
    }
    EXPECT_GE(changes, 3);
    EXPECT_LE(changes, 5);
}

TEST(Restart, KeepsTheRegisterBlockAndTheEventLog) {
    Unit u;
    u.boot(1, 0);
    const uint32_t log_end = dw(u.w.sram(), kLogWrite);
    EXPECT_GT(log_end, kLogFirst);
    u.w.reset_pin();
    u.w.run_for(kStartup);
    EXPECT_EQ(dw(u.w.sram(), kResetReason), 3u);
    EXPECT_GT(dw(u.w.sram(), kLogWrite), log_end) << "the log goes on after a restart";
    EXPECT_EQ(u.w.sram()[kLogFirst], 0xA5) << "earlier records stay";
}

TEST(HardFault, LeavesALogRecordAndEndsInAWatchdogReset) {
    // At several moments, some of them in the middle of an SPI transfer of
    // the super-loop: the record must still land at the log's write pointer.
    for (uint64_t offset : {uint64_t{0}, 7 * kUs, 23 * kUs, 51 * kUs}) {
        SCOPED_TRACE(offset);
        Unit u;
        u.boot(1, 0);
        const uint32_t log_end = dw(u.w.sram(), kLogWrite);
        u.w.inject_hard_fault(u.w.now() + offset);
        u.w.run_for(1 * kSec);
        ASSERT_EQ(u.w.boots().size(), 2u);
        EXPECT_EQ(u.w.boots()[1].cause, ResetCause::Watchdog);
        const uint8_t *rec = u.w.sram() + log_end;
        ASSERT_EQ(rec[0], 0xA5);
        EXPECT_EQ(rec[7], 7);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec + 13), 17), "HardFault_Handler");
        u.w.run_for(kStartup);
        EXPECT_EQ(dw(u.w.sram(), kResetReason), 5u) << "a watchdog reset under a known launcher";
    }
}
