// The SRAM scrub's own SPI cost with the full logic file: the firmware's
// start-up on the chip model in this process, the scene task run until its
// notes stand as in steady state, then the scrub alone for a window.
#pragma once
#include <stdint.h>

namespace bench {

struct ScrubCost {
    double bytes_per_s;       // command and address bytes included
    double transactions_per_s;
    uint64_t largest_step;    // SRAM bytes of the largest single step
    double round_s;           // board seconds a round takes
    uint32_t records, record_bytes;  // device records and the bytes their checks cover
    uint32_t noted_scenes, scenes, nodes;
};

ScrubCost scrub_cost(double seconds);

}  // namespace bench
