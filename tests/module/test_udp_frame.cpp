// The server protocol's frame: the header helpers and the plain
// acknowledgement against a codec of the test's own, the frame-number
// sequence across its wrap, and the dispatcher: what it drops (and counts)
// before any handler or log record, what it routes and logs.
#include <gtest/gtest.h>

#include <set>

#include "Drive/NET/udp_frame.h"
#include "tests/module/support/udp_fixture.h"

using namespace test_udp;

namespace {

class UdpFrame : public UdpTest {};

// Numbers go out low byte first: 0x0123 becomes 23 01 in bytes 2 and 3, and the frame number
// 0x8ABC becomes BC 8A in bytes 9 and 10. The 0xEE fill shows whether a helper writes beyond its
// own field.
TEST_F(UdpFrame, HeaderHelpersWriteTheFixedFields) {
    uint8_t f[48];
    memset(f, 0xEE, sizeof f);
    UDP_Add_Header(f, 0x36, 0x0123, 0x8ABC);
    const uint8_t want[15] = {0xAA, 0x55, 0x23, 0x01, 'D', '3', 'O', 'V', 0x36, 0xBC, 0x8A, 0x9E, 0x04, 0x07, 0x64};
    EXPECT_EQ(memcmp(f, want, 15), 0);
    EXPECT_EQ(f[15], 0xEE) << "nothing past the header";

    UDP_Add_Mac(f + 15);
    EXPECT_EQ(memcmp(f + 15, kMac, 6), 0);
    // A port other than the expected one proves that the field does not follow the setting. 3341
    // is 0x0D0D, so both bytes are alike.
    server_info.local_port = 3344;
    UDP_Add_Port(f + 21);
    EXPECT_EQ(f[21], 0x0D);
    EXPECT_EQ(f[22], 0x0D) << "3341 whatever port is in use";
    // The whole 20-byte version field is compared, so it starts from zeros instead of the fill
    // pattern.
    memset(f + 23, 0, 20);
    UDP_ADD_SoftwareVer(f + 23);
    EXPECT_EQ(std::vector<uint8_t>(f + 23, f + 43), hotel::version_field(kVersion));
}

// The reply repeats the request's command and frame number with an empty payload, and leaves
// through the first socket for the address and port passed in. The return value is 0 when the send
// worked.
TEST_F(UdpFrame, PlainAcknowledgementGoesToTheRequester) {
    const uint8_t pc[4] = {127, 0, 0, 9};
    EXPECT_EQ(Udp_Internal_Process_Ack(0x0F, 0x1234, pc, 5000), 0);
    const auto sent = net_tap::take_sent(board::kMs);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].socket, net_info.SocketId[0]);
    EXPECT_EQ(memcmp(sent[0].ip, pc, 4), 0);
    EXPECT_EQ(sent[0].port, 5000);
    EXPECT_EQ(sent[0].bytes, hotel::make(0x0F, 0x1234, {}, kHead));

    net_tap::fail_sends(1);
    EXPECT_NE(Udp_Internal_Process_Ack(0x0F, 0x1234, pc, 5000), 0) << "a refused send is reported";
}

// The unit's own numbers stay in the upper half, 0x8000 to 0xFFFE. Any number outside that range,
// and 0xFFFE itself, is followed by 0x8000, so a corrupt or zero counter is back in range after
// one step.
TEST_F(UdpFrame, FrameNumbersRunFrom8001To_FFFE_ThenWrapTo8000) {
    struct Case {
        uint16_t before, after;
    } cases[] = {{0x8000, 0x8001}, {0x8001, 0x8002}, {0xFFFD, 0xFFFE}, {0xFFFE, 0x8000},
                 {0xFFFF, 0x8000}, {0x0000, 0x8000}, {0x7FFF, 0x8000}, {0x1234, 0x8000}};
    for (const Case &c : cases) EXPECT_EQ(UDP_Frame_No_After(c.before), c.after) << std::hex << c.before;

    // From the reset value: 0x8001 first, every own number once, 0xFFFF never.
    server_info.frame_no = 0x8000;
    // The set is ordered, so its first and last elements are the lowest and highest numbers handed
    // out, and a failed insert means a number came twice.
    std::set<uint16_t> seen;
    uint16_t first = UDP_Next_Frame_No(), n = first;
    EXPECT_EQ(first, 0x8001);
    do {
        EXPECT_TRUE(seen.insert(n).second);
        n = UDP_Next_Frame_No();
    } while (n != first && seen.size() < 0x10000);
    // 0xFFFE - 0x8000 + 1 = 0x7FFF numbers in one full round.
    EXPECT_EQ(seen.size(), 0x7FFFu);
    EXPECT_EQ(seen.count(0xFFFF), 0u);
    EXPECT_EQ(*seen.begin(), 0x8000);
    EXPECT_EQ(*seen.rbegin(), 0xFFFE);
}

