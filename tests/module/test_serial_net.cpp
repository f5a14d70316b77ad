// The service tool's command 0x70 on its own: the query, the set with its
// baud codes and the rate each port is left at, the send with lengths that
// are short, empty or long, the CRC check; and the unit's 0x71 uploads and
// missed-reply notice, whose frames must describe exactly what is sent.
#include <gtest/gtest.h>

#include <vector>

#include "Drive/NET/serial_net.h"
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET/udp_server.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "tests/module/support/udp_fixture.h"

using namespace test_udp;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint8_t kTool[4] = {127, 0, 0, 7};
constexpr uint16_t kToolPort = 5070;

class SerialNet : public UdpTest {
protected:
    void SetUp() override {
        UdpTest::SetUp();
        for (uint8_t u : {0, 2, 3}) USART_INIT(u, u == 3 ? 115200 : 9600);
        ZUK_Poll_Port_Setup(SRAM_Device_List_Start_Addr);
        ZUK_Active_Port_Setup(SRAM_Device_List_Start_Addr, SRAM_Device_List_Start_Addr, 0);
        ZUK_Bus_Port_Setup(0);
        board.clear_events();
    }
    // The tool's command; the unit's answers (to anyone).
    uint8_t command(const Bytes &payload, uint16_t frame_no = 0x0102, const uint8_t *ip = kTool,
                    uint16_t port = kToolPort) {
        Bytes d = hotel::make(0x70, frame_no, payload, kHead);
        return Udp_Internal_SeriaNet_Process(d.data(), static_cast<uint16_t>(d.size()), ip, port);
    }
    std::vector<net_tap::Datagram> sent() { return net_tap::take_sent(board::kMs); }
    std::vector<uint32_t> bauds(uint8_t u) {
        std::vector<uint32_t> v;
        for (const board::Event &e : board.events_of(board::EventKind::Baud))
            if (e.unit == u) v.push_back(e.value);
        return v;
    }
    uint32_t tx_write(uint8_t uart) const { return g_Uart[uart].TX_Buffer_WriteAddr; }
};

}  // namespace

TEST_F(SerialNet, QueryAnswersThePortsModeAndRefreshesIt) {
    Act485_Info.port_mode = Port_Monitoring_mode;
    Act485_Info.mode_tick = 0;
    board.advance(3 * board::kSec);
    EXPECT_EQ(command({1, 2}, 0x0421), 0);
    EXPECT_EQ(command({1, 4}, 0x0422), 0);
    const auto s = sent();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].bytes, hotel::make(0x70, 0x0421, {1, Port_Monitoring_mode}, kHead));
    EXPECT_EQ(s[1].bytes, hotel::make(0x70, 0x0422, {1, 0}, kHead)) << "no port 4";
    EXPECT_EQ(memcmp(s[0].ip, kTool, 4), 0);
    EXPECT_EQ(s[0].port, kToolPort);
    EXPECT_EQ(Act485_Info.mode_tick, SysTick_1s);
    // The sender is the passthrough peer now.
    EXPECT_EQ(memcmp(sram() + SRAM_IAP_Peer_IP, kTool, 4), 0);
    EXPECT_EQ(SRAM_Read_Word(SRAM_IAP_Peer_Port), kToolPort);
}

