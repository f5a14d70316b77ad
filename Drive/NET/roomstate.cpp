#include "Drive/NET/roomstate.h"

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"

namespace {

constexpr uint32_t kRingBytes = SRAM_RoomState_Ring_End - SRAM_RoomState_Ring_Start;
static_assert(kRingBytes == 2010);

bool in_ring(uint32_t p) { return p >= SRAM_RoomState_Ring_Start && p <= SRAM_RoomState_Ring_End; }

// Offset in the data area; the end stands for the start.
uint32_t ring_pos(uint32_t p) { return p == SRAM_RoomState_Ring_End ? 0 : p - SRAM_RoomState_Ring_Start; }

}  // namespace

void Udp_Addtion_Roomstate(uint8_t type, uint8_t addr, uint16_t loop, uint16_t start) {
    uint32_t w = SRAM_Read_DW(SRAM_RoomState_Write_Addr);
    const uint32_t r = SRAM_Read_DW(SRAM_RoomState_Read_Addr);
    if (!in_ring(w) || !in_ring(r)) {
        w = SRAM_RoomState_Ring_Start;
        SRAM_Write_DW(w, SRAM_RoomState_Write_Addr);
        SRAM_Write_DW(w, SRAM_RoomState_Read_Addr);
        SRAM_Write_DW(w, SRAM_RoomState_Sent_Addr);
    } else {
        const uint32_t used = (ring_pos(w) + kRingBytes - ring_pos(r)) % kRingBytes;
        // Lapping the reader would make the ring look empty or overwrite
        // entries in flight: the newest entry gives way.
        if (used + RoomState_Entry_Len > RoomState_Ring_Capacity * RoomState_Entry_Len) {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s ring full, %02X:%02X dropped", __func__, type, addr);
            return;
        }
    }

    const uint8_t entry[RoomState_Entry_Len] = {type,
                                                addr,
                                                static_cast<uint8_t>(loop),
                                                static_cast<uint8_t>(loop >> 8),
                                                static_cast<uint8_t>(start),
                                                static_cast<uint8_t>(start >> 8)};
    if (w + RoomState_Entry_Len <= SRAM_RoomState_Ring_End) {
        SRAM_Write_Buff(entry, RoomState_Entry_Len, w);
        w += RoomState_Entry_Len;
    } else {
        const uint16_t first = static_cast<uint16_t>(SRAM_RoomState_Ring_End - w);
        const uint16_t rest = static_cast<uint16_t>(RoomState_Entry_Len - first);
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep_1 %08X!!!", __func__, w);
        if (first) SRAM_Write_Buff(entry, first, w);
        SRAM_Write_Buff(entry + first, rest, SRAM_RoomState_Ring_Start);
        w = SRAM_RoomState_Ring_Start + rest;
    }
    if (w > SRAM_RoomState_Ring_End) {
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep %08X!!!", __func__, w);
        w = SRAM_RoomState_Ring_Start;
    }
    SRAM_Write_DW(w, SRAM_RoomState_Write_Addr);
}
