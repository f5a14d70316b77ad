// The chip model's core on a LocalBoard: SysTick, TMR0, the global mask, the
// watchdog, reset, GPIO. The tests' own handlers stand in for the firmware's.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "Board/chip/local_board.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

using namespace board;

namespace {

// What the test handlers saw: the time of each entry, and how deep they nested.
std::vector<uint64_t> g_hits;
int g_depth, g_max_depth;
// This works once: the run that finds it non-zero clears it before it waits, so later runs are
// short again.
uint16_t g_busy_us;  // the next handler run keeps the CPU this long

// The entry time is stored before the busy wait, so g_hits holds start times, not end times.
void record() {
    g_max_depth = std::max(g_max_depth, ++g_depth);
    g_hits.push_back(chip::now());
    if (const uint16_t busy = g_busy_us) {
        g_busy_us = 0;
        mDelayuS(busy);
    }
    --g_depth;
}

std::vector<uint64_t> offsets(uint64_t t0) {
    std::vector<uint64_t> out;
    for (uint64_t t : g_hits) out.push_back(t - t0);
    return out;
}

class BoardChip : public test_module::BoardTest {
protected:
    // The globals outlive a test. A leftover g_busy_us would stretch the first handler run of the
    // next one.
    BoardChip() {
        g_hits.clear();
        g_depth = g_max_depth = 0;
        g_busy_us = 0;
    }
};

TEST_F(BoardChip, SysTickEvery100usAtReload3199) {
    chip::set_handler(IRQn_SysTick, record);
    // The counter takes reload + 1 clocks: 3200 at 32 MHz are 100 us.
    SysTick_Start(3199);
    const uint64_t t0 = board.now();
    board.advance(1 * kMs);
    std::vector<uint64_t> want;
    // The tenth tick falls exactly at the end of the 1 ms advance, so advance() has to run what is
    // due at its last instant too.
    for (uint64_t k = 1; k <= 10; ++k) want.push_back(k * 100 * kUs);
    EXPECT_EQ(offsets(t0), want);
}

TEST_F(BoardChip, MaskedTicksWaitAndCoalesceIntoOneAfterTheUnmask) {
    chip::set_handler(IRQn_SysTick, record);
    SysTick_Start(3199);
    const uint64_t t0 = board.now();
    IRQ_DisableAll();
    board.advance(350 * kUs);  // three ticks fall due
    EXPECT_TRUE(g_hits.empty()) << "nothing runs while masked";
    IRQ_EnableAll();
    ASSERT_EQ(g_hits.size(), 1u) << "one pending tick, not three";
    EXPECT_EQ(g_hits[0], board.now()) << "it runs at the unmask";
    // Goes to an absolute time rather than on by 50 us, since the mask and unmask calls may have
    // taken time themselves.
    board.advance(t0 + 400 * kUs - board.now());
    ASSERT_EQ(g_hits.size(), 2u);
    EXPECT_EQ(g_hits[1], t0 + 400 * kUs) << "the ticks keep their phase";
}

TEST_F(BoardChip, HandlersDoNotNestATickDuringOneWaitsForItsEnd) {
    chip::set_handler(IRQn_SysTick, record);
    g_busy_us = 250;  // two ticks fall due during the first run
    SysTick_Start(3199);
    const uint64_t t0 = board.now();
    board.advance(1 * kMs);
    EXPECT_EQ(g_max_depth, 1);
    // Ten ticks give nine runs: the first lasts from 100 to 350 us, the pending one follows at
    // once, and from 400 us on each tick is on its own time again.
    EXPECT_EQ(offsets(t0), (std::vector<uint64_t>{100 * kUs, 350 * kUs, 400 * kUs, 500 * kUs, 600 * kUs, 700 * kUs,
                                                  800 * kUs, 900 * kUs, 1000 * kUs}))
        << "the ticks at 200 and 300 us make one run, when the first ends";
}

// ---- priorities and nesting ----

TEST_F(BoardChip, EveryPriorityResetsToTheHighestAndKeepsTwoBits) {
    for (int n = 0; n < IRQn_Count; ++n) EXPECT_EQ(chip::irq_priority(static_cast<IRQn_Type>(n)), 0) << n;
    IRQ_SetPriority(IRQn_SysTick, 3);
    // 6 is binary 110; with two bits kept it reads back as binary 10, which is 2.
    IRQ_SetPriority(IRQn_UART2, 6);
    EXPECT_EQ(chip::irq_priority(IRQn_SysTick), 3);
    EXPECT_EQ(chip::irq_priority(IRQn_UART2), 2);
    EXPECT_EQ(chip::irq_priority(IRQn_UART0), 0);
}

struct Entry {
    int irq;
    uint64_t t;
    int depth;
    int running;  // the priority the processor ran at inside
};
std::vector<Entry> g_entries;

// A handler gets no argument, so the interrupt number is a template parameter and each line has
// its own function. The entry is pushed before the wait, which keeps g_entries in order of start
// even when handlers nest.
template <int Irq>
void enter() {
    ++g_depth;
    g_entries.push_back({Irq, chip::now(), g_depth, chip::running_priority()});
    // Only SysTick may use up g_busy_us. TMR0 runs several times before the first SysTick and
    // would otherwise take the wait for itself.
    if (Irq == IRQn_SysTick && g_busy_us) {
        const uint16_t busy = g_busy_us;
        g_busy_us = 0;
        mDelayuS(busy);
    }
    --g_depth;
}

// A smaller number is a higher priority, so preempts is true exactly where tmr0 < systick; with 2
// and 2 TMR0 has to wait.
struct NestCase {
    uint8_t systick, tmr0;  // priorities
    bool preempts;
};

class BoardNesting : public BoardChip, public ::testing::WithParamInterface<NestCase> {};

// SysTick (1 ms) keeps the CPU 250 us in its first run; TMR0 falls due every
// 100 us. A strictly higher TMR0 runs inside it at its own times; otherwise
// the ticks that fall due meanwhile wait and make one run at its end.
TEST_P(BoardNesting, OnlyAStrictlyHigherPriorityPreemptsARunningHandler) {
    const NestCase c = GetParam();
    // The BoardChip constructor does not clear this list, so entries of an earlier case would
    // still be in it.
    g_entries.clear();
    chip::set_handler(IRQn_SysTick, enter<IRQn_SysTick>);
    chip::set_handler(IRQn_TMR0, enter<IRQn_TMR0>);
    IRQ_SetPriority(IRQn_SysTick, c.systick);
    IRQ_SetPriority(IRQn_TMR0, c.tmr0);
    IRQ_Enable(IRQn_TMR0);
    TMR0_ITCfg(ENABLE);
    g_busy_us = 250;
    // 32000 clocks, 1 ms. TMR0_TimerInit below takes the period itself, not one less: 3200 clocks
    // are 100 us.
    SysTick_Start(31999);
    const uint64_t ts = board.now();
    TMR0_TimerInit(3200);
    const uint64_t tt = board.now();
    board.advance(2 * kMs);

    const uint64_t busy_from = ts + 1 * kMs, busy_to = busy_from + 250 * kUs;
    std::vector<std::tuple<uint64_t, int, int>> want, got;  // TMR0 runs: time, depth, running priority
    for (uint64_t k = 1; k <= 20; ++k) {
        const uint64_t t = tt + k * 100 * kUs;
        const bool inside = t >= busy_from && t < busy_to;
        // With less than 50 us between the two starts, TMR0 ticks 10, 11 and 12 fall inside the
        // busy span. If TMR0 preempts, they are expected at depth 2 at their own times. If not,
        // the first of them adds one run at busy_to, and the check on want.back() keeps the other
        // two from adding more.
        if (!inside) want.emplace_back(t, 1, c.tmr0);
        else if (c.preempts) want.emplace_back(t, 2, c.tmr0);
        else if (want.empty() || std::get<0>(want.back()) != busy_to) want.emplace_back(busy_to, 1, c.tmr0);
    }
    std::sort(want.begin(), want.end());
    for (const Entry &e : g_entries)
        if (e.irq == IRQn_TMR0) got.emplace_back(e.t, e.depth, e.running);
    EXPECT_EQ(got, want);
    const auto tick = std::find_if(g_entries.begin(), g_entries.end(), [](const Entry &e) { return e.irq == IRQn_SysTick; });
    ASSERT_NE(tick, g_entries.end());
    EXPECT_EQ(tick->t, busy_from);
    EXPECT_EQ(tick->running, c.systick);
    EXPECT_EQ(chip::running_priority(), chip::kThreadPriority) << "back in thread mode";
}

INSTANTIATE_TEST_SUITE_P(Priorities, BoardNesting,
                         ::testing::Values(NestCase{3, 0, true}, NestCase{0, 3, false}, NestCase{2, 2, false},
                                           NestCase{2, 1, true}));

// A UART receive interrupt on a 1-byte trigger, bytes from outside.
void uart0_receiving() {
    UART0_BaudRateCfg(115200);
    UART_FrameCfg(0);
    UART0_ByteTrigCfg(UART_1BYTE_TRIG);
    UART0_INTCfg(ENABLE, RB_IER_RECV_RDY);
    IRQ_Enable(IRQn_UART0);
}

void uart0_arrives(LocalBoard &board, uint8_t byte, uint64_t at) {
    Injection i{};
    i.kind = InjectKind::RxByte;
    i.t_ns = at;
    i.unit = 0;
    i.a = byte;
    i.value = 115200;
    board.inject(i);
}

struct StuckCase {
    const char *name;
    void (*handler)(void);
    bool stuck;
};

class BoardStuckInterrupt : public BoardChip, public ::testing::WithParamInterface<StuckCase> {};

// A level line that stays asserted though its handler ran would hang the
// chip in that handler: the run fails with the line's name. A handler that
// takes the byte is never taken for stuck, however fast the bytes come.
TEST_P(BoardStuckInterrupt, AHandlerThatNeverClearsItsLineFailsTheRun) {
    const StuckCase &c = GetParam();
    chip::set_handler(IRQn_UART0, c.handler);
    chip::set_handler(IRQn_SysTick, record);
    SysTick_Start(3199);
    uart0_receiving();
    // Ten bits a character, start and stop included: 86805 ns at 115200 baud. Twenty of them back
    // to back take about 1.74 ms and fit into the 2 ms below.
    const uint64_t char_ns = 10 * kSec / 115200;
    for (int i = 0; i < 20; ++i) uart0_arrives(board, static_cast<uint8_t>(i), board.now() + (i + 1) * char_ns);
    board.advance(2 * kMs);
    if (c.stuck) {
        const std::string why = board.take_failure();
        EXPECT_NE(why.find("UART0 interrupt stays asserted"), std::string::npos) << why;
        // About twenty ticks fall due in 2 ms, so nineteen or more show that the UART handler no
        // longer holds the CPU.
        EXPECT_GE(g_hits.size(), 19u) << "the board goes on without the line, so the test can end";
    } else {
        EXPECT_EQ(board.failure(), "");
        EXPECT_EQ(UART_RxFifoCount(0), 0) << "every byte taken";
    }
}

// OnlyLooks reads a register but leaves the byte in the FIFO, so it counts as stuck like the empty
// handler. The last lambda makes the case name the test name, so names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Handlers, BoardStuckInterrupt,
    ::testing::Values(StuckCase{"TakesTheByte", [] { (void)UART_ReadByte(0); }, false},
                      StuckCase{"OnlyLooks", [] { (void)UART_GetIIR(0); }, true},
                      StuckCase{"DoesNothing", [] {}, true}),
    [](const ::testing::TestParamInfo<StuckCase> &i) { return std::string(i.param.name); });

