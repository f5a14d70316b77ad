// The world around the unit, exercised with the board probe
// (tests/probe/probe_unit.cpp): boots and resets, the launcher, the RS-485
// wire and its direction line, peers, outside pin drives, lock-step timing.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <tuple>
#include <vector>

#include "Board/world/world.h"
#include "Platform/gpio.h"  // pin modes
#include "tests/support/scripted_peer.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

constexpr uint32_t kCmdBaud = 115200;
constexpr uint32_t kBusBaud = 9600;
// The integer division drops the fraction and gives 1,041,666 ns. Frame lengths and reply times
// below are compared with exact multiples of this value, so the rounding matters.
constexpr uint64_t kBusChar = 10 * kSec / kBusBaud;  // one 8N1 character, ns
const std::vector<uint8_t> kFrame = {0x55, 0xAA, 0x01, 0x02, 0x03};  // the probe's 'S' frame
const char *kDefaultText = "Launcher_H7R_V04.8";

WorldOptions probe_options() {
    WorldOptions o;
    o.unit_path = TESSEL_PROBE_UNIT_PATH;
    return o;
}

// A world with the probe in it, spoken to over UART1 one line at a time.
struct Probe {
    // Builds the world without powering it, so a test can attach peers, set on_boot or read the
    // flash before it calls boot().
    explicit Probe(const WorldOptions &o = probe_options()) : w(o) {}

    // The next line the probe prints (without its newline).
    std::string line(uint64_t max_ns = 200 * kMs) {
        // Scans from the first unread character, so lines already taken don't count and half a
        // line keeps the world running.
        auto has_line = [&] {
            const auto &tx = w.unit_tx(1);
            for (size_t i = read; i < tx.size(); ++i)
                if (tx[i].byte == '\n') return true;
            return false;
        };
        // Failure comes back as a marker text instead of an assertion: a comparison with the
        // expected line then fails showing the cause, and the boot-mode test can expect
        // "<silent>". read stays put, so a half-printed line is still there for the next call.
        if (!w.run_until(has_line, max_ns)) return w.crashed() ? "<crashed: " + w.crash_reason() + ">" : "<silent>";
        std::string out;
        const auto &tx = w.unit_tx(1);
        while (tx[read].byte != '\n') out.push_back(static_cast<char>(tx[read++].byte));
        ++read;
        return out;
    }
    // Queues the bytes from the present moment without letting time pass; line() or a run does
    // that. The length comes from the string, so zero bytes inside a command are sent too.
    void command(const std::string &cmd) {
        w.send(1, reinterpret_cast<const uint8_t *>(cmd.data()), cmd.size(), kCmdBaud, w.now());
    }
    // Returns the oldest unread line, which is the answer only if earlier output was taken first.
    // The boot line in particular has to be read before asking.
    std::string ask(const std::string &cmd) {
        command(cmd);
        return line();
    }
    std::string boot() {
        w.power_on();
        return line();
    }

    World w;
    size_t read = 0;  // UART1 characters taken
};

// g=7 z=0 are the probe's globals at their initial values. The command 'g' answers g=8 z=1, so a
// boot line with 7 and 0 shows that the change did not survive the reset.
std::string boot_line(int a, int b, const std::string &text = kDefaultText) {
    return "boot a=" + std::to_string(a) + " b=" + std::to_string(b) + " g=7 z=0 text=" + text;
}

// The first "name=" in the line counts, even as the tail of a longer name. Base 0 accepts decimal
// and 0x numbers, and parsing stops at the first character that is no digit. A missing field gives
// all ones, so a check against a small expected value fails.
unsigned long long field(const std::string &line, const std::string &name) {
    const size_t at = line.find(name + "=");
    return at == std::string::npos ? ~0ull : strtoull(line.c_str() + at + name.size() + 1, nullptr, 0);
}

std::string hex(const std::vector<uint8_t> &bytes) {
    std::string s;
    char two[3];
    for (uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02x", b);
        s += two;
    }
    return s;
}

// Answers a complete unit frame on its line, a fixed pause after the frame's last stop bit.
struct Replier : Peer {
    // Counts bytes since the start, not per frame: heard isn't cleared, so the reply goes out
    // once, when the total reaches this number. Ten with a five-byte frame means after the second
    // frame.
    size_t frame_len = 0;
    std::vector<uint8_t> reply;
    uint64_t pause_ns = 0;
    std::vector<WireByte> heard;
    uint64_t reply_start = 0;
    void on_unit_byte(World &w, int uart, const WireByte &b) override {
        heard.push_back(b);
        if (heard.size() == frame_len) {
            reply_start = b.t_end + pause_ns;
            w.send(uart, reply, kBusBaud, reply_start);
        }
    }
};

