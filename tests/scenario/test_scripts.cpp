// The scripts a user runs refuse bad arguments before they install, build
// or run anything: a message that names the problem and exit 2; --help
// prints their usage and exits 0.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// Runs one of the source tree's scripts through bash and hands back its exit code and output. The
// test below feeds it a table of bad command lines, then --help for each script, and judges only
// by those two results.
test_child::Ran script(const std::string &name, const std::vector<std::string> &args) {
    std::vector<std::string> all = {std::string(TESSEL_SOURCE_DIR) + "/scripts/" + name};
    all.insert(all.end(), args.begin(), args.end());
    return test_child::run_to_end("/bin/bash", all, 20);
}

TEST(Scripts, RefuseBadArgumentsBeforeDoingAnything) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        // Looked up as a substring of the output, so text around it is allowed: a harness listed
        // after pc_test would still match, one listed before it would not.
        const char *says;
    } cases[] = {
        {"fuzz.sh", {"nosuch"}, "fuzz: no harness 'nosuch'; the harnesses: logic_file pc_test"},
        {"fuzz.sh", {"--time", "abc"}, "fuzz: --time: 'abc' is not a whole number"},
        {"fuzz.sh", {"--time"}, "fuzz: --time needs a value"},
        {"fuzz.sh", {"--jobs", "0"}, "fuzz: --jobs: '0' is not a whole number"},
        {"fuzz.sh", {"--fast"}, "fuzz: unknown option '--fast'"},
        {"run.sh", {"--jobs", "many"}, "run: --jobs takes a number of jobs"},
        {"run.sh", {"--jobs"}, "run: --jobs takes a number of jobs"},
        {"test.sh", {"--jobs", "0"}, "test: --jobs takes a number of jobs"},
        {"test.sh", {"now"}, "test: unknown argument 'now'"},
        {"setup.sh", {"--for", "play"}, "setup: --for takes run or test"},
        {"setup.sh", {"extra"}, "setup: unknown argument 'extra'"},
    };
    for (const auto &c : cases) {
        const test_child::Ran r = script(c.name, c.args);
        // EXPECT rather than ASSERT, so one failing row does not hide the rows after it.
        EXPECT_EQ(r.code, 2) << c.name << " " << c.says << "\n" << r.out;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << c.name << "\n" << r.out;
        // "==" in the output is taken as the sign that work began, so a refusal message must not
        // contain it either.
        EXPECT_EQ(r.out.find("=="), std::string::npos) << c.name << ": nothing ran\n" << r.out;
    }
    // This list is separate from the table above; a new script has to be added to both.
    for (const char *name : {"fuzz.sh", "run.sh", "test.sh", "setup.sh"}) {
        const test_child::Ran r = script(name, {"--help"});
        EXPECT_EQ(r.code, 0) << name << "\n" << r.out;
        EXPECT_NE(r.out.find(std::string("scripts/") + name), std::string::npos) << name << "\n" << r.out;
    }
}

}  // namespace
