// Device callbacks by handle. A record's callback slot holds a 32-bit handle:
// a 1-based index into the fixed table of the system's callbacks. 0 and
// 0xFFFFFFFF are empty; a handle that is unknown, or names a callback of
// another kind than the slot's, is never called. Records live in SRAM, which
// survives resets and can hold anything, so a slot is never trusted.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_callback_list.h"

enum class Dev_Cb_Kind : uint8_t {
    Polling = 1,             // u8 f(u32 dev_addr): the send turn; 1 when a frame was sent
    Processing,              // u8 f(u32 dev_addr, u32 data_addr, u16 len): 0 taken, 1 not this device's
    DataProcess,             // void f(u32 DevAddr)
    InputTypeGet,            // u8 f(u32 DevAddr, u16 DevInputLoop, u16 DevInputType)
    OutputCtrl,              // void f(u32 CfgDevAddIn, u16 DevInputAddr, u32 DevAddr, u16 loop, u16 type)
    OutputLoopStateGet,      // u16 f(u32 DevAddr, u16 DevOutputLoop)
    OutputGroupCtrl,         // void f(u32 CfgDevAddIn, u16 DevInputAddr, u32 DevAddr, u32 CtrlFlag, u8 CtrlNum, u16 *start)
    OutputLoopGroupStateGet, // u16 f(u32 DevAddr, u8 SceneType, u32 ReadFlag, u8 ReadNum, u16 *start)
};

typedef uint8_t (*Dev_Polling_Fn)(uint32_t dev_addr);
typedef uint8_t (*Dev_Processing_Fn)(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
typedef void (*Dev_DataProcess_Fn)(uint32_t DevAddr);
typedef uint8_t (*Dev_InputTypeGet_Fn)(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
typedef void (*Dev_OutputCtrl_Fn)(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                                  uint16_t DevOutputLoop, uint16_t DevOutputType);
typedef uint16_t (*Dev_OutputLoopStateGet_Fn)(uint32_t DevAddr, uint16_t DevOutputLoop);
typedef void (*Dev_OutputGroupCtrl_Fn)(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                                       uint32_t CtrlFlag, uint8_t CtrlNum, uint16_t *start);
typedef uint16_t (*Dev_OutputLoopGroupStateGet_Fn)(uint32_t DevAddr, uint8_t SceneType, uint32_t ReadFlag,
                                                   uint8_t ReadNum, uint16_t *start);

struct Dev_Callback_Entry {
    Dev_Cb_Kind kind;
    void (*fn)(void);  // the function, cast back to its kind's type when called
};

// The table: the system's callbacks in Dev_Callback_List.h order. A program
// links exactly one table (the firmware's own, or a test's that extends it).
extern const Dev_Callback_Entry Dev_Callback_Table[];
extern const uint32_t Dev_Callback_Count;

// Handle names, in list order: the first is 1.
#define DEV_CB_ENUM_ROW(name, kind, fn) name,
enum Dev_Cb_Handle : uint32_t { DEV_CB_NONE = 0, DEV_CALLBACK_LIST(DEV_CB_ENUM_ROW) DEV_CB_SYSTEM_END };
#undef DEV_CB_ENUM_ROW

constexpr uint32_t DEV_CB_EMPTY = 0;
constexpr uint32_t DEV_CB_ERASED = 0xFFFFFFFF;

// The entry a handle names when it is of that kind, else nullptr.
const Dev_Callback_Entry *Dev_Cb_Lookup(uint32_t handle, Dev_Cb_Kind kind);

// Each call returns true when it called the callback; the result goes to *out.
bool Dev_Call_Polling(uint32_t handle, uint32_t dev_addr, uint8_t *out);
bool Dev_Call_Processing(uint32_t handle, uint32_t dev_addr, uint32_t data_addr, uint16_t len, uint8_t *out);
bool Dev_Call_DataProcess(uint32_t handle, uint32_t DevAddr);
bool Dev_Call_InputTypeGet(uint32_t handle, uint32_t DevAddr, uint16_t loop, uint16_t type, uint8_t *out);
bool Dev_Call_OutputCtrl(uint32_t handle, uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                         uint16_t loop, uint16_t type);
bool Dev_Call_OutputLoopStateGet(uint32_t handle, uint32_t DevAddr, uint16_t loop, uint16_t *out);
bool Dev_Call_OutputGroupCtrl(uint32_t handle, uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                              uint32_t CtrlFlag, uint8_t CtrlNum, uint16_t *start);
bool Dev_Call_OutputLoopGroupStateGet(uint32_t handle, uint32_t DevAddr, uint8_t SceneType, uint32_t ReadFlag,
                                      uint8_t ReadNum, uint16_t *start, uint16_t *out);

// Builds a table entry from a typed function.
#define DEV_CB_ENTRY(kind, fn) {Dev_Cb_Kind::kind, reinterpret_cast<void (*)(void)>(fn)}
