// The PC test tool on the unit's two lines, the debug port (UART1) and the
// active RS-485 port (UART2): the text commands, the debug mask, registers,
// memory, the cloud parameters, the self-test and the timed input test. The
// tool is tests/support/pc_test_client.h; the unit is seen only through its
// lines and memories.
#include <gtest/gtest.h>
#include <string.h>

#include <optional>
#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/pc_test_client.h"

using namespace board;
using namespace pc_client;

namespace {

constexpr uint64_t kStartup = 1500 * kMs;  // the unit answers only once start-up is done
// The offsets named here index the world's SRAM array, except kFlashRegisters and kCloud, which
// index its flash array. The memory read takes the same offsets, with 1 for SRAM and 2 for flash
// in front.
constexpr uint32_t kResetReason = 0xB015;
constexpr uint32_t kJumpWord = 0x9001E;
constexpr uint32_t kRegisters = 0x8E900, kFlashRegisters = 0x88000;
constexpr uint32_t kCloud = 0x8A080;
constexpr uint32_t kFirstRecord = 0x100, kRecordSize = 0x200;
const char *const kIdentity = "App_Y6_H7R_46";

// memcpy allows any alignment, which kResetReason (0xB015, an odd offset) needs. The bytes are
// taken in host order, so the comparisons assume a little-endian host.
uint32_t dw(const uint8_t *m, uint32_t a) {
    uint32_t v;
    memcpy(&v, m + a, 4);
    return v;
}
bool has(const std::string &t, const std::string &what) { return t.find(what) != std::string::npos; }

// Sums the program and erase counters of the flash. The tests compare two readings: an equal sum
// means that nothing was programmed or erased in between, whatever the bytes look like.
uint32_t flash_changes(World &w) {
    const FlashStats &f = w.control().flash_stats;
    return f.page_programs + f.page_erases + f.sector_erases + f.block_erases;
}

struct Unit {
    static WorldOptions options() {
        WorldOptions o;
        o.unit_path = TESSEL_UNIT_PATH;
        return o;
    }
    World w{options()};

    static uint32_t baud(int line) { return line == 1 ? 512000 : 9600; }

    // A failed ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void boot() {
        w.set_next_launcher_flags(1, 0);
        w.power_on(true);
        w.run_for(kStartup);
        ASSERT_FALSE(w.crashed()) << w.crash_reason();
    }
    // Marks of both lines: what the unit sent from here on.
    struct Mark {
        // Indexed by UART number. A mark is a position in each line's log of sent bytes, so it
        // stays valid as long as that log only grows; clearing the log would make it point past
        // the end.
        size_t at[4];
    };
    Mark mark() const {
        Mark m;
        for (int i = 0; i < 4; ++i) m.at[i] = w.unit_tx(i).size();
        return m;
    }
    Split since(int line, const Mark &m) const { return split(w.unit_tx(line), m.at[line]); }
    // Debug text on UART1 since the mark, without the frames.
    std::string text(const Mark &m) const { return since(1, m).text; }

    // The tool talks only while the active port's direction line is low and
    // the unit has been quiet on it for a few characters.
    void send(int line, const Bytes &b) {
        // Half-duplex line: a request sent while the unit drives it would collide with the unit's
        // own bytes. 5 ms is nearly five characters at 9600 baud. If no such gap comes within 2 s,
        // the request goes out anyway. UART1 needs no wait.
        if (line == 2)
            w.run_until(
                [&] {
                    const auto &tx = w.unit_tx(2);
                    return !w.pin_level(0, 11) && (tx.empty() || w.now() > tx.back().t_end + 5 * kMs);
                },
                2 * kSec);
        w.send(line, b, baud(line), w.now());
    }
    // The first PC-test frame the unit sends on the line after the request.
    std::optional<Reply> ask(int line, const Bytes &req, uint64_t max = 3 * kSec) {
        // Send first, mark second: send() may let virtual time run while it waits for a gap on
        // UART2, and a frame the unit finishes in that time must not be taken for the reply.
        send(line, req);
        const Mark m = mark();
        std::optional<Reply> got;
        size_t seen = m.at[line];
        w.run_until(
            [&] {
                const size_t n = w.unit_tx(line).size();
                // The condition is evaluated again and again while the world runs; splitting the
                // log just when it has grown keeps that cheap.
                if (n == seen) return false;
                seen = n;
                Split s = since(line, m);
                if (s.frames.empty()) return false;
                got = s.frames.front();
                return true;
            },
            max);
        // Still empty if no frame came within max, so a test can assert either an answer or its
        // absence.
        return got;
    }
    // Sends and lets the unit work for a while: for requests without a frame reply.
    void tell(int line, const Bytes &req, uint64_t for_ns = 600 * kMs) {
        send(line, req);
        w.run_for(for_ns);
    }
    void say(int line, const std::string &s, uint64_t for_ns = 600 * kMs) { tell(line, pc_client::text(s), for_ns); }

