// The scripted device's bookkeeping (tests/support/frame_script.h), fed
// bytes as a line would: a 10 us character, frames apart by 100 us.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/frame_script.h"

using test_script::Bytes;
using test_script::FrameScript;

namespace {

// Plays frames at a script one byte at a time on a simulated nanosecond clock and checks the
// replies it hands back, its history and the failures it raises. feed() leaves 100 us after a
// frame, well over the 35 us gap given to the scripts, so the next byte opens a new frame. The
// failure tests keep the script's whole life inside EXPECT_NONFATAL_FAILURE, which passes on
// exactly one failure with the given text.
constexpr uint64_t kChar = 10'000, kGap = 35'000;

// Feeds a frame from t; returns the replies it drew and moves t past it.
std::vector<FrameScript::Reply> feed(FrameScript &s, const Bytes &frame, uint64_t &t) {
    std::vector<FrameScript::Reply> out;
    for (uint8_t b : frame) {
        if (auto r = s.byte(b, t, t + kChar)) out.push_back(*r);
        t += kChar;
    }
    t += 100'000;
    return out;
}

}  // namespace

TEST(FrameScript, AnswersEachExpectedFrameAfterItsPause) {
    FrameScript s({{{1, 2, 3}, {9, 9}, 500, "first"}, {{4}, {}, 0, "silent"}, {{5, 6}, {7}, 2000, ""}}, kGap);
    uint64_t t = 0;
    const auto r1 = feed(s, {1, 2, 3}, t);
    ASSERT_EQ(r1.size(), 1u);
    EXPECT_EQ(r1[0].bytes, (Bytes{9, 9}));
    // Three characters end at 30,000 ns, so with the 500 ns pause the reply starts at 30,500.
    EXPECT_EQ(r1[0].start_ns, 3 * kChar + 500);
    EXPECT_TRUE(feed(s, {4}, t).empty()) << "a step without a reply";
    EXPECT_FALSE(s.done());
    const auto r3 = feed(s, {5, 6}, t);
    ASSERT_EQ(r3.size(), 1u);
    EXPECT_EQ(r3[0].start_ns, s.heard().back().t_end + 2000);
    EXPECT_TRUE(s.done());
    EXPECT_EQ(s.heard().size(), 3u);
    EXPECT_EQ(s.replies_at().size(), 2u);
}

TEST(FrameScript, AFrameNotAsExpectedFailsAndTheNextStepsStillLineUp) {
    // Exactly one failure is allowed, so the second frame must match step 2 even though step 1
    // went wrong.
    EXPECT_NONFATAL_FAILURE(
        {
            FrameScript s({{{1, 2, 3}, {9}, 0, "query"}, {{4, 5}, {8}, 0, ""}}, kGap);
            uint64_t t = 0;
            EXPECT_TRUE(feed(s, {1, 7, 3}, t).empty()) << "no reply to a wrong frame";
            EXPECT_EQ(feed(s, {4, 5}, t).size(), 1u);
        },
        "step 1 of 2 (query): unexpected frame at 0 ns: 01 07 03; expected 01 02 03");
}

TEST(FrameScript, AFrameCutShortFails) {
    EXPECT_NONFATAL_FAILURE(
        {
            FrameScript s({{{1, 2, 3}, {9}, 0, ""}}, kGap);
            uint64_t t = 0;
            EXPECT_TRUE(feed(s, {1, 2}, t).empty());
            EXPECT_FALSE(s.done());
        },
        "unexpected frame at 0 ns: 01 02; expected 01 02 03");
}

TEST(FrameScript, AFrameAfterTheScriptsEndFails) {
    EXPECT_NONFATAL_FAILURE(
        {
            FrameScript s({{{1}, {}, 0, ""}}, kGap);
            uint64_t t = 0;
            feed(s, {1}, t);
            feed(s, {1}, t);
        },
        "a frame after the script's end");
}

TEST(FrameScript, AStepNeverHeardFailsAsThePeerGoes) {
    // Step 2 gets no byte, so its failure has to come from the script's destruction at the end of
    // the block.
    EXPECT_NONFATAL_FAILURE(
        {
            FrameScript s({{{1}, {}, 0, ""}, {{2, 3}, {4}, 0, "the reply's turn"}}, kGap);
            uint64_t t = 0;
            feed(s, {1}, t);
        },
        "step 2 of 2 never came (the reply's turn): expected 02 03");
}
