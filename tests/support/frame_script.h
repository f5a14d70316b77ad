// The script of a device on one of the unit's lines: a table of the frames
// it expects the unit to send, in order, each with its reply (empty: none)
// and the pause from the end of the unit's frame to the reply's first start
// bit. A frame it did not expect (other bytes, one too many, one cut short)
// fails the test; so does a script not used up when the peer goes. The line
// adaptors feed it the bytes they hear: tests/support/scripted_peer.h (a
// World) and tests/module/support/wire_peer.h (a LocalBoard).
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>

#include <optional>
#include <string>
#include <vector>

namespace test_script {

using Bytes = std::vector<uint8_t>;

struct Step {
    Bytes expect;           // the unit's whole frame
    Bytes reply;            // empty: the device stays silent
    uint64_t delay_ns = 0;  // end of the unit's frame to the reply's first start bit
    std::string note;       // what the step stands for, shown with a failure
};

// A frame the device heard, expected or not.
struct Heard {
    uint64_t t_start = 0;  // its first start bit
    uint64_t t_end = 0;    // its last stop bit
    Bytes bytes;
    bool expected = false;
};

inline std::string hex(const Bytes &b) {
    std::string s;
    char two[4];
    for (uint8_t c : b) {
        snprintf(two, sizeof two, "%02X ", c);
        s += two;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

class FrameScript {
public:
    // gap_ns: silence on the line that ends a frame.
    FrameScript(std::vector<Step> steps, uint64_t gap_ns) : steps_(std::move(steps)), gap_ns_(gap_ns) {}
    ~FrameScript() { finish(); }
    FrameScript(const FrameScript &) = delete;
    FrameScript &operator=(const FrameScript &) = delete;

    struct Reply {
        Bytes bytes;
        uint64_t start_ns;
    };
    // A byte heard on the line; a reply when it completes the expected frame.
    std::optional<Reply> byte(uint8_t b, uint64_t t_start, uint64_t t_end) {
        if (open_ && t_start > partial_.t_end + gap_ns_) close();
        if (!open_) {
            partial_ = Heard{t_start, t_end, {}, false};
            open_ = true;
            bad_ = next_ >= steps_.size();
        }
        partial_.bytes.push_back(b);
        partial_.t_end = t_end;
        if (bad_) return std::nullopt;
        const Step &s = steps_[next_];
        const size_t n = partial_.bytes.size();
        if (n > s.expect.size() || s.expect[n - 1] != b) {
            bad_ = true;
            return std::nullopt;
        }
        if (n < s.expect.size()) return std::nullopt;
        partial_.expected = true;
        heard_.push_back(partial_);
        open_ = false;
        ++next_;
        if (s.reply.empty()) return std::nullopt;
        replies_at_.push_back(t_end + s.delay_ns);
        return Reply{s.reply, t_end + s.delay_ns};
    }

    // Every step taken and no frame half-heard.
    bool done() const { return next_ == steps_.size() && !open_; }
    size_t steps_taken() const { return next_; }
    const std::vector<Heard> &heard() const { return heard_; }
    const std::vector<uint64_t> &replies_at() const { return replies_at_; }

    // Fails the test for what is left: a frame not as expected, steps not
    // taken. Called as the peer goes, at the latest.
    void finish() {
        if (open_) close();
        if (finished_) return;
        finished_ = true;
        for (size_t i = next_; i < steps_.size(); ++i)
            ADD_FAILURE() << "scripted device: step " << i + 1 << " of " << steps_.size() << " never came"
                          << note(steps_[i]) << ": expected " << hex(steps_[i].expect);
    }

private:
    static std::string note(const Step &s) { return s.note.empty() ? "" : " (" + s.note + ")"; }

    // The frame ended other than as the script's next step: a failure. It
    // stands in for that step, so the steps after it still line up.
    void close() {
        open_ = false;
        heard_.push_back(partial_);
        if (next_ >= steps_.size()) {
            ADD_FAILURE() << "scripted device: a frame after the script's end, at " << partial_.t_start
                          << " ns: " << hex(partial_.bytes);
            return;
        }
        const Step &s = steps_[next_];
        ADD_FAILURE() << "scripted device: step " << next_ + 1 << " of " << steps_.size() << note(s)
                      << ": unexpected frame at " << partial_.t_start << " ns: " << hex(partial_.bytes)
                      << "; expected " << hex(s.expect);
        ++next_;
    }

    std::vector<Step> steps_;
    uint64_t gap_ns_;
    size_t next_ = 0;
    bool open_ = false;
    bool bad_ = false;
    bool finished_ = false;
    Heard partial_;
    std::vector<Heard> heard_;
    std::vector<uint64_t> replies_at_;
};

}  // namespace test_script
