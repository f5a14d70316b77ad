// Input: a logic file as a download stores it (the 0x200-byte header area,
// then the frames), as tessel-logic prints it; and the same bytes as a
// room's description, as tessel-logic builds it.
// Checks: the printed description builds into the same header and frames
// again, byte for byte; a description of any bytes is compiled or refused
// with its line named, never more; a compiled room passes the room checks
// or fails them with each message's line named; the image check takes or
// refuses any bytes.
// Entry: room::describe, room::compile, room::check and room::check_image
// (tools/tessel-logic).
// Owns: nothing of the firmware.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tools/tessel-logic/room_check.h"
#include "tools/tessel-logic/room_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::vector<uint8_t> image(data, data + size);
    std::string text, error;
    if (room::describe(image, text, error)) {
        room::Room r;
        if (!room::compile(text, r, error)) abort();
        const std::vector<uint8_t> again = r.file.file_image();
        if (again.size() != image.size() || memcmp(again.data(), image.data(), 24) != 0 ||
            memcmp(again.data() + 0x200, image.data() + 0x200, image.size() - 0x200) != 0)
            abort();
    }
    room::check_image(image, error);
    room::Room r;
    error.clear();
    if (!room::compile(std::string(data, data + size), r, error)) {
        if (error.rfind("line ", 0) != 0 && error.rfind("the frames take", 0) != 0) abort();
        return 0;
    }
    std::string errors;
    if (!room::check(r, errors)) {
        if (errors.empty()) abort();
        for (size_t from = 0; from < errors.size();) {
            size_t nl = errors.find('\n', from);
            if (nl == std::string::npos) nl = errors.size();
            const std::string m = errors.substr(from, nl - from);
            if (m.rfind("line ", 0) != 0 && m != "the description declares no device") abort();
            from = nl + 1;
        }
    }
    return 0;
}
