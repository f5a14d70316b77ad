// The console's names of a device's loops in a room's description
// (loop=N:NAME): kept beside the device for tessel --room, never in the
// logic file, so a description with names builds the same bytes as one
// without; a malformed one is refused with its line and field.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tools/tessel-logic/room_text.h"

namespace {

const char *kHead = "info\n";

TEST(RoomLoopNames, NamesStayWithTheDeviceAndLeaveTheFileAsItWas) {
    const std::string plain = std::string(kHead) + "device lights type=relay addr=8 port=active outputs=3\n";
    const std::string named = std::string(kHead) +
                              "device lights type=relay addr=8 port=active outputs=3 loop=1:corridor "
                              "loop=3:\"bathroom mirror\" loop=1:hall\n";
    room::Room a, b;
    std::string error;
    ASSERT_TRUE(room::compile(plain, a, error)) << error;
    ASSERT_TRUE(room::compile(named, b, error)) << error;
    EXPECT_EQ(a.file.file_image(), b.file.file_image());
    ASSERT_EQ(b.devices.size(), 1u);
    const std::vector<std::pair<int, std::string>> want = {{1, "corridor"}, {3, "bathroom mirror"}, {1, "hall"}};
    EXPECT_EQ(b.devices[0].loop_names, want) << "in order; the console takes the last of a loop";
    EXPECT_TRUE(a.devices[0].loop_names.empty());
}

TEST(RoomLoopNames, AMalformedNameIsRefusedWithItsLineAndField) {
    const struct {
        const char *field, *error;
    } cases[] = {
        {"loop=corridor", "line 2: loop: 'corridor' is not N:NAME"},
        {"loop=1:", "line 2: loop: '1:' is not N:NAME"},
        {"loop=0:none", "line 2: loop: loops count from 1"},
        {"loop=x:hall", "line 2: loop: 'x' is not a number"},
        {"loop=70000:far", "line 2: loop: 70000 is above 65535"},
    };
    for (const auto &k : cases) {
        room::Room r;
        std::string error;
        const std::string text = std::string(kHead) + "device lights type=relay addr=8 port=active " + k.field + "\n";
        EXPECT_FALSE(room::compile(text, r, error)) << k.field;
        EXPECT_EQ(error, k.error) << k.field;
    }
}

}  // namespace