// ---- resets, RAM, memories and the launcher ----

enum class Kick { Software, Pin, Watchdog, PowerLoss };
// flag_a and flag_b are the values the launcher is expected to leave after this kind of reset, as
// the boot line prints them. sram_kept is false just for the power loss.
struct ResetCase {
    const char *name;
    Kick kick;
    ResetCause cause;
    int flag_a, flag_b;
    bool sram_kept;
};

class WorldReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(WorldReset, StartsANewProcessWithFreshRamAndTheLaunchersFlags) {
    const ResetCase &c = GetParam();
    Probe p;
    ASSERT_EQ(p.boot(), boot_line(1, 0)) << "power-on: flag A=1";
    ASSERT_EQ(p.ask("g"), "g=8 z=1");
    const auto first_pid = field(p.ask("n"), "pid");

    // What the first boot leaves in the memories.
    for (uint32_t i = 0; i < 256; ++i) {
        // As 7 is odd, i * 7 + 1 takes each of the 256 byte values once, so memory filled with one
        // constant would match in a single place.
        p.w.sram()[0x200000 + i] = static_cast<uint8_t>(i * 7 + 1);
        p.w.flash()[0x100000 + i] = static_cast<uint8_t>(i ^ 0x3C);
    }

    // Zero stands for a moment the test can't work out beforehand: after "R" the probe resets
    // itself in its own time.
    uint64_t expected_boot_t = 0;
    switch (c.kick) {
    case Kick::Software: p.command("R"); break;
    case Kick::Pin: p.w.run_for(3 * kMs); expected_boot_t = p.w.now(); p.w.reset_pin(); break;
    case Kick::PowerLoss: p.w.run_for(3 * kMs); expected_boot_t = p.w.now(); p.w.power_cycle(); break;
    case Kick::Watchdog: {
        // The answer carries the time the watchdog was loaded. The reset is due 131 counts later,
        // and the length of a count comes from the world's config, so the check follows that
        // setting. ask() also takes this line off, which leaves the boot line as the next one.
        const auto loaded = field(p.ask("W"), "wdg at");
        expected_boot_t = loaded + 131ull * p.w.config().watchdog_count_ns;
        break;
    }
    }
    ASSERT_EQ(p.line(2 * kSec), boot_line(c.flag_a, c.flag_b));
    ASSERT_FALSE(p.w.crashed()) << p.w.crash_reason();
    ASSERT_EQ(p.w.boots().size(), 2u);
    EXPECT_EQ(p.w.boots()[1].cause, c.cause);
    if (expected_boot_t) EXPECT_EQ(p.w.boots()[1].t, expected_boot_t) << "the reset happens exactly then";
    EXPECT_NE(field(p.ask("n"), "pid"), first_pid) << "each boot is a process of its own";
    EXPECT_EQ(p.ask("g"), "g=8 z=1") << "the globals started again from their initial values";

    int sram_same = 0;
    for (uint32_t i = 0; i < 256; ++i) {
        sram_same += p.w.sram()[0x200000 + i] == static_cast<uint8_t>(i * 7 + 1);
        EXPECT_EQ(p.w.flash()[0x100000 + i], static_cast<uint8_t>(i ^ 0x3C)) << "flash is kept at " << i;
    }
    // A random byte equals its pattern with a chance of 1 in 256, so about one of the 256 agrees
    // by luck; the bound of 8 leaves room for that.
    if (c.sram_kept)
        EXPECT_EQ(sram_same, 256);
    else
        EXPECT_LT(sram_same, 8) << "a power loss leaves random bytes in the SRAM";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, WorldReset,
    ::testing::Values(ResetCase{"Software", Kick::Software, ResetCause::Software, 0, 0, true},
                      ResetCase{"Pin", Kick::Pin, ResetCause::Pin, 3, 0, true},
                      ResetCase{"Watchdog", Kick::Watchdog, ResetCause::Watchdog, 2, 2, true},
                      ResetCase{"PowerLoss", Kick::PowerLoss, ResetCause::PowerOn, 1, 0, false}),
    [](const ::testing::TestParamInfo<ResetCase> &i) { return std::string(i.param.name); });

