/*
 * Turns a unit crash into a test failure, unless a CrashExpected is alive, in which case the
 * innermost one counts it; g_expected heads a stack linked through outer_.
 */
#include "tests/support/world_check.h"

#include <gtest/gtest.h>

#include "Board/world/world.h"

namespace test_world {

void on_crashed_world(const std::string &reason);

namespace {

CrashExpected *g_expected = nullptr;  // the innermost

void report(const board::World &w) { on_crashed_world(w.crash_reason()); }

// Every world of the test process reports through the hook.
[[maybe_unused]] const bool g_installed = [] {
    board::World::on_crashed = report;
    return true;
}();

}  // namespace

void on_crashed_world(const std::string &reason) {
    if (g_expected) {
        ++g_expected->crashes_;
        g_expected->last_reason_ = reason;
        return;
    }
    ADD_FAILURE() << "the unit crashed: " << reason;
}

CrashExpected::CrashExpected() : outer_(g_expected) { g_expected = this; }

CrashExpected::~CrashExpected() {
    // Hands expectation back to the enclosing scope, which is right only while objects die in
    // reverse order of construction.
    g_expected = outer_;
    EXPECT_GT(crashes_, 0) << "a crash was expected, and no world's unit crashed";
}

}  // namespace test_world
