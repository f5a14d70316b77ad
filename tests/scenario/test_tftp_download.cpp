// Firmware and logic-file downloads on the whole unit, in board time: the
// server's start commands, TFTP peers that write to the unit or serve its
// read, the staging, progress, digest check and install with the exact
// headers, the launcher's look at the image header at the next boot, and
// what a lost block, silence, a wrong digest, a cut or a stray command do.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/world/world.h"
#include "tests/support/hotel_world_peers.h"
#include "tests/support/logic_file_builder.h"
#include "tests/support/ref_checks.h"
#include "tests/support/tftp_peer.h"
#include "tests/support/world_check.h"

using namespace board;

namespace {

const hotel::Head kHead{0x049E, 0x00, 0x01};
const Ip4 kTool(127, 0, 0, 1);       // the PC tool: start command and TFTP client on one host
const Ip4 kCloud(127, 0, 0, 7);      // the cloud's TFTP server
constexpr uint16_t kClientPort = 50001, kCloudListen = 6969, kCloudTid = 41000;

WorldOptions unit_options() {
    WorldOptions o;
    o.unit_path = TESSEL_UNIT_PATH;
    return o;
}

std::vector<uint8_t> padded(std::vector<uint8_t> f) {
    while (f.size() % 4) f.push_back(0xFF);
    return f;
}
// The digest as the start commands carry it: four little-endian words, each
// of four digest bytes, the first the most significant.
std::vector<uint8_t> wire_md5(const std::array<uint8_t, 16> &d) {
    std::vector<uint8_t> w(16);
    for (int i = 0; i < 16; ++i) w[(i & ~3) + 3 - (i & 3)] = d[i];
    return w;
}
std::array<uint8_t, 16> md5_padded(const std::vector<uint8_t> &f) { return ref::md5(padded(f)); }

// A firmware image of n bytes: an initial stack pointer in RAM, then a pattern.
std::vector<uint8_t> image(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> f(n);
    for (size_t i = 0; i < n; ++i) f[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    if (n >= 4) f[0] = 0x00, f[1] = 0x10, f[2] = 0x00, f[3] = 0x20;
    return f;
}

// 0x0A, 0xB2, 0xB5: IP and port (not read), digest, block count.
std::vector<uint8_t> lan_payload(const std::array<uint8_t, 16> &md5, uint16_t blocks) {
    std::vector<uint8_t> p = {127, 0, 0, 1, 0x45, 0x00};
    const auto w = wire_md5(md5);
    p.insert(p.end(), w.begin(), w.end());
    p.push_back(static_cast<uint8_t>(blocks));
    p.push_back(static_cast<uint8_t>(blocks >> 8));
    return p;
}
// 0xA2: digest, block count, IP and port.
std::vector<uint8_t> a2_payload(const std::array<uint8_t, 16> &md5, uint16_t blocks) {
    std::vector<uint8_t> p = wire_md5(md5);
    p.push_back(static_cast<uint8_t>(blocks));
    p.push_back(static_cast<uint8_t>(blocks >> 8));
    p.insert(p.end(), {127, 0, 0, 1, 0x45, 0x00});
    return p;
}
// 0x68: server, port, digest, block count, file type, name.
std::vector<uint8_t> cloud_payload(const std::array<uint8_t, 16> &md5, uint16_t blocks, uint8_t type,
                                   const std::string &name) {
    std::vector<uint8_t> p = {kCloud.o[0], kCloud.o[1], kCloud.o[2], kCloud.o[3], static_cast<uint8_t>(kCloudListen),
                              static_cast<uint8_t>(kCloudListen >> 8)};
    const auto w = wire_md5(md5);
    p.insert(p.end(), w.begin(), w.end());
    p.push_back(static_cast<uint8_t>(blocks));
    p.push_back(static_cast<uint8_t>(blocks >> 8));
    p.push_back(type);
    p.insert(p.end(), name.begin(), name.end());
    return p;
}

// The image header the launcher checks, built here from the file alone.
std::vector<uint8_t> expected_header(const std::vector<uint8_t> &file) {
    const std::vector<uint8_t> staged = padded(file);
    const size_t chunks = (staged.size() + 2047) / 2048;
    std::vector<uint8_t> flash(chunks * 2048, 0xFF);
    std::copy(staged.begin(), staged.end(), flash.begin());
    std::vector<uint8_t> h(512, 0);
    for (size_t k = 0; k < chunks; ++k) {
        const uint16_t c = ref::crc16_modbus(flash.data() + 2048 * k, 2048);
        h[41 + 2 * k] = static_cast<uint8_t>(c >> 8);
        h[42 + 2 * k] = static_cast<uint8_t>(c);
    }
    h[39] = static_cast<uint8_t>(2 * chunks);
    h[40] = static_cast<uint8_t>((2 * chunks) >> 8);
    const uint32_t start = 0x5000, end = static_cast<uint32_t>(0x5000 + staged.size());
    for (int i = 0; i < 4; ++i) h[31 + i] = static_cast<uint8_t>(start >> (8 * i)), h[35 + i] = static_cast<uint8_t>(end >> (8 * i));
    h[2] = 0x66;
    const uint16_t c = ref::crc16_modbus(h.data() + 2, 510);
    h[0] = static_cast<uint8_t>(c);
    h[1] = static_cast<uint8_t>(c >> 8);
    return h;
}

struct Room {
    Room() : w(unit_options()) {
        w.attach_net(&server, hotel::kServerIp, hotel::kServerPort);
        w.attach_net(&dns, hotel::kServerIp, 53);
        w.attach_net(&client, kTool, kClientPort);
        w.attach_net(&cloud, kCloud, kCloudListen);
        w.attach_net(&cloud, kCloud, kCloudTid);
        client.ip = kTool;
        client.port = kClientPort;
        cloud.ip = kCloud;
        cloud.port = kCloudTid;
        cloud.listen = kCloudListen;
    }
    // Boots and waits for the link to run (registered, then a little).
    void up() {
        w.power_on();
        ASSERT_TRUE(w.run_until([&] { return !server.server.of(0x01).empty(); }, 10 * kSec));
        w.run_for(500 * kMs);
        client.unit = server.unit_ip;
    }
    // The server (or the tool, from its own address) sends a frame to the main socket.
    void command(uint8_t cmd, uint16_t fno, const std::vector<uint8_t> &payload) {
        server.send(w, hotel::make(cmd, fno, payload, kHead), w.now());
    }
    // Runs in 50 ms steps with the peers' resend clocks until done() or max.
    bool drive(const std::function<bool()> &done, uint64_t max) {
        const uint64_t end = w.now() + max;
        while (w.now() < end && w.running()) {
            if (done()) return true;
            w.run_for(50 * kMs);
            client.tick(w);
            cloud.tick(w);
        }
        return done();
    }
    std::vector<hotel::Server::Got> got(uint8_t cmd) const { return server.server.of(cmd); }
    std::vector<uint8_t> progress_states() const {
        std::vector<uint8_t> s;
        for (const auto &g : got(0xB6)) s.push_back(g.f.bytes[15]);
        return s;
    }
    std::vector<uint8_t> flash(uint32_t at, size_t n) { return {w.flash() + at, w.flash() + at + n}; }

    World w;
    hotel::HotelPeer server;
    hotel::DnsPeer dns;
    tftp::Client client;
    tftp::Server cloud;
};

// A LAN push of file with count blocks announced: start, put, until the
// client ends or the unit resets.
void push(Room &r, uint8_t cmd, const std::vector<uint8_t> &file, uint16_t count, const std::array<uint8_t, 16> &md5) {
    r.client.file = file;
    r.command(cmd, 0x1234, cmd == 0xA2 ? a2_payload(md5, count) : lan_payload(md5, count));
    r.w.run_for(200 * kMs);  // the unit opens its TFTP sockets
    r.client.put(r.w, "file.bin");
}

}  // namespace

TEST(TftpDownload, FirmwarePushedIsCheckedCopiedWithItsHeaderAndInstalledByTheLauncherAtTheNextBoot) {
    Room r;
    r.up();
    const std::vector<uint8_t> file = image(5001);  // 10 blocks, the last of 393 bytes; 3 chunks
    push(r, 0x0A, file, 10, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 20 * kSec));
    // The start's reply: status 0, the request's frame number, the version.
    const auto start = r.got(0x0A);
    ASSERT_GE(start.size(), 1u);
    EXPECT_EQ(start[0].f.bytes.size(), 38u);
    EXPECT_EQ(start[0].f.frame_no, 0x1234);
    EXPECT_EQ(start[0].f.bytes[15], 0);
    EXPECT_TRUE(r.client.done) << r.client.error;
    EXPECT_EQ(r.client.acks, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(r.client.unit_tid, 65535);
    EXPECT_EQ(r.progress_states(), (std::vector<uint8_t>{3, 4}));
    const auto prog = r.got(0xB6)[0].f.bytes;
    EXPECT_EQ(prog.size(), 24u);
    EXPECT_EQ(prog[16], 0);                   // firmware
    EXPECT_EQ(prog[17] | prog[18] << 8, 10);  // blocks announced
    EXPECT_EQ(prog[19] | prog[20] << 8, 10);  // received
    // The copy, padded with 0xFF to the word, and the header.
    EXPECT_EQ(r.flash(0x5000, 5004), padded(file));
    EXPECT_EQ(r.w.boots()[1].cause, ResetCause::Software);
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_TRUE(r.w.installs()[0].accepted);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(file));
    EXPECT_EQ(r.w.flash()[2], 0x44) << "the launcher takes a header once";
    // After the restart the peer hears that the upgrade was installed.
    ASSERT_TRUE(r.drive([&] { return r.got(0x0A).size() >= 2; }, 15 * kSec));
    const auto done = r.got(0x0A).back();
    EXPECT_EQ(done.f.frame_no, 0x8001);
    EXPECT_EQ(done.f.bytes[15], 1);
    EXPECT_EQ(r.w.sram()[0x8E606], 0xFF);
    EXPECT_TRUE(r.server.server.bad.empty());
}

