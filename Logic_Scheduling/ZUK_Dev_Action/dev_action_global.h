// The scene engine's global state, DevActionGlobal, and the 64-bit room
// condition word. The same word is a scene's condition word, as it is stored
// in the logic file and in the scene records.
#pragma once
#include <stdint.h>

// ---- room condition word ----

// Bit 0 is the least significant bit of byte 0; kept as its 8 stored bytes
// (little-endian) rather than as C bit-fields, so the layout is the same in
// every build and the word can sit at any offset of a stored record.
struct Dev_Action_U64Cond {
    uint8_t byte[8];
};
static_assert(sizeof(Dev_Action_U64Cond) == 8 && alignof(Dev_Action_U64Cond) == 1);

// Each field's value is its lowest bit.
enum class CondField : uint8_t {
    DevActionOutFlag = 0,  // scene: 1 = never fires
    RoomState = 1,         // 1 rented, 2 checked out, 3 waiting, 4 vacant
    EleCtrlFlag = 4,       // scene: 1 = power on when the conditions fail
    EleState = 5,          // room power, services loop 0: 1 on, 2 off
    DndState = 8,          // services loops 1..13 follow, 3 bits each
    CleanState = 11,
    CallState = 14,
    WashState = 17,
    CheckOutState = 20,
    WaitState = 23,
    SosState = 26,
    RentState = 29,
    LockState = 32,
    LuggageState = 35,
    StrongState = 38,
    DoorState = 41,
    WarningState = 44,
    BacklightState = 47,
    SeasonState = 50,
    TimeState = 53,        // 2 day, 3 night
    NeightFlag = 56,       // global: the room has a night light; scene: night-light related
    NeightState = 57,      // 0 normal, 1 asleep, 2 night light on
};
constexpr uint8_t COND_RESERVED_SHIFT = 59;  // bits 59..63 stay 0

constexpr uint8_t Cond_Shift(CondField f) { return static_cast<uint8_t>(f); }

constexpr uint8_t Cond_Width(CondField f) {
    switch (f) {
    case CondField::DevActionOutFlag:
    case CondField::EleCtrlFlag:
    case CondField::NeightFlag:
        return 1;
    case CondField::NeightState:
        return 2;
    default:
        return 3;
    }
}

constexpr uint8_t Cond_Mask(CondField f) { return static_cast<uint8_t>((1u << Cond_Width(f)) - 1u); }

// The services loops 0..13 copied into the word, in loop order.
constexpr uint8_t COND_SERVICE_LOOPS = 14;
constexpr CondField Cond_Service_Field(uint8_t loop) {
    return static_cast<CondField>(Cond_Shift(CondField::EleState) + 3 * loop);
}
static_assert(Cond_Service_Field(1) == CondField::DndState);
static_assert(Cond_Service_Field(8) == CondField::RentState);
static_assert(Cond_Service_Field(COND_SERVICE_LOOPS - 1) == CondField::WarningState);
static_assert(Cond_Shift(CondField::NeightState) + Cond_Width(CondField::NeightState) ==
              COND_RESERVED_SHIFT);

// A field spans at most two bytes: these touch only those.
constexpr uint8_t Cond_Get(const Dev_Action_U64Cond &c, CondField f) {
    const uint8_t pos = Cond_Shift(f);
    const uint8_t i = pos >> 3;
    uint16_t w = c.byte[i];
    if (i + 1 < 8) w = static_cast<uint16_t>(w | (c.byte[i + 1] << 8));
    return static_cast<uint8_t>((w >> (pos & 7)) & Cond_Mask(f));
}

// v is cut to the field's width; the other bits keep their values.
constexpr void Cond_Set(Dev_Action_U64Cond &c, CondField f, uint8_t v) {
    const uint8_t pos = Cond_Shift(f);
    const uint8_t i = pos >> 3;
    const uint16_t m = static_cast<uint16_t>(Cond_Mask(f) << (pos & 7));
    const uint16_t bits = static_cast<uint16_t>((v & Cond_Mask(f)) << (pos & 7));
    c.byte[i] = static_cast<uint8_t>((c.byte[i] & ~m) | bits);
    if (i + 1 < 8)
        c.byte[i + 1] = static_cast<uint8_t>((c.byte[i + 1] & ~(m >> 8)) | (bits >> 8));
}

// The whole word as a number, and back.
constexpr uint64_t Cond_Load(const Dev_Action_U64Cond &c) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | c.byte[i];
    return v;
}

