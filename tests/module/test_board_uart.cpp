// The UART model on a LocalBoard: the receive trigger and time-out, overrun
// and line status, transmission at the programmed baud, a sender at another
// baud, the RS-485 receivers off while their direction line is high.
#include <gtest/gtest.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

using namespace board;

namespace {

constexpr uint32_t kBaud = 115200;
// Ten bits make a character: start, eight data, stop. The integer division drops the fraction, so
// 115200 baud gives 86805 ns and 9600 gives 1041666. The tests compare times exactly, so arrivals
// and expectations must both go through this function.
uint64_t char_ns(uint32_t baud) { return 10 * kSec / baud; }

// One run of the UART3 handler: when it ran, what it was told, what it took.
struct Seen {
    // Taken once on entry, so every record pushed in the same run of the handler carries the same
    // time.
    uint64_t t;
    uint8_t iir;
    uint8_t lsr;
    std::vector<uint8_t> data;
    bool operator==(const Seen &) const = default;
};
// Global because the handler is a plain function with no access to the fixture; the fixture's
// constructor empties it before each test.
std::vector<Seen> g_seen;

// Keeps asking for the pending cause until none is left, so one run can push several records. A
// line-status cause reads only the line status and leaves the FIFO alone, which the overrun tests
// rely on; any other cause drains the FIFO.
void uart3_handler() {
    const uint64_t t = chip::now();
    for (uint8_t iir; (iir = UART_GetIIR(3)) != UART_II_NO_INTER;) {
        Seen s{t, iir, 0, {}};
        if (iir == UART_II_LINE_STAT) {
            // This read is also what clears the error. Without it the same cause would stay
            // pending and the loop would not end.
            s.lsr = UART_GetLSR(3);
        } else {
            uint8_t buf[UART_FIFO_SIZE];
            const uint16_t n = UART3_RecvString(buf);
            s.data.assign(buf, buf + n);
        }
        g_seen.push_back(s);
    }
}

class BoardUart : public test_module::BoardTest {
protected:
    // Sets up UART3 but enables no interrupt source: each test picks its own with UART3_INTCfg and
    // then IRQ_Enable, so it decides whether the handler drains the FIFO.
    BoardUart() {
        g_seen.clear();
        chip::set_handler(IRQn_UART3, uart3_handler);
        UART3_BaudRateCfg(kBaud);
        UART_FrameCfg(3);
        UART3_ByteTrigCfg(UART_7BYTE_TRIG);
    }
    // A sender's bytes back to back from start; each arrives at the end of its stop bit.
    void arrive(uint8_t uart, const std::vector<uint8_t> &bytes, uint32_t baud, uint64_t start) {
        for (size_t i = 0; i < bytes.size(); ++i) {
            Injection in{};
            in.kind = InjectKind::RxByte;
            // At 115200 baud three bytes land 86805, 173610 and 260415 ns after start.
            in.t_ns = start + (i + 1) * char_ns(baud);
            in.unit = uart;
            in.a = bytes[i];
            // The sender's own rate travels with the byte, so it can differ from the rate
            // programmed into the receiver.
            in.value = baud;
            board.inject(in);
        }
    }
    // Consecutive values from 0x30, so a lost, repeated or swapped byte shows up in a comparison.
    static std::vector<uint8_t> count_up(size_t n) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(0x30 + i);
        return v;
    }
};

