/*
 * Keeps a list of delay nodes in SRAM, each named by a device address and an output loop and
 * written together with a check byte. A pair is looked up either by scanning the list in blocks or
 * through a hash index the caller holds in RAM. Both ways of adding look first, return the node
 * already there, and otherwise append at DevDlyNum through the same routine. RAM also keeps an
 * armed bit per node and a small table of due times, which is cleared when the list starts again
 * from node 0.
 */
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

// The bits cover all armed nodes, but due times have only DevDly_Due_Slots places, so armed_count
// may exceed slots.
DevDly_Armed_G DevDly_Armed = {};

namespace {

// A result of -1 means no due time is held; the node may still be armed.
int slot_of(uint16_t n) {
    for (uint8_t i = 0; i < DevDly_Armed.slots; ++i)
        if (DevDly_Armed.node[i] == n) return i;
    return -1;
}

// The last slot fills the hole, so slots have no order and a position found earlier may be stale
// afterwards. Needs at least one slot in use.
void drop_slot(int i) {
    DevDly_Armed_G &a = DevDly_Armed;
    const uint8_t last = static_cast<uint8_t>(a.slots - 1);
    a.node[i] = a.node[last];
    a.due[i] = a.due[last];
    a.slots = last;
}

// Time left until a due time; negative once it has passed. Right across the
// counter's wrap for anything within 24 days.
int32_t until(uint32_t due, uint32_t now) { return static_cast<int32_t>(due - now); }

// Nodes read per SRAM transfer while scanning the list.
constexpr uint16_t kScanNodes = 15;

uint16_t node_count() {
    const uint16_t n = DevActionGlobal.DevDlyNum;
    return n < DevDlyNumMax ? n : DevDlyNumMax;
}

// Copied out because a node inside a byte buffer need not be aligned for the struct. The core must
// stay at the start of the node.
Struct_Dev_Dly_Core core_at(const uint8_t *p) {
    Struct_Dev_Dly_Core c;
    memcpy(&c, p, sizeof c);
    return c;
}

bool core_is(const Struct_Dev_Dly_Core &c, uint32_t addr, uint16_t loop) {
    return c.DevDlyAddr == addr && c.DevOutputLoop == loop;
}

uint32_t core_hash(uint32_t addr, uint16_t loop) {
    uint32_t x = addr * 0x9E3779B1u ^ (uint32_t{loop} * 0x85EBCA77u);
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 13;
    return x;
}
// A link's low 11 bits hold the next node number plus one, 0 ending the chain; the high 5 bits
// hold the node's own hash tag.
constexpr uint16_t kLinkMask = 0x7FF;  // node numbers up to 1927 fit in 11 bits
static_assert(DevDlyNumMax < kLinkMask);
uint8_t hash_bucket(uint32_t h) { return static_cast<uint8_t>(h >> 24); }
uint16_t hash_tag(uint32_t h) { return static_cast<uint16_t>((h >> 19) & 0x1F); }

// Puts the node at the front of its bucket's chain. For node 4 with tag 5 in a bucket whose head
// is 3, link[4] becomes 3 + 5 * 2048 = 10243 and the head becomes 5. The number comes from
// ix->count, so nodes must be indexed in list order.
void index_one(DevDly_Link_Index *ix, uint32_t addr, uint16_t loop) {
    const uint32_t h = core_hash(addr, loop);
    const uint16_t n = ix->count++;
    const uint8_t b = hash_bucket(h);
    ix->link[n] = static_cast<uint16_t>(ix->head[b] | (hash_tag(h) << 11));
    ix->head[b] = static_cast<uint16_t>(n + 1);
}

// The list's next node: its core written, the rest zero (not armed, no blink).
uint32_t create_node(uint8_t type, uint32_t addr, uint16_t loop) {
    const uint16_t n = DevActionGlobal.DevDlyNum;
    Struct_Dev_Dly node = {};
    node.DevType = type;
    node.DevDlyAddr = addr;
    node.DevOutputLoop = loop;
    const uint32_t at = DevDly_Node_Addr(n);
    // A list built afresh: what RAM knew of armed nodes is of the old one.
    if (n == 0) DevDly_Armed = DevDly_Armed_G{};
    // The number may have been armed in an earlier use, and the new node must not inherit that.
    DevDly_Armed_Note(n, 0, 0);
    DevDly_Node_Write(at, node);
    // Counted only once node and check byte are written, since scans stop at this count.
    DevActionGlobal.DevDlyNum = static_cast<uint16_t>(n + 1);
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "延时设备添加成功当前延时节点地址:%08X 当前延时设备计数:%d 延时设备地址: %08X 延时设备回路：%d",
                static_cast<unsigned>(at), DevActionGlobal.DevDlyNum, static_cast<unsigned>(addr), loop);
    return at;
}

