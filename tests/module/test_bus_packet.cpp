// The bus packet: both forms built byte for byte, the check byte, the
// sequence and repeat rule, and receiving from a ring slot with the shell's
// length and sum tests.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "tests/module/support/module_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The test's own codec, straight from the byte layout.
uint8_t sum_of(const Bytes &f) {
    unsigned s = 0;
    for (uint8_t b : f) s += b;
    return static_cast<uint8_t>(s);
}

Bytes short_pkt(uint8_t fm, uint8_t type, uint8_t dev, uint8_t to, uint8_t cmd, const Bytes &para) {
    Bytes f = {fm, type, dev, to, static_cast<uint8_t>(7 + para.size()), 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    f[5] = static_cast<uint8_t>(0xFF - sum_of(f));
    return f;
}

Bytes long_pkt(uint8_t fm, uint8_t type, uint8_t dev, uint8_t to, uint8_t cmd, const Bytes &para) {
    const size_t n = 8 + para.size();
    Bytes f = {fm, type, dev, to, static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), 0, cmd};
    f.insert(f.end(), para.begin(), para.end());
    f[6] = static_cast<uint8_t>(0xFF - sum_of(f));
    return f;
}

Bytes ramp(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 29);
    return v;
}

TEST(BusPacket, ShortFormOfSevenBytesSumsToFF) {
    // 4-ch dimmer read-back 0x20 to address 5, sequence 3.
    const Bytes want = {0x00, 0x03, 0x03, 0x05, 0x07, 0xCD, 0x20};
    uint8_t buf[16];
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(BUS_Pkt_Build(buf, sizeof buf, 0x00, 0x03, BUS_LED_DevType, 0x05, 0x20, nullptr, 0), 7);
    EXPECT_EQ(Bytes(buf, buf + 7), want);
    EXPECT_EQ(buf[7], 0xAA) << "nothing past LEN is written";
    EXPECT_EQ(sum_of(want), 0xFF);
    EXPECT_TRUE(BUS_Pkt_Len_OK(buf, 7));
    EXPECT_TRUE(BUS_Pkt_Sum_OK(buf, 7));
}

TEST(BusPacket, BothFormsMatchTheLayout) {
    struct Case {
        bool long_form;
        uint8_t fm, type, dev, to, cmd;
        size_t para;
    } cases[] = {
        {false, 0x00, 0x05, BUS_N4IO_DevType, 0x01, 0x21, 24},     // relays
        {false, 0x00, 0x4F, BUS_N4IO_DevType, 0x01, 0x20, 0},      // repeated inquiry
        {false, 0x00, 0x01, BUS_LED_DevType, 0x01, 0x21, 15},      // 12-ch levels
        {false, 0x00, 0x00, BUS_LED_DevType, 0x09, 0x21, 248},     // LEN 255
        {true, 0x00, 0x02, BUS_N4MUSIC_DevType, 0x01, 0x20, 0},    // status query
        {true, 0x00, 0x07, BUS_N4MUSIC_DevType, 0x01, 0x23, 5},
        {true, 0x00, 0x0C, BUS_PCTEST_DevType, 0x00, 0x15, 300},   // LEN above 255
    };
    for (const Case &c : cases) {
        const Bytes para = ramp(c.para, c.cmd);
        const Bytes want = c.long_form ? long_pkt(c.fm, c.type, c.dev, c.to, c.cmd, para)
                                       : short_pkt(c.fm, c.type, c.dev, c.to, c.cmd, para);
        Bytes buf(want.size());
        const uint16_t n = c.long_form
                               ? BUS_Pkt2_Build(buf.data(), buf.size(), c.fm, c.type, c.dev, c.to, c.cmd,
                                                para.data(), para.size())
                               : BUS_Pkt_Build(buf.data(), buf.size(), c.fm, c.type, c.dev, c.to, c.cmd,
                                               para.data(), para.size());
        SCOPED_TRACE(testing::Message() << "cmd " << int(c.cmd) << " para " << c.para);
        ASSERT_EQ(n, want.size());
        EXPECT_EQ(buf, want);
        EXPECT_EQ(sum_of(buf), 0xFF);
        EXPECT_TRUE(c.long_form ? BUS_Pkt2_Len_OK(buf.data(), n) : BUS_Pkt_Len_OK(buf.data(), n));
        EXPECT_TRUE(BUS_Pkt_Sum_OK(buf.data(), n));

        // Sealing a frame filled in place gives the same bytes.
        Bytes in_place = want;
        in_place[c.long_form ? 6 : 5] = 0x5A;
        in_place[4] = 0;
        ASSERT_TRUE(c.long_form ? BUS_Pkt2_Seal(in_place.data(), n) : BUS_Pkt_Seal(in_place.data(), n));
        EXPECT_EQ(in_place, want);
    }
}