TEST(WorldLauncher, TextAtMcuFlash0x1000IsASettingOf20Bytes) {
    WorldOptions o = probe_options();
    o.launcher_text = "ABCDEFGHIJKLMNOPQRST";  // exactly 20: no terminator in the flash
    Probe p(o);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(p.w.control().mcu_flash + 0x1000), 20),
              "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(p.boot(), boot_line(1, 0, "ABCDEFGHIJKLMNOPQRST"));

    // "Launcher_H7R_V05.0" is 18 characters, so a space and the "a" are what still fits. The text
    // is printed at boot, so it takes a reset to see the new one.
    p.w.set_launcher_text("Launcher_H7R_V05.0 and more");  // cut at 20
    p.w.reset_pin();
    EXPECT_EQ(p.line(), boot_line(3, 0, "Launcher_H7R_V05.0 a"));

    p.w.set_launcher_text(kDefaultText);
    p.w.set_next_launcher_flags(5, 0);  // a wake-up, for one boot
    p.w.reset_pin();
    EXPECT_EQ(p.line(), boot_line(5, 0));
    p.w.reset_pin();
    EXPECT_EQ(p.line(), boot_line(3, 0));
}

TEST(WorldLauncher, OnBootSeesTheMemoriesBeforeTheUnitRuns) {
    Probe p;
    std::vector<std::pair<int, int>> flags;
    // Runs after the launcher has written its flags and before the firmware reads them, so it sees
    // 1 and 0 while the boot line shows the 9. At the second boot it finds B at 0 again, because
    // the launcher has written the flags anew.
    p.w.on_boot = [&](const Boot &) {
        flags.emplace_back(p.w.sram()[kLauncherFlagA], p.w.sram()[kLauncherFlagB]);
        p.w.sram()[kLauncherFlagB] = 9;  // what the boot will read
    };
    EXPECT_EQ(p.boot(), boot_line(1, 9));
    p.w.reset_pin();
    EXPECT_EQ(p.line(), boot_line(3, 9));
    EXPECT_EQ(flags, (std::vector<std::pair<int, int>>{{1, 0}, {3, 0}}));
}

// Low byte first: 0xBBC2 lies in the SRAM as C2, then BB. set_handoff_word writes the same order.
uint16_t handoff_word(World &w) {
    return static_cast<uint16_t>(w.sram()[kLauncherHandOff] | w.sram()[kLauncherHandOff + 1] << 8);
}
void set_handoff_word(World &w, uint16_t v) {
    w.sram()[kLauncherHandOff] = static_cast<uint8_t>(v);
    w.sram()[kLauncherHandOff + 1] = static_cast<uint8_t>(v >> 8);
}

// After a software reset with the hand-off word set the launcher stays in
// its boot mode: no firmware runs, time passes, bytes sent to the unit are
// lost; the next reset clears the word and starts the firmware.
TEST(WorldLauncher, HandOffWordKeepsTheLauncherInBootModeUntilTheNextReset) {
    Probe p;
    ASSERT_EQ(p.boot(), boot_line(1, 0));
    // Both rounds use one probe: the second starts from the firmware the first left running, which
    // is why boots are counted relative to the start of the round.
    for (const bool by_pin : {true, false}) {
        SCOPED_TRACE(by_pin ? "left by the reset pin" : "left by a power-on");
        set_handoff_word(p.w, kLauncherBootMode);
        // The software reset below starts no firmware, so these flags outlast it and show up in
        // the boot line once the launcher leaves its boot mode.
        p.w.set_next_launcher_flags(7, 7);  // for the next boot of the firmware
        const size_t boots = p.w.boots().size();
        p.command("R");
        EXPECT_EQ(p.line(), "<silent>");
        ASSERT_EQ(p.w.boots().size(), boots + 1);
        EXPECT_EQ(p.w.boots().back().cause, ResetCause::Software);
        EXPECT_TRUE(p.w.boots().back().boot_mode);
        EXPECT_TRUE(p.w.in_boot_mode());
        EXPECT_FALSE(p.w.running());
        EXPECT_FALSE(p.w.crashed());
        EXPECT_EQ(handoff_word(p.w), kLauncherBootMode) << "the word holds the launcher there";

        const uint64_t t0 = p.w.now();
        p.w.send(0, {0x11, 0x22}, kBusBaud, t0);
        p.w.run_for(2 * kSec);
        EXPECT_EQ(p.w.now(), t0 + 2 * kSec) << "time passes";
        EXPECT_EQ(p.w.unit_tx(1).size(), p.read) << "nothing runs to say anything";
        EXPECT_TRUE(p.w.in_boot_mode());

        if (by_pin) p.w.reset_pin();
        else p.w.power_on(true);
        EXPECT_FALSE(p.w.in_boot_mode());
        EXPECT_FALSE(p.w.boots().back().boot_mode);
        EXPECT_EQ(handoff_word(p.w), 0u) << "cleared as the launcher starts the firmware";
        EXPECT_EQ(p.line(), boot_line(7, 7));
        EXPECT_EQ(field(p.ask("r"), "n"), 0u) << "the bytes sent in boot mode reached nobody";
    }
}