TEST_F(BoardUart, SevenByteTriggerAndTheReceiveTimeOut) {
    const uint64_t c = char_ns(kBaud);
    const uint64_t idle = board.config().uart_rx_timeout_chars * c;
    // Nine bytes show both causes: the seventh reaches the trigger and the handler takes seven,
    // then the last two stay below it and come out only after the idle time counted from the end
    // of the ninth.
    struct Case {
        size_t bytes;
        std::vector<std::pair<uint64_t, uint8_t>> want;  // (time from the first start bit, IIR)
        std::vector<size_t> taken;
    } cases[] = {
        {7, {{7 * c, UART_II_RECV_RDY}}, {7}},
        {3, {{3 * c + idle, UART_II_RECV_TOUT}}, {3}},
        {9, {{7 * c, UART_II_RECV_RDY}, {9 * c + idle, UART_II_RECV_TOUT}}, {7, 2}},
    };
    UART3_INTCfg(ENABLE, RB_IER_RECV_RDY | RB_IER_LINE_STAT);
    IRQ_Enable(IRQn_UART3);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bytes);
        g_seen.clear();
        const uint64_t t0 = board.now() + 1000;
        arrive(3, count_up(k.bytes), kBaud, t0);
        // Long enough for nine characters and the idle time, so the FIFO is empty again when the
        // next case starts.
        board.advance(20 * c);
        // Must stop the test on a mismatch, since the loop below indexes the expectations by the
        // number of records seen.
        ASSERT_EQ(g_seen.size(), k.want.size());
        std::vector<uint8_t> all;
        for (size_t i = 0; i < g_seen.size(); ++i) {
            EXPECT_EQ(g_seen[i].t - t0, k.want[i].first) << i;
            EXPECT_EQ(g_seen[i].iir, k.want[i].second) << i;
            EXPECT_EQ(g_seen[i].data.size(), k.taken[i]) << i;
            all.insert(all.end(), g_seen[i].data.begin(), g_seen[i].data.end());
        }
        EXPECT_EQ(all, count_up(k.bytes));
    }
}

TEST_F(BoardUart, OverrunKeepsTheFifoAndRaisesLineStatus) {
    const uint64_t c = char_ns(kBaud);
    UART3_INTCfg(ENABLE, RB_IER_LINE_STAT);  // nobody drains the FIFO
    IRQ_Enable(IRQn_UART3);
    const uint64_t t0 = board.now() + 1000;
    arrive(3, count_up(10), kBaud, t0);
    board.advance(12 * c);
    ASSERT_EQ(g_seen.size(), 2u) << "the 9th and the 10th byte each overran";
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(g_seen[i].t - t0, (9 + i) * c);
        EXPECT_EQ(g_seen[i].iir, UART_II_LINE_STAT);
        // The mask leaves out the other status bits, such as those of the transmitter.
        EXPECT_EQ(g_seen[i].lsr & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR | RB_LSR_DATA_RDY),
                  RB_LSR_OVER_ERR | RB_LSR_DATA_RDY);
    }
    EXPECT_EQ(UART_GetLSR(3) & RB_LSR_OVER_ERR, 0) << "reading the line status cleared it";
    uint8_t buf[UART_FIFO_SIZE];
    ASSERT_EQ(UART3_RecvString(buf), UART_FIFO_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + UART_FIFO_SIZE), count_up(8)) << "the first eight stay";
}

// A byte hit on the wire arrives as it is, with a framing error; a byte
// that finds the FIFO full is lost with an overrun, and its own framing
// error with it. Each raises the line-status interrupt until the line
// status is read.
TEST_F(BoardUart, GarbledByteHasAFramingErrorAndALostOneOnlyTheOverrun) {
    const uint64_t c = char_ns(kBaud);
    UART3_INTCfg(ENABLE, RB_IER_LINE_STAT);  // nobody drains the FIFO
    IRQ_Enable(IRQn_UART3);
    const uint64_t t0 = board.now() + 1000;
    const std::vector<uint8_t> sent = count_up(9);
    for (size_t i = 0; i < sent.size(); ++i) {
        Injection in{};
        in.kind = InjectKind::RxByte;
        in.t_ns = t0 + (i + 1) * c;
        in.unit = 3;
        in.a = sent[i];
        in.value = kBaud;
        // Marks the byte as garbled on the wire. The value in a is still what lands in the FIFO,
        // as the final comparison with the unchanged sequence shows.
        in.b = i == 2 || i == 8;  // the third, and the ninth that finds the FIFO full
        board.inject(in);
    }
    board.advance(10 * c);
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].t - t0, 3 * c);
    EXPECT_EQ(g_seen[0].iir, UART_II_LINE_STAT);
    EXPECT_EQ(g_seen[0].lsr & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR), RB_LSR_FRAME_ERR);
    EXPECT_EQ(g_seen[1].t - t0, 9 * c);
    EXPECT_EQ(g_seen[1].lsr & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR), RB_LSR_OVER_ERR);
    EXPECT_EQ(UART_GetLSR(3) & (RB_LSR_OVER_ERR | RB_LSR_FRAME_ERR), 0) << "cleared by the reads";
    uint8_t buf[UART_FIFO_SIZE];
    ASSERT_EQ(UART3_RecvString(buf), UART_FIFO_SIZE);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + UART_FIFO_SIZE), count_up(8)) << "the garbled byte as the wire gave it";
}

