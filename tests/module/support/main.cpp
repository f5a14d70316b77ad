// The module tests' main: every test starts with the firmware's RAM as a
// reset leaves it, so that no test depends on the ones run before it (CI
// also runs them shuffled).
#include <gtest/gtest.h>

#include "tests/module/support/firmware_ram.h"

namespace {

class FreshFirmwareRam : public ::testing::EmptyTestEventListener {
    // Before the test's fixture is built.
    void OnTestStart(const ::testing::TestInfo &) override { test_ram::restore(); }
};

}  // namespace

int main(int argc, char **argv) {
    test_ram::snapshot();
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshFirmwareRam);
    return RUN_ALL_TESTS();
}