// Only a software reset hands off: after any other reset the launcher
// starts the firmware and clears a word it finds set.
TEST(WorldLauncher, HandOffWordIsClearedByEveryOtherReset) {
    for (const Kick kick : {Kick::Pin, Kick::Watchdog, Kick::PowerLoss}) {
        SCOPED_TRACE(static_cast<int>(kick));
        Probe p;
        p.boot();
        set_handoff_word(p.w, kLauncherBootMode);
        if (kick == Kick::Pin) p.w.reset_pin();
        else if (kick == Kick::Watchdog) p.ask("W");
        else p.w.power_on(true);
        EXPECT_NE(p.line(2 * kSec).find("boot a="), std::string::npos);
        EXPECT_FALSE(p.w.in_boot_mode());
        EXPECT_EQ(handoff_word(p.w), 0u);
        EXPECT_EQ(p.w.boots().size(), 2u);
    }
    // A software reset with some other value in the word: the firmware starts as usual and the
    // value stays, whereas the resets above cleared the word.
    Probe p;
    p.boot();
    set_handoff_word(p.w, 0xBBC2);  // not the word
    p.command("R");
    EXPECT_EQ(p.line(), boot_line(0, 0));
    EXPECT_EQ(handoff_word(p.w), 0xBBC2u) << "left alone";
}

// ---- the RS-485 wire ----

TEST(WorldWire, ByteReachesTheWireOnlyWhileTheDirectionLineIsHigh) {
    Probe p;
    p.boot();
    ASSERT_EQ(p.ask("S"), "sent");
    ASSERT_EQ(p.w.unit_tx(0).size(), kFrame.size());
    const auto frames = p.w.unit_frames(0, kBusChar);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, kFrame);
    EXPECT_EQ(frames[0].baud, kBusBaud);
    EXPECT_EQ(frames[0].t_end - frames[0].t_start, kFrame.size() * kBusChar) << "back to back, 10 bits each";
    // PA10 rose before the first start bit and fell after the last stop bit.
    std::vector<PinChange> dir;
    // The mode filter drops entries from before the pin became an output. The last two that remain
    // are the rise and the fall around the frame, whatever start-up logged earlier.
    for (const PinChange &c : p.w.pin_log())
        if (c.port == 0 && c.pin == 10 && c.mode == GPIO_ModeOut_PP_20mA) dir.push_back(c);
    ASSERT_GE(dir.size(), 2u);
    EXPECT_EQ(dir[dir.size() - 2].level, 1);
    EXPECT_LE(dir[dir.size() - 2].t, frames[0].t_start);
    EXPECT_EQ(dir.back().level, 0);
    EXPECT_GE(dir.back().t, frames[0].t_end);
    EXPECT_EQ(p.w.bytes_lost_to_direction(0), 0u);
    EXPECT_EQ(field(p.ask("r"), "n"), 0u) << "the unit does not hear its own sending";

    ASSERT_EQ(p.ask("s"), "sent");
    EXPECT_EQ(p.w.unit_tx(0).size(), kFrame.size()) << "direction low: nothing reaches the wire";
    EXPECT_EQ(p.w.bytes_lost_to_direction(0), kFrame.size());

    // The lost total goes from 5 to 6 and the wire gets 4 more bytes, 5 + 4 = 9. Index 5 therefore
    // holds the second byte of the frame, not the first.
    ASSERT_EQ(p.ask("L"), "sent");
    EXPECT_EQ(p.w.bytes_lost_to_direction(0), kFrame.size() + 1)
        << "a byte whose start bit went out before the line rose is lost";
    ASSERT_EQ(p.w.unit_tx(0).size(), 2 * kFrame.size() - 1);
    EXPECT_EQ(p.w.unit_tx(0)[kFrame.size()].byte, kFrame[1]);
}