bool list_full() {
    if (DevActionGlobal.DevDlyNum < DevDlyNumMax) return false;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时设备添加超过范围 延时设备上限: %d", DevDlyNumMax);
    return true;
}

// Indexes nodes [ix->count, DevDlyNum), reading them in blocks.
void index_from(DevDly_Link_Index *ix) {
    uint8_t buf[kScanNodes * DevDly_Node_Len];
    const uint16_t total = node_count();
    // index_one advances ix->count, so 40 nodes from an empty index are read as 15, 15 and 10.
    while (ix->count < total) {
        const uint16_t left = static_cast<uint16_t>(total - ix->count);
        const uint16_t k = left < kScanNodes ? left : kScanNodes;
        SRAM_Read_Buff(buf, static_cast<uint16_t>(k * DevDly_Node_Len), DevDly_Node_Addr(ix->count));
        for (uint16_t j = 0; j < k; ++j) {
            const Struct_Dev_Dly_Core c = core_at(buf + j * DevDly_Node_Len);
            index_one(ix, c.DevDlyAddr, c.DevOutputLoop);
        }
    }
}

}  // namespace

uint8_t DevDly_Node_Check(const Struct_Dev_Dly &d) {
    return CheckSum(reinterpret_cast<const uint8_t *>(&d), DevDly_Node_Len);
}

// The node is copied to d even when its check fails, so the result must be tested before d is
// used.
bool DevDly_Node_Read(uint32_t at, Struct_Dev_Dly *d) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(d), DevDly_Node_Len, at);
    return SRAM_Read_Byte(DevDly_Check_Addr(at)) == DevDly_Node_Check(*d);
}

void DevDly_Node_Write(uint32_t at, const Struct_Dev_Dly &d) {
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&d), DevDly_Node_Len, at);
    SRAM_Write_Byte(DevDly_Node_Check(d), DevDly_Check_Addr(at));
}

// Compares cores only, without testing check bytes; 0 means not found.
uint32_t DevDlyAddr_Get(uint32_t DevDlyAddr, uint16_t DevOutputLoop) {
    uint8_t buf[kScanNodes * DevDly_Node_Len];
    const uint16_t total = node_count();
    for (uint16_t n = 0; n < total; n = static_cast<uint16_t>(n + kScanNodes)) {
        const uint16_t left = static_cast<uint16_t>(total - n);
        const uint16_t k = left < kScanNodes ? left : kScanNodes;
        SRAM_Read_Buff(buf, static_cast<uint16_t>(k * DevDly_Node_Len), DevDly_Node_Addr(n));
        for (uint16_t j = 0; j < k; ++j)
            if (core_is(core_at(buf + j * DevDly_Node_Len), DevDlyAddr, DevOutputLoop))
                return DevDly_Node_Addr(static_cast<uint16_t>(n + j));
    }
    return 0;
}

// A full list still shares the nodes it has: only a new node is refused.
uint32_t Add_DevDly_To_List(uint8_t DevType, uint32_t DevDlyAddr, uint16_t DevOutputLoop) {
    const uint32_t found = DevDlyAddr_Get(DevDlyAddr, DevOutputLoop);
    if (found) return found;
    if (list_full()) return 0;
    return create_node(DevType, DevDlyAddr, DevOutputLoop);
}

// Links need no clearing, as they are reached only through heads. Call this again after the list
// is rebuilt, because index_from only adds nodes.
void DevDly_Link_Index_Init(DevDly_Link_Index *ix) {
    ix->count = 0;
    memset(ix->head, 0, sizeof ix->head);
    index_from(ix);
}

