// Input: the logic file a download installed, read at start-up.
// Where it goes: the input's bytes after the first are the data area at
// flash 0x90200; the harness writes the header at 0x90000 over them (flag,
// size, MD5). Byte 0 chooses: bit 0 mend each frame's CRC where the scan
// would find a frame (so that inputs reach the frame handlers), bit 1 a
// wrong digest, bit 2 a wrong flag, bit 3 a size that reaches bits 4-7
// times 256 bytes into the erased flash after the data (the digest covers them).
// Entry: the start-up of main(): Environment_Variable_Init (the file's
// information items) and ZUK_DevAction_AllData_Init (LOGIC_FILE_Check, the
// frame scan and handlers, device creation, the linking passes).
// Owns: what start-up writes (own_startup_areas).
#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "tests/fuzz/fuzz_board.h"
#include "tests/support/ref_checks.h"

namespace {

constexpr uint32_t kHeader = 0x90000;
constexpr uint32_t kData = 0x90200;
constexpr uint32_t kRoom = 0x100000 - kData;
constexpr uint32_t kFlag = 0xCC060001;

void mend_crcs(std::vector<uint8_t> &d) {
    size_t i = 0;
    while (i + 11 <= d.size()) {
        const size_t len = d[i + 2] | d[i + 3] << 8;
        if (d[i] == 0xCC && d[i + 1] == 0xC0 && len >= 11 && len <= 1536 && i + len <= d.size()) {
            d[i + 4] = d[i + 5] = 0;
            const uint16_t crc = ref::crc16_modbus(d.data() + i, len);
            d[i + 4] = static_cast<uint8_t>(crc);
            d[i + 5] = static_cast<uint8_t>(crc >> 8);
            i += len;
        } else {
            ++i;
        }
    }
}

void put32(uint8_t *p, uint32_t v) {
    for (int k = 0; k < 4; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
}

fuzz::Bench &bench() {
    static fuzz::Bench *b = [] {
        auto *x = new fuzz::Bench;
        fuzz::own_startup_areas(*x);
        x->sram()[0x90018] = 1;  // the launcher's flags: power-on
        x->time_bound(600ull * board::kSec);
        x->snapshot();
        return x;
    }();
    return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz::Bench &b = bench();
    const uint8_t mode = data[0];
    std::vector<uint8_t> body(data + 1, data + size);
    if (body.size() > kRoom) body.resize(kRoom);
    if (mode & 1) mend_crcs(body);
    std::vector<uint8_t> stored = body;
    if (mode & 8) stored.resize(std::min<size_t>(kRoom, body.size() + (mode >> 4) * 256u), 0xFF);

    uint8_t header[24];
    put32(header, (mode & 4) ? kFlag ^ 0x100 : kFlag);
    put32(header + 4, static_cast<uint32_t>(stored.size()));
    const auto digest = ref::md5(stored);
    for (int k = 0; k < 16; ++k) header[8 + k] = digest[k];
    if (mode & 2) header[8] ^= 0x5A;

    b.run([&] {
        b.poke(true, kHeader, header, sizeof header);
        b.poke(true, kData, body.data(), body.size());
        fuzz::start_unit();
    });
    return 0;
}
