// The event-log upload on the whole unit, in board time, with a TFTP log
// server, a hotel server and a resolver on the world's network: the due
// check and its threshold, the write request with its options and file
// name, the window sent byte for byte (across the ring's end), the final
// empty block, a lost acknowledgement and its resend, a server without
// options, an error answer, and the log settings commands.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/tftp_log_server.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

constexpr uint32_t kReg = 0x8E900;            // register block in SRAM
constexpr uint32_t kRegFlash = 0x88000;       // and in flash
constexpr uint32_t kWrite = 0x90000, kRead = 0x90004;
constexpr uint32_t kRingStart = 0x90100, kRingEnd = 0x2FFFFF;  // one past the last byte
const hotel::Head kHead{0x049E, 0x00, 0x01};

uint32_t get32(const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Room {
    Room() : w([] {
          WorldOptions o;
          o.unit_path = TESSEL_UNIT_PATH;
          return o;
      }()) {
        uint8_t *reg = w.flash() + kRegFlash;
        put32(reg + 0x44, 1203);     // RoomNumber
        put32(reg + 0xA0, 7200000);  // periodic report out of the way
        w.attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w.attach_net(&dns, hotel::kServerIp, 53);
        w.attach_net(&log, hotel::kServerIp, 0);
    }
    // Boots, and closes the log gate so that nothing but the test writes
    // the ring.
    void boot() {
        w.power_on();
        w.run_for(2 * kSec);
        put32(w.sram() + kReg + 0x54, 0);
        w.run_for(20 * kSec);
    }
    // The window the next upload will send: n bytes from r, the ring's
    // bytes filled with a pattern.
    void window(uint32_t r, uint32_t n) {
        uint32_t a = r;
        for (uint32_t i = 0; i < n; ++i) {
            w.sram()[a] = static_cast<uint8_t>(i * 7 + (i >> 9));
            if (++a == kRingEnd) a = kRingStart;
        }
        put32(w.sram() + kRead, r);
        put32(w.sram() + kWrite, a);
    }
    std::vector<uint8_t> ring(uint32_t r, uint32_t n) const {
        std::vector<uint8_t> v;
        for (uint32_t a = r; v.size() < n;) {
            v.push_back(const_cast<World &>(w).sram()[a]);
            if (++a == kRingEnd) a = kRingStart;
        }
        return v;
    }
    bool until_done(uint64_t max_ns) { return w.run_until_peers([&] { return log.server.done; }, max_ns); }
    uint32_t read_ptr() { return get32(w.sram() + kRead); }
    // Runs past the next due-check and the upload's close.
    void settle() { w.run_for(3 * kSec); }

    World w;
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    tftp_test::Peer log;
};

}  // namespace

TEST(LogUpload, FourKilobytesWaitingAreUploadedWithTheirOptionsAndName) {
    Room r;
    r.boot();
    r.window(0x100000, 4196);
    ASSERT_TRUE(r.until_done(400 * kSec));
    EXPECT_GT(r.w.now(), 300 * kSec) << "at the first due-check";
    ASSERT_EQ(r.log.server.requests.size(), 1u);
    const auto &q = r.log.server.requests[0];
    EXPECT_EQ(q.mode, "octet");
    EXPECT_EQ(q.options.at("blksize"), "512");
    EXPECT_EQ(q.options.at("tsize"), "4196");
    // MAC 2..5, project code, room number, the clock's BCD date and time.
    ASSERT_EQ(q.file.size(), 35u) << q.file;
    EXPECT_EQ(q.file.substr(0, 19), "43550001_1182_1203_");
    EXPECT_EQ(q.file.substr(31), ".dat");
    // The warm-ups went to 65500..65509 before the request.
    size_t warm = 0;
    for (const auto &d : r.log.seen)
        if (d.data == std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}) EXPECT_EQ(d.dst_port, 65500 + warm++);
    EXPECT_EQ(warm, 10u);
    EXPECT_EQ(r.log.server.file, r.ring(0x100000, 4196));
    EXPECT_TRUE(r.log.server.errors.empty()) << r.log.server.errors[0];
    r.settle();
    EXPECT_EQ(r.read_ptr(), 0x100000u + 4196) << "the read pointer moved to the window's end";
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}

// The window crosses the ring's end: the block across it is read in two
// parts, and the read pointer ends after the wrap.
TEST(LogUpload, AWindowAcrossTheRingsEndIsSentInOrder) {
    Room r;
    r.boot();
    const uint32_t start = kRingEnd - 3000;
    r.window(start, 4500);
    ASSERT_TRUE(r.until_done(400 * kSec));
    EXPECT_EQ(r.log.server.requests[0].options.at("tsize"), "4500");
    EXPECT_EQ(r.log.server.file, r.ring(start, 4500));
    r.settle();
    EXPECT_EQ(r.read_ptr(), kRingStart + 1500);
}

