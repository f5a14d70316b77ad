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

// Each kind with its function type and its member of Dev_Cb_Fn.
#define DEV_CB_KINDS(X)                                                         \
    X(Polling, Dev_Polling_Fn, polling)                                         \
    X(Processing, Dev_Processing_Fn, processing)                                \
    X(DataProcess, Dev_DataProcess_Fn, data_process)                            \
    X(InputTypeGet, Dev_InputTypeGet_Fn, input_type_get)                        \
    X(OutputCtrl, Dev_OutputCtrl_Fn, output_ctrl)                               \
    X(OutputLoopStateGet, Dev_OutputLoopStateGet_Fn, output_loop_state_get)     \
    X(OutputGroupCtrl, Dev_OutputGroupCtrl_Fn, output_group_ctrl)               \
    X(OutputLoopGroupStateGet, Dev_OutputLoopGroupStateGet_Fn, output_loop_group_state_get)

// A callback of any kind, as its own type: no cast on the way in or out.
union Dev_Cb_Fn {
#define DEV_CB_MEMBER(kind, type, member) type member;
    DEV_CB_KINDS(DEV_CB_MEMBER)
#undef DEV_CB_MEMBER
};

template <Dev_Cb_Kind K>
struct Dev_Cb_Traits;
#define DEV_CB_TRAITS(kind, type, member)                                        \
    template <>                                                                  \
    struct Dev_Cb_Traits<Dev_Cb_Kind::kind> {                                    \
        using Fn = type;                                                         \
        static constexpr Dev_Cb_Fn wrap(Fn f) { return Dev_Cb_Fn{.member = f}; } \
        static constexpr Fn get(const Dev_Cb_Fn &u) { return u.member; }         \
    };
DEV_CB_KINDS(DEV_CB_TRAITS)
#undef DEV_CB_TRAITS

struct Dev_Callback_Entry;
template <Dev_Cb_Kind K>
constexpr Dev_Callback_Entry Dev_Cb_Row(typename Dev_Cb_Traits<K>::Fn fn);

// A table row: made by Dev_Cb_Row only, so that fn's active member is
// always the one of kind.
struct Dev_Callback_Entry {
    Dev_Cb_Kind kind;
    Dev_Cb_Fn fn;

private:
    constexpr Dev_Callback_Entry(Dev_Cb_Kind k, Dev_Cb_Fn f) : kind(k), fn(f) {}
    template <Dev_Cb_Kind K>
    friend constexpr Dev_Callback_Entry Dev_Cb_Row(typename Dev_Cb_Traits<K>::Fn fn);
};

// The row of a callback of kind K. fn must have exactly K's function type:
// another kind's function, or one with other arguments, does not compile.
// nullptr makes an empty row.
template <Dev_Cb_Kind K>
constexpr Dev_Callback_Entry Dev_Cb_Row(typename Dev_Cb_Traits<K>::Fn fn) {
    return Dev_Callback_Entry(K, Dev_Cb_Traits<K>::wrap(fn));
}

// The table: the system's callbacks in dev_callback_list.h order, then an
// empty row that is not counted. A program links exactly one table (the
// firmware's own, or a test's that extends it), defined constinit from
// DEV_CB_TABLE_ROWS so that it is built by the compiler.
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

// The system's rows, for a table's initialiser.
#define DEV_CB_TABLE_ROW(name, kind, fn) Dev_Cb_Row<Dev_Cb_Kind::kind>(fn),
#define DEV_CB_TABLE_ROWS DEV_CALLBACK_LIST(DEV_CB_TABLE_ROW)
