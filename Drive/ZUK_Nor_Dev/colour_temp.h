// The colour-temperature device (type 52): up to 15 virtual loops, each a
// brightness 0..100 with an on flag and a colour temperature 0..100 (the
// warm channel's share). The colour map of the logic file maps each loop to
// two LED-dimmer channels: warm = brightness x cct / 100, cold = brightness x
// (100 - cct) / 100. The dimmers are driven through their group output, one
// call per dimmer and pass; the device also hands the room's global
// brightness on to them and reports brightness and colour-temperature
// changes to the server.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t ColorTemp_Loop_Max = 15;
constexpr uint8_t ColorTemp_Channels = 2;
constexpr uint8_t ColorTemp_Map_Two_Channels = 1;
constexpr uint8_t ColorTemp_On_Bit = 0x80;
constexpr uint8_t ColorTemp_Bright_Mask = 0x7F;
constexpr uint8_t ColorTemp_Percent_Max = 100;
constexpr uint8_t ColorTemp_Global_Default = 80;
// Colour-map frame: address, N, then 16 bytes per loop (map type and five
// channels {type, address, dimmer loop}; only the first two are used).
constexpr uint8_t ColorTemp_Frame_Head = 2;
constexpr uint8_t ColorTemp_Frame_Loop_Len = 16;
// Room-state types of the two reports.
constexpr uint8_t ColorTemp_Report_CCT_Type = 48;

// Output modes (low byte of the word; the value is the high byte).
enum : uint8_t {
    CT_MODE_OPEN = 0x01,        // on at the value
    CT_MODE_CLOSE = 0x02,       // brightness = value, on flag cleared
    CT_MODE_CCT = 0x03,         // colour temperature of the loop
    CT_MODE_ONOFF = 0x11,       // 1 on, 2 off
    CT_MODE_BRIGHT = 0x12,      // brightness, on flag kept
    CT_MODE_UP_A = 0x1A,
    CT_MODE_DOWN_A = 0x1B,
    CT_MODE_UP_B = 0x1C,
    CT_MODE_DOWN_B = 0x1D,
    CT_MODE_GLOBAL = 0x30,      // the room's global brightness
    CT_MODE_CCT_ALL = 0x40,     // every loop's colour temperature, and the room's
    CT_MODE_CCT_ROOM = 0x50,    // every loop's colour temperature from the room's
};

struct __attribute__((packed)) ColorTemp_LoopMap {
    uint8_t type;                              // map type (1: two channels)
    uint8_t Map_Type[ColorTemp_Channels];      // device type of each channel
    uint8_t Map_Addr[ColorTemp_Channels];      // device address
    uint8_t Map_DevLoop[ColorTemp_Channels];   // dimmer loop, 1-based
    uint32_t Map_DevAddr[ColorTemp_Channels];  // record address, 0 when not found
};
static_assert(sizeof(ColorTemp_LoopMap) == 15);
static_assert(offsetof(ColorTemp_LoopMap, Map_Type) == 1 && offsetof(ColorTemp_LoopMap, Map_Addr) == 3 &&
              offsetof(ColorTemp_LoopMap, Map_DevLoop) == 5 && offsetof(ColorTemp_LoopMap, Map_DevAddr) == 7);

struct __attribute__((packed)) CCTDevMap_INF {
    uint8_t MapDevNum;
    uint32_t MapDevAddr[ColorTemp_Loop_Max];  // the dimmer records in map order
};
static_assert(sizeof(CCTDevMap_INF) == 61);

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_ColorTemp_INFO {
    ColorTemp_LoopMap Map_Loop_Info[ColorTemp_Loop_Max];
    uint8_t loop_bright[ColorTemp_Loop_Max];          // bit 7 on, bits 0..6 brightness 0..100
    uint8_t loop_ColorTemp[ColorTemp_Loop_Max];       // 0..100, the warm channel's share
    uint8_t last_loop_bright[ColorTemp_Loop_Max];     // last reported
    uint8_t last_loop_ColorTemp[ColorTemp_Loop_Max];
    uint8_t global_light;                             // the room's global brightness as seen here
    uint8_t global_light_last;                        // last pushed to the dimmers
    uint8_t CtrlMode[ColorTemp_Loop_Max];             // last mode per loop
    uint8_t CtrlChange[ColorTemp_Loop_Max];           // last step (or on/off code) per loop
    uint16_t AG_Flag;                                 // bit i: step or on/off pending
    uint16_t Lt_Flag;                                 // bit i: brightness pending
    CCTDevMap_INF MapDev_Inf;
};
static_assert(sizeof(NOR_ColorTemp_INFO) == 382);
static_assert(offsetof(NOR_ColorTemp_INFO, loop_bright) == 225);
static_assert(offsetof(NOR_ColorTemp_INFO, loop_ColorTemp) == 240);
static_assert(offsetof(NOR_ColorTemp_INFO, last_loop_bright) == 255);
static_assert(offsetof(NOR_ColorTemp_INFO, last_loop_ColorTemp) == 270);
static_assert(offsetof(NOR_ColorTemp_INFO, global_light) == 285);
static_assert(offsetof(NOR_ColorTemp_INFO, global_light_last) == 286);
static_assert(offsetof(NOR_ColorTemp_INFO, CtrlMode) == 287);
static_assert(offsetof(NOR_ColorTemp_INFO, CtrlChange) == 302);
static_assert(offsetof(NOR_ColorTemp_INFO, AG_Flag) == 317);
static_assert(offsetof(NOR_ColorTemp_INFO, Lt_Flag) == 319);
static_assert(offsetof(NOR_ColorTemp_INFO, MapDev_Inf) == 321);

// Creates the device from its logic-file entry (host list).
void ZUK_Nor_Dev_ColorTemp_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// Binds a colour-map frame's payload to the device record at DevAddr.
void Dev_ColorTemp_LoopBound(uint32_t DevAddr, const uint8_t *data, uint16_t len);
// Dev_Output_Ctrl: loop 0..14; low byte of start the mode, high byte the value.
void ZUK_ColorTemp_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr,
                                 uint16_t DevOutputLoop, uint16_t start);
// Dev_Output_Loop_State_Get: the loop's loop_bright; 0 for no record or loop >= 15.
uint16_t ZUK_ColorTemp_Read_State(uint32_t devaddr, uint16_t DevOutputLoop);
// 0 when the loop has two channels on one resolved dimmer record (the loop
// can be driven); 1 for two different (or unresolved) records; 255 for
// another map type.
uint8_t ColorTemp_MapAddr_Same_Judge(const NOR_ColorTemp_INFO *dev_info, uint8_t loop);
// Dev_Data_Process, every 5 ms: drives the dimmers and reports.
void Dev_ColorTemp_Dis(uint32_t DevAddr);