TEST_F(BoardChip, Tmr0Every10msOnceStarted) {
    chip::set_handler(IRQn_TMR0, record);
    IRQ_Enable(IRQn_TMR0);
    board.advance(30 * kMs);
    EXPECT_TRUE(g_hits.empty()) << "not started";

    TMR0_TimerInit(320000);  // 10 ms at 32 MHz
    const uint64_t t0 = board.now();
    TMR0_ITCfg(ENABLE);
    board.advance(35 * kMs);
    EXPECT_EQ(offsets(t0), (std::vector<uint64_t>{10 * kMs, 20 * kMs, 30 * kMs}));

    TMR0_ITCfg(DISABLE);
    board.advance(20 * kMs);
    EXPECT_EQ(g_hits.size(), 3u);
}

// ---- watchdog ----

class BoardWatchdog : public BoardChip, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(BoardWatchdog, Resets131CountsAfterTheLastFeedAndNotBefore) {
    const uint64_t count = GetParam();
    board.config().watchdog_count_ns = GetParam();
    uint64_t fed = 0;
    // Declared outside the lambda because the reset abandons its body; what is to be known
    // afterwards has to be stored here.
    bool alive_at_last_ns = false;
    const auto reset = board.run_until_reset([&] {
        // The counter has 8 bits and resets the chip when it wraps: 256 - 125 leaves 131 counts.
        // It is loaded before the reset is enabled, so that an old value cannot wrap early.
        WWDG_SetCounter(125);
        WWDG_ResetCfg(ENABLE);
        board.advance(100 * count);
        EXPECT_EQ(WWDG_GetCounter(), 225);
        WWDG_SetCounter(125);  // a feed
        fed = board.now();
        // Stops 1 ns short of the overflow. Subtracting board.now() takes out whatever time has
        // passed since the feed.
        board.advance(fed + 131 * count - 1 - board.now());
        alive_at_last_ns = true;
        board.advance(10 * count);
        ADD_FAILURE() << "still running after the overflow";
    });
    ASSERT_EQ(reset, ResetKind::Watchdog);
    EXPECT_TRUE(alive_at_last_ns);
    EXPECT_EQ(board.now(), fed + 131 * count);
}

