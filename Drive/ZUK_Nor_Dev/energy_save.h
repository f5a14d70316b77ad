// Energy saving (type 54, host list): a saving state that scenes switch on
// and off, a brightness percentage that scales the room's global brightness,
// and per-thermostat set-point offsets (cooling raised, heating lowered).
// While saving is on it watches the guest: a brightness raised above the
// saving level, or a set point moved against the saving, switches it off
// and says why. Each change of state is an input event (1 on, 2 off) and a
// room-state entry; the state also goes to the power-change block.
//
// Output word (low byte the mode, high byte the content):
//   1  state: 1 on, 2 off
//   2  brightness percentage 0..100 of the current global brightness
//   3  offset: high nibble the slot 1..15 (the thermostat of that address),
//      low nibble the offset in degrees 1..15
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t CARBON_ON = 1;
constexpr uint8_t CARBON_OFF = 2;
constexpr uint8_t CARBON_MODE_STATE = 1;
constexpr uint8_t CARBON_MODE_PERCENT = 2;
constexpr uint8_t CARBON_MODE_OFFSET = 3;
constexpr uint8_t CARBON_Slot_Max = 15;
// Why saving was switched off.
constexpr uint8_t CARBON_CLOSE_COMMAND = 0;
constexpr uint8_t CARBON_CLOSE_BRIGHTNESS = 1;
constexpr uint8_t CARBON_CLOSE_SET_POINT = 2;

// A thermostat slot: byte 0 bits 0-3 the thermostat's address, bits 4-7 the
// offset; SetTemp the set point saving gave it (0: none applied).
struct __attribute__((packed)) TEMPDEV_INF {
    uint8_t AddrTemp;
    uint8_t SetTemp;
};
static_assert(sizeof(TEMPDEV_INF) == 2);
constexpr uint8_t Carbon_Slot_Addr(uint8_t addr_temp) { return addr_temp & 0x0F; }
constexpr uint8_t Carbon_Slot_Temp(uint8_t addr_temp) { return addr_temp >> 4; }

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_CARBON_INFO {
    uint8_t CarbonLoopValidNum;  // loops: the entry's output count
    uint8_t EnergySaved;         // 1 on, 2 off
    uint8_t EnergySaved_Last;    // as last reported
    uint8_t DimValue;            // global brightness saving set
    uint8_t Percentage;
    uint8_t PercentageLast;      // as last reported
    uint8_t DimValue_Flag;       // 1: a percentage command to pass on
    TEMPDEV_INF TempInf[CARBON_Slot_Max];      // slots 1..15
    TEMPDEV_INF TempInfLast[CARBON_Slot_Max];  // offsets last reported
    uint8_t TempInfFlag[CARBON_Slot_Max];      // 1: an offset to apply
    uint8_t DevAction;           // pending input event: 1 on, 2 off, 0 none
    uint8_t CloseSource;         // CARBON_CLOSE_*
};
static_assert(sizeof(NOR_CARBON_INFO) == 84);
static_assert(offsetof(NOR_CARBON_INFO, DimValue) == 3);
static_assert(offsetof(NOR_CARBON_INFO, DimValue_Flag) == 6);
static_assert(offsetof(NOR_CARBON_INFO, TempInf) == 7);
static_assert(offsetof(NOR_CARBON_INFO, TempInfLast) == 37);
static_assert(offsetof(NOR_CARBON_INFO, TempInfFlag) == 67);
static_assert(offsetof(NOR_CARBON_INFO, DevAction) == 82);
static_assert(offsetof(NOR_CARBON_INFO, CloseSource) == 83);

void ZUK_Nor_Dev_Carbon_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// Dev_Output_Ctrl: one output word on a loop below the loop count.
void QEM_Carbon_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                              uint16_t start);
// Dev_Output_Loop_State_Get: the saving state; 0 for another loop or no record.
uint16_t Carbon_Loop_State(uint32_t devaddr, uint16_t loop);
// Dev_Input_Type_Get: 1 (and the event consumed) for a pending event 1 or 2.
uint8_t Dev_Carbon_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Data_Process, every 5 ms: reports, passes commands on, applies the cancel rules.
void Dev_Carbon_Dis(uint32_t DevAddr);
