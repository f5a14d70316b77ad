// The room power-state broadcaster (type 0x27): one built-in record on the
// polling port and one on the active port. On a change of the room power
// field or of sleep mode it broadcasts to address 0xFF a short frame twice,
// then a long frame twice; from then on one of the two, by turns, every
// 20 seconds. It expects no answer.
//
//   short: FF 08 S 00 SUM
//   long:  FF 08 0A S R 00 00 L CRClo CRChi   (CRC-16/MODBUS of bytes 0..7)
//
// S 1 room power on, else 0; R the low byte of the register RoomRent;
// L 4 in sleep mode, else 0.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) RS485_CARDSTATE_INFO {
    uint8_t CardState;        // room power as broadcast: 1 on, 2 off, 0 not yet known
    uint8_t CardStateLast;    // previous CardState
    uint8_t CardAction;       // CARDSTATE_ACTION_*
    uint8_t CardState_SN;     // frames left in the current burst
    uint32_t CardState_Tick;  // SysTick_1s at the last send
    uint8_t SleepFlag;        // sleep mode as last broadcast
};
static_assert(sizeof(RS485_CARDSTATE_INFO) == 9);
static_assert(offsetof(RS485_CARDSTATE_INFO, CardState) == 0);
static_assert(offsetof(RS485_CARDSTATE_INFO, CardStateLast) == 1);
static_assert(offsetof(RS485_CARDSTATE_INFO, CardAction) == 2);
static_assert(offsetof(RS485_CARDSTATE_INFO, CardState_SN) == 3);
static_assert(offsetof(RS485_CARDSTATE_INFO, CardState_Tick) == 4);
static_assert(offsetof(RS485_CARDSTATE_INFO, SleepFlag) == 8);

enum : uint8_t {
    CARDSTATE_ACTION_IDLE = 0,
    CARDSTATE_ACTION_SHORT = 1,         // burst: short frames due
    CARDSTATE_ACTION_LONG = 2,          // burst: long frames due
    CARDSTATE_ACTION_REPEAT_SHORT = 3,  // the next repeat is the short frame
    CARDSTATE_ACTION_REPEAT_LONG = 4,   // the next repeat is the long frame
};
constexpr uint8_t CARDSTATE_POWER_UNKNOWN = 0;
constexpr uint8_t CARDSTATE_POWER_ON = 1;
constexpr uint8_t CARDSTATE_POWER_OFF = 2;

// Each form is sent this many times in a burst.
constexpr uint8_t TIME_MAX = 2;
// s that must have passed (more than) between two repeats.
constexpr uint32_t CARDSTATE_REPEAT_S = 20;

constexpr uint8_t CARDSTATE_ADDR = 0xFF;
constexpr uint8_t CARDSTATE_CMD = 0x08;
constexpr uint8_t CARDSTATE_LONG_MARK = 0x0A;
constexpr uint8_t CARDSTATE_SHORT_LEN = 5;
constexpr uint8_t CARDSTATE_SLEEP_BIT = 0x04;
// Longest frame the receiver reads.
constexpr uint8_t CARDSTATE_RECV_MAX = 6;

// The two records: polling list address 1 (protocol 2), active list
// address 0 (protocol 1), both 9600 baud, no retries, 200 ms reply window.
// Each counts an added record in its engine's device_num. DEV_ADD_OK when
// the record was added, else the registry's refusal.
uint8_t QEM_RS485_CardState_AddTo_PollingPort(void);
uint8_t QEM_RS485_CardState_AddTo_ActivePort(void);

// polling_cf: 1 when a frame was sent.
uint8_t QEM_CardState_CycleDis(uint32_t DevAdd);
// The short and the long frame on port (1 polling, 2 active); card_state is
// the record's CardState, which gives S.
void QEM_CardState_Send(uint8_t port, uint8_t card_state);
void QEM_CardState_New_Send(uint8_t port, uint8_t card_state);
// processing_cf: takes a short broadcast (byte 1 = 08, good sum), such as
// another unit's, and changes nothing; 1 for any other frame.
uint8_t QEM_Rs485_CardState_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen);