TEST(WorldWire, UnitHearsPeersOnlyWithItsDirectionLowAndAtItsOwnBaud) {
    Probe p;
    p.boot();
    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33};

    ASSERT_EQ(p.ask("h"), "dir=1");
    p.w.send(0, bytes, kBusBaud, p.w.now());
    p.w.run_for(5 * kBusChar);
    ASSERT_EQ(p.ask("l"), "dir=0");
    EXPECT_EQ(field(p.ask("r"), "n"), 0u) << "receiver off while the driver is on";

    struct Case {
        uint32_t peer_baud;
        bool clean;
    } cases[] = {{9600, true}, {9800, true} /* 2 % off */, {19200, false}, {9000, false} /* 6 % off */};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.peer_baud);
        // Five bus characters last 5.2 ms; the slowest peer here, at 9000 baud, needs 3.3 ms for
        // its three bytes, so they are in before the probe is asked.
        p.w.send(0, bytes, c.peer_baud, p.w.now());
        p.w.run_for(5 * kBusChar);
        // 'r' hands over what was received and starts afresh, or n would grow from round to round.
        // A wrong baud still delivers three characters, but spoiled and with a framing error.
        const std::string r = p.ask("r");
        EXPECT_EQ(field(r, "n"), bytes.size()) << r;
        if (c.clean) {
            EXPECT_NE(r.find("lsr=00 "), std::string::npos) << r;
            EXPECT_NE(r.find("data=112233"), std::string::npos) << r;
        } else {
            EXPECT_NE(r.find("lsr=08 "), std::string::npos) << "framing error: " << r;
            EXPECT_EQ(r.find("data=112233"), std::string::npos) << "garbage: " << r;
        }
    }

    // 'b' takes the rate as four bytes, low byte first: 00 4B 00 00 is 0x4B00, which is 19200. The
    // length 5 is given because the string would otherwise end at the first zero byte.
    ASSERT_EQ(p.ask(std::string("b\x00\x4B\x00\x00", 5)), "baud=19200");
    EXPECT_EQ(p.w.baud_of(0), 19200u);
    p.w.send(0, bytes, 19200, p.w.now());
    p.w.run_for(5 * kBusChar);
    const std::string r = p.ask("r");
    EXPECT_NE(r.find("lsr=00 "), std::string::npos) << "19200 on both ends now: " << r;
    EXPECT_NE(r.find("data=112233"), std::string::npos) << r;
}

TEST(WorldWire, PeerRepliesToAUnitFrameWithExactTiming) {
    Probe p;
    test_script::ScriptedPeer device({{kFrame, {0xA1, 0xB2}, 500 * kUs, "the probe's frame"}}, kBusBaud);
    p.w.attach(0, &device);
    p.boot();
    ASSERT_EQ(p.ask("S"), "sent");
    p.w.run_for(5 * kMs);
    ASSERT_TRUE(device.script.done());
    const test_script::Heard &last = device.script.heard().back();
    EXPECT_EQ(last.t_end - last.t_start, kFrame.size() * kBusChar);
    EXPECT_EQ(device.script.replies_at(), std::vector<uint64_t>{last.t_end + 500 * kUs});

    const std::string r = p.ask("r");
    EXPECT_EQ(field(r, "n"), 2u) << r;
    EXPECT_NE(r.find("data=a1b2"), std::string::npos) << r;
    // A byte counts as received at the end of its stop bit, one character after its start: about
    // 1.54 ms after the frame for the first byte and 2.58 ms for the second.
    EXPECT_EQ(field(r, "first"), last.t_end + 500 * kUs + kBusChar) << "the first reply byte's stop bit ends then";
    EXPECT_EQ(field(r, "last"), last.t_end + 500 * kUs + 2 * kBusChar);
}