// Nanoseconds a count: 131 counts come to 536.576 ms, 8.1875 ms and 131 us.
INSTANTIATE_TEST_SUITE_P(Rates, BoardWatchdog, ::testing::Values(4096u * 1000u, 62500u, 1000u));

TEST(BoardWatchdogCount, StartsFromZeroAtTheBootAndAWrappedCounterResetsAtItsNextWrap) {
    BoardConfig cfg = default_config();
    cfg.boot_time_ns = 5 * kSec;  // a later boot in a world
    cfg.watchdog_count_ns = 1000;
    LocalBoard board(cfg);
    const auto reset = board.run_until_reset([&] {
        board.advance(300 * 1000);  // the counter has wrapped once: 44 now
        EXPECT_EQ(WWDG_GetCounter(), 44);
        // The first wrap, at 256 counts, passed while the reset was off. From 44 the next one is
        // 212 counts away, at 512 from the boot.
        WWDG_ResetCfg(ENABLE);  // never loaded
        board.advance(10 * kMs);
    });
    ASSERT_EQ(reset, ResetKind::Watchdog);
    EXPECT_EQ(board.now(), 5 * kSec + 512 * 1000) << "the second wrap, not at once";
}

TEST_F(BoardChip, ResetInsideAHandlerLeavesTheChipInItsResetState) {
    chip::set_handler(IRQn_SysTick, [] {
        for (;;) mDelayuS(100);  // stuck, as a faulting handler would be
    });
    // At 1 us a count the reset comes 131 us after the load, and the first SysTick at about 100
    // us, so the chip is inside the endless handler by then.
    board.config().watchdog_count_ns = 1000;
    const auto reset = board.run_until_reset([&] {
        WWDG_SetCounter(125);
        WWDG_ResetCfg(ENABLE);
        SysTick_Start(3199);
        board.advance(1 * kSec);
    });
    ASSERT_EQ(reset, ResetKind::Watchdog);
    const uint64_t t_reset = board.now();
    // A watchdog still counting at 1 us a count would reset the chip well within this millisecond.
    board.advance(1 * kMs);
    EXPECT_EQ(board.now(), t_reset + 1 * kMs) << "no watchdog, no SysTick after the reset";

    chip::set_handler(IRQn_SysTick, record);
    SysTick_Start(3199);
    board.advance(250 * kUs);
    EXPECT_EQ(g_hits.size(), 2u) << "interrupts run again: no handler is left half-way";
}