// Each port's rate after a set: the UART is reprogrammed exactly when it
// runs at another rate than the one it is to have, so the 0x71 frames never
// claim a rate the port does not speak.
TEST_F(SerialNet, SetLeavesEachPortAtTheRateItClaims) {
    struct Case {
        uint8_t port, code, duration, mode;
        uint32_t before;          // the port's rate before the set
        uint32_t after;           // its baud field after
        std::vector<uint32_t> reprogrammed;
        uint8_t mode_after;
        uint8_t reply;
    } cases[] = {
        {2, 3, 30, 2, 9600, 19200, {19200}, Port_Passthrough_mode, 1},
        {2, 1, 30, 3, 9600, 9600, {}, Port_Monitoring_mode, 1},         // already there
        {1, 1, 5, 2, 19200, 9600, {9600}, Port_Passthrough_mode, 1},   // code 1 still reprograms
        {1, 7, 5, 3, 9600, 115200, {115200}, Port_Monitoring_mode, 1},
        {2, 9, 5, 2, 14400, 14400, {}, Port_Passthrough_mode, 1},      // unknown code: rate kept
        {2, 0, 5, 2, 9600, 9600, {}, Port_Passthrough_mode, 1},
        {2, 4, 5, 7, 19200, 9600, {9600}, Port_Normal_Mode, 1},        // unknown mode: normal, own rate
        {2, 4, 5, 1, 38400, 9600, {9600}, Port_Normal_Mode, 1},
        {3, 3, 5, 2, 115200, 19200, {}, Port_Passthrough_mode, 1},     // the bus UART is left to its engine
        {5, 3, 5, 2, 9600, 0, {}, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "port " << int(c.port) << " code " << int(c.code) << " mode " << int(c.mode));
        SetUp();
        ZUK_Port_Mode_G *m = ZUK_Port_Mode_Of(c.port);
        if (m) {
            m->baud = c.before;
            if (c.port != 3) m->BaudRateCfg(c.before);
        }
        board.clear_events();
        board.advance(2 * board::kSec);
        command({2, c.port, c.code, c.duration, c.mode}, 0x0200);
        const auto s = sent();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].bytes, hotel::make(0x70, 0x0200, {2, c.reply}, kHead));
        if (!m) continue;
        EXPECT_EQ(m->baud, c.after);
        EXPECT_EQ(bauds(c.port == 1 ? 0 : c.port), c.reprogrammed);
        EXPECT_EQ(m->port_mode, c.mode_after);
        EXPECT_EQ(m->mode_outtime, c.duration * 2u);
        EXPECT_EQ(m->mode_tick, SysTick_1s);
    }
}

TEST_F(SerialNet, SendQueuesTheFrameWithItsTimeOutAndRefusesAnEmptyOrTruncatedOne) {
    const uint32_t slot = tx_write(2);
    const Bytes frame = {0x11, 0x22, 0x33};
    Bytes p = {3, 2, 4};
    p.insert(p.end(), frame.begin(), frame.end());
    EXPECT_EQ(command(p), 0);
    EXPECT_TRUE(sent().empty()) << "a send is not answered";
    EXPECT_EQ(tx_write(2), Uart_Ring_Next(slot));
    EXPECT_EQ(SRAM_Read_Word(slot), 3);
    EXPECT_EQ(sram()[slot + 2], 4);
    EXPECT_EQ(Bytes(sram() + slot + 3, sram() + slot + 6), frame);

    // No frame after the time-out byte, or not even that: nothing is queued,
    // and the ring's base and what follows keep their bytes.
    const Bytes before(sram() + SRAM_UART2_SendBuffer_Start_Addr, sram() + SRAM_UART3_SendBuffer_End_Addr + 1);
    const uint32_t w = tx_write(2);
    for (const Bytes &q : {Bytes{3, 2, 4}, Bytes{3, 2}, Bytes{3}}) {
        Bytes d = hotel::make(0x70, 1, q, kHead);
        EXPECT_EQ(Udp_Internal_SeriaNet_Process(d.data(), uint16_t(d.size()), kTool, kToolPort), 0);
    }
    EXPECT_EQ(tx_write(2), w);
    EXPECT_EQ(Bytes(sram() + SRAM_UART2_SendBuffer_Start_Addr, sram() + SRAM_UART3_SendBuffer_End_Addr + 1), before);

    // The longest datagram the socket takes: all of its frame is queued.
    Bytes big = {3, 1, 2};
    for (int i = 0; i < 536 - 20; ++i) big.push_back(uint8_t(i));
    const uint32_t s0 = tx_write(0);
    command(big);
    EXPECT_EQ(SRAM_Read_Word(s0), 516);
    EXPECT_EQ(Bytes(sram() + s0 + 3, sram() + s0 + 3 + 516), Bytes(big.begin() + 3, big.end()));
    // A port that does not exist: nothing anywhere.
    command({3, 4, 1, 9, 9});
    EXPECT_EQ(tx_write(3), SRAM_UART3_SendBuffer_Start_Addr);
}

