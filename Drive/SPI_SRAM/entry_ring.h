// A ring of 6-byte entries in the external SRAM, with three u32 pointers in
// front of it (write, read, sent-up-to). Its writer never laps the reader:
// a full ring drops the new entry. An entry may be split at the wrap point.
#pragma once
#include <stdint.h>

constexpr uint8_t SRAM_Entry_Len = 6;

struct SRAM_Entry_Ring {
    const char *name;       // for its debug lines
    uint32_t pointers;      // write at +0, read at +4, sent-up-to at +8
    uint32_t start;         // first data byte
    uint32_t end;           // wrap point: the writer goes back to start here
    uint16_t capacity;      // entries it holds before it counts as full
    uint8_t wrap_channel;   // debug channel of the "overstep" lines
    uint8_t note_channel;   // debug channel of the per-entry address line; 0xFF none
};

// Appends one entry; 0 when written, 1 when the ring was full. Pointers
// outside the ring are reset (all three) before the entry is written.
uint8_t SRAM_Entry_Ring_Append(const SRAM_Entry_Ring &ring, const uint8_t entry[SRAM_Entry_Len]);