// Whole-block files end with the empty block, which the unit acknowledges
// whether or not the start command counted it; one byte over ends short.
TEST(TftpDownload, WholeBlockFilesEndWithTheEmptyBlockAcknowledgedWhicheverWayTheyWereCounted) {
    struct Case {
        size_t size;
        uint16_t count;
        uint16_t last_ack;
    };
    for (const Case c : {Case{1024, 2, 3}, Case{1024, 3, 3}, Case{1025, 3, 3}, Case{512, 1, 2}}) {
        SCOPED_TRACE(c.size * 10 + c.count);
        Room r;
        r.up();
        const auto file = image(c.size, 3);
        push(r, 0x0A, file, c.count, md5_padded(file));
        ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 15 * kSec));
        EXPECT_TRUE(r.client.done) << r.client.error;
        EXPECT_EQ(r.client.acks.back(), c.last_ack);
        ASSERT_EQ(r.w.installs().size(), 1u);
        EXPECT_TRUE(r.w.installs()[0].accepted);
        EXPECT_EQ(r.w.installs()[0].end_addr, 0x5000 + padded(file).size());
    }
}

TEST(TftpDownload, LostBlockIsResentAndTheDuplicateAcknowledgementChangesNothing) {
    Room r;
    r.up();
    const auto file = image(3000, 9);
    r.client.lose_once = {3};
    push(r, 0x0A, file, 6, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 20 * kSec));
    EXPECT_TRUE(r.client.done);
    EXPECT_EQ(r.client.data_sent, 7u);
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(file));
}

