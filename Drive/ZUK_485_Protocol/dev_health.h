// Health of the RS-485 devices: the exchange history at the start of every
// driver's private part, and the device-fault ring in the external SRAM that
// the server report reads.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Exchanges remembered, one bit each.
constexpr uint8_t ZUK_COMM_RecordNum = 30;
constexpr uint8_t ZUK_COMM_Exchanges = ZUK_COMM_RecordNum * 8;

// ZUK_Communication_Record options.
constexpr uint8_t ZUK_COMM_SEND = 1;   // a frame was sent
constexpr uint8_t ZUK_COMM_REPLY = 2;  // with state 1: a good reply was taken

// Stored layout: the first member (`comm_record`) of every RS-485 driver's
// private part, so at record offset 50. Its alignment is 1, so a pointer to
// it inside a packed private part is safe to pass.
struct __attribute__((packed)) ZUK_COMM_RECORD_G {
    uint8_t record[ZUK_COMM_RecordNum];  // bit n: exchange n + 1 answered
    uint8_t num;                         // exchange in progress, 1..240 (0: none yet)
    uint8_t continue_fail_num;           // sends since the last good reply
    uint8_t comm_percent;                // always 0
    uint8_t full_flag;                   // 1 once the history has wrapped
    uint8_t remian1;                     // ZUK_RESTORE_* marks
    uint8_t remian2;                     // second (SysTick_1s, low byte) of the last ask
};
static_assert(sizeof(ZUK_COMM_RECORD_G) == 36);
static_assert(alignof(ZUK_COMM_RECORD_G) == 1);
static_assert(offsetof(ZUK_COMM_RECORD_G, record) == 0);
static_assert(offsetof(ZUK_COMM_RECORD_G, num) == 30);
static_assert(offsetof(ZUK_COMM_RECORD_G, continue_fail_num) == 31);
static_assert(offsetof(ZUK_COMM_RECORD_G, comm_percent) == 32);
static_assert(offsetof(ZUK_COMM_RECORD_G, full_flag) == 33);
static_assert(offsetof(ZUK_COMM_RECORD_G, remian1) == 34);
static_assert(offsetof(ZUK_COMM_RECORD_G, remian2) == 35);

// Called by a driver on its RAM copy of the private part, which it then
// writes back with the record's check byte.
void ZUK_Communication_Record(ZUK_COMM_RECORD_G *dev_record, uint8_t option, uint8_t state);

// ---- a device that comes back gets the unit's current targets ----
// A driver that gave up on a change (its tries ran out unanswered) asks its
// device again now and then in its send turn, so a device that never
// speaks on its own is found again. Once it answers after that, or comes
// back from offline, the driver's next send turn sends its targets as they
// are now, with its usual tries: never the frames it gave up on.
constexpr uint8_t ZUK_RESTORE_ASK = 0x01;      // gave up: ask now and then
constexpr uint8_t ZUK_RESTORE_TARGETS = 0x02;  // back: send the current targets
// Seconds between two asks.
constexpr uint8_t ZUK_Restore_Ask_s = 3;

// The driver dropped a change unanswered: asks start ZUK_Restore_Ask_s on.
// False (nothing changed) while the device is being asked already.
bool ZUK_Restore_Gave_Up(ZUK_COMM_RECORD_G *rec);
// In a send turn with nothing else to send: true (and stamped) when an ask
// is due.
bool ZUK_Restore_Ask_Due(ZUK_COMM_RECORD_G *rec);
// True while the device is asked now and then: its send turns then depend on
// the clock as well as on its record.
inline bool ZUK_Restore_Asking(const ZUK_COMM_RECORD_G *rec) { return (rec->remian1 & ZUK_RESTORE_ASK) != 0; }
// A good reply taken; was_offline: it brought the device back online. Marks
// the targets to be sent when the device was offline or being asked.
void ZUK_Restore_Heard(ZUK_COMM_RECORD_G *rec, bool was_offline);
// In a send turn: true once after ZUK_Restore_Heard marked the targets.
bool ZUK_Restore_Take(ZUK_COMM_RECORD_G *rec);
// The device acknowledged a frame that carries all of its current targets:
// nothing is owed any more.
void ZUK_Restore_Held(ZUK_COMM_RECORD_G *rec);

// ---- device-fault ring ----
// Pointers (u32) at SRAM_DevFault_Ring: write +0, read +4, sent-up-to +8.
constexpr uint32_t SRAM_DevFault_Write_Addr = 0x031400;
constexpr uint32_t SRAM_DevFault_Read_Addr = 0x031404;
constexpr uint32_t SRAM_DevFault_Sent_Addr = 0x031408;
constexpr uint32_t SRAM_DevFault_Ring_Start = 0x031410;
// The wrap point: data runs to 0x31FFD; a pointer here reads like the start.
constexpr uint32_t SRAM_DevFault_Ring_End = 0x031FFE;
constexpr uint8_t DevFault_Entry_Len = 6;
// Entries the ring can hold queued: one less than it has room for, so a
// full ring never looks empty (write == read).
constexpr uint16_t DevFault_Ring_Capacity = 508;

// Fault types.
constexpr uint8_t In_ErrFun_LineState = 1;
constexpr uint8_t In_ErrFun_ELEPercent = 2;
constexpr uint8_t In_ErrFun_CurValue = 3;
constexpr uint8_t In_ErrFun_ResetTime = 4;
constexpr uint8_t In_ErrFun_LoopState = 5;
// Line states.
constexpr uint8_t DEV_IS_ONLINE = 0;
constexpr uint8_t DEV_IS_OFFLINE = 1;

// Appends {type, addr, 0, 0, fault_type, fault_state}. A ring already
// holding DevFault_Ring_Capacity entries drops the new one.
void Write_Device_Fault_State(uint8_t device_type, uint8_t device_addr, uint8_t fault_type, uint8_t fault_state);
