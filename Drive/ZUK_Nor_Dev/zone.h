// Lighting zones (type 59): loops of LED dimmers and of the
// colour-temperature device under one zone value 0..100. When the value
// changes, every bound loop that is on goes to value x global brightness /
// 100; once 1.5 s have passed since the last change the value is reported
// to the server and shown on the bound rotary knobs. The bindings come from
// the zone frames of the logic file.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t ZONE_Bind_Max = 8;
constexpr uint8_t ZONE_Rotary_Max = 4;
constexpr uint8_t ZONE_Loop_Max = 20;
constexpr uint8_t ZONE_Entry_Max = 160;
constexpr uint8_t ZONE_Frame_Head = 2;
constexpr uint8_t ZONE_Frame_Entry_Len = 4;
constexpr uint8_t ZONE_Knob_Type = 37;
constexpr uint8_t ZONE_Value_Max = 100;
constexpr uint16_t ZONE_Write_Time_MS = 1500;
// Output modes: set the value (lights follow), or take it as already applied.
constexpr uint8_t ZONE_MODE_SET = 0x01;
constexpr uint8_t ZONE_MODE_TAKE = 0x20;

struct __attribute__((packed)) ZONECTRL_DEVICE_BINDING {
    uint8_t dev_type;        // 24 LED dimmer or 52 colour temperature; others bound, not driven
    uint8_t dev_addr;
    uint8_t dev_loop_num;    // at most 20
    uint8_t retain_1;
    uint16_t dev_loop[ZONE_Loop_Max];  // 1-based
    uint32_t dev_list_addr;  // record address, 0 when not found
};
static_assert(sizeof(ZONECTRL_DEVICE_BINDING) == 48);
static_assert(offsetof(ZONECTRL_DEVICE_BINDING, dev_loop) == 4 &&
              offsetof(ZONECTRL_DEVICE_BINDING, dev_list_addr) == 44);

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_ZONECTRL_INFO {
    uint8_t zone_light_val;        // 0..100, 100 at creation
    uint8_t last_zone_light_val;   // last applied to the loops
    uint8_t device_bind_num;
    uint8_t rotary_bind_num;
    uint8_t zone_light_write_flag; // 1: report and knob update pending
    uint8_t rotary_addr[ZONE_Rotary_Max];
    uint32_t rotary_list_addr[ZONE_Rotary_Max];
    uint16_t zone_light_write_time; // ms
    uint32_t zone_light_write_tick; // SysTick_1ms at the last value set
    ZONECTRL_DEVICE_BINDING device_bind[ZONE_Bind_Max];
};
static_assert(sizeof(NOR_ZONECTRL_INFO) == 415);
static_assert(offsetof(NOR_ZONECTRL_INFO, zone_light_write_flag) == 4);
static_assert(offsetof(NOR_ZONECTRL_INFO, rotary_addr) == 5);
static_assert(offsetof(NOR_ZONECTRL_INFO, rotary_list_addr) == 9);
static_assert(offsetof(NOR_ZONECTRL_INFO, zone_light_write_time) == 25);
static_assert(offsetof(NOR_ZONECTRL_INFO, zone_light_write_tick) == 27);
static_assert(offsetof(NOR_ZONECTRL_INFO, device_bind) == 31);

// Creates the zone from its logic-file entry (host list).
void ZUK_Nor_Dev_ZoneControl_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data,
                                            uint16_t data_len);
// Binds a zone frame's payload to the zone record at dev_addr.
void ZUK_Nor_Dev_ZoneControl_Device_Binding(uint32_t dev_addr, const uint8_t *data, uint16_t len);
// Dev_Output_Ctrl: low byte of start the mode, high byte the zone value.
void ZUK_Nor_Dev_ZoneControl_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t dev_addr,
                                           uint16_t DevOutputLoop, uint16_t start);
// Dev_Data_Process, every 5 ms.
void ZUK_Nor_Dev_ZoneControl_Dis(uint32_t dev_addr);
// The zone value applied to one binding's loops that are on; 0.
uint8_t ZUK_Nor_Dev_ZoneControl_SET_LEDType(const ZONECTRL_DEVICE_BINDING *p_dev, uint8_t zone_light_val);
uint8_t ZUK_Nor_Dev_ZoneControl_SET_ColorTempType(const ZONECTRL_DEVICE_BINDING *p_dev, uint8_t zone_light_val);
// The zone value shown on one knob record.
void ZUK_Nor_Dev_ZoneControl_SET_RotaryType(uint32_t dev_addr, uint8_t zone_light_val);