TEST_F(UdpFrame, CrcCheckCoversAllButTheLastTwoBytes) {
    std::vector<uint8_t> f = hotel::make(0x30, 7, {1, 2, 3}, kHead);
    EXPECT_EQ(UDP_Frame_CRC_Ok(f.data(), static_cast<uint16_t>(f.size())), 1);
    // One flipped bit in the start bytes, in the frame number and in either CRC byte: a CRC-16
    // catches any single-bit error, so each copy must fail.
    for (size_t i : {size_t{0}, size_t{9}, f.size() - 2, f.size() - 1}) {
        std::vector<uint8_t> g = f;
        g[i] ^= 0x40;
        EXPECT_EQ(UDP_Frame_CRC_Ok(g.data(), static_cast<uint16_t>(g.size())), 0) << i;
    }
    // A length of 1 cannot even hold the CRC and must be refused before two is taken off it.
    EXPECT_EQ(UDP_Frame_CRC_Ok(f.data(), 1), 0);
}

// Malformed datagrams reach no handler, no log record and no reply, and are
// counted under their reason.
TEST_F(UdpFrame, MalformedDatagramsAreDroppedAndCounted) {
    // A heartbeat without payload is the smallest whole frame: 15 header bytes and 2 CRC bytes.
    // Its handler stamps the online tick, so a bad copy that slipped through would be noticed
    // there.
    const std::vector<uint8_t> good = hotel::make(Heart_Cmd, 0x8001, {}, kHead);
    auto with = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> f = good;
        f[at] = v;
        return f;
    };
    // The member pointer names the counter a case must raise. Length fields 16 and 531 lie just
    // outside the accepted 17 to 530. The firmware frames come to 17 + 23 = 40 and 17 + 25 = 42
    // bytes, one on either side of 41.
    struct Case {
        const char *what;
        std::vector<uint8_t> d;
        uint32_t UDP_RX_STATS::*counter;
    } cases[] = {
        {"empty", {}, &UDP_RX_STATS::dropped_short},
        {"start bytes only", {0xAA, 0x55}, &UDP_RX_STATS::dropped_short},
        {"16 bytes of a frame", std::vector<uint8_t>(good.begin(), good.begin() + 16), &UDP_RX_STATS::dropped_short},
        {"first byte", with(0, 0xAB), &UDP_RX_STATS::dropped_frame},
        {"second byte", with(1, 0x56), &UDP_RX_STATS::dropped_frame},
        {"D3OV", with(6, 'o'), &UDP_RX_STATS::dropped_frame},
        {"length field 16", hotel::make(Heart_Cmd, 1, {}, kHead, 16), &UDP_RX_STATS::dropped_frame},
        {"length field 531", hotel::make(Heart_Cmd, 1, {}, kHead, 531), &UDP_RX_STATS::dropped_frame},
        {"length field 0xFFFF", hotel::make(Heart_Cmd, 1, {}, kHead, 0xFFFF), &UDP_RX_STATS::dropped_frame},
        {"firmware download, 40 bytes", hotel::make(IAP_Cmd, 1, std::vector<uint8_t>(23), kHead),
         &UDP_RX_STATS::dropped_length},
        {"firmware download, 42 bytes", hotel::make(IAP_Cmd, 1, std::vector<uint8_t>(25), kHead),
         &UDP_RX_STATS::dropped_length},
    };
    server_info.udp_online_tick = 0x5A5A;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A copy of all counters, so each case is judged by its own increase and not by the sum of
        // the cases before it.
        const UDP_RX_STATS before = g_udp_rx_stats;
        deliver(c.d);
        EXPECT_EQ(g_udp_rx_stats.received, before.received + 1);
        // Member access binds tighter than the member-pointer operator, which binds tighter than
        // the plus: this is the chosen counter, plus one.
        EXPECT_EQ(g_udp_rx_stats.*c.counter, before.*c.counter + 1);
        EXPECT_EQ(g_udp_rx_stats.handled, before.handled);
    }
    EXPECT_EQ(server_info.udp_online_tick, 0x5A5Au) << "no handler ran";
    EXPECT_EQ(log_records(), 0u);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
    EXPECT_TRUE(said("数据长度不对"));
}