TEST_F(SerialNet, AWrongCrcChangesNothing) {
    SRAM_Write_Buff(kServer, 4, SRAM_IAP_Peer_IP);
    Bytes d = hotel::make(0x70, 1, {2, 2, 3, 30, 2}, kHead);
    d.back() ^= 1;
    EXPECT_EQ(Udp_Internal_SeriaNet_Process(d.data(), uint16_t(d.size()), kTool, kToolPort), UDP_CRC_ERROR);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(Act485_Info.port_mode, Port_Normal_Mode);
    EXPECT_EQ(memcmp(sram() + SRAM_IAP_Peer_IP, kServer, 4), 0);
}

// A 500-byte frame from the ring goes up as its first 480 bytes, one sent
// from RAM as its first 461: each 0x71 frame's length field and CRC are
// those of the datagram, and it goes to the later of two tools.
TEST_F(SerialNet, UploadsAreCutToTheirFrameAndGoToTheLastTool) {
    const uint8_t other[4] = {127, 0, 0, 8};
    command({1, 1}, 1, other, 6000);
    command({1, 1}, 2);
    sent();
    Bytes f(500);
    for (size_t i = 0; i < f.size(); ++i) f[i] = uint8_t(i * 7);
    const uint32_t slot = SRAM_UART2_RecvBuffer_Start_Addr;
    SRAM_Write_Word(500, slot);
    SRAM_Write_Buff(f.data(), 500, slot + 2);
    server_info.frame_no = 0x8010;
    Udp_Internal_SeriaNet_Uploading(Active_Port, 19200, slot);
    Udp_Internal_SeriaNet_Uploading2(Polling_Port, 115200, f.data(), 500);
    Udp_Internal_SeriaNet_Uploading2(Bus_port, 12345, f.data(), 3);
    Udp_Internal_SeriaNet_Response_Timeout();
    const auto s = sent();
    ASSERT_EQ(s.size(), 4u);
    for (const auto &d : s) {
        EXPECT_EQ(memcmp(d.ip, kTool, 4), 0);
        EXPECT_EQ(d.port, kToolPort);
    }
    Bytes p = {Active_Port, 3};
    p.insert(p.end(), f.begin(), f.begin() + 480);
    EXPECT_EQ(s[0].bytes, hotel::make(0x71, 0x8011, p, kHead));
    p = {Polling_Port, 7};
    p.insert(p.end(), f.begin(), f.begin() + 461);
    EXPECT_EQ(s[1].bytes, hotel::make(0x71, 0x8012, p, kHead));
    EXPECT_EQ(s[1].bytes.size(), 480u);
    EXPECT_EQ(s[2].bytes, hotel::make(0x71, 0x8013, {Bus_port, 0, f[0], f[1], f[2]}, kHead)) << "a rate without a code";
    EXPECT_EQ(s[3].bytes, hotel::make(0x70, 0x8014, {3, 3}, kHead));
}

TEST(BaudCodes, BothWays) {
    const uint32_t rates[] = {0, 9600, 14400, 19200, 38400, 56000, 57600, 115200, 0};
    for (uint8_t c = 0; c <= 8; ++c) {
        EXPECT_EQ(UDP_Conversion_Baud(c), rates[c]) << int(c);
        if (rates[c]) EXPECT_EQ(UDP_Baud_Conversion_Data(rates[c]), c);
    }
    EXPECT_EQ(UDP_Baud_Conversion_Data(4800), 0);
    EXPECT_EQ(UDP_Conversion_Baud(255), 0u);
}
