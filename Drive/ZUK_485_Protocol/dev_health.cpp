#include "Drive/ZUK_485_Protocol/dev_health.h"

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"

void ZUK_Communication_Record(ZUK_COMM_RECORD_G *dev_record, uint8_t option, uint8_t state) {
    if (option == ZUK_COMM_SEND) {
        if (dev_record->num > ZUK_COMM_Exchanges - 1) {
            dev_record->full_flag = 1;
            dev_record->num = 0;
        }
        dev_record->num = static_cast<uint8_t>(dev_record->num + 1);
        // Held at 255: wrapping to 0 would read as a fresh good reply.
        if (dev_record->continue_fail_num != 0xFF)
            dev_record->continue_fail_num = static_cast<uint8_t>(dev_record->continue_fail_num + 1);
        const uint8_t n = static_cast<uint8_t>(dev_record->num - 1);
        dev_record->record[n / 8] = static_cast<uint8_t>(dev_record->record[n / 8] & ~(1u << (n % 8)));
    } else if (option == ZUK_COMM_REPLY && state == 1) {
        dev_record->continue_fail_num = 0;
        // num comes from SRAM: only a bit inside the history is ever set.
        if (dev_record->num == 0 || dev_record->num > ZUK_COMM_Exchanges) return;
        const uint8_t n = static_cast<uint8_t>(dev_record->num - 1);
        dev_record->record[n / 8] = static_cast<uint8_t>(dev_record->record[n / 8] | (1u << (n % 8)));
    }
}

namespace {

constexpr uint32_t kRingBytes = SRAM_DevFault_Ring_End - SRAM_DevFault_Ring_Start;

bool in_ring(uint32_t p) { return p >= SRAM_DevFault_Ring_Start && p <= SRAM_DevFault_Ring_End; }

// Offset in the data area; the wrap point stands for the start.
uint32_t ring_pos(uint32_t p) { return p == SRAM_DevFault_Ring_End ? 0 : p - SRAM_DevFault_Ring_Start; }

}  // namespace

void Write_Device_Fault_State(uint8_t device_type, uint8_t device_addr, uint8_t fault_type, uint8_t fault_state) {
    uint32_t w = SRAM_Read_DW(SRAM_DevFault_Write_Addr);
    const uint32_t r = SRAM_Read_DW(SRAM_DevFault_Read_Addr);
    if (!in_ring(w) || !in_ring(r)) {
        w = SRAM_DevFault_Ring_Start;
        SRAM_Write_DW(w, SRAM_DevFault_Write_Addr);
        SRAM_Write_DW(w, SRAM_DevFault_Read_Addr);
        SRAM_Write_DW(w, SRAM_DevFault_Sent_Addr);
    } else {
        const uint32_t used = (ring_pos(w) + kRingBytes - ring_pos(r)) % kRingBytes;
        // Lapping the reader would make the ring look empty or overwrite
        // entries in flight: the newest entry gives way.
        if (used + DevFault_Entry_Len > DevFault_Ring_Capacity * DevFault_Entry_Len) {
            Dbg_Println(DBG_BIT_NET_STATUS, "%s ring full, %02X:%02X dropped", __func__, device_type, device_addr);
            return;
        }
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s SRAM addr:%08X", __func__, w);

    const uint8_t entry[DevFault_Entry_Len] = {device_type, device_addr, 0, 0, fault_type, fault_state};
    if (w + DevFault_Entry_Len > SRAM_DevFault_Ring_End) {
        const uint16_t first = static_cast<uint16_t>(SRAM_DevFault_Ring_End - w);
        const uint16_t rest = static_cast<uint16_t>(DevFault_Entry_Len - first);
        Dbg_Println(DBG_BIT_NET_STATUS, "%s overstep_1 %08X!!!", __func__, w);
        if (first) SRAM_Write_Buff(entry, first, w);
        SRAM_Write_Buff(entry + first, rest, SRAM_DevFault_Ring_Start);
        w = SRAM_DevFault_Ring_Start + rest;
    } else {
        SRAM_Write_Buff(entry, DevFault_Entry_Len, w);
        w += DevFault_Entry_Len;
    }
    if (w > SRAM_DevFault_Ring_End) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s overstep:%08X", __func__, w);
        w = SRAM_DevFault_Ring_Start;
    }
    SRAM_Write_DW(w, SRAM_DevFault_Write_Addr);
}