    // The PC-test record on the active list: type 0xF2, address 0xFC.
    uint32_t pc_record() {
        // Walks 16 slots of 0x200 bytes, from 0x100 up to 0x2100. Since the first slot is at
        // 0x100, a return of 0 can stand for "not found".
        for (uint32_t a = kFirstRecord; a < kFirstRecord + 16 * kRecordSize; a += kRecordSize)
            if (w.sram()[a] == 0xF2 && w.sram()[a + 1] == 0xFC) return a;
        return 0;
    }
};

std::string line_name(const ::testing::TestParamInfo<int> &i) { return i.param == 1 ? "DebugPort" : "ActivePort"; }

// Runs a test body once per line on a freshly booted unit, so neither register writes nor debug
// masks carry over from one test to the next.
class PcLine : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(u.boot()); }
    int line() const { return GetParam(); }
    int other() const { return GetParam() == 1 ? 2 : 1; }
    Unit u;
};

}  // namespace

// ---- the client itself ----

TEST(PcClient, BuildsFramesThatSumToFFAndFindsThemBetweenText) {
    // Worked sum: the nine bytes add up to 0x1FF, whose low byte is 0xFF. Without the check byte
    // at index 6 they give 0x155, so the check is 0xFF - 0x55 = 0xAA. Index 4 holds the length, 9.
    const Bytes f = request(0x22, {0x01}, 0x37);
    EXPECT_EQ(f, (Bytes{0x00, 0x37, 0xF2, 0x00, 0x09, 0x00, 0xAA, 0x22, 0x01}));
    EXPECT_EQ(frame_fault(f), "");
    Bytes bad = f;
    bad[6] ^= 1;
    EXPECT_EQ(frame_fault(bad), "bytes do not sum to 0xFF");

    std::vector<WireByte> wire;
    auto put = [&](const Bytes &b) {
        // Time stamps simply count bytes here, so a frame's t_start equals its position in the
        // stream: the greeting is 19 characters plus CR and LF, which puts the good frame at 21.
        for (uint8_t c : b) wire.push_back(WireByte{wire.size(), wire.size() + 1, 512000, c});
    };
    put(text("PC Test UART1------\r\n"));
    put(f);
    put(bad);
    put(text("x"));
    const Split s = split(wire);
    ASSERT_EQ(s.frames.size(), 1u);
    EXPECT_EQ(s.frames[0].bytes, f);
    EXPECT_EQ(s.frames[0].t_start, 21u);
    // The frame with the bad sum is not dropped but stays in the text: 21 + 9 + 1 = 31 bytes.
    EXPECT_EQ(s.text.size(), 21u + bad.size() + 1);
}

// ---- text commands ----

TEST_P(PcLine, SearchIsAnsweredOnItsLineOnlyAndSilencesTheDebugChannels) {
    // The channels are opened first and shown to log a frame. Without that, the silence checked at
    // the end would prove nothing, as the unit is also silent after start-up.
    Unit::Mark m = u.mark();
    u.tell(line(), debug_mask(0xFF));
    ASSERT_TRUE(has(u.text(m), "Dbg_Switch:000000FF")) << u.text(m);
    m = u.mark();
    ASSERT_TRUE(u.ask(line(), request(0x03)));
    ASSERT_TRUE(has(u.text(m), "PC Test Data Addr:")) << "channels on: the frame is logged";

    m = u.mark();
    u.say(line(), "Search:1\r\n", 1500 * kMs);
    const std::string reply = std::string("Search:1\r\n") + kIdentity + "\r\n";
    EXPECT_TRUE(has(u.since(line(), m).text, reply)) << u.since(line(), m).text;
    EXPECT_FALSE(has(u.since(other(), m).text, kIdentity)) << "the other line hears nothing";

    m = u.mark();
    const auto r = u.ask(line(), request(0x03));
    ASSERT_TRUE(r) << "still answered";
    EXPECT_EQ(r->code(), 0x13);
    // Leaves time for late log lines. On the debug port the reply itself does not disturb the
    // check below, because split() keeps frames out of the text.
    u.w.run_for(2 * kSec);
    EXPECT_EQ(u.text(m), "") << "all debug channels are off";
}