TEST(TftpDownload, SilenceForThirtySecondsEndsTheTransferWithProgressFiveAndNothingInstalled) {
    Room r;
    r.up();
    const auto file = image(4000);
    r.client.stop_after = 3;
    const auto before = r.flash(0, 0x10000);
    push(r, 0x0A, file, 8, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 4; }, 5 * kSec));
    const uint64_t last_data = r.w.now();
    ASSERT_TRUE(r.drive([&] { return !r.got(0xB6).empty(); }, 45 * kSec));
    EXPECT_EQ(r.progress_states(), std::vector<uint8_t>{5});
    const uint64_t quiet = r.got(0xB6)[0].d.at_ns - last_data;
    EXPECT_GE(quiet, 30 * kSec - 100 * kMs);
    EXPECT_LE(quiet, 31 * kSec);
    EXPECT_EQ(r.flash(0, 0x10000), before);
    EXPECT_EQ(r.w.boots().size(), 1u);
    // The sockets are closed: a new write request is not answered.
    tftp::Client late;
    late.ip = kTool;
    late.port = 50002;
    late.unit = r.client.unit;
    r.w.attach_net(&late, kTool, 50002);
    late.put(r.w, "x");
    r.w.run_for(2 * kSec);
    EXPECT_TRUE(late.acks.empty());
}

