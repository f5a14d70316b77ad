// The thermostats, IR senders and card readers of thermostat_peer.h,
// ir_peer.h and card_reader_peer.h on a
// line of a World: the unit's bytes heard at the line's baud (others are
// garbage and dropped), split into CRC frames by their LEN, each handed to
// the device it names and its answer sent after a pause. What is no CRC
// frame (the power-state broadcasts) ends at the next gap and is kept aside.
#pragma once
#include <stdint.h>

#include <vector>

#include "Board/world/world.h"
#include "tests/support/card_reader_peer.h"
#include "tests/support/ir_peer.h"
#include "tests/support/thermostat_peer.h"

namespace test_climate {

using Bytes = std::vector<uint8_t>;

class ClimateLine : public board::Peer {
public:
    explicit ClimateLine(uint32_t baud = 9600) : baud_(baud) {}
    std::vector<test_therm::Thermostat *> thermostats;
    std::vector<test_ir::IrSender *> senders;
    std::vector<test_card::CardReader *> readers;
    std::vector<Bytes> others;
    uint64_t reply_delay_ns = 3 * board::kMs;

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t heard = 0;
        const uint64_t gap = 35ull * board::kSec / baud_;
        if (!partial_.empty() && b.t_start > last_end_ + gap) flush();
        last_end_ = b.t_end;
        if (!board::hear_at(b, baud_, heard)) {
            partial_.clear();
            return;
        }
        partial_.push_back(heard);
        if (partial_.size() < 3 || partial_[0] != 0x55 || partial_[1] != 0x55 || partial_[2] != 0xEE) return;
        if (!test_therm::crc_complete(partial_)) return;
        const Bytes f = partial_;
        partial_.clear();
        std::optional<Bytes> reply;
        for (auto *t : thermostats)
            if (t->mine(f)) reply = t->on_frame(f);
        for (auto *s : senders)
            if (s->mine(f)) reply = s->on_frame(f);
        for (auto *r : readers)
            if (r->mine(f)) reply = r->on_frame(f);
        if (reply) w.send(uart, *reply, baud_, b.t_end + reply_delay_ns);
    }

private:
    void flush() {
        if (!partial_.empty()) others.push_back(partial_);
        partial_.clear();
    }
    uint32_t baud_;
    Bytes partial_;
    uint64_t last_end_ = 0;
};

}  // namespace test_climate
