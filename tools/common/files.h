// Files a user names, for the host programs: read whole and bounded, and
// told apart when two names are one file.
#pragma once
#include <stddef.h>

#include <string>

namespace tools {

// The whole file at path, at most max bytes. False with error set ("cannot
// open PATH: ...", "PATH is a directory", "cannot read PATH: ...", "PATH is
// larger than MAX bytes") otherwise.
bool read_file(const std::string &path, size_t max, std::string &out, std::string &error);

// Both names one existing file (the same path, a link, another path to it).
bool same_file(const std::string &a, const std::string &b);

}  // namespace tools