// A test hits single bytes: the n-th the unit puts on the line (what peers
// hear and unit_tx keeps) and the n-th a peer sends, replaced or garbled.
TEST(WorldWire, CorruptsTheNthByteEachWay) {
    Probe p;
    Replier replier;
    replier.frame_len = 2 * kFrame.size();
    p.w.attach(0, &replier);
    p.boot();
    p.w.corrupt_unit_byte(0, 1, 0xEE);
    // Positions run on across frames: 5 + 3 = 8 is the fourth byte of the second frame.
    p.w.garble_unit_byte(0, kFrame.size() + 3);  // in the second frame
    ASSERT_EQ(p.ask("S"), "sent");
    ASSERT_EQ(p.ask("S"), "sent");
    ASSERT_EQ(replier.heard.size(), 2 * kFrame.size());
    std::vector<uint8_t> heard;
    std::vector<bool> clean;
    for (const WireByte &b : replier.heard) {
        uint8_t h = 0;
        // hear_at gives two results: the byte as heard and whether its framing was good. A
        // replaced byte is wrong but well framed; a garbled one fails on framing as well.
        clean.push_back(hear_at(b, kBusBaud, h));
        heard.push_back(h);
    }
    std::vector<uint8_t> want = kFrame;
    want.insert(want.end(), kFrame.begin(), kFrame.end());
    want[1] = 0xEE;
    want[kFrame.size() + 3] = garbled_byte(kFrame[3]);
    EXPECT_EQ(heard, want);
    for (size_t i = 0; i < clean.size(); ++i) EXPECT_EQ(clean[i], i != kFrame.size() + 3) << i;
    ASSERT_EQ(p.w.unit_tx(0).size(), want.size());
    EXPECT_EQ(p.w.unit_tx(0)[1].byte, 0xEE) << "the line's bytes as they were heard";
    EXPECT_TRUE(p.w.unit_tx(0)[kFrame.size() + 3].garbled);

    const std::vector<uint8_t> bytes = {0x11, 0x22, 0x33, 0x44};
    p.w.corrupt_peer_byte(0, 0, 0x77);
    p.w.garble_peer_byte(0, 2);
    p.w.send(0, bytes, kBusBaud, p.w.now());
    p.w.run_for(5 * kBusChar);
    std::string r = p.ask("r");
    EXPECT_NE(r.find("lsr=08 "), std::string::npos) << "framing error: " << r;
    EXPECT_NE(r.find("data=7722" + hex({garbled_byte(0x33)}) + "44"), std::string::npos) << r;
    // The same bytes again with no new hits set: each hit is spent after one byte.
    p.w.send(0, bytes, kBusBaud, p.w.now());
    p.w.run_for(5 * kBusChar);
    r = p.ask("r");
    EXPECT_NE(r.find("lsr=00 "), std::string::npos) << "one byte each: " << r;
    EXPECT_NE(r.find("data=11223344"), std::string::npos) << r;
}

TEST(WorldWire, PeerAtAnotherBaudHearsGarbage) {
    Probe p;
    p.boot();
    ASSERT_EQ(p.ask("S"), "sent");
    std::vector<uint8_t> at_own, at_19200;
    int framing_errors = 0;
    for (const WireByte &b : p.w.unit_tx(0)) {
        uint8_t heard = 0;
        EXPECT_TRUE(hear_at(b, kBusBaud, heard));
        at_own.push_back(heard);
        // heard is overwritten here, so the byte heard at the right baud has to be stored first.
        framing_errors += !hear_at(b, 19200, heard);
        at_19200.push_back(heard);
    }
    EXPECT_EQ(at_own, kFrame);
    EXPECT_NE(at_19200, kFrame);
    EXPECT_EQ(framing_errors, static_cast<int>(kFrame.size()));
}

// ---- pins ----

TEST(WorldPins, DrivenStatusPinIsReadByTheUnitAndHoldsThroughResets) {
    Probe p;
    p.boot();
    EXPECT_EQ(p.ask("p"), "pb11=1") << "input with pull-up, nothing driving it";
    EXPECT_EQ(p.w.pin_mode(1, 11), GPIO_ModeIN_PU);
    p.w.drive_pin(1, 11, 0, p.w.now());
    EXPECT_EQ(p.ask("p"), "pb11=0");
    EXPECT_FALSE(p.w.pin_level(1, 11));

    p.w.reset_pin();
    ASSERT_EQ(p.line(), boot_line(3, 0));
    EXPECT_EQ(p.ask("p"), "pb11=0") << "the outside circuit still pulls it low";
    p.command("R");
    ASSERT_EQ(p.line(), boot_line(0, 0));
    EXPECT_EQ(p.ask("p"), "pb11=0");

    // Level 2 lets go of the pin, where 0 and 1 drive it. The drive belongs to the world and not
    // to a boot, so without this call it would still hold the pin low.
    p.w.drive_pin(1, 11, 2, p.w.now());
    EXPECT_EQ(p.ask("p"), "pb11=1") << "released: the pull-up again";

    // The unit's own drive, with mode and level in the log.
    EXPECT_EQ(p.ask("O"), "pb11 out=1");
    EXPECT_TRUE(p.w.pin_level(1, 11));
    EXPECT_EQ(p.w.pin_mode(1, 11), GPIO_ModeOut_PP_20mA);
    const PinChange &c = p.w.pin_log().back();
    EXPECT_EQ(std::make_tuple(c.port, c.pin, c.level, c.mode), std::make_tuple(1, 11, 1, GPIO_ModeOut_PP_20mA));
    EXPECT_EQ(p.ask("o"), "pb11 out=0");
    EXPECT_FALSE(p.w.pin_level(1, 11));
}