class BoardUartTx : public BoardUart, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BoardUartTx, TenBitsAByteAllEmptyAfterTheLastStopBitSendReturnsWhenTheLastIsInTheFifo) {
    const uint32_t baud = GetParam();
    const uint64_t c = char_ns(baud);
    UART3_BaudRateCfg(baud);
    board.clear_events();
    const auto bytes = count_up(20);
    UART3_SendString(bytes.data(), static_cast<uint16_t>(bytes.size()));
    // Noted before the next register read, because register accesses themselves take board time.
    const uint64_t returned = board.now();
    EXPECT_EQ(UART_GetLSR(3) & (RB_LSR_TX_FIFO_EMP | RB_LSR_TX_ALL_EMP), 0);

    board.advance(25 * c);
    const auto tx = board.events_of(EventKind::TxByte);
    ASSERT_EQ(tx.size(), bytes.size());
    for (size_t i = 0; i < tx.size(); ++i) {
        EXPECT_EQ(tx[i].a, bytes[i]);
        EXPECT_EQ(tx[i].unit, 3);
        EXPECT_EQ(tx[i].value, baud);
        EXPECT_EQ(tx[i].t_end_ns - tx[i].t_ns, c) << i;
        if (i) EXPECT_EQ(tx[i].t_ns, tx[i - 1].t_end_ns) << "back to back: " << i;
    }
    // One byte shifting and eight in the FIFO: the 20th went in as the 11th left.
    EXPECT_GE(returned, tx[10].t_end_ns);
    // Indexes 11 to 18 wait while index 10 shifts, so index 19 gets its place when index 10 ends.
    // The microsecond allows for the sender noticing the free place.
    EXPECT_LT(returned, tx[10].t_end_ns + 1 * kUs);
}

TEST_P(BoardUartTx, TransmitterEmptyOnlyAfterTheLastStopBit) {
    const uint32_t baud = GetParam();
    UART3_BaudRateCfg(baud);
    board.clear_events();
    const uint8_t two[] = {0xA5, 0x5A};
    UART3_SendString(two, 2);
    uint64_t all_empty = 0;
    bool fifo_empty_first = false;
    // No advance is needed, as each status read moves the board time on; the guard ends the loop
    // if the transmitter never reports empty.
    for (int guard = 0; guard < 1000000 && !all_empty; ++guard) {
        // One read serves both checks, so the two flags are compared at the same instant.
        const uint8_t lsr = UART_GetLSR(3);
        if (lsr & RB_LSR_TX_ALL_EMP) all_empty = board.now();
        else if (lsr & RB_LSR_TX_FIFO_EMP) fifo_empty_first = true;
    }
    const auto tx = board.events_of(EventKind::TxByte);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_TRUE(fifo_empty_first) << "the FIFO empties while the last byte still shifts";
    EXPECT_GE(all_empty, tx[1].t_end_ns);
    // The polling can see the change at most one register access late.
    EXPECT_LE(all_empty, tx[1].t_end_ns + board.config().register_access_ns);
}

INSTANTIATE_TEST_SUITE_P(Bauds, BoardUartTx, ::testing::Values(9600u, 57600u, 115200u));

TEST_F(BoardUart, ByteKeepsTheBaudItLeftAtWhenTheRateChanges) {
    UART3_BaudRateCfg(9600);
    board.clear_events();
    const uint8_t two[] = {1, 2};
    // Returns with both bytes accepted but not yet sent, which lets the rate change fall between
    // them: 1041666 ns for the first, 86805 ns for the second.
    UART3_SendString(two, 2);
    UART3_BaudRateCfg(115200);  // the first is on the line, the second waits in the FIFO
    board.advance(3 * char_ns(9600));
    const auto tx = board.events_of(EventKind::TxByte);
    ASSERT_EQ(tx.size(), 2u);
    EXPECT_EQ(tx[0].value, 9600u);
    EXPECT_EQ(tx[0].t_end_ns - tx[0].t_ns, char_ns(9600));
    EXPECT_EQ(tx[1].value, 115200u);
    EXPECT_EQ(tx[1].t_end_ns - tx[1].t_ns, char_ns(115200));
}