TEST(TftpDownload, WrongDigestIsRefusedWithStatusFiveAndNoHeader) {
    Room r;
    r.up();
    const auto file = image(2000);
    auto md5 = md5_padded(file);
    md5[5] ^= 1;
    push(r, 0x0A, file, 4, md5);
    ASSERT_TRUE(r.drive([&] { return r.got(0x0A).size() >= 2; }, 10 * kSec));
    const auto st = r.got(0x0A)[1];
    EXPECT_EQ(st.f.frame_no, 0xFFFE);
    EXPECT_EQ(st.f.bytes[15], 5);
    r.w.run_for(2 * kSec);
    EXPECT_EQ(r.flash(0, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(r.flash(0x5000, 2000), std::vector<uint8_t>(2000, 0xFF));
    EXPECT_EQ(r.w.boots().size(), 1u);
    EXPECT_NE(r.w.sram()[0x8E606], 1);
}

// A start command refused for its fields leaves the running transfer alone.
TEST(TftpDownload, MalformedStartCommandsDoNotDisturbARunningTransfer) {
    Room r;
    r.up();
    const auto file = image(6000, 5);
    r.client.stop_after = 4;
    push(r, 0x0A, file, 12, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 5; }, 10 * kSec));
    const auto md5 = md5_padded(file);
    r.command(0x68, 0x2001, cloud_payload(md5, 461, 0, "big.bin"));          // too many blocks
    r.command(0x68, 0x2002, cloud_payload(md5, 10, 2, "x.bin"));             // unknown file type
    r.command(0x68, 0x2003, cloud_payload(md5, 10, 0, std::string(129, 'n')));  // name too long
    r.command(0xA2, 0x2004, a2_payload(md5, 0));                             // no blocks
    r.command(0xA2, 0x2005, a2_payload(md5, 851));
    std::vector<uint8_t> short_b2 = lan_payload(md5, 12);
    short_b2.pop_back();
    r.command(0xB2, 0x2006, short_b2);                                       // 40 bytes
    r.w.run_for(500 * kMs);
    r.client.stop_after = 0xFFFF;
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 15 * kSec));
    EXPECT_TRUE(r.client.done) << r.client.error;
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(file));
    // The refusals that answer say why.
    const auto cloud = r.got(0x68);
    ASSERT_EQ(cloud.size(), 1u);
    EXPECT_EQ(cloud[0].f.bytes[15], 2);
    const auto a2 = r.got(0xA2);
    ASSERT_EQ(a2.size(), 2u);
    EXPECT_EQ(a2[0].f.bytes[15], 3);
}

