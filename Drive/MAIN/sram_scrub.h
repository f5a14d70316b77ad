// The SRAM scrub: damage in the external SRAM (a brown-out, a glitch on the
// bus, a flipped bit) changes bytes behind the driver, where neither its
// write watch nor the scene notes see it. The scrub reads again, in small
// steps spread over each round, what those let the readers skip:
//   - every device record of the lists, summed over the bytes its check byte
//     covers; a record that fails loses every watch mark of its slot, so its
//     next user checks it again and treats it as damaged;
//   - the list-end cells, read again by the registry once a round;
//   - of every noted scene slot, the DevAddrIn word the note stands for (the
//     scene task checks every part of a record it reads); a note that does
//     not fit it is dropped;
//   - every delay node with its check byte; a damaged node is no longer
//     armed in RAM, so it is not run.
// A round takes SRAM_Scrub_Round_ms of board time.
#pragma once
#include <stdint.h>

constexpr uint32_t SRAM_Scrub_Round_ms = 8000;

// One step when due; for the super-loop.
void SRAM_Scrub_Task(void);
