// Input: what the PC test tool types on the debug port: the text commands
// "Search:1" and "Jump:1" (each ended by CR LF) and anything else.
// Where it goes: into the UART1 model itself, at 512000 baud. The input is
// a run of records: length byte, then that many bytes sent back to back;
// a silent gap follows each, so each record is one frame.
// Entry: the super-loop's UART1 receive task (interrupt, frame close into
// the ring) and the debug-port dispatcher, which hands the frame to the PC
// test's entry (text commands first, then the packet checks).
// Owns: own_frame_handler_areas ("Jump:1" writes the launcher's hand-off
// word, any frame may be a PC-test command).
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "Drive/MAIN/main_tasks.h"
#include "Drive/USART/usart.h"
#include "tests/fuzz/fuzz_board.h"

namespace {

constexpr uint32_t kBaud = 512000;
constexpr uint64_t kCharNs = 10ull * board::kSec / kBaud;

fuzz::Bench &bench() { return fuzz::running_unit_bench(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Bench &b = bench();
    // Read before the run: "Jump:1" leaves it by a reset (a long jump), so
    // nothing inside may own memory.
    fuzz::Reader in(data, size);
    std::vector<std::vector<uint8_t>> frames;
    while (!in.empty()) {
        frames.push_back(in.bytes(in.u8()));
        fuzz::no_self_test(frames.back());  // a typed PC-test packet
    }
    b.run([&] {
        fuzz::resume_unit();
        for (const std::vector<uint8_t> &text : frames) {
            uint64_t t = b.board().now() + kCharNs;
            for (uint8_t c : text) {
                board::Injection i{};
                i.kind = board::InjectKind::RxByte;
                i.unit = 1;
                i.a = c;
                i.value = kBaud;
                i.t_ns = t;
                b.board().inject(i);
                t += kCharNs;
            }
            // The bytes, then the gap that closes the frame; the receive task
            // and the dispatcher run every pass meanwhile.
            const uint64_t until = t + 8 * board::kMs;
            while (b.board().now() < until) {
                UART1_RECEIVE();
                Data_Receiving_Process();
                fuzz::loop_pass();
            }
            UART1_RECEIVE();
            Data_Receiving_Process();
        }
    });
    return 0;
}