TEST(TftpDownload, LogicFilePushedIsInstalledWithItsHeaderAndUsedAtTheNextStart) {
    Room r;
    r.up();
    logic_test::LogicFileBuilder b;
    logic_test::Info info;
    info.version = {4, 5, 6};
    b.info(info);
    const auto file = b.data();
    const uint16_t blocks = static_cast<uint16_t>(file.size() / 512 + 1);
    push(r, 0xA2, file, blocks, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 15 * kSec));
    EXPECT_TRUE(r.client.done);
    const auto st = r.got(0x0A);
    ASSERT_GE(st.size(), 1u);
    EXPECT_EQ(st.back().f.bytes.size(), 18u);
    EXPECT_EQ(st.back().f.bytes[15], 1);
    std::vector<uint8_t> h(24);
    const uint32_t size = static_cast<uint32_t>(padded(file).size());
    for (int i = 0; i < 4; ++i) h[i] = static_cast<uint8_t>(0xCC060001u >> (8 * i)), h[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    const auto m = md5_padded(file);
    std::copy(m.begin(), m.end(), h.begin() + 8);
    EXPECT_EQ(r.flash(0x90000, 24), h);
    EXPECT_EQ(r.flash(0x90200, size), padded(file));
    EXPECT_TRUE(r.w.installs().empty());
    // The next start reads it: its configuration version goes out with the registration.
    ASSERT_TRUE(r.drive([&] { return r.got(0x01).size() >= 2; }, 15 * kSec));
    const auto reg = r.got(0x01).back().f.bytes;
    EXPECT_EQ(std::vector<uint8_t>(reg.begin() + 55, reg.begin() + 58), (std::vector<uint8_t>{4, 5, 6}));
}

TEST(TftpDownload, CloudPullReadsTheFileFromTheNamedServerAndInstallsIt) {
    Room r;
    r.up();
    const auto file = image(1500, 4);
    r.cloud.file = file;
    r.command(0x68, 0x3001, cloud_payload(md5_padded(file), 3, 0, "fw/rcu.bin"));
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 15 * kSec));
    EXPECT_EQ(r.cloud.asked, "fw/rcu.bin");
    EXPECT_EQ(r.cloud.mode, "octet");
    EXPECT_TRUE(r.cloud.done);
    const auto reply = r.got(0x68);
    ASSERT_GE(reply.size(), 1u);
    EXPECT_EQ(reply[0].f.bytes.size(), 39u);
    EXPECT_EQ(reply[0].f.bytes[15], 0);
    const auto prog = r.progress_states();
    EXPECT_EQ(prog, (std::vector<uint8_t>{1, 3, 4}));
    EXPECT_EQ(r.got(0xB6)[0].f.bytes.size(), 24u + 10);
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(file));
    ASSERT_TRUE(r.drive([&] { return r.got(0x68).size() >= 2; }, 15 * kSec));
    EXPECT_EQ(r.got(0x68).back().f.frame_no, 0x8001);
}

