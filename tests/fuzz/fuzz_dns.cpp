// Input: a DNS answer, as it arrives on the resolver's socket port 4000.
// Where it goes: byte 0 chooses (bit 0 the harness writes the identifier of
// the query just built over bytes 0-1 of the answer, bit 1 sets the QR bit,
// bit 2 clears the response code, so that inputs get past the header); the
// rest is the answer, in a buffer of exactly its length so that a read past
// it is caught. More than 128 bytes is an answer the receive cut short.
// Entry: the query builder (for the identifier), the answer parser, and the
// name reader from every offset of the answer.
// Owns: nothing: the codec writes no external memory.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "Drive/NET/net_dns.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

fuzz::Bench &bench() {
    static fuzz::Bench *b = [] {
        auto *x = new fuzz::Bench;
        x->time_bound(1ull * board::kSec);
        x->snapshot();
        return x;
    }();
    return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    fuzz::Reader in(data, size);
    const uint8_t sel = in.u8();
    std::vector<uint8_t> answer = in.bytes(in.left());
    b.run([&] {
        uint8_t query[DNS_BUF_LEN];
        MakeDnsQueryMsg(0, "rcu-server.hotel.lan", query, sizeof query);
        if ((sel & 1) && answer.size() >= 2) memcpy(answer.data(), query, 2);
        if ((sel & 2) && answer.size() >= 3) answer[2] |= 0x80;
        if ((sel & 4) && answer.size() >= 4) answer[3] &= 0xF0;
        // Exactly the answer's bytes, on the host's heap, where a read past
        // the end is seen.
        std::vector<uint8_t> exact(answer);
        uint8_t ip[4] = {9, 9, 9, 9};
        dhdr h{};
        const uint8_t r = parseMSG(&h, exact.empty() ? nullptr : exact.data(), static_cast<uint32_t>(exact.size()), ip);
        if (r == 1) {
            if (exact.size() < 12 || exact.size() > DNS_BUF_LEN) fuzz::finding("an answer of a size it cannot have taken");
            if ((exact[0] << 8 | exact[1]) != MSG_ID || !(exact[2] & 0x80) || (exact[3] & 0x0F) != 0)
                fuzz::finding("an answer taken that does not answer the query");
        } else if (memcmp(ip, "\x09\x09\x09\x09", 4) != 0) {
            fuzz::finding("a refused answer changed the address");
        }
        const uint32_t n = static_cast<uint32_t>(exact.size() < DNS_BUF_LEN ? exact.size() : DNS_BUF_LEN);
        for (uint32_t at = 0; at < n; ++at) {
            char text[64];
            const int used = ParseName(exact.data(), n, at, text, sizeof text);
            if (used > static_cast<int>(n - at)) fuzz::finding("a name longer than what is left of the answer");
            if (memchr(text, '\0', sizeof text) == nullptr) fuzz::finding("a name's text not terminated");
        }
    });
    return 0;
}