TEST_F(BoardChip, SoftwareResetEndsTheRun) {
    EXPECT_EQ(board.run_until_reset([] { SYS_ResetExecute(); }), ResetKind::Software);
    EXPECT_EQ(board.run_until_reset([&] { board.advance(kMs); }), std::nullopt);
}

// ---- GPIO ----

TEST_F(BoardChip, PinReadsLatchInOutputElseOutsideDriveElsePull) {
    constexpr uint32_t kPb11 = GPIO_Pin(11);
    struct Case {
        GPIOModeTypeDef mode;
        bool latch;
        uint8_t drive;  // 0, 1, 2 none
        bool reads;
    } cases[] = {
        {GPIO_ModeIN_PU, 0, 2, 1},       {GPIO_ModeIN_PU, 0, 0, 0},      {GPIO_ModeIN_Floating, 0, 2, 0},
        {GPIO_ModeIN_Floating, 0, 1, 1}, {GPIO_ModeIN_PD, 1, 2, 0},      {GPIO_ModeIN_PD, 0, 1, 1},
        {GPIO_ModeOut_PP_20mA, 1, 0, 1}, {GPIO_ModeOut_PP_5mA, 0, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << " latch " << c.latch << " drive " << int(c.drive));
        // Latch, mode and drive are all set in every case, so nothing carries over from the one
        // before. An input ignores its latch, as the pull-down case with latch 1 shows.
        if (c.latch) GPIOB_SetBits(kPb11);
        else GPIOB_ResetBits(kPb11);
        GPIOB_ModeCfg(kPb11, c.mode);
        board.drive_pin(1, 11, c.drive, board.now());
        // The drive is scheduled for the present moment; a step of 1 ns lets it take effect before
        // the read.
        board.advance(1);
        EXPECT_EQ(GPIOB_ReadPortPin(kPb11) != 0, c.reads);
        EXPECT_EQ(GPIOB_ReadPortPin(GPIO_Pin(10)), 0u) << "its neighbour is untouched";
    }
}