TEST(TftpDownload, TwoStepFirmwareIsInstalledOnTheCheckCommandAndStartedOnTheJump) {
    Room r;
    r.up();
    const auto file = image(2500, 8);
    r.client.stop_after = 2;
    push(r, 0xB2, file, 5, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 3; }, 10 * kSec));
    r.command(0xB3, 0x4001, {});
    r.w.run_for(300 * kMs);
    r.client.stop_after = 0xFFFF;
    ASSERT_TRUE(r.drive([&] { return r.client.done; }, 10 * kSec));
    EXPECT_TRUE(r.got(0xB6).empty()) << "no progress in the two-step mode";
    r.command(0xB3, 0x4002, {});
    r.w.run_for(1 * kSec);
    r.command(0xB3, 0x4003, {});
    r.w.run_for(300 * kMs);
    const auto chk = r.got(0xB3);
    ASSERT_EQ(chk.size(), 3u);
    EXPECT_EQ(chk[0].f.bytes[15], 3) << "blocks missing";
    EXPECT_EQ(chk[1].f.bytes[15], 1);
    EXPECT_EQ(chk[2].f.bytes[15], 1) << "the same answer once the transfer is gone";
    EXPECT_EQ(r.w.boots().size(), 1u);
    EXPECT_EQ(r.flash(0, 512), expected_header(file));
    r.command(0xB4, 0x4004, {7});
    r.w.run_for(300 * kMs);
    EXPECT_EQ(r.got(0xB4).back().f.bytes[15], 2);
    EXPECT_EQ(r.w.boots().size(), 1u);
    r.command(0xB4, 0x4005, {1});
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 5 * kSec));
    EXPECT_EQ(r.got(0xB4).back().f.bytes[15], 1);
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_TRUE(r.w.installs()[0].accepted);
}

// A power cut while the image is copied: the header is not written, the
// launcher finds nothing to install, the unit starts as it was.
TEST(TftpDownload, PowerCutDuringTheCopyLeavesNoHeaderAndTheUnitStartsAsItWas) {
    Room r;
    r.up();
    const auto file = image(40000, 2);
    push(r, 0x0A, file, 79, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.progress_states().size() >= 2 && r.progress_states().back() == 4; }, 30 * kSec));
    r.w.run_for(20 * kMs);
    ASSERT_EQ(r.w.boots().size(), 1u) << "still copying";
    r.w.power_cycle();
    r.w.run_for(3 * kSec);
    EXPECT_TRUE(r.w.installs().empty());
    EXPECT_NE(r.w.flash()[2], 0x66);
    EXPECT_TRUE(r.w.running());
}

// Packets of the wrong size or from another peer get no acknowledgement and
// leave the transfer as it was.
TEST(TftpDownload, ShortOverlongAndStrangersDataPacketsAreDropped) {
    Room r;
    r.up();
    const auto file = image(1500, 6);
    r.client.stop_after = 1;
    push(r, 0x0A, file, 3, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 2; }, 5 * kSec));
    struct Probe : NetPeer {
        std::vector<std::vector<uint8_t>> got;
        void on_datagram(Net &, const Datagram &d) override { got.push_back(d.data); }
    } probe;
    r.w.attach_net(&probe, kTool, 50009);
    r.w.attach_net(&probe, Ip4(127, 0, 0, 9), 0);
    auto to_unit = [&](Ip4 from, uint16_t port, std::vector<uint8_t> p) {
        Datagram d;
        d.t = r.w.now();
        d.src = from;
        d.src_port = port;
        d.dst = r.client.unit;
        d.dst_port = 65535;
        d.data = std::move(p);
        r.w.send_datagram(d);
    };
    std::vector<uint8_t> big = tftp::packet(tftp::DATA, 2);
    big.resize(4 + 513, 0xAB);
    to_unit(kTool, kClientPort, big);                              // 513 data bytes
    to_unit(kTool, kClientPort, {0, 3, 0});                        // 3 bytes
    to_unit(kTool, 50009, tftp::packet(tftp::DATA, 2, file.data() + 512, 512));     // another port
    to_unit(Ip4(127, 0, 0, 9), kClientPort, tftp::packet(tftp::DATA, 2, file.data() + 512, 512));  // another host
    r.w.run_for(500 * kMs);
    EXPECT_EQ(r.client.acks.size(), 2u);
    EXPECT_TRUE(probe.got.empty());
    r.client.stop_after = 0xFFFF;
    ASSERT_TRUE(r.drive([&] { return r.w.boots().size() >= 2; }, 10 * kSec));
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(file));
}

