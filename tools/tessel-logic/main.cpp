// tessel-logic: a room's description compiled into a logic file, or a logic
// file printed back as its description.
//   tessel-logic build ROOM.txt OUT.logic
//   tessel-logic print IN.logic
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tessel-logic/room_text.h"

namespace {

// Opens in binary so that zero bytes and line endings arrive unchanged, which a logic file's
// lengths and CRCs depend on. An empty file gives an empty string and true.
bool read_all(const char *path, std::string &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream s;
    s << f.rdbuf();
    out = s.str();
    return true;
}

int usage() {
    fputs("usage: tessel-logic build DESCRIPTION OUT.logic   compile a room's description\n"
          "       tessel-logic print FILE.logic              print a logic file as a description\n"
          "(the description's format: tools/tessel-logic/README.md)\n",
          stderr);
    return 2;
}

}  // namespace

// Exits with 0 on success, 1 when a file cannot be read, compiled, printed or written, and 2 when
// the arguments match neither form.
int main(int argc, char **argv) {
    if (argc == 4 && strcmp(argv[1], "build") == 0) {
        std::string text, error;
        if (!read_all(argv[2], text)) {
            fprintf(stderr, "tessel-logic: cannot read %s\n", argv[2]);
            return 1;
        }
        room::Room r;
        // Compiling comes before OUT is opened, because trunc empties an existing file: a
        // description with an error leaves the old output as it was.
        if (!room::compile(text, r, error)) {
            fprintf(stderr, "tessel-logic: %s: %s\n", argv[2], error.c_str());
            return 1;
        }
        const std::vector<uint8_t> img = r.file.file_image();
        std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char *>(img.data()), static_cast<std::streamsize>(img.size()));
        // A failed open or write only leaves the stream in a failed state, so this one test covers
        // both; without the flush, an error on still buffered bytes would go unseen.
        if (!out.flush()) {
            fprintf(stderr, "tessel-logic: cannot write %s\n", argv[3]);
            return 1;
        }
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "print") == 0) {
        std::string bytes, text, error;
        if (!read_all(argv[2], bytes)) {
            fprintf(stderr, "tessel-logic: cannot read %s\n", argv[2]);
            return 1;
        }
        if (!room::describe(std::vector<uint8_t>(bytes.begin(), bytes.end()), text, error)) {
            fprintf(stderr, "tessel-logic: %s: %s\n", argv[2], error.c_str());
            return 1;
        }
        fputs(text.c_str(), stdout);
        return 0;
    }
    return usage();
}
