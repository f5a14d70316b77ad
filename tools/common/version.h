// The --version text of the host programs: the firmware's version text and
// the commit they were built from.
#pragma once

namespace tools {

// Prints "PROGRAM VERSION-TEXT (commit HASH)" on stdout.
void print_version(const char *program);

}  // namespace tools
