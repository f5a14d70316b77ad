// Scene records: one per 1 KB slot of the external SRAM, built from the logic
// file's scene frames in file order, then linked once at start-up to their
// input and output device records, to each other and to delay nodes.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"

// ---- scene frame payload (logic file, frame type 4) ----
enum LOGIC_ACTION_PAYLOAD_E : uint16_t {
    Logic_Action_DevType = 0,
    Logic_Action_DevAddr = 1,
    Logic_Action_EventNo = 2,     // u16, printed only
    Logic_Action_InLoop = 4,      // u16, 1-based, 0 = none
    Logic_Action_InType = 6,      // u16
    Logic_Action_Cond = 8,        // 8 bytes
    Logic_Action_Excute = 48,
    Logic_Action_Name = 49,       // 32 bytes
    Logic_Action_No = 81,         // u16
    Logic_Action_OutNum = 115,
    Logic_Action_Outputs = 116,   // 8 bytes each
};

// One output as the file carries it.
struct __attribute__((packed)) LOGIC_DEVICE_ACTIVE_G {
    uint8_t type;
    uint8_t addr;
    uint16_t loop;  // 1-based; for type 0 the number of another scene
    uint8_t execute;  // control way
    uint8_t content;
    uint8_t delay_cont;
    uint8_t delay_weight;
};
static_assert(sizeof(LOGIC_DEVICE_ACTIVE_G) == 8);
static_assert(offsetof(LOGIC_DEVICE_ACTIVE_G, loop) == 2);
static_assert(offsetof(LOGIC_DEVICE_ACTIVE_G, execute) == 4);
static_assert(offsetof(LOGIC_DEVICE_ACTIVE_G, delay_cont) == 6);

// Execution kinds (SceneExcute).
enum : uint8_t {
    SCENE_EXCUTE_OPEN = 1,
    SCENE_EXCUTE_TOGGLE = 2,
    SCENE_EXCUTE_SLEEP = 4,
    SCENE_EXCUTE_MAIN_SWITCH = 5,
    SCENE_EXCUTE_HELP_SLEEP = 6,
    SCENE_EXCUTE_MULTI = 11,
    SCENE_EXCUTE_ROTARY = 12,
    SCENE_EXCUTE_ANY_KEY = 14,
};

// ---- scene record ----
constexpr uint16_t DevAction_Output_Max = 50;
constexpr uint16_t DevAction_Head_Len = 64;
constexpr uint16_t DevAction_Output_Len = 16;
constexpr uint16_t DevAction_Record_Len = DevAction_Head_Len + DevAction_Output_Len * DevAction_Output_Max;  // 864
constexpr uint16_t DevAction_Slot_Len = 0x400;
constexpr uint16_t DevActionNumMax = 960;
static_assert(SRAM_DevAction_List_Start_Addr + uint32_t{DevAction_Slot_Len} * DevActionNumMax - 1 ==
              SRAM_DevAction_List_End_Addr);

constexpr uint32_t DevAction_Slot_Addr(uint16_t n) {
    return SRAM_DevAction_List_Start_Addr + uint32_t{DevAction_Slot_Len} * n;
}

// Bytes 0..7 of an output: its configuration from the file, converted.
struct __attribute__((packed)) Dev_Action_OutCfg {
    uint8_t DevType;         // 0 = another scene
    uint8_t DevAddr;
    uint16_t DevOutputLoop;  // 0-based; for type 0 the target scene's number
    uint16_t DevCtrlState;   // low byte control way, high byte content
    uint8_t DelayCont;       // 0 = undelayed
    uint8_t DelayWeight;     // unit, 0 when the count is 0
};
static_assert(sizeof(Dev_Action_OutCfg) == 8);