TEST(WorldPins, DriveDueAfterAResetHappensInTheNextBootAtItsTime) {
    Probe p;
    p.boot();
    // 30 ms leave time for the reset, the boot line and one question before the drive is due. The
    // ASSERT_LT below stops the test if the boot took longer, since the pin would then no longer
    // be seen before its change.
    const uint64_t due = p.w.now() + 30 * kMs;
    p.w.drive_pin(1, 11, 0, due);  // granted to this boot, due in the next
    p.w.run_for(1 * kMs);
    p.command("R");
    ASSERT_EQ(p.line(), boot_line(0, 0));
    ASSERT_LT(p.w.now(), due);
    EXPECT_EQ(p.ask("p"), "pb11=1");
    p.w.run_for(due - p.w.now());
    EXPECT_EQ(p.ask("p"), "pb11=0");
    EXPECT_EQ(p.w.pin_log().back().t, due);
}

// ---- time ----

TEST(WorldTime, RunUntilStopsAtTheEvent) {
    Probe p;
    p.boot();
    // Uses command() because ask() would run on to the answer and past the moments to be caught.
    p.command("S");
    ASSERT_TRUE(p.w.run_until([&] { return p.w.pin_level(0, 10); }, 10 * kMs));
    EXPECT_EQ(p.w.now(), p.w.pin_log().back().t) << "stopped when PA10 rose";
    ASSERT_TRUE(p.w.run_until([&] { return p.w.unit_tx(0).size() >= 3; }, 20 * kMs));
    EXPECT_EQ(p.w.now(), p.w.unit_tx(0)[2].t_end) << "stopped at the third byte's stop bit";

    const uint64_t t0 = p.w.now();
    // A condition that stays false uses up the whole limit, and the odd 3 ns show that the end
    // isn't rounded to a coarser step.
    EXPECT_FALSE(p.w.run_until([] { return false; }, 7 * kMs + 3));
    EXPECT_EQ(p.w.now(), t0 + 7 * kMs + 3);
    EXPECT_FALSE(p.w.crashed()) << p.w.crash_reason();
}

std::vector<PinChange> select_log(const World &w) {
    std::vector<PinChange> out;
    for (const PinChange &c : w.pin_log())
        if (c.port == 0 && c.pin == 12) out.push_back(c);
    return out;
}

// PA12 selects the SPI memories and toggles all the time: its level edges
// are counted and the line's level kept, but logged (and synced at) only on
// request; a change of its mode is always logged.
TEST(WorldPins, SelectEdgesAreCountedAndLoggedOnlyWhenAsked) {
    Probe p;
    p.boot();
    const uint64_t edges0 = p.w.select_edges();
    EXPECT_EQ(p.ask("c").substr(0, 2), "cs");
    const auto quiet = select_log(p.w);
    ASSERT_EQ(quiet.size(), 1u) << "only the change to an output";
    EXPECT_EQ(quiet[0].mode, GPIO_ModeOut_PP_20mA);
    EXPECT_EQ(p.w.select_edges() - edges0, 10u);
    EXPECT_FALSE(p.w.pin_level(0, 12)) << "the level as the unit left it";

    p.w.log_select_edges(true);
    const std::string line = p.ask("c");
    const uint64_t first = field(line, "at");
    const auto logged = select_log(p.w);
    ASSERT_EQ(logged.size(), 11u) << line;
    const uint64_t step = 5 * kUs + p.w.config().register_access_ns;  // the delay, then the write
    // Entry 0 is the change of mode, entries 1 to 10 are the edges. Entry 1 lies at the printed
    // time and entry 4 three steps later; odd entries are high and even ones low, so the line ends
    // low.
    for (size_t i = 1; i < logged.size(); ++i) {
        EXPECT_EQ(logged[i].t, first + (i - 1) * step) << i;
        EXPECT_EQ(logged[i].level, i % 2) << i;
    }
    EXPECT_EQ(p.w.select_edges() - edges0, 20u);
}