TEST(BusPacket, BuilderRefusesAFrameThatDoesNotFit) {
    const Bytes para = ramp(300, 1);
    Bytes buf(400, 0xAA);
    const Bytes untouched = buf;
    // The short form's LEN is one byte: 249 parameters make 256.
    EXPECT_EQ(BUS_Pkt_Build(buf.data(), buf.size(), 0, 0, 3, 1, 0x21, para.data(), 249), 0);
    // The buffer is one byte short.
    EXPECT_EQ(BUS_Pkt_Build(buf.data(), 7 + 9, 0, 0, 3, 1, 0x21, para.data(), 10), 0);
    EXPECT_EQ(BUS_Pkt2_Build(buf.data(), 8 + 9, 0, 0, 1, 1, 0x23, para.data(), 10), 0);
    // Parameters promised but not given.
    EXPECT_EQ(BUS_Pkt_Build(buf.data(), buf.size(), 0, 0, 3, 1, 0x21, nullptr, 4), 0);
    EXPECT_EQ(buf, untouched);

    EXPECT_FALSE(BUS_Pkt_Seal(buf.data(), 6));
    EXPECT_FALSE(BUS_Pkt_Seal(buf.data(), 256));
    EXPECT_FALSE(BUS_Pkt2_Seal(buf.data(), 7));
    EXPECT_EQ(buf, untouched);
}

TEST(BusPacket, SequenceAdvancesWhenAnsweredAndRepeatsWithFlag) {
    struct Case {
        uint8_t sn, cnt, type;
    } cases[] = {
        {0, 0, 0x01}, {14, 0, 0x0F}, {15, 0, 0x00},  // 15 is followed by 0
        {15, 1, 0x4F}, {0, 3, 0x40}, {7, 200, 0x47},
        {16, 0, 0x00},  // a stored number out of range restarts
    };
    for (const Case &c : cases)
        EXPECT_EQ(BUS_Pkt_Next_Type(c.sn, c.cnt), c.type) << int(c.sn) << " cnt " << int(c.cnt);

    // A driver's run: answered frames step 1..15, 0, 1; one unanswered frame
    // is repeated with its number.
    uint8_t sn = 0;
    std::vector<uint8_t> types;
    for (int i = 0; i < 18; ++i) {
        const uint8_t cnt = (i == 15) ? 1 : 0;  // frame 15 (number 15) went unanswered
        const uint8_t t = BUS_Pkt_Next_Type(sn, cnt);
        sn = t & BUS_SN_Mask;
        types.push_back(t);
    }
    EXPECT_EQ(types[13], 0x0E);
    EXPECT_EQ(types[14], 0x0F);
    EXPECT_EQ(types[15], 0x4F);
    EXPECT_EQ(types[16], 0x00);
    EXPECT_EQ(types[17], 0x01);

    EXPECT_TRUE(BUS_Pkt_SN_OK(0x4F, 15));
    EXPECT_TRUE(BUS_Pkt_SN_OK(0x03, 3));
    EXPECT_FALSE(BUS_Pkt_SN_OK(0x04, 3));
}