struct __attribute__((packed)) Dev_Action_Output {
    uint8_t DevType;
    uint8_t DevAddr;
    uint16_t DevOutputLoop;
    uint16_t DevCtrlState;
    uint8_t DelayCont;
    uint8_t DelayWeight;
    uint32_t DevActionOutAddr;  // target device record (or scene record for type 0); 0 not found
    uint32_t DevDlyAddr;        // delay node of this target and loop; 0 none
};
static_assert(sizeof(Dev_Action_Output) == DevAction_Output_Len);
static_assert(offsetof(Dev_Action_Output, DevAddr) == 1);
static_assert(offsetof(Dev_Action_Output, DevOutputLoop) == 2);
static_assert(offsetof(Dev_Action_Output, DevCtrlState) == 4);
static_assert(offsetof(Dev_Action_Output, DelayCont) == 6);
static_assert(offsetof(Dev_Action_Output, DelayWeight) == 7);
static_assert(offsetof(Dev_Action_Output, DevActionOutAddr) == 8);
static_assert(offsetof(Dev_Action_Output, DevDlyAddr) == 12);

// The stored record. Packed: copy it (or an output) whole into a local and
// use the fields by value; never take a pointer into it.
struct __attribute__((packed)) CFG_Action_Add {
    uint16_t ActionNo;
    uint8_t DevActionName[32];  // GBK, zero-padded
    uint8_t DevType;            // input device
    uint8_t DevAddr;
    uint16_t inAddr;            // input loop, 0-based
    uint16_t inType;            // input event code
    Dev_Action_U64Cond DevActionU64Cond;
    uint8_t SceneExcute;
    uint8_t SceneState;         // 1 outputs as the scene sets them, 2 not, 0 unknown
    uint8_t SceneStateLast;
    uint8_t SceneReuseFlag;     // another enabled scene shares this input
    uint8_t MultiSetFlag;       // MultiNumber assigned
    uint8_t MultiNumber;        // 1-based position in its multi-press group
    uint8_t MultiValidNo;       // in the group's first scene: the group's size
    uint8_t SceneTypeFlag;
    uint32_t DevAddrIn;         // input device record; 0 none
    uint8_t CheckVal;           // the data_len bytes sum to 0xFF
    uint16_t data_len;          // 64 + 16 * DevCtrlNum
    uint8_t DevCtrlNum;
    Dev_Action_Output DevActionOutput[DevAction_Output_Max];
};
typedef CFG_Action_Add DEV_ACTION_INFO;

enum DEV_ACTION_ATTRIBUTE_E : uint16_t {
    DevAction_ActionNo = 0,
    DevAction_Name = 2,
    DevAction_DevType = 34,
    DevAction_DevAddr = 35,
    DevAction_inAddr = 36,
    DevAction_inType = 38,
    DevAction_U64Cond = 40,
    DevAction_SceneExcute = 48,
    DevAction_SceneState = 49,
    DevAction_SceneStateLast = 50,
    DevAction_SceneReuseFlag = 51,
    DevAction_MultiSetFlag = 52,
    DevAction_MultiNumber = 53,
    DevAction_MultiValidNo = 54,
    DevAction_SceneTypeFlag = 55,
    DevAction_DevAddrIn = 56,
    DevAction_CheckVal = 60,
    DevAction_DataLen = 61,
    DevAction_DevCtrlNum = 63,
    DevAction_Outputs = 64,
};
static_assert(sizeof(DEV_ACTION_INFO) == DevAction_Record_Len);
static_assert(offsetof(DEV_ACTION_INFO, ActionNo) == DevAction_ActionNo);
static_assert(offsetof(DEV_ACTION_INFO, DevActionName) == DevAction_Name);
static_assert(offsetof(DEV_ACTION_INFO, DevType) == DevAction_DevType);
static_assert(offsetof(DEV_ACTION_INFO, DevAddr) == DevAction_DevAddr);
static_assert(offsetof(DEV_ACTION_INFO, inAddr) == DevAction_inAddr);
static_assert(offsetof(DEV_ACTION_INFO, inType) == DevAction_inType);
static_assert(offsetof(DEV_ACTION_INFO, DevActionU64Cond) == DevAction_U64Cond);
static_assert(offsetof(DEV_ACTION_INFO, SceneExcute) == DevAction_SceneExcute);
static_assert(offsetof(DEV_ACTION_INFO, SceneState) == DevAction_SceneState);
static_assert(offsetof(DEV_ACTION_INFO, SceneStateLast) == DevAction_SceneStateLast);
static_assert(offsetof(DEV_ACTION_INFO, SceneReuseFlag) == DevAction_SceneReuseFlag);
static_assert(offsetof(DEV_ACTION_INFO, MultiSetFlag) == DevAction_MultiSetFlag);
static_assert(offsetof(DEV_ACTION_INFO, MultiNumber) == DevAction_MultiNumber);
static_assert(offsetof(DEV_ACTION_INFO, MultiValidNo) == DevAction_MultiValidNo);
static_assert(offsetof(DEV_ACTION_INFO, SceneTypeFlag) == DevAction_SceneTypeFlag);
static_assert(offsetof(DEV_ACTION_INFO, DevAddrIn) == DevAction_DevAddrIn);
static_assert(offsetof(DEV_ACTION_INFO, CheckVal) == DevAction_CheckVal);
static_assert(offsetof(DEV_ACTION_INFO, data_len) == DevAction_DataLen);
static_assert(offsetof(DEV_ACTION_INFO, DevCtrlNum) == DevAction_DevCtrlNum);
static_assert(offsetof(DEV_ACTION_INFO, DevActionOutput) == DevAction_Outputs);

