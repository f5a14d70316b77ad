/*
 * Packs a room-state entry into bytes and passes it, with a constant description of the ring's
 * addresses and capacity, to the general SRAM ring append.
 */
#include "Drive/NET/roomstate.h"

#include "Drive/SPI_SRAM/entry_ring.h"
#include "Drive/USART/dbg.h"

void Udp_Addtion_Roomstate(uint8_t type, uint8_t addr, uint16_t loop, uint16_t start) {
    static const SRAM_Entry_Ring kRing = {"Udp_Addtion_Roomstate",   SRAM_RoomState_Write_Addr,
                                          SRAM_RoomState_Ring_Start, SRAM_RoomState_Ring_End,
                                          RoomState_Ring_Capacity,   DBG_BIT_NET_STATUS,
                                          0xFF};
    // Shifts fix the low-byte-first order whatever the CPU's own: loop 0x0102 is stored as 02 then
    // 01, at bytes 2 and 3.
    const uint8_t entry[SRAM_Entry_Len] = {type,
                                           addr,
                                           static_cast<uint8_t>(loop),
                                           static_cast<uint8_t>(loop >> 8),
                                           static_cast<uint8_t>(start),
                                           static_cast<uint8_t>(start >> 8)};
    SRAM_Entry_Ring_Append(kRing, entry);
}