TEST(BusPacket, ShellTestsRefuseBadFrames) {
    const Bytes s = short_pkt(0x01, 0x05, BUS_N4IO_DevType, 0x00, 0xA0, ramp(10, 7));
    const Bytes l = long_pkt(0x01, 0x05, BUS_N4MUSIC_DevType, 0x00, 0x30, ramp(13, 3));

    // Every single corrupted byte fails the sum, whichever bit.
    for (const Bytes &good : {s, l}) {
        for (size_t i = 0; i < good.size(); ++i)
            for (uint8_t bit : {0x01, 0x80}) {
                Bytes bad = good;
                bad[i] ^= bit;
                EXPECT_FALSE(BUS_Pkt_Sum_OK(bad.data(), bad.size())) << i;
            }
        Bytes off = good;
        off[good == s ? 5 : 6] += 1;  // check byte off by one
        EXPECT_FALSE(BUS_Pkt_Sum_OK(off.data(), off.size()));
    }

    // LEN against what was received: one byte missing, one extra byte.
    const Bytes s_cut(s.begin(), s.end() - 1);
    Bytes s_long = s;
    s_long.push_back(0);
    EXPECT_FALSE(BUS_Pkt_Len_OK(s_cut.data(), s_cut.size()));
    EXPECT_FALSE(BUS_Pkt_Len_OK(s_long.data(), s_long.size()));

    // Long form: the high byte of LEN counts too, even when the sum holds.
    Bytes l_high = l;
    l_high[5] = 0x01;
    l_high[6] = static_cast<uint8_t>(l_high[6] - 1);
    EXPECT_TRUE(BUS_Pkt_Sum_OK(l_high.data(), l_high.size()));
    EXPECT_FALSE(BUS_Pkt2_Len_OK(l_high.data(), l_high.size()));

    // Frames shorter than their header: exact-size buffers, so a read of a
    // field past the received bytes shows under the sanitizer.
    for (size_t n = 1; n < 7; ++n) {
        Bytes tiny(s.begin(), s.begin() + n);
        EXPECT_FALSE(BUS_Pkt_Len_OK(tiny.data(), n)) << n;
        EXPECT_FALSE(BUS_Pkt_Sum_OK(tiny.data(), n)) << n;
    }
    for (size_t n = 1; n < 8; ++n) {
        Bytes tiny(l.begin(), l.begin() + n);
        EXPECT_FALSE(BUS_Pkt2_Len_OK(tiny.data(), n)) << n;
    }
    // Five bytes that sum to 0xFF and whose byte 4 reads as LEN 5.
    const Bytes five_ff = {0x01, 0x00, 0x00, 0xF9, 0x05};
    EXPECT_EQ(sum_of(five_ff), 0xFF);
    EXPECT_FALSE(BUS_Pkt_Len_OK(five_ff.data(), 5));
    EXPECT_FALSE(BUS_Pkt_Sum_OK(five_ff.data(), 5));
}

class BusPacketRing : public test_module::BoardTest {
protected:
    static constexpr uint32_t kSlot = SRAM_UART3_RecvBuffer_Start_Addr + UART_BUFFER_SIZE;

    void SetUp() override { start_sram(); }
    void place(const Bytes &f) {
        board.sram()[kSlot] = static_cast<uint8_t>(f.size());
        board.sram()[kSlot + 1] = static_cast<uint8_t>(f.size() >> 8);
        memcpy(board.sram() + kSlot + 2, f.data(), f.size());
    }
};

TEST_F(BusPacketRing, ReceiveBoundsTheReadByLimitsAndBuffer) {
    const Bytes f = short_pkt(0x01, 0x02, BUS_N4IO_DevType, 0x00, 0xA0, ramp(20, 9));  // 27 bytes
    place(f);
    const uint32_t data = kSlot + 2;

    uint8_t buf[40];
    memset(buf, 0xAA, sizeof buf);
    ASSERT_EQ(BUS_Pkt_Receive(data, f.size(), 7, 40, buf, sizeof buf), BUS_PKT_RX_OK);
    EXPECT_EQ(Bytes(buf, buf + f.size()), f);
    for (size_t i = f.size(); i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0) << "rest zeroed";
    EXPECT_TRUE(BUS_Pkt_Len_OK(buf, f.size()));
    EXPECT_TRUE(BUS_Pkt_Sum_OK(buf, f.size()));

    struct Case {
        uint16_t len, min, max, buf_size;
        uint8_t want;
    } refused[] = {
        {41, 7, 40, 40, BUS_PKT_RX_TOO_LONG},    // above the driver's limit
        {27, 7, 40, 26, BUS_PKT_RX_TOO_LONG},    // above the buffer, whatever the limit
        {1022, 7, 1022, 40, BUS_PKT_RX_TOO_LONG},
        {6, 7, 40, 40, BUS_PKT_RX_TOO_SHORT},
        {0, 7, 40, 40, BUS_PKT_RX_TOO_SHORT},
    };
    for (const Case &c : refused) {
        memset(buf, 0xAA, sizeof buf);
        const uint64_t before = board.control().bus_stats.sram_bytes;
        EXPECT_EQ(BUS_Pkt_Receive(data, c.len, c.min, c.max, buf, c.buf_size), c.want) << c.len;
        EXPECT_EQ(board.control().bus_stats.sram_bytes, before) << "nothing read";
        EXPECT_EQ(buf[0], 0xAA);
    }

    // A truncated frame (its last byte never arrived) reads fine but fails
    // its LEN.
    ASSERT_EQ(BUS_Pkt_Receive(data, f.size() - 1, 7, 40, buf, sizeof buf), BUS_PKT_RX_OK);
    EXPECT_FALSE(BUS_Pkt_Len_OK(buf, f.size() - 1));
    EXPECT_EQ(buf[f.size() - 1], 0);
}

}  // namespace
