// The production self-test: the pin test's drives and answers, the 0x0F
// acknowledgement, the normal PC test's refusal of 0x0A, and the loop's end
// in a watchdog reset 30 s after the last frame.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/DWG/dwg.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_selftest.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

namespace {

using board::EventKind;
using board::InjectKind;
using board::Injection;
using board::kMs;
using board::kSec;
using Bytes = std::vector<uint8_t>;

// Adds modulo 256; a well-formed frame gives 0xFF.
uint8_t sum(const Bytes &b) {
    uint8_t s = 0;
    for (uint8_t x : b) s = static_cast<uint8_t>(s + x);
    return s;
}

Bytes request(uint8_t cmd, const Bytes &params, uint8_t seq) {
    Bytes f = {0x00, seq, 0xF2, 0x00, 0, 0, 0, cmd};
    f.insert(f.end(), params.begin(), params.end());
    // Only the low length byte is filled, so a frame must stay under 256 bytes.
    f[4] = static_cast<uint8_t>(f.size());
    f[6] = static_cast<uint8_t>(0xFF - sum(f));
    return f;
}

Bytes reply(uint8_t seq, uint8_t code, uint8_t result) {
    Bytes r = {0x00, seq, 0xF2, 0x00, 0x09, 0x00, 0, code, result};
    // reply(0x08, 0x1F, 1) sums to 0x123, cut to 0x23, so its check byte is 0xDC.
    r[6] = static_cast<uint8_t>(0xFF - sum(r));
    return r;
}

class SelfTest : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        debug_on(0);
        g_pc_test = {};
        g_pc_test.link_port = PC_TEST_Link_UART1;
    }

    Bytes sent() { return sent_on(1); }
    // Returns 0 for a frame that was handled, even if its answer reports failure, and 1 for one
    // refused without an answer.
    uint8_t serve(const Bytes &f) { return ZUK_H7_TEST_DATA_Processing(f.data(), static_cast<uint16_t>(f.size())); }
};

TEST_F(SelfTest, PinTestDrivesValidPinsAndAnswersFailureForInvalidOnes) {
    struct Case {
        uint8_t pin, status;
        int port, bit;  // -1: no port bit is driven
        uint8_t result;
    } const cases[] = {
        {3, 1, 1, 22, 1},   // PB22 high
        {1, 0, 0, 5, 1},    // PA5 low
        {40, 7, 1, 14, 1},  // any status but 1 drives low
        {6, 1, -1, 0, 1},   // valid, without a port bit
        {0, 1, -1, 0, 0},
        {41, 1, -1, 0, 0},
        {50, 1, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.pin));
        // Drops the previous case's events, so that the pins and bytes seen below belong to this
        // one.
        board.clear_events();
        ASSERT_EQ(serve(request(0x0A, {c.pin, c.status}, 0x25)), 0);
        // The request's 0x25 comes back as 0x05: the upper hex digit is dropped and the number is
        // not advanced, unlike the answer to 0x0F, which is one higher.
        EXPECT_EQ(sent(), reply(0x05, 0x1A, c.result));
        const auto pins = board.events_of(EventKind::Pin);
        if (c.port < 0) {
            EXPECT_TRUE(pins.empty());
            continue;
        }
        ASSERT_FALSE(pins.empty());
        // The last pin event holds the final state: port, bit, level and mode.
        EXPECT_EQ(pins.back().unit, c.port);
        EXPECT_EQ(pins.back().a, c.bit);
        EXPECT_EQ(pins.back().b, c.status == 1 ? 1 : 0);
        EXPECT_EQ(pins.back().value, GPIO_ModeOut_PP_20mA);
    }
    board.clear_events();
    ASSERT_EQ(serve(request(0x0A, {3}, 0x02)), 0);  // no level byte
    EXPECT_EQ(sent(), reply(0x02, 0x1A, 0));
}

TEST_F(SelfTest, AcknowledgesAndRefusesAsTheNormalTestAndTheSelfTestDo) {
    ASSERT_EQ(serve(request(0x0F, {}, 0x07)), 0);
    EXPECT_EQ(sent(), reply(0x08, 0x1F, 1));
    board.clear_events();
    g_pc_test.DevSendSN = 9;
    EXPECT_EQ(TEST_GPIO_Relay_Fail(), 0);
    // Sent with DevSendSN as it stands, without advancing it.
    EXPECT_EQ(sent(), reply(0x09, 0x1A, 0));
    board.clear_events();

    Bytes bad = request(0x0F, {}, 0x07);
    bad[6] ^= 1;
    EXPECT_EQ(serve(bad), 1);
    Bytes other_type = request(0x0F, {}, 0x07);
    other_type[2] = 0xF1;
    // The type byte fell by one, so the check byte rises by one. The sum stays 0xFF and the type
    // alone causes the refusal.
    other_type[6] = static_cast<uint8_t>(other_type[6] + 1);
    EXPECT_EQ(serve(other_type), 1);
    // These bytes sum to 0xFF (0x08 + 0xF2 + 0x05), so the checksum alone would let them through.
    EXPECT_EQ(serve(Bytes{0x00, 0x08, 0xF2, 0x00, 0x05, 0x00, 0x00}), 1) << "shorter than a command";
    EXPECT_TRUE(sent().empty());
}

TEST_F(SelfTest, EndsInAWatchdogReset30SecondsAfterTheLastFrame) {
    USART_INIT(1, 512000);
    WDT_Init();
    // A good frame at 2 s and a bad-sum frame at 12 s: each restarts the count.
    auto arrive = [&](Bytes f, uint64_t at) {
        // Ten bit times per byte, start and stop bits included: about 19.5 us at 512000 baud.
        const uint64_t char_ns = 10 * kSec / 512000;
        for (size_t i = 0; i < f.size(); ++i) {
            Injection in{};
            in.kind = InjectKind::RxByte;
            in.t_ns = at + i * char_ns;
            in.value = 512000;
            in.unit = 1;
            in.a = f[i];
            board.inject(in);
        }
    };
    const uint64_t t0 = board.now();
    // Both frames are queued before the loop starts, because the loop ends only in the reset.
    arrive(request(0x0F, {}, 0x03), t0 + 2 * kSec);
    Bytes bad = request(0x0F, {}, 0x04);
    bad[6] ^= 0x10;
    arrive(bad, t0 + 12 * kSec);

    const auto reset = board.run_until_reset([] { ZUK_CORE_TEST_Process(); });
    ASSERT_EQ(reset, board::ResetKind::Watchdog);
    const uint64_t last = t0 + 12 * kSec;
    // The watchdog needs up to one full period to expire after its last feed, hence the upper
    // bound with 50 ms to spare. If the bad frame did not restart the count, the reset would come
    // near 32 s, well below the lower bound of 42 s.
    const uint64_t wd_period = 131ull * board.config().watchdog_count_ns;
    EXPECT_GT(board.now(), last + 30 * kSec);
    EXPECT_LT(board.now(), last + 30 * kSec + wd_period + 50 * kMs);

    Bytes out;
    // The events outlive the reset, so the answer can still be collected here.
    for (const auto &e : board.events_of(EventKind::TxByte))
        if (e.unit == 1) out.push_back(e.a);
    EXPECT_EQ(out, reply(0x04, 0x1F, 1)) << "only the good frame is answered";
}

}  // namespace
