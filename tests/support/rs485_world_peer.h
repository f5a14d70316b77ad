// The key panels and relay modules of rs485_device_peers.h on a line of a
// World: the unit's bytes heard at the devices' baud (others are garbage
// and dropped), split into frames, and each answer sent after a pause.
#pragma once
#include <stdint.h>

#include "Board/world/world.h"
#include "tests/support/rs485_device_peers.h"

namespace test_rs485 {

class WorldLine : public board::Peer {
public:
    explicit WorldLine(uint32_t baud) : baud_(baud) {}
    LineDevices devices;
    uint64_t reply_delay_ns = 3 * board::kMs;
    std::vector<uint64_t> frame_starts;  // first start bit of each whole frame heard

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t heard = 0;
        const uint64_t gap = 35ull * board::kSec / baud_;
        if (!partial_.empty() && b.t_start > last_end_ + gap) partial_.clear();
        last_end_ = b.t_end;
        if (!board::hear_at(b, baud_, heard)) {
            partial_.clear();
            return;
        }
        if (partial_.empty()) start_ = b.t_start;
        partial_.push_back(heard);
        if (!devices.complete(partial_)) return;
        const Bytes f = partial_;
        partial_.clear();
        frame_starts.push_back(start_);
        if (auto reply = devices.answer(f)) w.send(uart, *reply, baud_, b.t_end + reply_delay_ns);
    }

private:
    uint32_t baud_;
    Bytes partial_;
    uint64_t start_ = 0, last_end_ = 0;
};

}  // namespace test_rs485
