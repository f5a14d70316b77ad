// Delay nodes: one 17-byte node in the external SRAM per target record and
// loop, shared by every scene output that addresses that loop. Created while
// the scenes are linked at start-up and never removed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/SPI_SRAM/memory_map.h"

// A delay as a scene output and a node carry it: an 8-bit count of units.
struct __attribute__((packed)) Dev_Dly_Value {
    uint8_t DelayCont;    // 0 = undelayed
    uint8_t DelayWeight;  // unit, below
};
static_assert(sizeof(Dev_Dly_Value) == 2);

enum : uint8_t {
    DEV_DLY_UNIT_NONE = 0,
    DEV_DLY_UNIT_MS = 1,
    DEV_DLY_UNIT_S = 2,
    DEV_DLY_UNIT_MIN = 3,
    DEV_DLY_UNIT_H = 4,
};

// The part of a node fixed at creation.
struct __attribute__((packed)) Struct_Dev_Dly_Core {
    uint8_t DevType;         // type of the creating output; 0 = a scene reference
    uint32_t DevDlyAddr;     // target device record, or target scene record for type 0
    uint16_t DevOutputLoop;  // 0-based loop, or the target scene's number for type 0
};
static_assert(sizeof(Struct_Dev_Dly_Core) == 7);
static_assert(offsetof(Struct_Dev_Dly_Core, DevDlyAddr) == 1);
static_assert(offsetof(Struct_Dev_Dly_Core, DevOutputLoop) == 5);

// The stored node. Packed: copy it whole into a local; never take a pointer
// into it.
struct __attribute__((packed)) Struct_Dev_Dly {
    uint8_t DevType;
    uint32_t DevDlyAddr;
    uint16_t DevOutputLoop;
    uint8_t DlyBlinkFlag;        // 0 none, 1 blink, 2 finish
    Dev_Dly_Value DlyBlinkTime;  // blink period
    uint16_t DevOutputType;      // control word: low byte way, high byte content
    uint8_t DlyExcuteFlag;       // 1 = armed
    uint32_t DlyExcuteTime;      // due, in SysTick_1ms
};
static_assert(sizeof(Struct_Dev_Dly) == 17);
static_assert(offsetof(Struct_Dev_Dly, DevType) == 0);
static_assert(offsetof(Struct_Dev_Dly, DevDlyAddr) == 1);
static_assert(offsetof(Struct_Dev_Dly, DevOutputLoop) == 5);
static_assert(offsetof(Struct_Dev_Dly, DlyBlinkFlag) == 7);
static_assert(offsetof(Struct_Dev_Dly, DlyBlinkTime) == 8);
static_assert(offsetof(Struct_Dev_Dly, DevOutputType) == 10);
static_assert(offsetof(Struct_Dev_Dly, DlyExcuteFlag) == 12);
static_assert(offsetof(Struct_Dev_Dly, DlyExcuteTime) == 13);

constexpr uint16_t DevDly_Node_Len = sizeof(Struct_Dev_Dly);
constexpr uint16_t DevDlyNumMax =
    static_cast<uint16_t>((SRAM_DevDly_List_End_Addr + 1 - SRAM_DevDly_List_Start_Addr) / DevDly_Node_Len);
static_assert(DevDlyNumMax == 1927);

constexpr uint32_t DevDly_Node_Addr(uint16_t n) { return SRAM_DevDly_List_Start_Addr + uint32_t{DevDly_Node_Len} * n; }
static_assert(SRAM_DevDly_Check_Start_Addr + DevDlyNumMax <= SRAM_DevDly_List_Start_Addr &&
              SRAM_DevDly_Check_Start_Addr > SRAM_DevAction_List_End_Addr);

// Every node is written with its check byte and read with it: a node that
// does not sum to 0xFF with it was changed behind the firmware, and is
// neither run nor written back (so never made whole again) until the list is
// built afresh. Read: false for such a node (d holds what was read).
bool DevDly_Node_Read(uint32_t at, Struct_Dev_Dly *d);
void DevDly_Node_Write(uint32_t at, const Struct_Dev_Dly &d);
// The check byte that makes d and it sum to 0xFF.
uint8_t DevDly_Node_Check(const Struct_Dev_Dly &d);
constexpr uint32_t DevDly_Check_Addr(uint32_t node_at) {
    return SRAM_DevDly_Check_Start_Addr + (node_at - SRAM_DevDly_List_Start_Addr) / DevDly_Node_Len;
}

// The node of that target and loop, created (not armed, no blink) when there
// is none; 0 when a new node is needed and the list is full. A found node is
// shared whatever type created it.
uint32_t Add_DevDly_To_List(uint8_t DevType, uint32_t DevDlyAddr, uint16_t DevOutputLoop);
// The first node, in index order, of that target and loop; 0 when none.
uint32_t DevDlyAddr_Get(uint32_t DevDlyAddr, uint16_t DevOutputLoop);

// ---- which nodes are armed, kept in RAM ----
// So that the delay task reads a node only when it is due: a bit per node
// for armed, and the due times of the earliest armed nodes. Armed nodes
// beyond those slots are found again by reading them one per task run.
constexpr uint8_t DevDly_Due_Slots = 64;
struct DevDly_Armed_G {
    uint8_t armed[(DevDlyNumMax + 7) / 8];
    uint16_t armed_count;
    uint8_t slots;                       // due slots in use
    uint16_t node[DevDly_Due_Slots];
    uint32_t due[DevDly_Due_Slots];      // SysTick_1ms
};
extern DevDly_Armed_G DevDly_Armed;

// The node number of a node address; -1 when it names no created node.
int32_t DevDly_Node_Index(uint32_t node_addr);
// The node's state as it was written: armed due at due (0: at once), or not.
void DevDly_Armed_Note(uint16_t n, uint8_t armed, uint32_t due);
bool DevDly_Armed_Is(uint16_t n);
// Armed nodes that hold no due slot.
uint16_t DevDly_Armed_Spilled(void);

// For the load passes, which look a node up for every scene output: the
// nodes chained by a hash of their target and loop, each link with a tag of
// the hash, so that a lookup reads the core of a likely match only. Lives on
// the caller's stack for one pass; nodes added through it are indexed as
// they are created, nodes added otherwise at its next add.
constexpr uint16_t DevDly_Link_Buckets = 256;
struct DevDly_Link_Index {
    uint16_t count;                      // nodes indexed, from node 0
    uint16_t head[DevDly_Link_Buckets];  // 1 + the bucket's newest node; 0 empty
    uint16_t link[DevDlyNumMax];         // bits 0..10: 1 + the next older node of the bucket; 11..15: tag
};
// Indexes the nodes stored so far.
void DevDly_Link_Index_Init(DevDly_Link_Index *ix);
// As DevDlyAddr_Get and Add_DevDly_To_List. Both adds create a node only
// when none has its target and loop, so a match is the only one.
uint32_t DevDly_Link_Find(const DevDly_Link_Index *ix, uint32_t DevDlyAddr, uint16_t DevOutputLoop);
uint32_t DevDly_Link_Add(DevDly_Link_Index *ix, uint8_t DevType, uint32_t DevDlyAddr, uint16_t DevOutputLoop);
