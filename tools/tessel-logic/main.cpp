// tessel-logic: a room's description compiled into a logic file, or a logic
// file printed back as its description.
//   tessel-logic build ROOM.txt OUT.logic
//   tessel-logic print IN.logic
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tools/common/files.h"
#include "tools/common/version.h"
#include "tools/tessel-logic/room_check.h"
#include "tools/tessel-logic/room_text.h"

namespace {

constexpr size_t kReadMax = 16u << 20;  // far above any description or logic file

// The bytes in a new file beside the target, renamed over it once whole, so
// that a failure leaves the old file (or none) and never half a file. A link
// is followed: its target is replaced, the link kept.
bool write_whole(const std::string &target, const std::vector<uint8_t> &bytes, std::string &error) {
    std::string path = target;
    char real[PATH_MAX];
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && realpath(target.c_str(), real)) path = real;
    if (exists && S_ISDIR(st.st_mode)) {
        error = target + " is a directory";
        return false;
    }
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string tmp = dir + (slash == std::string::npos ? "/" : "") + "." + base + ".XXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = "cannot write " + target + ": " + strerror(errno);
        return false;
    }
    tmp = name.data();
    mode_t mode = 0666;
    if (exists) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    bool ok = fchmod(fd, mode) == 0;
    for (size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    const int saved = errno;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    error = "cannot write " + target + ": " + strerror(ok ? errno : saved);
    unlink(tmp.c_str());
    return false;
}

// Both names one file (the same path, a link, another path to it).

// Each message's line after the file's name.
void print_errors(const char *file, const std::string &errors) {
    size_t from = 0;
    while (from < errors.size()) {
        size_t nl = errors.find('\n', from);
        if (nl == std::string::npos) nl = errors.size();
        fprintf(stderr, "tessel-logic: %s: %s\n", file, errors.substr(from, nl - from).c_str());
        from = nl + 1;
    }
}

const char kUsage[] =
    "usage: tessel-logic build DESCRIPTION OUT.logic   compile a room's description\n"
    "       tessel-logic print FILE.logic              print a logic file as a description\n"
    "       tessel-logic --help                        this text\n"
    "       tessel-logic --version                     the firmware's version text and the commit\n"
    "build checks the room as the unit would take it (every device one the unit\n"
    "creates, every scene's input and outputs a declared device and loop) and\n"
    "writes OUT.logic only when the description has no fault; OUT.logic is\n"
    "never the description itself.\n"
    "(the description's format: tools/tessel-logic/README.md)\n"
    "Exit status: 0 done, 1 a file refused or not written, 2 a bad command line.\n";

int usage() {
    fputs(kUsage, stderr);
    return 2;
}

int build(const char *in, const char *out) {
    std::string text, error;
    if (tools::same_file(in, out)) {
        fprintf(stderr, "tessel-logic: %s: the output is the description itself; name another file\n", out);
        return 1;
    }
    if (!tools::read_file(in, kReadMax, text, error)) {
        fprintf(stderr, "tessel-logic: %s\n", error.c_str());
        return 1;
    }
    room::Room r;
    if (!room::compile(text, r, error)) {
        fprintf(stderr, "tessel-logic: %s: %s\n", in, error.c_str());
        return 1;
    }
    if (!room::check(r, error)) {
        print_errors(in, error);
        return 1;
    }
    if (!write_whole(out, r.file.file_image(), error)) {
        fprintf(stderr, "tessel-logic: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

int print(const char *in) {
    std::string bytes, text, error;
    if (!tools::read_file(in, kReadMax, bytes, error)) {
        fprintf(stderr, "tessel-logic: %s\n", error.c_str());
        return 1;
    }
    const std::vector<uint8_t> image(bytes.begin(), bytes.end());
    bool damaged = false;
    if (!room::check_image(image, error, &damaged)) {
        // Not a logic file at all: no header, no flag, or a size no logic
        // area holds. A damaged one is still printed, saying so.
        if (!damaged) {
            fprintf(stderr, "tessel-logic: %s: not a logic file: %s\n", in, error.c_str());
            return 1;
        }
        fprintf(stderr, "tessel-logic: %s: %s\n", in, error.c_str());
    }
    if (!room::describe(image, text, error)) {
        fprintf(stderr, "tessel-logic: %s: %s\n", in, error.c_str());
        return 1;
    }
    fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
        fputs(kUsage, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        tools::print_version("tessel-logic");
        return 0;
    }
    if (argc == 4 && strcmp(argv[1], "build") == 0) return build(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "print") == 0) return print(argv[2]);
    return usage();
}
