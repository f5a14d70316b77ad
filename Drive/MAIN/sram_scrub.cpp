#include "Drive/MAIN/sram_scrub.h"

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"

namespace {

// Step sizes: each step holds the loop for well under a millisecond (a
// record of 512 bytes, 16 words of 4 bytes, or 15 nodes and their checks).
constexpr uint16_t kScenesPerStep = 16;
constexpr uint16_t kNodesPerStep = 15;
constexpr uint16_t kChunk = 128;
constexpr uint32_t kAreaEnd = SRAM_Device_List_Last_Slot + SRAM_Device_List_Size;

struct Round {
    uint32_t start;  // SysTick_1ms
    uint16_t steps, done;
    uint8_t devices;
    uint16_t scenes, nodes;
};
Round g_round = {};

uint16_t batches(uint16_t n, uint16_t per) { return static_cast<uint16_t>((n + per - 1) / per); }

void begin_round(uint32_t now) {
    Round &r = g_round;
    r.start = now;
    r.done = 0;
    const uint32_t end = Dev_List_End(SRAM_NORMAL_Device_List_Addr, kAreaEnd);
    r.devices = static_cast<uint8_t>((end - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size);
    r.scenes = DevActionGlobal.DevActionNum < DevActionNumMax ? DevActionGlobal.DevActionNum : DevActionNumMax;
    r.nodes = DevActionGlobal.DevDlyNum < DevDlyNumMax ? DevActionGlobal.DevDlyNum : DevDlyNumMax;
    r.steps = static_cast<uint16_t>(1 + r.devices + batches(r.scenes, kScenesPerStep) + batches(r.nodes, kNodesPerStep));
}

// The bytes the record's check covers sum to 0xFF, as the registry's check
// has it; read in chunks twice Dev_CheckSum's, for fewer transactions.
bool record_whole(uint32_t a) {
    uint8_t buf[kChunk];
    SRAM_Read_Buff(buf, 2, a + Dev_DataLen);
    const uint16_t len = static_cast<uint16_t>(buf[0] | (buf[1] << 8));
    if (len < sizeof(Device_Public_Information_G) || len > Device_Record_Len_Max) return false;
    uint8_t sum = 0;
    for (uint16_t at = 0; at < len;) {
        const uint16_t n = static_cast<uint16_t>(len - at < kChunk ? len - at : kChunk);
        SRAM_Read_Buff(buf, n, a + at);
        sum = static_cast<uint8_t>(sum + (CheckSum(buf, n) ^ 0xFF));
        at = static_cast<uint16_t>(at + n);
    }
    return sum == 0xFF;
}

void scrub_device(uint8_t i) {
    const uint32_t a = SRAM_Device_List_Start_Addr + uint32_t{SRAM_Device_List_Size} * i;
    if (record_whole(a)) return;
    const bool trusted = SRAM_Watch_Marked(SRAM_Watch_Registry, SRAM_Watch_Region(a));
    // As a write into the slot would: every reader forgets what it knew.
    SRAM_Watch_Written(a, SRAM_Device_List_Size);
    if (trusted) Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM scrub: device record %08X damaged", static_cast<unsigned>(a));
}

void scrub_scenes(uint16_t first, uint16_t count) {
    for (uint16_t s = first; s < first + count; ++s) {
        if (SRAM_Scene_Note(s) == SRAM_Scene_Note_None) continue;  // nothing kept: nothing to vouch for
        const uint32_t slot = DevAction_Slot_Addr(s);
        uint8_t b[4];
        SRAM_Read_Buff(b, sizeof b, slot + DevAction_DevAddrIn);
        const uint32_t in = b[0] | b[1] << 8 | b[2] << 16 | uint32_t{b[3]} << 24;
        if (DevAction_Note_Fits(s, in)) continue;
        SRAM_Watch_Written(slot, DevAction_Slot_Len);
        Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM scrub: scene record %08X damaged", static_cast<unsigned>(slot));
    }
}

void scrub_nodes(uint16_t first, uint16_t count) {
    uint8_t nodes[kNodesPerStep * DevDly_Node_Len];
    uint8_t checks[kNodesPerStep];
    const uint32_t at = DevDly_Node_Addr(first);
    SRAM_Read_Buff(nodes, static_cast<uint16_t>(count * DevDly_Node_Len), at);
    SRAM_Read_Buff(checks, count, DevDly_Check_Addr(at));
    for (uint16_t j = 0; j < count; ++j) {
        const uint16_t n = static_cast<uint16_t>(first + j);
        if (CheckSum(nodes + j * DevDly_Node_Len, DevDly_Node_Len) == checks[j] || !DevDly_Armed_Is(n)) continue;
        DevDly_Armed_Note(n, 0, 0);
        Dbg_Println(DBG_BIT_SYS_STATUS, "SRAM scrub: delay node %08X damaged", static_cast<unsigned>(DevDly_Node_Addr(n)));
    }
}

void step(uint16_t k) {
    const Round &r = g_round;
    if (k == 0) {
        SRAM_Watch_Written(SRAM_DevList_EndPtr_Addr, SRAM_NORMAL_Device_List_Addr + 4);
        return;
    }
    k = static_cast<uint16_t>(k - 1);
    if (k < r.devices) {
        scrub_device(static_cast<uint8_t>(k));
        return;
    }
    k = static_cast<uint16_t>(k - r.devices);
    if (k < batches(r.scenes, kScenesPerStep)) {
        const uint16_t first = static_cast<uint16_t>(k * kScenesPerStep);
        const uint16_t left = static_cast<uint16_t>(r.scenes - first);
        scrub_scenes(first, left < kScenesPerStep ? left : kScenesPerStep);
        return;
    }
    k = static_cast<uint16_t>(k - batches(r.scenes, kScenesPerStep));
    const uint16_t first = static_cast<uint16_t>(k * kNodesPerStep);
    const uint16_t left = static_cast<uint16_t>(r.nodes - first);
    scrub_nodes(first, left < kNodesPerStep ? left : kNodesPerStep);
}

}  // namespace

void SRAM_Scrub_Task(void) {
    const uint32_t now = SysTick_1ms;
    Round &r = g_round;
    if (r.done == r.steps) {
        if (r.steps != 0 && now - r.start < SRAM_Scrub_Round_ms) return;
        begin_round(now);
    }
    // Step k is due k / steps of the way through the g_round; a late one runs
    // at once, one per pass.
    if (now - r.start < SRAM_Scrub_Round_ms * r.done / r.steps) return;
    step(r.done);
    ++r.done;
}