// A multiple of 512 ends with an empty block, and only its acknowledgement
// completes the upload.
TEST(LogUpload, ASizeOfWholeBlocksEndsWithAnEmptyBlock) {
    Room r;
    r.boot();
    r.window(0x120000, 4096);
    ASSERT_TRUE(r.until_done(400 * kSec));
    ASSERT_EQ(r.log.server.data_seen.size(), 9u);
    EXPECT_EQ(r.log.server.data_seen.back(), (std::pair<uint16_t, size_t>{9, 0}));
    EXPECT_EQ(r.log.server.file, r.ring(0x120000, 4096));
    r.settle();
    EXPECT_EQ(r.read_ptr(), 0x120000u + 4096);
}

// The acknowledgement of block 3 is lost: the block goes again, unchanged,
// 10 s later, and the upload completes.
TEST(LogUpload, ALostAcknowledgementIsAnsweredByTheBlocksResend) {
    Room r;
    r.log.server.lose_ack_of = 3;
    r.boot();
    r.window(0x100000, 5000);
    ASSERT_TRUE(r.until_done(400 * kSec));
    const auto sends = r.log.sends_of(3);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_GE(sends[1] - sends[0], 10 * kSec);
    EXPECT_LE(sends[1] - sends[0], 10 * kSec + 100 * kMs);
    EXPECT_EQ(r.log.server.file, r.ring(0x100000, 5000));
    EXPECT_TRUE(r.log.server.errors.empty()) << r.log.server.errors[0];
}

// A server without option support answers ACK 0 from its transfer port: the
// data go there.
TEST(LogUpload, AServerWithoutOptionsGetsTheDataAtItsTransferPort) {
    Room r;
    r.log.server.options = false;
    r.log.server.tid = 40777;
    r.boot();
    r.window(0x100000, 4600);
    ASSERT_TRUE(r.until_done(400 * kSec));
    EXPECT_EQ(r.log.server.file, r.ring(0x100000, 4600));
    EXPECT_TRUE(r.log.server.errors.empty()) << r.log.server.errors[0];
    r.settle();
    EXPECT_EQ(r.read_ptr(), 0x100000u + 4600);
}

// An error answer ends the upload at once and a silent server gets the
// request three times, 5 s apart; either way the read pointer stays and the
// blocks are given back, so the next due-check sends the same window.
TEST(LogUpload, AnErrorEndsTheUploadAndTheNextCheckSendsTheSameWindow) {
    Room r;
    r.log.server.refuse = true;
    r.boot();
    r.window(0x100000, 4200);
    ASSERT_TRUE(r.w.run_until_peers([&] { return !r.log.server.requests.empty(); }, 400 * kSec));
    r.w.run_for(30 * kSec);
    EXPECT_EQ(r.log.server.requests.size(), 1u);
    EXPECT_TRUE(r.log.sends_of(1).empty());
    EXPECT_EQ(r.read_ptr(), 0x100000u);
    r.log.server.refuse = false;
    ASSERT_TRUE(r.until_done(310 * kSec));
    EXPECT_EQ(r.log.server.file, r.ring(0x100000, 4200));
}

TEST(LogUpload, ASilentServerGetsTheRequestThreeTimes) {
    Room r;
    r.log.server.silent = true;
    r.boot();
    r.window(0x100000, 4200);
    ASSERT_TRUE(r.w.run_until_peers([&] { return !r.log.server.requests.empty(); }, 400 * kSec));
    r.w.run_for(30 * kSec);
    std::vector<uint64_t> at;
    for (const auto &d : r.log.seen)
        if (d.dst_port == 69) at.push_back(d.t);
    ASSERT_EQ(at.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_GE(at[i] - at[i - 1], 5 * kSec);
        EXPECT_LE(at[i] - at[i - 1], 5 * kSec + 100 * kMs);
    }
    EXPECT_EQ(r.read_ptr(), 0x100000u);
}