constexpr void Cond_Store(Dev_Action_U64Cond &c, uint64_t v) {
    for (int i = 0; i < 8; ++i) {
        c.byte[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Values of the global word's fields.
constexpr uint8_t ELE_STATE_ON = 1;
constexpr uint8_t ELE_STATE_OFF = 2;
constexpr uint8_t ROOM_STATE_RENTED = 1;
constexpr uint8_t ROOM_STATE_CHECKED_OUT = 2;
constexpr uint8_t ROOM_STATE_WAITING = 3;
constexpr uint8_t ROOM_STATE_VACANT = 4;
constexpr uint8_t TIME_STATE_DAY = 2;
constexpr uint8_t TIME_STATE_NIGHT = 3;
constexpr uint8_t NEIGHT_STATE_NORMAL = 0;
constexpr uint8_t NEIGHT_STATE_ASLEEP = 1;
constexpr uint8_t NEIGHT_STATE_NIGHT_LIGHT = 2;

// ---- global scene state ----

constexpr uint16_t DIM_GLOBAL_DEFAULT = 100;   // percent
constexpr uint8_t SRAM_SAVE_FLAG_RESTORED = 0xA8;

// Main loop only; no interrupt handler touches it. Plain RAM layout.
struct ZUK_DevAction_Manage_G {
    uint16_t DevActionNum;     // scene records stored
    uint16_t DevActioni;
    uint16_t DevDlyNum;        // delay nodes
    uint16_t DevDlyi;          // delay-task cursor
    uint16_t QemMapDevNum;
    uint8_t QemMapDevi;
    uint8_t DevNum;            // device records in the four lists
    uint8_t DevBusNum;
    uint8_t DevPollNum;
    uint8_t DevActiveNum;
    uint8_t DevNorNum;
    uint8_t Devi;              // scene-task cursor: next device record to visit
    uint8_t TimeGetFlag;       // server time-query bookkeeping
    Dev_Action_U64Cond DevActionU64Cond;  // the room condition word
    uint16_t SleepActionNo;    // first sleep scene's number; 0 none
    uint32_t DevLockAddr;
    uint8_t Lock485Addr;
    uint32_t pc_addr;          // record of the PC-test pseudo-device
    uint16_t CheckMapDevNum;
    uint8_t CheckTypeNum;
    uint8_t CheckMapList[4];
    uint8_t OffLineDevType;    // last key panel that went offline
    uint8_t OffLineDevAddr;
    uint8_t InputType;         // last low-voltage input event
    uint8_t InputAddr;
    uint8_t InputLoop;
    uint8_t People_Flag;       // an indoor key was pressed
    uint8_t ServerCtrl;        // the scene being run came from a server or PC command
    uint8_t CardInFlag;        // power switched on through the services device
    uint16_t DimGlobalValue;   // global brightness, percent
    uint16_t DimLoopLightMax;
    uint8_t TimeSyncFlag;      // bit 0 server time valid, bit 1 clock for the bus IO module
    uint8_t DayStart;
    uint8_t DayEnd;
    uint8_t VC_ConNToSGruop;
    uint8_t VC_ConNToSSubset;
    uint8_t VC_ConSToNGruop;
    uint8_t VC_ConSToNSubset;
    uint8_t VC_PortNum;
    uint16_t CCTValue;         // colour temperature
    uint8_t Dim_Lower_limit;
    uint8_t Dim_Upper_limit;
    uint8_t Service_16;        // services loop 15
    uint8_t sram_save_flag;    // SRAM_SAVE_FLAG_RESTORED: the warm-restart record was restored
    // The Last_ copies hold what the warm-restart record holds.
    uint8_t Last_EleState;
    uint8_t SleepMode_State;
    uint8_t Last_SleepMode_State;
    uint8_t SleepLight_State;
    uint8_t Last_SleepLight_State;
    uint8_t Person_Detected;
    uint8_t Last_Person_Detected;
    uint16_t Last_DimGlobalValue;
    uint16_t Last_CCTValue;
    uint8_t CardState;
    uint8_t Last_CardState;
    uint8_t Rs485CardType;
    uint8_t Last_Rs485CardType;
    uint8_t Last_NeightState;
};

extern ZUK_DevAction_Manage_G DevActionGlobal;

// The record as at start-up, before the warm-restart restore: all zero but
// DimGlobalValue and Last_DimGlobalValue, which are 100.
void DevActionGlobal_Reset(void);
