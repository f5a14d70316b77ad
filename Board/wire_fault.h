// Faults a test arms on one direction of a line, each for one byte: the
// index-th byte from the arming on (0: the next one) gets another value, or
// is garbled so that its receiver takes garbage with a framing error, as from
// noise on the wire. Used by the world and the module tests' wire peer. Host
// only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace board {

// What a garbled byte reads as: never the byte itself.
constexpr uint8_t garbled_byte(uint8_t byte) { return static_cast<uint8_t>(byte ^ 0xFF); }

class ByteFaults {
public:
    void replace(size_t index, uint8_t value) { armed_.push_back(Fault{count_ + index, false, value}); }
    void garble(size_t index) { armed_.push_back(Fault{count_ + index, true, 0}); }
    size_t armed() const { return armed_.size(); }

    // The next byte on the line: applies what is armed for it. Returns true
    // when the byte is garbled (then byte holds the garbage).
    bool pass(uint8_t &byte) {
        const uint64_t n = count_++;
        bool garbled = false;
        for (size_t i = 0; i < armed_.size();) {
            if (armed_[i].at != n) {
                ++i;
                continue;
            }
            if (armed_[i].garble) {
                byte = garbled_byte(byte);
                garbled = true;
            } else {
                byte = armed_[i].value;
            }
            armed_.erase(armed_.begin() + static_cast<long>(i));
        }
        return garbled;
    }

private:
    struct Fault {
        uint64_t at;  // the count of the byte it hits
        bool garble;
        uint8_t value;
    };
    uint64_t count_ = 0;  // bytes passed so far
    std::vector<Fault> armed_;
};

}  // namespace board
