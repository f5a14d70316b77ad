// PB11 as blinking lamp and sampled input: the 20-sample debounce, the
// report lines on UART1, the phase cycle and the lamp level, on a LocalBoard
// with SysTick running.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/KEY/mult_io.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/USART/dbg.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"
#include "Platform/uart.h"
#include "tests/module/support/module_fixture.h"

using namespace board;

namespace {

const std::string kFailed = "检测到设备 电源已断电";
const std::string kBack = "检测到设备 电源已恢复";
constexpr uint64_t kPass = 200 * kUs;  // the rest of a super-loop pass

class MultIO : public test_module::BoardTest {
protected:
    MultIO() {
        debug_on(1u << DBG_BIT_SYS_STATUS);
        SysTick_1ms = 0;
        SysTick_Last = 0;
        start_time_base();
        Multipexing_IO_Init();
    }
    ~MultIO() override { Dbg_Switch = 0; }

    void drive(uint8_t level) { board.drive_pin(1, 11, level, board.now()); }

    // One pin mode change of PB11 as the loop saw it.
    struct Phase {
        bool output;
        uint8_t level;
        uint32_t ms;  // SysTick_1ms the pass saw
        uint64_t ns;
    };
    // Runs the task for ms of virtual time; collects PB11's mode changes and
    // the text sent on UART1.
    void run(uint64_t ms) {
        const uint64_t end = board.now() + ms * kMs;
        while (board.now() < end) {
            const uint32_t ms = SysTick_1ms;  // what the task sees
            Multipexing_IO_Task();
            board.advance(kPass);
            for (const Event &e : board.events()) {
                if (e.kind == EventKind::Pin && e.unit == 1 && e.a == 11) {
                    const bool out = e.value == GPIO_ModeOut_PP_20mA;
                    if (phases.empty() || phases.back().output != out) phases.push_back({out, e.b, ms, e.t_ns});
                    else if (out) phases.back().level = e.b;
                } else if (e.kind == EventKind::TxByte && e.unit == 1) {
                    text.push_back(static_cast<char>(e.a));
                }
            }
            board.clear_events();
        }
    }
    static size_t count(const std::string &hay, const std::string &needle) {
        size_t n = 0;
        for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
        return n;
    }

    std::vector<Phase> phases;
    std::string text;
};

TEST_F(MultIO, TwentyLowSamplesInARowDecide) {
    // After Init the pin is an input with pull-up: each call is one sample.
    drive(0);
    for (int i = 0; i < 19; ++i) Multipexing_IO_Scan_Task();
    drive(1);
    Multipexing_IO_Scan_Task();
    EXPECT_EQ(g_mult_io.input_val[0], 0) << "19 lows then a high decide nothing";
    drive(0);
    for (int i = 0; i < 19; ++i) Multipexing_IO_Scan_Task();
    EXPECT_EQ(g_mult_io.input_val[0], 0);
    Multipexing_IO_Scan_Task();
    EXPECT_EQ(g_mult_io.input_val[0], 1) << "the 20th low in a row";

    run(1);
    EXPECT_EQ(count(text, kFailed), 1u);
    EXPECT_EQ(text.size() - text.rfind(kFailed), kFailed.size() + 2) << "one line, ended by LF CR";
    run(50);
    EXPECT_EQ(count(text, kFailed), 1u) << "reported once";
    EXPECT_EQ(count(text, kBack), 0u);

    // The same the other way: a low sample breaks a run of highs.
    GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeIN_PU);  // the task left it an output
    drive(1);
    for (int i = 0; i < 19; ++i) Multipexing_IO_Scan_Task();
    drive(0);
    Multipexing_IO_Scan_Task();
    drive(1);
    for (int i = 0; i < 19; ++i) Multipexing_IO_Scan_Task();
    EXPECT_EQ(g_mult_io.input_val[0], 1);
    Multipexing_IO_Scan_Task();
    EXPECT_EQ(g_mult_io.input_val[0], 0);
}

TEST_F(MultIO, PinThatStaysHighNeverPrints) {
    run(3000);
    EXPECT_EQ(text, "");
    EXPECT_EQ(g_mult_io.input_val[0], 0);
}

TEST_F(MultIO, OutsideLowIsReportedAfterAboutATenthOfASecondAndBack) {
    run(200);
    drive(0);
    const uint64_t t_low = board.now();
    while (count(text, kFailed) == 0 && board.now() - t_low < 500 * kMs) run(1);
    const uint64_t took = board.now() - t_low;
    EXPECT_EQ(count(text, kFailed), 1u);
    // 20 samples, one per cycle of 5 to 6 ms plus the passes.
    EXPECT_GE(took, 19 * 5 * kMs);
    EXPECT_LE(took, 21 * 7 * kMs);

    drive(2);  // released: the pull-up wins again
    run(300);
    EXPECT_EQ(count(text, kBack), 1u);
    EXPECT_EQ(count(text, kFailed), 1u);
}

TEST_F(MultIO, CycleAndLampLevel) {
    run(3500);
    ASSERT_GT(phases.size(), 100u);
    // Output phases last at least 5 millisecond ticks; the input phase is one pass.
    int samples = 0;
    for (size_t i = 1; i + 1 < phases.size(); ++i) {
        const Phase &p = phases[i], &next = phases[i + 1];
        if (p.output) {
            EXPECT_GE(next.ms - p.ms, 5u) << "output phase at " << p.ms << " ms";
            EXPECT_LE(next.ms - p.ms, 6u) << "output phase at " << p.ms << " ms";
        } else {
            ++samples;
            EXPECT_LE(next.ns - p.ns, 2 * kPass) << "input phase at " << p.ms << " ms";
        }
    }
    EXPECT_GE(samples, 3500 / 7);
    EXPECT_LE(samples, 3500 / 5);

    // The lamp: a level change once a second, each followed within one
    // cycle by output phases at that level.
    std::vector<uint32_t> changes;
    for (size_t i = 1; i < phases.size(); ++i) {
        if (!phases[i].output) continue;
        size_t prev = i;
        while (prev-- > 0 && !phases[prev].output) {
        }
        if (prev < phases.size() && phases[prev].level != phases[i].level) changes.push_back(phases[i].ms);
    }
    ASSERT_EQ(changes.size(), 3u);
    for (size_t i = 1; i < changes.size(); ++i) {
        EXPECT_GE(changes[i] - changes[i - 1], 994u);
        EXPECT_LE(changes[i] - changes[i - 1], 1006u);
    }
    EXPECT_LE(changes[0], 1000u + 7u) << "first toggle one second after Init, seen within a cycle";
}

TEST_F(MultIO, OutputFollowsOutputStateWithinOneCycle) {
    run(20);
    for (uint8_t want : {0, 1, 0}) {
        g_mult_io.output_state[0] = want;
        const size_t from = phases.size();
        run(7);
        bool seen = false;
        for (size_t i = from; i < phases.size(); ++i)
            if (phases[i].output) seen = phases[i].level == want;
        EXPECT_TRUE(seen) << "level " << int(want);
        if (g_mult_io.State == MultIO_IDLE)
            EXPECT_EQ(GPIOB_ReadPortPin(MultIO_Pin1) != 0, want == 1) << "the output phase shows output_state";
    }
}

}  // namespace
