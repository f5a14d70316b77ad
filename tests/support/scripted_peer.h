// A device on one of the unit's lines in a World that follows a script
// (tests/support/frame_script.h): it hears the unit at its own baud (bytes
// at another reach it with a framing error, and it drops them) and answers
// each expected frame with its reply, after its pause.
#pragma once
#include <stdint.h>

#include <vector>

#include "Board/world/world.h"
#include "tests/support/frame_script.h"

namespace test_script {

class ScriptedPeer : public board::Peer {
public:
    // A frame ends with 3.5 characters of silence at the device's baud.
    ScriptedPeer(std::vector<Step> steps, uint32_t baud)
        : script(std::move(steps), 35ull * board::kSec / baud), baud_(baud) {}

    void on_unit_byte(board::World &w, int uart, const board::WireByte &b) override {
        uint8_t heard = 0;
        if (!board::hear_at(b, baud_, heard)) return;
        if (auto r = script.byte(heard, b.t_start, b.t_end)) w.send(uart, r->bytes, baud_, r->start_ns);
    }

    FrameScript script;

private:
    uint32_t baud_;
};

}  // namespace test_script