// A datagram from another port of the server's address is not the peer:
// its acknowledgement moves nothing, its error ends nothing.
TEST(LogUpload, DatagramsFromAnotherPortAreNotThePeers) {
    Room r;
    r.log.server.lose_ack_of = 2;
    r.boot();
    r.window(0x100000, 4200);
    ASSERT_TRUE(r.w.run_until_peers([&] { return r.log.sends_of(2).size() == 1; }, 400 * kSec));
    for (const auto &bytes : {tftp_test::WriteServer::ack(2), tftp_test::WriteServer::error(0, "x")}) {
        Datagram a;
        a.t = r.w.now() + kMs;
        a.src = hotel::kServerIp;
        a.src_port = 40999;
        a.dst = r.log.seen.back().src;
        a.dst_port = 65500;
        a.data = bytes;
        r.w.send_datagram(a);
    }
    r.w.run_for(2 * kSec);
    EXPECT_TRUE(r.log.sends_of(3).empty()) << "a stray acknowledgement moved the upload on";
    ASSERT_TRUE(r.until_done(30 * kSec)) << "a stray error ended the upload";
    EXPECT_EQ(r.log.server.file, r.ring(0x100000, 4200));
}

namespace {
std::vector<uint8_t> settings(uint8_t gate, uint16_t port, uint16_t hours, const std::string &name, int lens = -1) {
    std::vector<uint8_t> p = {gate, static_cast<uint8_t>(port), static_cast<uint8_t>(port >> 8),
                              static_cast<uint8_t>(hours), static_cast<uint8_t>(hours >> 8),
                              static_cast<uint8_t>(lens < 0 ? name.size() : lens)};
    p.insert(p.end(), name.begin(), name.end());
    return p;
}
}  // namespace

TEST(LogUpload, SettingsAreStoredAndReadBackAndABadNameChangesNothing) {
    Room r;
    r.w.power_on();
    ASSERT_TRUE(r.w.run_until_peers([&] { return !r.server.server.of(0x01).empty(); }, 10 * kSec));
    uint16_t no = 0x10;
    auto ask = [&](uint8_t cmd, const std::vector<uint8_t> &payload) {
        const size_t before = r.server.server.of(cmd).size();
        r.server.send(r.w, hotel::make(cmd, ++no, payload, kHead), r.w.now() + kMs);
        r.w.run_for(200 * kMs);
        const auto got = r.server.server.of(cmd);
        return got.size() > before ? got.back().f.bytes : std::vector<uint8_t>{};
    };
    const std::vector<uint8_t> ok = hotel::make(0xD9, 0, {0}, kHead);
    auto same_but_no = [&](std::vector<uint8_t> f) {
        f[9] = static_cast<uint8_t>(no);
        f[10] = static_cast<uint8_t>(no >> 8);
        const uint16_t c = hotel::crc16(f.data(), f.size() - 2);
        f[f.size() - 2] = static_cast<uint8_t>(c);
        f[f.size() - 1] = static_cast<uint8_t>(c >> 8);
        return f;
    };
    auto got = ask(0xD9, settings(0x3F, 6969, 48, "logs.hotel.example"));
    EXPECT_EQ(got, same_but_no(ok));
    EXPECT_EQ(r.w.flash()[kRegFlash + 0x184], 18) << "saved to flash";
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(r.w.flash() + kRegFlash + 0x185)), "logs.hotel.example");
    const std::vector<uint8_t> want = settings(0x3F, 6969, 48, "logs.hotel.example");
    got = ask(0xDA, {});
    EXPECT_EQ(got, same_but_no(hotel::make(0xDA, 0, want, kHead)));

    // Names the settings cannot hold or the frame does not carry, a name
    // length of 0: answered, nothing changed.
    struct Bad {
        std::vector<uint8_t> payload;
        const char *what;
    } bad[] = {
        {settings(1, 69, 10, std::string(100, 'a')), "100 characters"},
        {settings(1, 69, 10, "short.name", 200), "a length past the frame"},
        {settings(1, 69, 10, "", 0), "no name"},
        {settings(1, 0, 10, "x.y"), "port 0"},
        {{1, 2}, "a frame too short for the fields"},
    };
    for (const Bad &b : bad) {
        got = ask(0xD9, b.payload);
        EXPECT_EQ(got, same_but_no(ok)) << b.what;
        got = ask(0xDA, {});
        EXPECT_EQ(got, same_but_no(hotel::make(0xDA, 0, want, kHead))) << b.what;
    }
    // A wrong CRC, and a frame over 276 bytes: no answer.
    std::vector<uint8_t> f = hotel::make(0xD9, ++no, settings(1, 69, 10, "a.b"), kHead);
    f.back() ^= 1;
    const size_t before = r.server.server.got.size();
    r.server.send(r.w, f, r.w.now() + kMs);
    r.server.send(r.w, hotel::make(0xDA, ++no, std::vector<uint8_t>(262), kHead), r.w.now() + 2 * kMs);
    r.w.run_for(200 * kMs);
    EXPECT_EQ(r.server.server.got.size(), before);
    ASSERT_FALSE(r.w.crashed()) << r.w.crash_reason();
}