// A valid start during a transfer ends it with its sockets and heap blocks:
// the new transfer opens its sockets again and has its heap (1 KB holds one
// transfer), and only the second file is installed.
TEST(TftpDownload, SecondStartEndsTheRunningTransferCleanlyAndTheNewOneCompletes) {
    Room r;
    r.up();
    const auto first = image(4000, 1);
    r.client.stop_after = 2;
    push(r, 0x0A, first, 8, md5_padded(first));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 3; }, 5 * kSec));
    for (int i = 0; i < 3; ++i) {  // the server retries its start
        const auto f = image(10, 0);
        r.command(0x0A, static_cast<uint16_t>(0x5000 + i), lan_payload(md5_padded(f), 1));
        r.w.run_for(300 * kMs);
    }
    const auto second = image(2100, 2);
    tftp::Client c2;
    c2.ip = kTool;
    c2.port = 50003;
    c2.unit = r.client.unit;
    r.w.attach_net(&c2, kTool, 50003);
    c2.file = second;
    r.command(0x0A, 0x6000, lan_payload(md5_padded(second), 5));
    r.w.run_for(300 * kMs);
    c2.put(r.w, "second.bin");
    ASSERT_TRUE(r.w.run_until([&] { return r.w.boots().size() >= 2; }, 10 * kSec));
    EXPECT_TRUE(c2.done) << c2.error;
    ASSERT_EQ(r.w.installs().size(), 1u);
    EXPECT_EQ(r.w.installs()[0].header, expected_header(second));
}

// A first block whose first word is no stack pointer in RAM is no image: the
// peer hears why, its tool gets the error packet, nothing is installed.
TEST(TftpDownload, FileThatIsNoImageIsRefusedAtItsFirstBlock) {
    Room r;
    r.up();
    auto file = image(1500, 3);
    file[3] = 0x00;  // 0x00001000
    push(r, 0x0A, file, 3, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.failed; }, 5 * kSec));
    EXPECT_EQ(r.client.error, "error 1");
    ASSERT_GE(r.got(0x0A).size(), 2u);
    EXPECT_EQ(r.got(0x0A)[1].f.frame_no, 0xFFFE);
    EXPECT_EQ(r.got(0x0A)[1].f.bytes[15], 4);
    ASSERT_TRUE(r.drive([&] { return !r.got(0xB6).empty(); }, 35 * kSec));
    EXPECT_EQ(r.progress_states(), std::vector<uint8_t>{5});
    EXPECT_EQ(r.flash(0, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_EQ(r.w.boots().size(), 1u);
}

// The flash fails under the copy: no header, no success, no upgrade flag,
// no restart; the peer hears status 2.
TEST(TftpDownload, CopyThatFailsGetsNoHeaderAndIsReportedAsAnError) {
    Room r;
    r.up();
    const auto file = image(2000, 7);
    r.client.stop_after = 3;
    push(r, 0x0A, file, 4, md5_padded(file));
    ASSERT_TRUE(r.drive([&] { return r.client.acks.size() >= 4; }, 5 * kSec));
    r.w.config().flash_stuck_busy = 1;
    r.client.stop_after = 0xFFFF;
    ASSERT_TRUE(r.drive([&] { return r.got(0x0A).size() >= 2; }, 20 * kSec));
    EXPECT_EQ(r.got(0x0A)[1].f.frame_no, 0xFFFE);
    EXPECT_EQ(r.got(0x0A)[1].f.bytes[15], 2);
    r.w.config().flash_stuck_busy = 0;
    r.w.run_for(1 * kSec);
    EXPECT_EQ(r.progress_states(), (std::vector<uint8_t>{3, 4}));
    EXPECT_EQ(r.flash(0, 512), std::vector<uint8_t>(512, 0xFF));
    EXPECT_NE(r.w.sram()[0x8E606], 1);
    EXPECT_EQ(r.w.boots().size(), 1u);
    EXPECT_TRUE(r.w.installs().empty());
}
