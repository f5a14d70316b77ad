// MD5 per RFC 1321 over RAM, and streamed from the external SRAM and flash
// with the watchdog fed along the way.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/DWG/dwg.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MD5/md5.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "tests/module/support/module_fixture.h"

namespace {

// 32 digits and the terminator. Each snprintf writes two digits and a zero byte, which the next
// pair overwrites; the last one ends the string.
std::string hex(const uint8_t d[16]) {
    char s[33];
    for (int i = 0; i < 16; ++i) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

std::string md5_ram(const uint8_t *p, uint32_t len) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, p, len);
    uint8_t d[16];
    MD5Final(&ctx, d);
    return hex(d);
}

// Takes the length from the string object, so the text may contain zero bytes.
std::string md5_ram(const std::string &s) {
    return md5_ram(reinterpret_cast<const uint8_t *>(s.data()), static_cast<uint32_t>(s.size()));
}

// A linear congruential generator with a fixed seed: the data is the same in each run, and a
// shorter pattern is the beginning of a longer one. Bits 16 to 23 are used because the low bits of
// such a generator repeat quickly.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x1234567u;
    for (auto &b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

TEST(Md5, Rfc1321TestSuite) {
    struct {
        const char *msg, *digest;
    } const suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto c : suite) EXPECT_EQ(md5_ram(c.msg), c.digest) << '"' << c.msg << '"';
    // A million bytes are exactly 15625 blocks, so the padding goes into a block of its own.
    EXPECT_EQ(md5_ram(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, PiecewiseUpdatesMatchOneUpdate) {
    const auto data = pattern(1000);
    const std::string whole = md5_ram(data.data(), 1000);
    // The pieces meet the 64-byte buffer in different states: 1 and 62 leave it one byte short,
    // the next 1 completes it, 64 passes through an empty buffer, 0 changes nothing, 65 leaves one
    // byte over and 127 fills that up again.
    const uint32_t pieces[] = {1, 62, 1, 64, 0, 65, 127, 128, 3, 549};  // sums to 1000
    MD5_CTX ctx;
    MD5Init(&ctx);
    uint32_t at = 0;
    for (uint32_t n : pieces) {
        MD5Update(&ctx, data.data() + at, n);
        at += n;
    }
    ASSERT_EQ(at, 1000u);
    uint8_t d[16];
    MD5Final(&ctx, d);
    EXPECT_EQ(hex(d), whole);
    const MD5_CTX cleared{};
    EXPECT_EQ(memcmp(&ctx, &cleared, sizeof ctx), 0) << "the context is cleared";
}

TEST(Md5, BitCountCarriesIntoTheHighWord) {
    // 2^32 bits is 512 MB, too much to feed; start just below instead.
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The count is in bits and also tells how full the buffer is, so the starting value must be a
    // multiple of 512. Adding 256 bytes, 0x800 bits, gives 0x100000400: 0x400 in the low word and
    // a carry of 1.
    ctx.count[0] = 0xFFFFFC00u;  // a whole number of blocks
    const auto data = pattern(256);
    MD5Update(&ctx, data.data(), 256);
    EXPECT_EQ(ctx.count[0], 0x400u);
    EXPECT_EQ(ctx.count[1], 1u);
}

class Md5Stream : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_sram();
        start_flash();
    }
};

TEST_F(Md5Stream, SramAndFlashDigestsMatchTheRamDigest) {
    const auto data = pattern(10000);
    const uint32_t sram_at = 0x20000 + 3;  // not block-aligned
    const uint32_t flash_at = 0x40000 + 7;
    // The data goes straight into the memory arrays, so just the reading side of the drivers takes
    // part in the digest.
    memcpy(board.sram() + sram_at, data.data(), data.size());
    memcpy(board.flash() + flash_at, data.data(), data.size());
    // The lengths sit around the edges of the padding. After 55 bytes the 0x80 byte and the 8-byte
    // length still fit into the same block; from 56 on they need another one.
    for (uint32_t len : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 10000u}) {
        SCOPED_TRACE(len);
        const std::string want = md5_ram(data.data(), len);
        uint8_t d[16];
        MD5Digest_SRAM(sram_at, len, d);
        EXPECT_EQ(hex(d), want) << "SRAM";
        MD5Digest_FLASH(flash_at, len, d);
        EXPECT_EQ(hex(d), want) << "flash";
    }
}

TEST_F(Md5Stream, StreamedUpdateContinuesAPartialBlock) {
    const auto data = pattern(300);
    memcpy(board.sram() + 0x1000, data.data(), data.size());
    memcpy(board.flash() + 0x1000, data.data(), data.size());
    const std::string want = md5_ram(data.data(), 300);
    // Bytes taken from RAM before the stream takes over. 63 leaves one byte to complete the block,
    // 64 leaves the buffer empty, and 100 leaves 36 bytes in it, so the stream must first read the
    // missing 28.
    for (uint32_t head : {0u, 1u, 63u, 64u, 100u}) {
        SCOPED_TRACE(head);
        uint8_t d[16];
        MD5_CTX ctx;
        MD5Init(&ctx);
        MD5Update(&ctx, data.data(), head);
        MD5_SRAM_Update(&ctx, 0x1000 + head, 300 - head);
        MD5Final(&ctx, d);
        EXPECT_EQ(hex(d), want) << "SRAM";
        MD5Init(&ctx);
        MD5Update(&ctx, data.data(), head);
        MD5_FLASH_Update(&ctx, 0x1000 + head, 300 - head);
        MD5Final(&ctx, d);
        EXPECT_EQ(hex(d), want) << "flash";
    }
}

TEST_F(Md5Stream, LongDigestFeedsTheWatchdog) {
    const uint32_t len = 64 * 1024;
    const auto data = pattern(len);
    memcpy(board.sram() + 0x10000, data.data(), len);
    memcpy(board.flash() + 0x10000, data.data(), len);
    const std::string want = md5_ram(data.data(), len);

    using Digest = void (*)(uint32_t, uint32_t, uint8_t *);
    for (Digest digest : {MD5Digest_SRAM, MD5Digest_FLASH}) {
        // The last round ended in a reset: set the pins up again.
        SPI_SRAM_Init();
        Flash_Init();
        // How long the digest takes with no watchdog running.
        board.config().watchdog_count_ns = 4096 * 1000;
        uint8_t d[16];
        const uint64_t t0 = board.now();
        digest(0x10000, len, d);
        const uint64_t digest_ns = board.now() - t0;
        // The time is divided below to set the watchdog; a clock that stood still would give a
        // period of zero.
        ASSERT_GT(digest_ns, 0u);

        // A watchdog that runs out (131 counts from a feed) in a quarter of
        // that, still far longer than one block.
        board.config().watchdog_count_ns = static_cast<uint32_t>(digest_ns / 4 / 131);
        WDT_Init();
        // The first digest is wiped, so the comparison below can be met by the run under the
        // watchdog alone.
        memset(d, 0, sizeof d);
        EXPECT_FALSE(board.run_until_reset([&] { digest(0x10000, len, d); }).has_value());
        EXPECT_EQ(hex(d), want);

        // The counter-check: the watchdog is started afresh and the same time passes without a
        // feed. If no reset came here, the run above would prove nothing about feeding.
        WDT_Init();
        const auto unfed = board.run_until_reset([&] { board.advance(digest_ns); });
        ASSERT_TRUE(unfed.has_value()) << "the watchdog does run out in that time";
        EXPECT_EQ(*unfed, board::ResetKind::Watchdog);
    }
}

}  // namespace
