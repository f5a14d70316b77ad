// The services device (type 4, address 0, host list): the room's 64 on/off
// service loops (power, do-not-disturb, cleaning, calls, the PMS rent state,
// the virtual card's ports). Scenes switch them through its output slot and
// react to their changes through its input slot; changes go to the server as
// room-state entries, and loops 0..13 into the room condition word. A loop
// state is 1 on, 2 off, 0 never set; loops are 0-based, reports 1-based.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

enum Enum_Dev_Service : uint8_t {
    Service_Ele = 0,
    Service_Dnd = 1,
    Service_Clean = 2,
    Service_Call = 3,
    Service_Wash = 4,
    Service_CheckOut = 5,
    Service_Wait = 6,
    Service_Sos = 7,
    Service_Meals = 8,
    Service_Food_Plate = 9,
    Service_Luggage = 10,
    Service_Strong = 11,
    Service_Door = 12,
    Service_Warning = 13,
    Service_15 = 14,
    Service_16 = 15,   // sleep-mode request: only lives in sleep mode
    Service_22 = 21,
    Service_24 = 23,
    Service_PMS_Rented = 24,
    Service_PMS_CheckOut = 25,
    Service_PMS_Waiting = 26,
    Service_PMS_Vacant = 27,
    Service_32 = 31,   // 31..39: the virtual card's ports 2..10
    Service_Loop_Num = 64,
};

constexpr uint8_t SERVICE_ON = 1;
constexpr uint8_t SERVICE_OFF = 2;
// Control words of the output slot (the whole word).
constexpr uint16_t SERVICE_CMD_ON = 1;
constexpr uint16_t SERVICE_CMD_OFF = 2;
constexpr uint16_t SERVICE_CMD_ARM_FIRST_POWER_ON = 3;  // loop 0 only
constexpr uint16_t SERVICE_CMD_POWER_ONLY = 4;          // loop 0 only
// Input events of loop 0 besides 1 (on) and 2 (off).
constexpr uint8_t SERVICE_EVENT_FIRST_POWER_ON = 3;
constexpr uint8_t SERVICE_EVENT_POWER_ONLY = 4;

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_SERVICE_INFO {
    uint8_t DevChangeFlag[Service_Loop_Num];        // pending input event per loop, 0 none
    uint8_t DevServiceState[Service_Loop_Num];      // current state
    uint8_t DevServiceStateLast[Service_Loop_Num];  // as the data task last saw it
    uint8_t ServiceLoopValidNum;                    // 64
    uint8_t is_first_power_on;                      // 1: the next power-on is a first one
};
static_assert(sizeof(NOR_SERVICE_INFO) == 194);
static_assert(offsetof(NOR_SERVICE_INFO, DevServiceState) == 64);
static_assert(offsetof(NOR_SERVICE_INFO, DevServiceStateLast) == 128);
static_assert(offsetof(NOR_SERVICE_INFO, ServiceLoopValidNum) == 192);
static_assert(offsetof(NOR_SERVICE_INFO, is_first_power_on) == 193);

// Creates the device from its logic-file entry and appends it to the host list.
void ZUK_Nor_Dev_Service_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);

// Dev_Output_Ctrl: the control word must be exactly one of SERVICE_CMD_*.
void QEM_Service_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                               uint16_t start);
// Dev_Output_Loop_State_Get: the loop's state; 0 for no record or a loop beyond 63.
uint16_t Service_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// Dev_Input_Type_Get: 1 (and the event consumed) when the loop's pending event is DevInputType.
uint8_t Dev_Service_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Data_Process, every 5 ms: changes into events, room-state entries and the condition word.
void Dev_Service_Dis(uint32_t DevAddr);

// For the server's operations; each returns 1 when there is no services device.
// Bit i of the 8 bytes (byte i / 8, bit i % 8) ORed in when loop i is on.
uint8_t ServiceInfo_Get_ALL_Loop_State(uint8_t *read_buff);
// PMS state 1 rented, 2 checked out, 3 waiting, 4 vacant: loops 24..27 one-hot.
uint8_t ServiceInfo_Set_RoomState(uint8_t state);
// Virtual-card port 1..10 (else 2), state 1 or 2 (else 3); neither reported nor an event.
uint8_t ServiceInfo_Set_VirtualCard_LoopState(uint8_t loop, uint8_t state);
uint8_t ServiceInfo_Set_first_power_on(uint8_t state);
