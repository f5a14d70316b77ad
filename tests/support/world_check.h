// Scenario tests: a unit that crashed fails the test its world lived in,
// whether the test looked at crashed() or not (checked as the world is
// destroyed, so also a crash after the test's last check). A test that
// means to see a crash says so: a CrashExpected in scope, made before the
// world, lets the worlds destroyed while it lives crash, and fails the test
// if none did.
#pragma once

#include <string>

namespace test_world {

class CrashExpected {
public:
    CrashExpected();
    ~CrashExpected();
    CrashExpected(const CrashExpected &) = delete;
    CrashExpected &operator=(const CrashExpected &) = delete;

    int crashes() const { return crashes_; }
    const std::string &last_reason() const { return last_reason_; }

private:
    friend void on_crashed_world(const std::string &reason);
    CrashExpected *outer_;
    int crashes_ = 0;
    std::string last_reason_;
};

}  // namespace test_world