// ---- key panel fields the load pass writes ----
// Only these offsets of the panel's private part (RS485_SWI_INFO, 273 bytes
// behind the 50-byte head); the panel driver owns the rest of the layout.
constexpr uint16_t RS485_SWI_INFO_Len = 273;
constexpr uint16_t RS485_SWI_MultiValidNo_Offset = 179;  // u8[32], per key
constexpr uint8_t RS485_SWI_Key_Max = 32;
static_assert(RS485_SWI_MultiValidNo_Offset + RS485_SWI_Key_Max <= RS485_SWI_INFO_Len);

// ---- building and storing ----
// Builds a record from a scene payload of len bytes and stores it. Only the
// outputs the payload holds, and at most 50, are taken.
void Logic_DevAction_Add(const uint8_t *data, uint16_t len);
// Copies and converts DevActionInfo->DevCtrlNum outputs from the file's
// 8-byte form at data. Returns 1 when one of them switches a light on.
uint8_t Logic_Action_Output_DataGet(DEV_ACTION_INFO *DevActionInfo, const uint8_t *data);
// Appends a built record; returns its slot address, 0 when 960 are stored.
uint32_t Add_DevAction_To_List(const DEV_ACTION_INFO *DevActionInfo);
// Complement of the 8-bit sum of len SRAM bytes at addr; 1 for len above 1024.
uint8_t DevAction_CheckSum(uint32_t addr, uint16_t len);

// ---- load-time linking, once at start-up, in this order ----
// Inputs, shared inputs, multi-press numbering, output targets, delay nodes.
// It also gives the undelayed outputs their nodes, which is the second
// pass's work: the records are read and written once.
void DevAction_ReuseFlag_Get(void);
// Gives every undelayed output the node that a delayed output to the same
// target and loop created; nothing left to do when the scenes and nodes are
// those the first pass left.
void Expand_DevDly_Get(void);

// ---- lookups ----
// The first valid device record of that type and address in all four lists.
uint32_t Find_AllDevice_List_Information(uint8_t dev_type, uint8_t addr);
// Without the check byte, over the port engines' lists only: from the first
// polling record (Port 1), the first active record (Port 2) or the first
// record (any other Port) to the end of the active list.
uint32_t Find_AllDevice_List_Information2(uint8_t Port, uint8_t dev_type, uint8_t addr);
// The first scene record carrying that number; 0 when none.
uint32_t DevAction_No_Get(uint16_t DevActionNo);