TEST_F(BoardChip, EveryChangeOfModeOrLevelIsReportedOnce) {
    constexpr uint32_t kPb11 = GPIO_Pin(11);
    const uint64_t t0 = board.now();
    GPIOB_ModeCfg(kPb11, GPIO_ModeIN_PU);         // floating low -> pulled up
    board.drive_pin(1, 11, 0, t0 + 5 * kUs);      // pulled low from outside
    board.drive_pin(1, 11, 2, t0 + 9 * kUs);      // released
    board.advance(10 * kUs);
    GPIOB_ModeCfg(kPb11, GPIO_ModeIN_PU);         // no change: no report
    GPIOB_ResetBits(kPb11);                       // latch only, input: no report
    GPIOB_ModeCfg(kPb11, GPIO_ModeOut_PP_20mA);   // drives its latch, low
    GPIOB_SetBits(kPb11 | GPIO_Pin(12));          // PB12 is an input: only PB11 moves
    using Seen = std::tuple<uint64_t, int, int, int, int>;  // t - t0, port, pin, level, mode
    std::vector<Seen> seen;
    for (const Event &e : board.events_of(EventKind::Pin)) seen.emplace_back(e.t_ns - t0, e.unit, e.a, e.b, e.value);
    // Each GPIO call costs one register access. The first ends at ra and the advance at ra + 10
    // us; three more calls, up to the output mode, make it 10 us + 4 ra, and SetBits makes it 5
    // ra.
    const uint64_t ra = board.config().register_access_ns;
    EXPECT_EQ(seen, (std::vector<Seen>{
                        {ra, 1, 11, 1, GPIO_ModeIN_PU},
                        {5 * kUs, 1, 11, 0, GPIO_ModeIN_PU},
                        {9 * kUs, 1, 11, 1, GPIO_ModeIN_PU},
                        {10 * kUs + 4 * ra, 1, 11, 0, GPIO_ModeOut_PP_20mA},
                        {10 * kUs + 5 * ra, 1, 11, 1, GPIO_ModeOut_PP_20mA},
                    }));
}

}  // namespace