TEST_F(BoardUart, SenderAtAnotherBaudGivesGarbageAndAFramingError) {
    struct Case {
        uint32_t sender;
        bool clean;
    } cases[] = {{115200, true}, {113000, true} /* 1.9 % slow */, {118000, true}, {111000, false} /* 3.6 % */,
                 {9600, false},  {230400, false}};
    const std::vector<uint8_t> sent = {0x00, 0x7E, 0xFF, 0x41};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.sender);
        arrive(3, sent, k.sender, board.now());
        // The extra nanosecond puts the end of the wait just past the last arrival.
        board.advance(sent.size() * char_ns(k.sender) + 1);
        // Read before the FIFO is drained; the read also clears the error, so the next sender
        // starts without it.
        const uint8_t lsr = UART_GetLSR(3);
        uint8_t buf[UART_FIFO_SIZE];
        // Both arguments are evaluated before the vector copies anything, so buf is already filled
        // by then.
        const std::vector<uint8_t> got(buf, buf + UART3_RecvString(buf));
        ASSERT_EQ(got.size(), sent.size()) << "a byte arrives either way";
        EXPECT_EQ((lsr & RB_LSR_FRAME_ERR) == 0, k.clean);
        // The whole sequence is compared, so a single altered byte is enough to count as garbage.
        if (k.clean) EXPECT_EQ(got, sent);
        else EXPECT_NE(got, sent);
    }
}

TEST_F(BoardUart, Rs485ReceiverIsOffWhileItsDirectionLineIsHigh) {
    struct Case {
        uint8_t uart;
        uint32_t dir_pin;
    } cases[] = {{0, GPIO_Pin(10)}, {2, GPIO_Pin(11)}};
    for (const Case &k : cases) {
        SCOPED_TRACE(int(k.uart));
        if (k.uart == 0) UART0_BaudRateCfg(9600);
        else UART2_BaudRateCfg(9600);
        UART_FrameCfg(k.uart);
        GPIOA_ModeCfg(k.dir_pin, GPIO_ModeOut_PP_20mA);
        // Must be high before the bytes arrive, since it is the level during reception that
        // counts.
        GPIOA_SetBits(k.dir_pin);
        arrive(k.uart, {1, 2, 3}, 9600, board.now());
        board.advance(4 * char_ns(9600));
        EXPECT_EQ(UART_RxFifoCount(k.uart), 0);
        GPIOA_ResetBits(k.dir_pin);
        arrive(k.uart, {1, 2, 3}, 9600, board.now());
        board.advance(4 * char_ns(9600));
        // Three, not six: the bytes sent while the line was high were dropped, not held back.
        EXPECT_EQ(UART_RxFifoCount(k.uart), 3);
    }
}

TEST_F(BoardUart, UartHeldInResetNeitherSendsNorReceives) {
    UART3_INTCfg(ENABLE, RB_IER_RECV_RDY);
    IRQ_Enable(IRQn_UART3);
    UART_SetResetBit(3, 1);
    board.clear_events();
    // Written during reset, so it is discarded rather than queued; after the release only 0x22
    // appears on the line.
    UART_WriteByte(3, 0x11);
    arrive(3, {1, 2, 3}, kBaud, board.now());
    board.advance(10 * char_ns(kBaud));
    EXPECT_TRUE(board.events_of(EventKind::TxByte).empty());
    EXPECT_TRUE(g_seen.empty());
    UART_SetResetBit(3, 0);
    EXPECT_EQ(UART_RxFifoCount(3), 0);
    UART_WriteByte(3, 0x22);
    board.advance(2 * char_ns(kBaud));
    ASSERT_EQ(board.events_of(EventKind::TxByte).size(), 1u);
    EXPECT_EQ(board.events_of(EventKind::TxByte)[0].a, 0x22);
}

}  // namespace
