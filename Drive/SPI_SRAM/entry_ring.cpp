/*
 * Appends fixed-size entries to a ring whose pointers are kept in the external SRAM, so nothing is
 * remembered here between calls. An append loads the pointers, checks for room, stores the bytes
 * and finally moves the write pointer.
 */
#include "Drive/SPI_SRAM/entry_ring.h"

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"

uint8_t SRAM_Entry_Ring_Append(const SRAM_Entry_Ring &ring, const uint8_t entry[SRAM_Entry_Len]) {
    const uint32_t bytes = ring.end - ring.start;
    auto in_ring = [&](uint32_t p) { return p >= ring.start && p <= ring.end; };
    auto pos = [&](uint32_t p) { return p == ring.end ? 0 : p - ring.start; };  // the wrap point is the start

    uint32_t w = SRAM_Read_DW(ring.pointers);
    const uint32_t r = SRAM_Read_DW(ring.pointers + 4);
    // The reset discards unread entries; the ring is then empty, so the room check is skipped.
    if (!in_ring(w) || !in_ring(r)) {
        w = ring.start;
        SRAM_Write_DW(w, ring.pointers);
        SRAM_Write_DW(w, ring.pointers + 4);
        SRAM_Write_DW(w, ring.pointers + 8);
    } else {
        // Adding bytes first keeps the unsigned subtraction from wrapping: with 60 bytes, w at 12
        // and r at 48, used is 24, four entries.
        const uint32_t used = (pos(w) + bytes - pos(r)) % bytes;
        // Lapping the reader would make the ring look empty or overwrite
        // entries in flight: the newest entry gives way.
        if (used + SRAM_Entry_Len > uint32_t{ring.capacity} * SRAM_Entry_Len) {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s ring full, %02X:%02X dropped", ring.name, entry[0], entry[1]);
            return 1;
        }
    }
    if (ring.note_channel != 0xFF) Dbg_Println(ring.note_channel, "%s SRAM addr:%08X", ring.name, w);

    // With 4 bytes left, 4 go at the end, 2 at the start, and w becomes start + 2.
    if (w + SRAM_Entry_Len > ring.end) {
        const uint16_t first = static_cast<uint16_t>(ring.end - w);
        const uint16_t rest = static_cast<uint16_t>(SRAM_Entry_Len - first);
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep_1 %08X!!!", ring.name, w);
        if (first) SRAM_Write_Buff(entry, first, w);
        SRAM_Write_Buff(entry + first, rest, ring.start);
        w = ring.start + rest;
    } else {
        SRAM_Write_Buff(entry, SRAM_Entry_Len, w);
        w += SRAM_Entry_Len;
    }
    if (w > ring.end) {
        Dbg_Println(ring.wrap_channel, "%s overstep:%08X", ring.name, w);
        w = ring.start;
    }
    // Stored after the data, so the pointer never covers unwritten bytes.
    SRAM_Write_DW(w, ring.pointers);
    return 0;
}
