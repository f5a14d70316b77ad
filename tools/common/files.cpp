/*
 * Reads a whole file through a raw descriptor, chunk by chunk until end of file, and tells whether
 * two names reach one file by device and inode.
 */
#include "tools/common/files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tools {

bool read_file(const std::string &path, size_t max, std::string &out, std::string &error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        error = path + " is a directory";
        return false;
    }
    out.clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        // Tested after the append, so exactly max bytes still pass, and on refusal out keeps what
        // was read, up to one buffer more than max.
        if (out.size() > max) {
            close(fd);
            error = path + " is larger than " + std::to_string(max) + " bytes";
            return false;
        }
    }
    close(fd);
    return true;
}

bool same_file(const std::string &a, const std::string &b) {
    struct stat sa, sb;
    // stat follows links; a name that is empty or cannot be looked up matches nothing, not even
    // itself.
    return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tools
