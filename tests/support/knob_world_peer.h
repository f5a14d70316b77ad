// The knobs of knob_peer.h on a line of a World, as rs485_world_peer.h
// puts key panels there: the unit's bytes heard at the knobs' baud (others
// are garbage and dropped), split into frames, and each answer sent after a
// pause.
#pragma once
#include <stdint.h>

#include "Board/world/world.h"
#include "tests/support/knob_peer.h"

namespace test_knob {

// The knobs of one line: frames split by length (all 7 bytes) and handed
// to the knob of their address; frames for no knob are kept.
class KnobLine : public board::Peer {
public:
    explicit KnobLine(uint32_t baud) : baud_(baud) {}
    std::vector<Knob *> knobs;
    std::vector<Bytes> others;
    uint64_t reply_delay_ns = 3 * board::kMs;

    std::optional<Bytes> answer(const Bytes &f) {
        for (Knob *k : knobs)
            if (!f.empty() && k->addr == f[0]) return k->on_frame(f);
        others.push_back(f);
        return std::nullopt;
    }

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t heard = 0;
        const uint64_t gap = 35ull * board::kSec / baud_;
        if (!partial_.empty() && b.t_start > last_end_ + gap) partial_.clear();
        last_end_ = b.t_end;
        if (!board::hear_at(b, baud_, heard)) {
            partial_.clear();
            return;
        }
        partial_.push_back(heard);
        if (!frame_complete(partial_)) return;
        const Bytes f = partial_;
        partial_.clear();
        if (auto reply = answer(f)) w.send(uart, *reply, baud_, b.t_end + reply_delay_ns);
    }

private:
    uint32_t baud_;
    Bytes partial_;
    uint64_t last_end_ = 0;
};

}  // namespace test_knob