uint32_t DevDly_Link_Find(const DevDly_Link_Index *ix, uint32_t DevDlyAddr, uint16_t DevOutputLoop) {
    const uint32_t h = core_hash(DevDlyAddr, DevOutputLoop);
    const uint16_t tag = hash_tag(h);
    for (uint16_t e = ix->head[hash_bucket(h)]; e != 0;) {
        const uint16_t n = static_cast<uint16_t>(e - 1);
        const uint16_t l = ix->link[n];
        // The tag spares an SRAM read for most other pairs in the bucket. Different pairs can
        // share bucket and tag, so the core still decides.
        if ((l >> 11) == tag) {
            uint8_t c[sizeof(Struct_Dev_Dly_Core)];
            SRAM_Read_Buff(c, sizeof c, DevDly_Node_Addr(n));
            if (core_is(core_at(c), DevDlyAddr, DevOutputLoop)) return DevDly_Node_Addr(n);
        }
        e = static_cast<uint16_t>(l & kLinkMask);
    }
    return 0;
}

uint32_t DevDly_Link_Add(DevDly_Link_Index *ix, uint8_t DevType, uint32_t DevDlyAddr, uint16_t DevOutputLoop) {
    // Takes in nodes appended without this index. Otherwise their pairs could be added twice, and
    // the new node would be indexed under a wrong number.
    index_from(ix);
    const uint32_t found = DevDly_Link_Find(ix, DevDlyAddr, DevOutputLoop);
    if (found) return found;
    if (list_full()) return 0;
    const uint32_t at = create_node(DevType, DevDlyAddr, DevOutputLoop);
    index_one(ix, DevDlyAddr, DevOutputLoop);
    return at;
}

// Gives -1 for an address before the list, inside a node or at or beyond the current count.
int32_t DevDly_Node_Index(uint32_t node_addr) {
    if (node_addr < SRAM_DevDly_List_Start_Addr) return -1;
    const uint32_t off = node_addr - SRAM_DevDly_List_Start_Addr;
    if (off % DevDly_Node_Len) return -1;
    const uint32_t n = off / DevDly_Node_Len;
    return n < node_count() ? static_cast<int32_t>(n) : -1;
}

// Node 19 is bit 3 of byte 2.
bool DevDly_Armed_Is(uint16_t n) { return n < DevDlyNumMax && (DevDly_Armed.armed[n >> 3] >> (n & 7) & 1); }

// Armed nodes without a due slot. A freed slot does not bring one back; it has to be noted again.
uint16_t DevDly_Armed_Spilled(void) {
    return static_cast<uint16_t>(DevDly_Armed.armed_count - DevDly_Armed.slots);
}

void DevDly_Armed_Note(uint16_t n, uint8_t armed, uint32_t due) {
    if (n >= DevDlyNumMax) return;
    DevDly_Armed_G &a = DevDly_Armed;
    const uint8_t bit = static_cast<uint8_t>(1u << (n & 7));
    const int at = slot_of(n);
    if (!armed) {
        // Bit and slot are cleared separately because an armed node may have no slot. The count
        // moves only when the bit changes, so repeated calls do no harm.
        if (a.armed[n >> 3] & bit) {
            a.armed[n >> 3] = static_cast<uint8_t>(a.armed[n >> 3] & ~bit);
            --a.armed_count;
        }
        if (at >= 0) drop_slot(at);
        return;
    }
    if (!(a.armed[n >> 3] & bit)) {
        a.armed[n >> 3] = static_cast<uint8_t>(a.armed[n >> 3] | bit);
        ++a.armed_count;
    }
    const uint32_t now = SysTick_1ms;
    // A due time of 0 is taken as due now.
    if (due == 0) due = now;
    if (at >= 0) {
        a.due[at] = due;
        return;
    }
    if (a.slots < DevDly_Due_Slots) {
        a.node[a.slots] = n;
        a.due[a.slots] = due;
        ++a.slots;
        return;
    }
    // Full: the slots keep the earliest; the latest is found again by reading.
    uint8_t latest = 0;
    // Compared by time left, so the counter's wrap does not upset the order: at 0xFFFFFFF0, due
    // 0x10 is 32 ms away and later than 0xFFFFFFFF, 15 ms away.
    for (uint8_t i = 1; i < a.slots; ++i)
        if (until(a.due[i], now) > until(a.due[latest], now)) latest = i;
    // The node displaced here stays armed and counts as spilled. On a tie the slot keeps its node
    // and n goes without.
    if (until(due, now) < until(a.due[latest], now)) {
        a.node[latest] = n;
        a.due[latest] = due;
    }
}