// Syncing at every event the test may watch still stops at its moment, with
// PA12's edges logged or not.
TEST(WorldTime, RunUntilStopsAtAWatchedSelectEdge) {
    Probe p;
    p.boot();
    p.w.log_select_edges(true);
    p.command("c");
    // Five entries are the change of mode and four edges, so index 4 below is the fourth edge,
    // three steps after the first.
    ASSERT_TRUE(p.w.run_until([&] { return select_log(p.w).size() >= 5; }, 10 * kMs));
    EXPECT_EQ(p.w.now(), select_log(p.w).back().t) << "stopped at the fourth edge";
    EXPECT_FALSE(p.w.pin_level(0, 12)) << "high, low, high, low";
    const std::string line = p.line();
    EXPECT_EQ(select_log(p.w)[4].t, field(line, "at") + 3 * (5 * kUs + p.w.config().register_access_ns));

    p.w.log_select_edges(false);
    p.command("c");
    const size_t bytes = p.w.unit_tx(1).size();
    ASSERT_TRUE(p.w.run_until([&] { return p.w.unit_tx(1).size() > bytes; }, 10 * kMs));
    EXPECT_EQ(p.w.now(), p.w.unit_tx(1).back().t_end) << "the edges in between are no syncs, the byte is";
    EXPECT_EQ(select_log(p.w).size(), 11u) << "the first ten, logged; not the second";
}

// An interrupt whose handler never clears it would hang the chip: the run
// ends as a crash that says so.
TEST(WorldTime, AnInterruptThatStaysAssertedEndsTheRun) {
    // Declared before the probe and so destroyed after it, which keeps the expectation in place
    // for the whole life of the world.
    test_world::CrashExpected expected;
    Probe p;
    p.boot();
    ASSERT_EQ(p.ask("X"), "x");
    p.w.send(3, {0x42}, kCmdBaud, p.w.now());
    p.w.run_for(10 * kMs);
    ASSERT_TRUE(p.w.crashed());
    EXPECT_NE(p.w.crash_reason().find("UART3 interrupt stays asserted"), std::string::npos) << p.w.crash_reason();
    EXPECT_EQ(p.w.boots().size(), 1u) << "no reset follows";
}

using Trace = std::vector<std::tuple<int, uint64_t, uint64_t, uint32_t, int>>;

// A run that touches every lock-step path: commands, a peer's timed reply,
// an outside pin drive, ticks, a watchdog reset.
Trace scripted_run() {
    Probe p;
    Replier replier;
    replier.frame_len = kFrame.size();
    replier.reply = {0x5A, 0x00, 0xFF};
    replier.pause_ns = 333 * kUs + 7;
    p.w.attach(0, &replier);
    p.boot();
    p.ask("S");
    p.w.run_for(7 * kMs);
    p.ask("r");
    p.w.send(3, {0x10, 0x20, 0x30}, kCmdBaud, p.w.now() + 99);  // echoed with 1 added
    p.w.drive_pin(1, 11, 0, p.w.now() + 1234);
    p.ask("p");
    p.ask("c");  // PA12 edges, counted
    p.ask("t");
    p.ask("W");
    p.line(2 * kSec);
    p.ask("t");
    EXPECT_FALSE(p.w.crashed()) << p.w.crash_reason();
    // The first number of an entry tells its source: 0 to 3 a UART, 10 plus the port a pin change,
    // 20 a boot, 30 the end of the run. One comparison of two lists then covers them together.
    Trace t;
    for (int u = 0; u < 4; ++u)
        for (const WireByte &b : p.w.unit_tx(u)) t.emplace_back(u, b.t_start, b.t_end, b.baud, b.byte);
    for (const PinChange &c : p.w.pin_log()) t.emplace_back(10 + c.port, c.t, c.pin, c.mode, c.level);
    for (const Boot &b : p.w.boots()) t.emplace_back(20, b.t, 0, 0, static_cast<int>(b.cause));
    // PA12's edges are counted but not logged in this run, so their number goes in here, next to
    // the time at which the run ended.
    t.emplace_back(30, p.w.now(), p.w.select_edges(), 0, 0);
    return t;
}

TEST(WorldTime, SameRunGivesTheSameBytesAtTheSameTimes) {
    const Trace first = scripted_run();
    const Trace second = scripted_run();
    // Two empty traces would be equal as well; this bound and the three echoed bytes on UART3 show
    // that the run really did something.
    ASSERT_GT(first.size(), 100u);
    int echoed = 0;
    for (const auto &e : first) echoed += std::get<0>(e) == 3;
    EXPECT_EQ(echoed, 3);
    EXPECT_EQ(first, second);
}

}  // namespace