TEST_F(UdpFrame, LengthFieldsAtTheLimitsAreTakenAndTheDatagramLogged) {
    const uint8_t pc[4] = {127, 0, 0, 7};
    // Moves the tick away from zero; otherwise a handler that never ran would leave the same value
    // as one that did.
    board.advance(1234 * board::kMs);
    for (uint16_t field : {uint16_t{17}, uint16_t{530}}) {
        SCOPED_TRACE(field);
        server_info.udp_online_tick = 0;
        // The heartbeat reply: any payload, any CRC, any length field in range.
        std::vector<uint8_t> d = hotel::make(Heart_Cmd, 0x8005, {9, 9, 9}, kHead, field);
        // Spoils the CRC on purpose. The datagram is 20 bytes long in both rounds, so a length
        // field of 530 is accepted without matching the real size.
        d.back() ^= 0xFF;
        deliver(d, pc, 4444);
        EXPECT_EQ(server_info.udp_online_tick, SysTick_1ms);
        EXPECT_NE(SysTick_1ms, 0u);
    }
    const auto recv = udp_records(LOG_UDP_RECV);
    ASSERT_EQ(recv.size(), 2u);
    EXPECT_EQ(g_udp_rx_stats.handled, 2u);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty()) << "a heartbeat reply is not answered";
}

// A command without a handler still passes the frame checks, so it is logged as received and
// counted, but gets no answer.
TEST_F(UdpFrame, UnknownCommandsAreOnlyLogged) {
    for (uint8_t cmd : {uint8_t{0x00}, uint8_t{0x03}, uint8_t{0x99}, uint8_t{0xFF}}) deliver(hotel::make(cmd, 1, {1}, kHead));
    EXPECT_EQ(g_udp_rx_stats.unknown_cmd, 4u);
    EXPECT_EQ(udp_records(LOG_UDP_RECV).size(), 4u);
    EXPECT_TRUE(net_tap::take_sent(board::kMs).empty());
}

// Four commands leave five texts, because the jump command adds one for its reply. The order
// matters here, as the texts are compared one by one.
TEST_F(UdpFrame, TwoStepDownloadCommandsAreNamedInTheLog) {
    struct Case {
        uint8_t cmd;
        const char *text;
    } cases[] = {{0xB2, "ZUK_Hx升级命令"}, {0xB3, "ZUK_Hx升级校验命令"}, {0xB4, "ZUK_Hx跳转命令"}, {0xB5, "ZUK_Hx升级逻辑命令"}};
    for (const Case &c : cases) deliver(hotel::make(c.cmd, 3, {0}, kHead));
    const auto texts = test_log::payloads(sram(), SRAM_LOG_Data_Start, LOG_TYPE_TEXT);
    // The jump command's handler writes its reply's record before the dispatcher names it.
    const std::vector<std::string> want = {cases[0].text, cases[1].text, "网络升级跳转命令回复", cases[2].text,
                                           cases[3].text};
    // Stops the test on a wrong count, since the loop below indexes both lists by the same number.
    ASSERT_EQ(texts.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Skips the byte ahead of the text and compares all the rest, so a terminator or padding
        // stored with the text would fail the test.
        const std::string t(texts[i].begin() + 1, texts[i].end());
        EXPECT_EQ(t, want[i]);
    }
    // The text records come on top of the ordinary receive record that each datagram gets.
    EXPECT_EQ(udp_records(LOG_UDP_RECV).size(), 4u);
}

}  // namespace