TEST_P(PcLine, JumpWritesTheHandOffWordAndResets) {
    uint32_t word_at_boot = 0;
    // The word is sampled in the boot hook, since code running after the reset could overwrite it.
    // The hook is set after the first boot, so it sees just the restart. Low byte first: 0xC1 then
    // 0xBB gives 0xBBC1.
    u.w.on_boot = [&](const Boot &) {
        word_at_boot = static_cast<uint32_t>(u.w.sram()[kJumpWord] | u.w.sram()[kJumpWord + 1] << 8);
    };
    const Unit::Mark m = u.mark();
    const uint64_t t0 = u.w.now();
    u.say(line(), "Jump:1\r\n", 1 * kSec);
    EXPECT_TRUE(has(u.since(line(), m).text, std::string("Jump:1\r\n") + kIdentity + "\r\n")) << u.since(line(), m).text;
    ASSERT_EQ(u.w.boots().size(), 2u);
    EXPECT_EQ(u.w.boots()[1].cause, ResetCause::Software);
    EXPECT_GE(u.w.boots()[1].t, t0 + 100 * kMs) << "the reply goes out and the unit waits before the reset";
    EXPECT_EQ(word_at_boot, 0xBBC1u) << "the launcher stays in its boot mode";
}

// ---- debug mask ----

TEST_P(PcLine, DebugMaskNineOpensChannelsZeroAndThreeOnly) {
    Unit::Mark m = u.mark();
    ASSERT_TRUE(u.ask(line(), request(0x03)));
    u.w.run_for(300 * kMs);
    EXPECT_EQ(u.text(m), "") << "silent after start-up";

    Bytes bad_source = request(0x03);
    bad_source[0] = 0x01;
    // Sealed again after the change, so the sum is right and the source byte is the one thing left
    // to refuse.
    seal(bad_source);

    m = u.mark();
    u.tell(line(), debug_mask(0x09));
    EXPECT_TRUE(has(u.text(m), "Dbg_Switch:00000009")) << "the upper bytes are dropped: " << u.text(m);
    m = u.mark();
    ASSERT_TRUE(u.ask(line(), request(0x03)));
    u.tell(line(), bad_source);
    EXPECT_TRUE(has(u.text(m), "PC Test Data Addr:")) << "channel 0: " << u.text(m);
    EXPECT_FALSE(has(u.text(m), "PC PKT_ADD_FM Fail!")) << "channel 2 stays off";

    // Counter-check: mask 0x04 is bit 2, and the same bad frame now does produce the message. So
    // its absence under 0x09 (bits 0 and 3) came from the mask.
    u.tell(line(), debug_mask(0x04));
    m = u.mark();
    u.tell(line(), bad_source);
    EXPECT_TRUE(has(u.text(m), "PC PKT_ADD_FM Fail!")) << u.text(m);
}

// ---- registers and memory ----

TEST_P(PcLine, RegisterWriteSurvivesAPowerCycleAndReadsBack) {
    // Values travel low byte first, so 0x44332211 is stored as 11 22 33 44, the last four parts of
    // the MAC address printed after the power cycle. Sequence 0x35 comes back as 0x05.
    const auto w = u.ask(line(), write_registers({{0x14, 0x44332211}, {0x44, 1207}}, 0x35));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->code(), 0x16);
    EXPECT_EQ(w->len(), 9u);
    EXPECT_EQ(w->seq(), 0x05) << "the request's sequence, low 4 bits";
    EXPECT_EQ(w->bytes[8], 1);
    EXPECT_EQ(dw(u.w.flash(), kFlashRegisters + 0x44), 1207u) << "saved to flash";

    const Unit::Mark m = u.mark();
    u.w.power_cycle();
    u.w.run_for(kStartup);
    ASSERT_FALSE(u.w.crashed()) << u.w.crash_reason();
    EXPECT_TRUE(has(u.text(m), "MACAddr:02.52.11.22.33.44")) << "the start-up takes the saved MAC";

    // Asked in the opposite order to the write, which shows that the reply follows the request's
    // order. Each entry takes 8 bytes, register then value, after a 9-byte start: 9 + 2 * 8 = 25.
    const auto r = u.ask(line(), read_registers({{0x44, 0}, {0x14, 0}}, 0x07));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0x15);
    ASSERT_EQ(r->len(), 25u);
    EXPECT_EQ(r->seq(), 0x07);
    EXPECT_EQ(r->bytes[8], 2);
    EXPECT_EQ(get_u32(r->bytes, 9), 0x44u);
    EXPECT_EQ(get_u32(r->bytes, 13), 1207u);
    EXPECT_EQ(get_u32(r->bytes, 17), 0x14u);
    EXPECT_EQ(get_u32(r->bytes, 21), 0x44332211u);
}

