// The music module of bus_music_peer.h on the bus port of a World: the
// unit's bytes heard at 115200 (others are garbage and dropped), split into
// frames by the gaps between them, frames of ours answered after a pause.
// Frames of other device types are left to the other peers on the port.
#pragma once
#include <stdint.h>

#include "Board/world/world.h"
#include "tests/support/bus_music_peer.h"

namespace test_music {

class WorldMusic : public board::Peer {
public:
    static constexpr int kUart = 3;
    static constexpr uint32_t kBaud = 115200;
    MusicModule module;
    uint64_t reply_delay_ns = 3 * board::kMs;
    std::vector<uint64_t> ends;  // last stop bit of each whole frame of ours

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        if (uart != kUart) return;
        uint8_t heard = 0;
        const uint64_t gap = 35ull * board::kSec / kBaud;
        if (!partial_.empty() && b.t_start > last_end_ + gap) flush();
        last_end_ = b.t_end;
        if (!board::hear_at(b, kBaud, heard)) {
            partial_.clear();
            return;
        }
        partial_.push_back(heard);
        if (!MusicModule::ours(partial_) || !MusicModule::complete(partial_)) return;
        const Bytes f = partial_;
        partial_.clear();
        ends.push_back(b.t_end);
        if (auto reply = module.on_frame(f)) w.send(kUart, *reply, kBaud, b.t_end + reply_delay_ns);
    }

private:
    // Bytes a gap ended that made no frame of ours: another device's, or
    // a frame of ours cut short (which the module checks and drops).
    void flush() {
        if (partial_.size() >= 3) (void)module.on_frame(partial_);
        partial_.clear();
    }
    Bytes partial_;
    uint64_t last_end_ = 0;
};

}  // namespace test_music
