// A device on one of the unit's RS-485 lines, for module tests on a
// LocalBoard: it hears the unit's bytes (by the wire's rule: only those sent
// while the line's direction pin was high throughout, on UART0/UART2; garbled
// at another baud), splits them into frames with the test's own codec, and
// answers with exact timing. A test may corrupt single bytes either way.
#pragma once
#include <stdint.h>

#include <functional>
#include <optional>
#include <vector>

#include "Board/chip/local_board.h"
#include "Board/rs485_wire.h"
#include "Board/wire_fault.h"
#include "tests/support/frame_script.h"

namespace test_wire {

struct Frame {
    uint64_t t_start;  // first start bit
    uint64_t t_end;    // last stop bit
    uint32_t baud;     // the unit's
    std::vector<uint8_t> bytes;
};

class LocalWirePeer {
public:
    LocalWirePeer(board::LocalBoard &board, uint8_t uart, uint32_t baud)
        : board_(board), uart_(uart), baud_(baud), previous_(board.on_event) {
        dir_.reset(board.now());
        board.on_event = [this](const board::Event &e) {
            if (previous_) previous_(e);
            seen(e);
        };
    }
    ~LocalWirePeer() { board_.on_event = previous_; }
    LocalWirePeer(const LocalWirePeer &) = delete;
    LocalWirePeer &operator=(const LocalWirePeer &) = delete;

    // true when the bytes gathered so far are one whole frame (the codec).
    std::function<bool(const std::vector<uint8_t> &bytes)> complete;
    // The answer to a whole frame; nullopt keeps the device silent.
    std::function<std::optional<std::vector<uint8_t>>(const Frame &f)> answer;
    uint64_t reply_delay_ns = 2 * board::kMs;  // end of the unit's frame to our first start bit
    uint32_t baud = 0;                         // 0: the peer's own baud for answers

    std::vector<Frame> heard;  // whole frames the unit sent us
    std::vector<uint64_t> answered_at;  // start of each answer
    size_t framing_errors = 0;          // bytes of the unit we took as garbage

    // The index-th byte from now on (0: the next) that the unit puts on the
    // wire as we hear it, or that we send: replaced by value, or garbled (its
    // receiver takes garbage with a framing error).
    void corrupt_unit_byte(size_t index, uint8_t value) { unit_faults_.replace(index, value); }
    void garble_unit_byte(size_t index) { unit_faults_.garble(index); }
    void corrupt_peer_byte(size_t index, uint8_t value) { peer_faults_.replace(index, value); }
    void garble_peer_byte(size_t index) { peer_faults_.garble(index); }

    // Sends bytes back to back from start_ns (not before now()).
    void send(const std::vector<uint8_t> &bytes, uint64_t start_ns, uint32_t at_baud = 0) {
        const uint32_t b = at_baud ? at_baud : baud_;
        const uint64_t char_ns = 10ull * board::kSec / b;
        uint64_t t = start_ns < board_.now() ? board_.now() : start_ns;
        for (uint8_t byte : bytes) {
            t += char_ns;
            board::Injection in{};
            in.kind = board::InjectKind::RxByte;
            in.t_ns = t;
            in.unit = uart_;
            in.a = byte;
            in.value = b;
            in.b = peer_faults_.pass(in.a) ? 1 : 0;
            board_.inject(in);
        }
    }
    void set_baud(uint32_t b) { baud_ = b; }

private:
    void seen(const board::Event &e) {
        if (e.kind == board::EventKind::Pin) {
            dir_.on_pin(e.unit, e.a, e.b != 0, e.t_ns);
            return;
        }
        if (e.kind != board::EventKind::TxByte || e.unit != uart_) return;
        if (!dir_.reaches_wire(uart_, e.t_ns)) return;
        uint8_t b = e.a;
        const bool garbled = unit_faults_.pass(b);
        if (garbled || !board::receive_at(b, e.value, baud_, b)) ++framing_errors;
        const uint64_t gap = 35ull * board::kSec / baud_;  // 3.5 characters: a new frame
        if (!partial_.bytes.empty() && e.t_ns > partial_.t_end + gap) partial_.bytes.clear();
        if (partial_.bytes.empty()) partial_ = Frame{e.t_ns, e.t_end_ns, e.value, {}};
        partial_.bytes.push_back(b);
        partial_.t_end = e.t_end_ns;
        if (!complete || !complete(partial_.bytes)) return;
        heard.push_back(partial_);
        partial_.bytes.clear();
        if (!answer) return;
        if (auto reply = answer(heard.back())) {
            const uint64_t at = heard.back().t_end + reply_delay_ns;
            answered_at.push_back(at);
            send(*reply, at, baud);
        }
    }

    board::LocalBoard &board_;
    uint8_t uart_;
    uint32_t baud_;
    std::function<void(const board::Event &)> previous_;
    board::rs485::DirLines dir_;
    board::ByteFaults unit_faults_, peer_faults_;
    Frame partial_{};
};

// A device that follows a script (tests/support/frame_script.h) on a line
// of a LocalBoard, beside the line's other peers. Bytes sent at another baud
// reach it with a framing error, and it drops them.
class ScriptedWirePeer {
public:
    ScriptedWirePeer(board::LocalBoard &board, uint8_t uart, uint32_t baud, std::vector<test_script::Step> steps)
        : script(std::move(steps), 35ull * board::kSec / baud), wire_(board, uart, baud) {
        // Every byte on its own: the script decides where frames end.
        wire_.complete = [](const std::vector<uint8_t> &) { return true; };
        wire_.answer = [this, baud](const Frame &f) -> std::optional<std::vector<uint8_t>> {
            uint8_t b;
            if (!board::receive_at(0, f.baud, baud, b)) return std::nullopt;
            auto r = script.byte(f.bytes[0], f.t_start, f.t_end);
            if (!r) return std::nullopt;
            wire_.reply_delay_ns = r->start_ns - f.t_end;
            return r->bytes;
        };
    }

    test_script::FrameScript script;

private:
    LocalWirePeer wire_;
};

}  // namespace test_wire