TEST_P(PcLine, MemoryReadReturnsTheResetReason) {
    // The first round reads the reason left by the power-on in SetUp (2), the second the one after
    // a pulse on the reset pin (3).
    for (auto [kick, reason] : {std::pair<int, uint32_t>{0, 2}, {1, 3}}) {
        SCOPED_TRACE(reason);
        if (kick) {
            u.w.reset_pin();
            u.w.run_for(kStartup);
        }
        // The reply is 8 header bytes, a status byte, the request's 9 bytes from index 8 on and
        // the data: 8 + 1 + 9 + 4 = 22, so the value starts at index 18.
        const Bytes req = read_memory(1, kResetReason, 4, 0x02);
        const auto r = u.ask(line(), req);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->code(), 0x1C);
        ASSERT_EQ(r->len(), 22u);
        EXPECT_EQ(r->seq(), 0x03) << "the request's sequence + 1";
        EXPECT_EQ(r->bytes[8], 1);
        EXPECT_TRUE(std::equal(req.begin() + 8, req.end(), r->bytes.begin() + 9)) << "the request repeated";
        EXPECT_EQ(get_u32(r->bytes, 18), reason);
        EXPECT_EQ(get_u32(r->bytes, 18), dw(u.w.sram(), kResetReason));
    }
}

// ---- refused frames ----

// Every ring slot first holds a clock query, so that a frame that leaves
// out bytes would find that command behind it.
TEST_P(PcLine, ShortOrStaleFramesAreRefused) {
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(u.ask(line(), request(0x03))) << i;

    // Each altered frame is sealed again except bad_sum, so that it breaks one rule at a time. A
    // plain clock query is 8 bytes long; claiming 9 makes the unit look one byte beyond what was
    // sent.
    Bytes wrong_len = request(0x03);
    wrong_len[4] = 9;
    seal(wrong_len);
    Bytes bad_sum = request(0x03);
    bad_sum[6] ^= 0x01;
    Bytes wrong_type = request(0x03);
    wrong_type[2] = 0xF1;
    seal(wrong_type);
    Bytes wrong_dest = request(0x03);
    wrong_dest[3] = 0x01;
    seal(wrong_dest);
    const struct {
        const char *name;
        Bytes frame;
    } cases[] = {
        {"five bytes that sum to 0xFF", {0x00, 0x08, 0xF2, 0x00, 0x05}},
        {"header only, no command", {0x00, 0x08, 0xF2, 0x00, 0x07, 0x00, 0xFE}},
        {"length byte above the bytes sent", wrong_len},
        {"check byte off by one", bad_sum},
        {"another device type", wrong_type},
        {"another destination", wrong_dest},
        {"256 bytes", request(0x03, Bytes(248, 0))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Unit::Mark m = u.mark();
        // A refusal has no event to wait for, so the test lets a fixed time pass. The 256-byte
        // frame alone takes about 267 ms at 9600 baud, hence the longer wait on the active port.
        u.tell(line(), c.frame, line() == 1 ? 300 * kMs : 1200 * kMs);
        EXPECT_TRUE(u.since(line(), m).frames.empty()) << "not answered";
        EXPECT_TRUE(u.since(other(), m).frames.empty());
    }
    // The upper edge: 8 bytes of frame plus 247 of payload make 255, one less than the refused
    // case. The answer also shows that the refused frames have not blocked the line.
    const auto r = u.ask(line(), request(0x03, Bytes(247, 0)));
    ASSERT_TRUE(r) << "a 255-byte frame is taken";
    EXPECT_EQ(r->code(), 0x13);
}

TEST_P(PcLine, ARegisterWriteCountingMoreEntriesThanItCarriesSavesNoStaleBytes) {
    const uint32_t before = dw(u.w.sram(), kRegisters + 0x48);
    // The slot's later bytes: a second entry naming 0x48 with 0xDEADBEEF.
    ASSERT_TRUE(u.ask(line(), read_registers({{0x44, 0}, {0x48, 0xDEADBEEF}})));
    // Three more frames after the register read bring the four-slot ring round, so the short write
    // below lands in the slot that still holds the second entry.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(u.ask(line(), request(0x03)));
    // The last argument makes the frame claim two entries while it carries one.
    const auto r = u.ask(line(), write_registers({{0x44, 77}}, 0, 2));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0x16);
    EXPECT_EQ(r->bytes[8], 0) << "one of the two entries was missing";
    EXPECT_EQ(dw(u.w.sram(), kRegisters + 0x48), before);
    EXPECT_NE(dw(u.w.flash(), kFlashRegisters + 0x48), 0xDEADBEEFu);
}

