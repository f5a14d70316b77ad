// tessel --room on the example room, as a user runs it: the lights' relay
// module taken off its wire while the card out puts the room's lights out,
// then put back. The module ends with every light off, as the unit holds
// them, within board seconds of its return.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"

namespace {

namespace fs = std::filesystem;
using test_child::wall_s;

class Console {
public:
    explicit Console(const std::string &state)
        : c_(TESSEL_HOST_PATH, {"--room", std::string(TESSEL_SOURCE_DIR) + "/examples/hotel_room.room", "--state",
                                state, "--net", "none", "--speed", "10"}) {}
    // Types a line; true once the output after it holds text.
    bool type(const std::string &line, const std::string &text, double timeout_s = 20) {
        const size_t from = c_.out.size();
        const std::string l = line + "\n";
        c_.write_bytes(std::vector<uint8_t>(l.begin(), l.end()));
        return expect(text, from, timeout_s);
    }
    bool expect(const std::string &text, size_t from, double timeout_s) {
        return c_.collect([&] { return c_.saw(text, from); }, timeout_s);
    }
    // The room's view now: its board time and the text.
    double view(std::string &text) {
        const size_t from = c_.out.size();
        if (!type("view", " s\n", 5)) return -1;
        const size_t at = c_.out.rfind("--- at ");
        text = c_.out.substr(from);
        return at == std::string::npos || at < from ? -1 : atof(c_.out.c_str() + at + 7);
    }
    const std::string &out() const { return c_.out; }

private:
    test_child::Child c_;
};

TEST(TesselRestore, TheLightsOffTheWireWhenTheCardComesOutAreOffOnceTheyAreBack) {
    char tmpl[] = "/tmp/tessel-restore-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;
    {
        Console c(root + "/state");
        ASSERT_TRUE(c.expect("room: power off", 0, 30)) << c.out();
        std::string v;
        const double limit = wall_s() + 60;
        while (c.view(v) < 20) {  // the devices found and set up
            ASSERT_LT(wall_s(), limit) << c.out();
            usleep(200000);
        }
        ASSERT_TRUE(c.type("card in", "lights (relay 8): 1:on 2:off 3:off")) << c.out();
        usleep(200000);
        ASSERT_TRUE(c.type("press entrance 3", "lights (relay 8): 1:on 2:off 3:on")) << c.out();
        usleep(200000);
        ASSERT_TRUE(c.type("break lights", "lights is off the wire")) << c.out();
        ASSERT_TRUE(c.type("card out", "room: power off")) << c.out();
        // Long enough for every try of the change to be spent.
        const double out_at = c.view(v);
        while (c.view(v) < out_at + 15) {
            ASSERT_LT(wall_s(), limit + 60) << c.out();
            usleep(200000);
        }
        EXPECT_NE(v.find("lights (relay 8): [off the wire] 1:on 2:off 3:on"), std::string::npos) << v;
        ASSERT_TRUE(c.type("mend lights", "lights is back on the wire")) << c.out();
        const double mended = c.view(v);
        bool off = false;
        for (double t = mended; t >= 0 && t < mended + 15 && !off; t = c.view(v)) {
            off = v.find("lights (relay 8): 1:off 2:off 3:off 4:off 5:off 6:off") != std::string::npos;
            if (!off) usleep(100000);
        }
        EXPECT_TRUE(off) << "every light off within 15 board seconds of the module's return\n" << v;
        c.type("quit", "", 0);
    }
    fs::remove_all(root);
}

}  // namespace
