// tessel --room on the example room, as a user runs it: the lights' relay
// module taken off its wire while the card out puts the room's lights out,
// then put back. The module ends with every light off, as the unit holds
// them, within board seconds of its return.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/child_process.h"

namespace {


// The board time of the first change line at or after from that holds text
// ("   23.6 s  lights corridor: on"), -1 when there is none.
double change_at(const std::string &out, const std::string &text, size_t from = 0) {
    const size_t at = out.find(text, from);
    if (at == std::string::npos) return -1;
    const size_t line = out.rfind('\n', at);
    return atof(out.c_str() + (line == std::string::npos ? 0 : line + 1));
}

TEST(TesselRestore, TheLightsOffTheWireWhenTheCardComesOutAreOffOnceTheyAreBack) {
    const test_child::TempDir dir("tessel-restore");
    const std::string root = dir.path(), script = root + "/session";
    std::ofstream(script) << "card in\nwait 2\npress entrance 3\nwait 2\nbreak lights\ncard out\n"
                             "# long enough for every try of the change to be spent\nwait 15\nview\n"
                             "mend lights\nwait 15\nview\nquit\n";
    const test_child::Ran r = test_child::run_to_end(
        TESSEL_HOST_PATH, {"--room", std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room", "--state",
                           root + "/state", "--net", "none", "--speed", "20", "--script", script},
        60);
    const std::string &out = r.out;
    EXPECT_EQ(r.code, 0) << out;
    const size_t pressed = out.find("> press entrance 3");
    ASSERT_NE(pressed, std::string::npos) << out;
    EXPECT_GT(change_at(out, "lights corridor: on"), 0) << out;
    EXPECT_GT(change_at(out, "lights bathroom: on", pressed), 0) << out;
    const size_t broken = out.find("> break lights");
    ASSERT_NE(broken, std::string::npos) << out;
    EXPECT_NE(out.find("lights (relay 8, the unit says offline): [off the wire] corridor on, ceiling off, bathroom on",
                       broken),
              std::string::npos)
        << "the module kept its lights while it was away\n" << out;
    const size_t mended = out.find("> mend lights");
    ASSERT_NE(mended, std::string::npos) << out;
    const double back = change_at(out, "lights: back on the wire", mended);
    ASSERT_GT(back, 0) << out;
    const double corridor = change_at(out, "lights corridor: off", mended),
                 bathroom = change_at(out, "lights bathroom: off", mended);
    EXPECT_GT(corridor, 0) << out;
    EXPECT_LE(corridor, back + 10) << "within 10 board seconds of its return\n" << out;
    EXPECT_GT(bathroom, 0) << out;
    EXPECT_LE(bathroom, back + 10) << out;
    EXPECT_NE(out.find("lights (relay 8, the unit says online): corridor off, ceiling off, bathroom off, desk off, "
                       "wall off, spare off",
                       mended),
              std::string::npos)
        << out;
}

}  // namespace