// ---- cloud parameters ----

TEST_P(PcLine, CloudParametersAreWrittenOnceAndNotRewrittenWhenUnchanged) {
    // The value of tag 6 contains a zero byte, so its length is given explicitly; a plain literal
    // would end after 0x3C.
    const std::vector<Item> items = {{1, "a1B2c3D4e5F"}, {6, std::string("\x3C\x00", 2)}, {9, "mqtt.example.net"}};
    const uint32_t before = flash_changes(u.w);
    const auto r = u.ask(line(), set_cloud(items, 0x04));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->code(), 0x1D);
    EXPECT_EQ(r->len(), 9u);
    EXPECT_EQ(r->seq(), 0x05);
    EXPECT_EQ(r->bytes[8], 1);
    EXPECT_GT(flash_changes(u.w), before);
    // Twelve bytes are compared for eleven characters: the terminating zero must be stored too.
    EXPECT_EQ(memcmp(u.w.flash() + kCloud, "a1B2c3D4e5F\0", 12), 0);
    EXPECT_EQ(u.w.flash()[kCloud + 0xF0], 0x3C);
    EXPECT_EQ(u.w.flash()[kCloud + 0xF1], 0x00);
    EXPECT_EQ(memcmp(u.w.flash() + kCloud + 0x174, "mqtt.example.net\0", 17), 0);

    const uint32_t written = flash_changes(u.w);
    const auto again = u.ask(line(), set_cloud(items));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->bytes[8], 1) << "answered as a success";
    EXPECT_EQ(flash_changes(u.w), written) << "nothing changed, nothing written";

    const auto back = u.ask(line(), read_cloud({1, 6, 9}));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->code(), 0x1E);
    EXPECT_EQ(back->bytes[8], 3);
    const std::vector<Item> got = cloud_items(back->bytes);
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].tag, items[i].tag);
        EXPECT_EQ(got[i].value, items[i].value);
    }
}

TEST_P(PcLine, TheCloudSecretAndPasswordAreNeverReturned) {
    // With all channels open the unit prints the parameters it receives, so the log is checked as
    // a second way out for the two values.
    u.tell(line(), debug_mask(0xFF));
    const Unit::Mark m = u.mark();
    const auto w = u.ask(line(), set_cloud({{1, "pk-1"}, {3, "s3cr3t-XYZ"}, {12, "pa55-QRS"}}));
    ASSERT_TRUE(w);
    EXPECT_EQ(w->bytes[8], 1);
    // Checked in flash first: an empty read-back would mean little if the values had not been
    // stored at all.
    EXPECT_EQ(memcmp(u.w.flash() + kCloud + 0x4D, "s3cr3t-XYZ", 10), 0) << "stored";
    EXPECT_EQ(memcmp(u.w.flash() + kCloud + 0x237, "pa55-QRS", 8), 0);

    const auto r = u.ask(line(), read_cloud({3, 12, 1}));
    ASSERT_TRUE(r);
    const std::vector<Item> got = cloud_items(r->bytes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].tag, 3);
    EXPECT_EQ(got[0].value, "") << "the secret reads empty";
    EXPECT_EQ(got[1].tag, 12);
    EXPECT_EQ(got[1].value, "") << "the password reads empty";
    EXPECT_EQ(got[2].value, "pk-1");

    // The whole parameter area through the memory read.
    for (uint32_t at = 0; at < 0x280; at += 0x140) {
        const auto mem = u.ask(line(), read_memory(2, kCloud + at, 0x140));
        ASSERT_TRUE(mem);
        ASSERT_EQ(mem->len(), 18u + 0x140);
        EXPECT_EQ(mem->bytes[8], 1);
        for (uint32_t i = 0; i < 0x140; ++i) {
            const uint32_t off = at + i;
            if ((off >= 0x4D && off < 0x6E) || (off >= 0x237 && off < 0x278))
                ASSERT_EQ(mem->bytes[18 + i], 0xFF) << std::hex << off;
        }
        if (at == 0) EXPECT_EQ(memcmp(&mem->bytes[18], "pk-1", 4), 0) << "the rest reads as stored";
    }
    u.w.run_for(500 * kMs);
    const std::string t = u.text(m);
    EXPECT_FALSE(has(t, "s3cr3t")) << t;
    EXPECT_FALSE(has(t, "pa55"));
    EXPECT_TRUE(has(t, "productKey:pk-1")) << "the other fields are printed";
}

