/*
 * Keeps a device's exchange history and restore marks in the record the caller passes in, and
 * queues device faults in an SRAM ring. A send opens an exchange as unanswered and a good reply
 * marks that same exchange, so the send has to be recorded first. The restore marks move from
 * asking, to targets owed, to none.
 */
#include "Drive/ZUK_485_Protocol/dev_health.h"

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/entry_ring.h"
#include "Drive/USART/dbg.h"

void ZUK_Communication_Record(ZUK_COMM_RECORD_G *dev_record, uint8_t option, uint8_t state) {
    if (option == ZUK_COMM_SEND) {
        // Catches a damaged count too: 240 or 255 both restart at 0, so this exchange becomes 1
        // and n stays within 0..239.
        if (dev_record->num > ZUK_COMM_Exchanges - 1) {
            dev_record->full_flag = 1;
            dev_record->num = 0;
        }
        dev_record->num = static_cast<uint8_t>(dev_record->num + 1);
        // Held at 255: wrapping to 0 would read as a fresh good reply.
        if (dev_record->continue_fail_num != 0xFF)
            dev_record->continue_fail_num = static_cast<uint8_t>(dev_record->continue_fail_num + 1);
        const uint8_t n = static_cast<uint8_t>(dev_record->num - 1);
        // Cleared at the send because after a wrap the bit still holds the result of 240 exchanges
        // ago. Exchange 10 gives n = 9: byte 1, bit 1.
        dev_record->record[n / 8] = static_cast<uint8_t>(dev_record->record[n / 8] & ~(1u << (n % 8)));
    } else if (option == ZUK_COMM_REPLY && state == 1) {
        dev_record->continue_fail_num = 0;
        // num comes from SRAM: only a bit inside the history is ever set.
        if (dev_record->num == 0 || dev_record->num > ZUK_COMM_Exchanges) return;
        const uint8_t n = static_cast<uint8_t>(dev_record->num - 1);
        dev_record->record[n / 8] = static_cast<uint8_t>(dev_record->record[n / 8] | (1u << (n % 8)));
    }
}

bool ZUK_Restore_Gave_Up(ZUK_COMM_RECORD_G *rec) {
    // A repeated give-up keeps the old stamp, so it can't push the next ask back.
    if ((rec->remian1 & ZUK_RESTORE_ASK) != 0) return false;
    rec->remian1 = static_cast<uint8_t>(rec->remian1 | ZUK_RESTORE_ASK);
    rec->remian2 = static_cast<uint8_t>(SysTick_1s);
    return true;
}

bool ZUK_Restore_Ask_Due(ZUK_COMM_RECORD_G *rec) {
    if ((rec->remian1 & ZUK_RESTORE_ASK) == 0) return false;
    const uint8_t now = static_cast<uint8_t>(SysTick_1s);
    // The cast keeps the difference right when the byte wraps: stamp 254 and now 1 give 3, so the
    // ask is due.
    if (static_cast<uint8_t>(now - rec->remian2) < ZUK_Restore_Ask_s) return false;
    rec->remian2 = now;
    return true;
}

void ZUK_Restore_Heard(ZUK_COMM_RECORD_G *rec, bool was_offline) {
    if (!was_offline && (rec->remian1 & ZUK_RESTORE_ASK) == 0) return;
    // Assigned rather than or-ed, which also ends the asking.
    rec->remian1 = ZUK_RESTORE_TARGETS;
}

bool ZUK_Restore_Take(ZUK_COMM_RECORD_G *rec) {
    if ((rec->remian1 & ZUK_RESTORE_TARGETS) == 0) return false;
    rec->remian1 = static_cast<uint8_t>(rec->remian1 & ~ZUK_RESTORE_TARGETS);
    return true;
}

void ZUK_Restore_Held(ZUK_COMM_RECORD_G *rec) { rec->remian1 = 0; }

void Write_Device_Fault_State(uint8_t device_type, uint8_t device_addr, uint8_t fault_type, uint8_t fault_state) {
    static const SRAM_Entry_Ring kRing = {"Write_Device_Fault_State", SRAM_DevFault_Write_Addr,
                                          SRAM_DevFault_Ring_Start,   SRAM_DevFault_Ring_End,
                                          DevFault_Ring_Capacity,     DBG_BIT_LOGIC_STATUS,
                                          DBG_BIT_LOGIC_STATUS};
    const uint8_t entry[SRAM_Entry_Len] = {device_type, device_addr, 0, 0, fault_type, fault_state};
    SRAM_Entry_Ring_Append(kRing, entry);
}