// The name function replaces the parameter's index, so a failing case ends in /DebugPort or
// /ActivePort.
INSTANTIATE_TEST_SUITE_P(Lines, PcLine, ::testing::Values(1, 2), line_name);

// ---- the production self-test ----

TEST(PcSelfTest, EndsInAWatchdogResetThirtySecondsAfterItsLastFrame) {
    Unit u;
    ASSERT_NO_FATAL_FAILURE(u.boot());
    u.tell(1, debug_mask(0x01));
    const Unit::Mark m = u.mark();
    u.tell(1, request(0x0F, {}, 0x02), 10 * kSec);
    ASSERT_EQ(u.w.boots().size(), 1u);
    EXPECT_FALSE(u.ask(2, request(0x03), 1 * kSec)) << "the self-test serves UART1 only";

    // About 20 s have now passed since the self-test began. Had the second frame not restarted the
    // count, the reset would come some 10 s after it and fail the 30 s bound below.
    u.w.run_for(9 * kSec);
    const auto ack = u.ask(1, request(0x0F, {}, 0x05));
    ASSERT_TRUE(ack) << "answered inside the self-test";
    EXPECT_EQ(ack->code(), 0x1F);
    EXPECT_EQ(ack->len(), 9u);
    EXPECT_EQ(ack->seq(), 0x06);
    EXPECT_EQ(ack->bytes[8], 1);
    const uint64_t last = ack->t_start;

    ASSERT_TRUE(u.w.run_until([&] { return u.w.boots().size() == 2; }, 40 * kSec));
    EXPECT_EQ(u.w.boots()[1].cause, ResetCause::Watchdog);
    EXPECT_GE(u.w.boots()[1].t, last + 30 * kSec) << "the frame restarted the count";
    EXPECT_LE(u.w.boots()[1].t, last + 32 * kSec);
    EXPECT_TRUE(has(u.text(m), "JOQ_H7_TEST END!!!")) << u.text(m);
    // The reason is read after start-up has run; 2 and 3 are the values seen after a power-on and
    // a pin reset.
    u.w.run_for(kStartup);
    EXPECT_EQ(dw(u.w.sram(), kResetReason), 5u) << "a watchdog reset";
}

// ---- the timed input test ----

TEST(PcInputTest, EndsAfterItsMinutes) {
    Unit u;
    ASSERT_NO_FATAL_FAILURE(u.boot());
    const uint32_t rec = u.pc_record();
    ASSERT_NE(rec, 0u);
    const uint32_t flag = rec + 50 + 3;
    u.tell(1, debug_mask(0x01));
    const Unit::Mark m = u.mark();
    const uint64_t t0 = u.w.now();
    u.tell(1, request(0x07, {1, 0xF1, 0x00, 1}), 1 * kSec);
    EXPECT_TRUE(u.since(1, m).frames.empty()) << "the start is not answered";
    EXPECT_EQ(u.w.sram()[flag], 1) << "the input test runs";
    // Runs to a fixed point, 59 s after t0, whatever the steps before have used up. The 3 s that
    // follow carry the clock past the one-minute end, to 62 s.
    u.w.run_for(t0 + 59 * kSec - u.w.now());
    EXPECT_EQ(u.w.sram()[flag], 1);
    EXPECT_FALSE(has(u.text(m), "The Input Test END"));
    u.w.run_for(3 * kSec);
    EXPECT_EQ(u.w.sram()[flag], 0) << "ended after its minute";
    const std::string t = u.text(m);
    const size_t at = t.find("PC Test - The Input Test END");
    ASSERT_NE(at, std::string::npos) << t;
    EXPECT_EQ(t.find("PC Test - The Input Test END", at + 1), std::string::npos) << "once";
}
