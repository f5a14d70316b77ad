#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

#include <string.h>

#include <new>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"

namespace {

constexpr uint16_t kZeroChunk = 64;
constexpr uint8_t kMultiPanelMax = 127;  // larger groups are not written into the panel
// Bytes DevType..CheckVal: what a shared-input comparison reads of the other scene.
constexpr uint16_t kShareFirst = DevAction_DevType;
constexpr uint16_t kShareLen = DevAction_CheckVal + 1 - DevAction_DevType;
// Bytes DevType..the condition word's first byte (the disabled bit): the input key.
constexpr uint16_t kKeyLen = DevAction_U64Cond + 1 - DevAction_DevType;

uint8_t *bytes(DEV_ACTION_INFO *r) { return reinterpret_cast<uint8_t *>(r); }
const uint8_t *bytes(const DEV_ACTION_INFO *r) { return reinterpret_cast<const uint8_t *>(r); }

uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint8_t sum8(uint8_t s, const uint8_t *p, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

uint8_t sum_u32(uint32_t v) {
    return static_cast<uint8_t>(v + (v >> 8) + (v >> 16) + (v >> 24));
}

uint16_t scene_count() {
    const uint16_t n = DevActionGlobal.DevActionNum;
    return n < DevActionNumMax ? n : DevActionNumMax;
}

// Way 3, and way 14 except to a thermostat, run at full content, except on
// the types that take the content as a value.
bool keeps_content(uint8_t type) {
    switch (type) {
    case 4: case 11: case 52: case 53: case 54: case 55: case 57: return true;
    default: return false;
    }
}

bool switches_light_on(uint8_t type, uint8_t way) {
    if (way == 1) {
        switch (type) {
        case 1: case 18: case 24: case 48: case 49: case 50: case 51: case 52: return true;
        default: return false;
        }
    }
    return way == 18 && (type == 48 || type == 49 || type == 50);
}

void print_condition(const Dev_Action_U64Cond &c) {
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "cond out:%d room:%d electrl:%d ele:%d dnd:%d clean:%d call:%d wash:%d checkout:%d wait:%d "
                "sos:%d rent:%d lock:%d luggage:%d strong:%d door:%d warning:%d season:%d time:%d night:%d",
                Cond_Get(c, CondField::DevActionOutFlag), Cond_Get(c, CondField::RoomState),
                Cond_Get(c, CondField::EleCtrlFlag), Cond_Get(c, CondField::EleState),
                Cond_Get(c, CondField::DndState), Cond_Get(c, CondField::CleanState),
                Cond_Get(c, CondField::CallState), Cond_Get(c, CondField::WashState),
                Cond_Get(c, CondField::CheckOutState), Cond_Get(c, CondField::WaitState),
                Cond_Get(c, CondField::SosState), Cond_Get(c, CondField::RentState),
                Cond_Get(c, CondField::LockState), Cond_Get(c, CondField::LuggageState),
                Cond_Get(c, CondField::StrongState), Cond_Get(c, CondField::DoorState),
                Cond_Get(c, CondField::WarningState), Cond_Get(c, CondField::SeasonState),
                Cond_Get(c, CondField::TimeState), Cond_Get(c, CondField::NeightFlag));
}

// ---- record access for the load passes ----

// A slot holds a record of this shape only: anything else (a read cut short
// reads as zeros) is left alone rather than rewritten over its neighbours.
bool shape_ok(uint8_t outputs, uint16_t data_len) {
    return outputs <= DevAction_Output_Max && data_len == DevAction_Head_Len + DevAction_Output_Len * outputs;
}

bool record_read(uint32_t slot, DEV_ACTION_INFO *r) {
    SRAM_Read_Buff(bytes(r), DevAction_Head_Len, slot);
    if (!shape_ok(r->DevCtrlNum, r->data_len)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "scene record %08X: bad length %d/%d, skipped", static_cast<unsigned>(slot),
                    r->data_len, r->DevCtrlNum);
        return false;
    }
    SRAM_Read_Buff(bytes(r) + DevAction_Outputs, static_cast<uint16_t>(r->data_len - DevAction_Head_Len),
                   slot + DevAction_Outputs);
    // Rewritten with a fresh check byte: only from bytes found whole.
    if (sum8(0, bytes(r), r->data_len) != 0xFF) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "scene record %08X: check failed, skipped", static_cast<unsigned>(slot));
        return false;
    }
    return true;
}

void record_seal(DEV_ACTION_INFO *r) {
    r->CheckVal = 0;
    r->CheckVal = static_cast<uint8_t>(sum8(0, bytes(r), r->data_len) ^ 0xFF);
}

// The slot beyond data_len is zero since the record was stored, and
// data_len does not change: writing the record's bytes leaves the slot as
// zeroing it first would.
void record_write(uint32_t slot, DEV_ACTION_INFO *r) {
    record_seal(r);
    SRAM_Write_Buff(bytes(r), r->data_len, slot);
}

// ---- device lookups for the load passes ----

// The device lists do not change while the scenes are linked (the panel
// write keeps its record's check byte right), so one scan of their type and
// address bytes answers Find_AllDevice_List_Information for every scene and
// output; a record's check is summed the first time it is asked for.
struct Dev_Link_Cache {
    uint8_t count;
    uint16_t key[Device_Record_Max];   // type | addr << 8
    uint8_t state[Device_Record_Max];  // 0 not checked, 1 valid, 2 invalid
};

constexpr uint32_t kDevAreaEnd = SRAM_Device_List_Last_Slot + SRAM_Device_List_Size;

uint32_t dev_slot(uint8_t i) { return SRAM_Device_List_Start_Addr + uint32_t{SRAM_Device_List_Size} * i; }

void dev_cache_init(Dev_Link_Cache *c) {
    // The same bound as Find_Device_List_Information.
    const uint32_t end = Dev_List_End(SRAM_NORMAL_Device_List_Addr, kDevAreaEnd);
    c->count = static_cast<uint8_t>((end - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size);
    for (uint8_t i = 0; i < c->count; ++i) {
        c->key[i] = SRAM_Read_Word(dev_slot(i) + Dev_Type);
        c->state[i] = 0;
    }
}

uint32_t dev_cache_find(Dev_Link_Cache *c, uint8_t type, uint8_t addr) {
    const uint16_t key = static_cast<uint16_t>(type | (addr << 8));
    for (uint8_t i = 0; i < c->count; ++i) {
        if (c->key[i] != key) continue;
        if (c->state[i] == 0) c->state[i] = Dev_Record_Valid(dev_slot(i)) ? 1 : 2;
        if (c->state[i] == 1) return dev_slot(i);
    }
    return 0;
}

// ---- pass 1 ----

// 0 for a disabled scene, which shares nothing; odd otherwise.
uint16_t key_hash(const uint8_t *k) {
    if (k[DevAction_U64Cond - kShareFirst] & 1) return 0;
    const uint32_t a = uint32_t{k[0]} | uint32_t{k[1]} << 8 | uint32_t{k[2]} << 16 | uint32_t{k[3]} << 24;
    const uint32_t b = uint32_t{k[4]} | uint32_t{k[5]} << 8;
    uint32_t x = a * 0x9E3779B1u ^ b * 0x85EBCA77u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return static_cast<uint16_t>(x | 1);
}

// Scene keys and numbers in RAM: the pair comparisons and the scene
// references then read only the records that can match.
struct Link_Pass1 {
    uint16_t key[DevActionNumMax];
    uint16_t action_no[DevActionNumMax];
    uint8_t pending[(DevActionNumMax + 7) / 8];  // an undelayed output still without its node
    Dev_Link_Cache devs;
};

// The passes' tables are too large for the stack together. Pass 1's live in
// the shared scratch buffer: its other users are the main loop's tasks, the
// flash writes and the log, and none of them runs while the scenes are
// linked (the passes only read and write the SRAM and print). The
// delay-node index, of either pass, is on the stack: it exists only during
// start-up, deeper than any path of the loop, and static RAM is for good.
static_assert(sizeof(Link_Pass1) <= TEMP_FLASH_BUFF_SIZE);
static_assert(alignof(Link_Pass1) <= 4);  // the scratch buffer's alignment
Link_Pass1 &pass1_tables() { return *new (Temp_Flash_Buff) Link_Pass1; }

// Pass 1 also gives undelayed outputs their nodes; pass 2 has nothing left
// to do while the records and nodes are those pass 1 left.
struct Link_Done {
    bool valid;
    uint16_t scenes;
    uint16_t nodes;
};
Link_Done link_done = {};

uint32_t scene_by_no(const Link_Pass1 &ws, uint16_t n, uint16_t no) {
    for (uint16_t s = 0; s < n; ++s)
        if (ws.action_no[s] == no) return DevAction_Slot_Addr(s);
    return 0;
}

// The panel's per-key group size, written by the registry's rule: the
// check byte moves with it, so the record sums as it did.
void panel_multi_set(const DEV_ACTION_INFO &r) {
    const uint32_t panel = Find_AllDevice_List_Information2(Active_Port, r.DevType, r.DevAddr);
    if (!panel) return;
    const uint8_t v = r.MultiValidNo;
    const uint16_t key = r.inAddr;
    if (v > kMultiPanelMax || key >= RS485_SWI_Key_Max) return;
    uint8_t hc[3];  // check byte, data_len
    SRAM_Read_Buff(hc, sizeof hc, panel + Dev_Check);
    const uint16_t len = get16(hc + 1);
    const uint16_t at = static_cast<uint16_t>(Dev_Privately + RS485_SWI_MultiValidNo_Offset + key);
    if (len > Device_Record_Len_Max || at >= len) return;  // not a panel's record
    if (SRAM_Read_Byte(panel + at) != v) Dev_Record_Write(panel, at, &v, 1);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%d多联开关,回路:%d 有效联数:%d", r.DevAddr, key, v);
}

// Scene i (in r, at slot) against scene l, whose hash matched.
void share_input(DEV_ACTION_INFO *r, uint32_t slot, uint16_t i, uint16_t l) {
    const uint32_t lslot = DevAction_Slot_Addr(l);
    uint8_t b[kShareLen];
    SRAM_Read_Buff(b, kShareLen, lslot + kShareFirst);
    if (memcmp(b, bytes(r) + kShareFirst, kKeyLen - 1) != 0) return;
    if ((b[DevAction_U64Cond - kShareFirst] & 1) || (r->DevActionU64Cond.byte[0] & 1)) return;

    Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作地址:%08X，之前动作地址:%08X", static_cast<unsigned>(slot),
                static_cast<unsigned>(lslot));
    r->SceneReuseFlag = 1;

    if (!(r->DevType == DEV_RS485_SWT && r->SceneExcute == SCENE_EXCUTE_MULTI &&
          b[DevAction_SceneExcute - kShareFirst] == SCENE_EXCUTE_MULTI && l > i))
        return;
    if (r->MultiValidNo == 0 && r->MultiSetFlag == 0) {
        r->MultiSetFlag = 1;
        r->MultiNumber = 1;
        r->MultiValidNo = 1;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "开关:%d  回路:%d 多联起始地址:%08X 多联下标:%d", r->DevAddr, r->inAddr,
                    static_cast<unsigned>(slot), r->MultiNumber);
    }
    uint8_t &l_set = b[DevAction_MultiSetFlag - kShareFirst];
    uint8_t &l_number = b[DevAction_MultiNumber - kShareFirst];
    uint8_t &l_check = b[DevAction_CheckVal - kShareFirst];
    if (l_set == 0) {
        r->MultiValidNo = static_cast<uint8_t>(r->MultiValidNo + 1);
        const uint8_t before = static_cast<uint8_t>(l_set + l_number);
        l_set = 1;
        l_number = r->MultiValidNo;
        l_check = static_cast<uint8_t>(l_check - (l_set + l_number - before));
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "开关:%d 回路:%d 多联当前地址:%08X 多联下标:%d", r->DevAddr, r->inAddr,
                    static_cast<unsigned>(lslot), l_number);
        // Only MultiSetFlag..CheckVal change in l.
        SRAM_Write_Buff(b + (DevAction_MultiSetFlag - kShareFirst),
                        static_cast<uint16_t>(DevAction_CheckVal + 1 - DevAction_MultiSetFlag),
                        lslot + DevAction_MultiSetFlag);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "因为多联下标置位准备重新保存,地址:%08X", static_cast<unsigned>(lslot));
    }
    // Only the group's first scene knows the group's size; the later ones
    // (MultiValidNo 0) would write 0 over it.
    if (r->MultiValidNo != 0) panel_multi_set(*r);
}

// ---- undelayed outputs (pass 2's work) ----

// Bytes CheckVal..DevCtrlNum, then the outputs.
constexpr uint16_t kTailFirst = DevAction_CheckVal;

void print_undelayed_node(uint32_t slot, uint8_t k, uint32_t node, const Dev_Action_Output &o) {
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "当前动作准备重新保存,地址:%08X 下标:%d,延时节点:%08X 有涉及到延时设备地址:%08X, 回路:%d",
                static_cast<unsigned>(slot), k, static_cast<unsigned>(node),
                static_cast<unsigned>(o.DevActionOutAddr), o.DevOutputLoop);
}

// Reads CheckVal.. and the outputs of the record at slot into r; false for a
// slot that holds no record of this shape.
bool tail_read(uint32_t slot, DEV_ACTION_INFO *r) {
    uint8_t *const b = bytes(r);
    SRAM_Read_Buff(b + kTailFirst, DevAction_Outputs - kTailFirst, slot + kTailFirst);
    if (!shape_ok(r->DevCtrlNum, r->data_len)) return false;
    SRAM_Read_Buff(b + DevAction_Outputs, static_cast<uint16_t>(r->data_len - DevAction_Head_Len),
                   slot + DevAction_Outputs);
    return true;
}

// Gives the undelayed outputs of r (read by tail_read) the node of their
// target and loop, or 0; when one was found, writes the outputs back with
// the check byte moved by the change of their sum. With only_missing, the
// outputs that have a node keep it.
void undelayed_resolve(uint32_t slot, DEV_ACTION_INFO *r, const DevDly_Link_Index &nodes, bool only_missing) {
    uint8_t found = 0;
    uint8_t delta = 0;
    for (uint8_t k = 0; k < r->DevCtrlNum; ++k) {
        Dev_Action_Output o = r->DevActionOutput[k];
        if (o.DelayCont != 0 || (only_missing && o.DevDlyAddr != 0)) continue;
        const uint32_t node = DevDly_Link_Find(&nodes, o.DevActionOutAddr, o.DevOutputLoop);
        if (node) {
            ++found;
            print_undelayed_node(slot, k, node, o);
        }
        delta = static_cast<uint8_t>(delta + sum_u32(node) - sum_u32(o.DevDlyAddr));
        o.DevDlyAddr = node;
        r->DevActionOutput[k] = o;
    }
    if (!found) return;
    r->CheckVal = static_cast<uint8_t>(r->CheckVal - delta);
    SRAM_Write_Buff(bytes(r) + DevAction_Outputs, static_cast<uint16_t>(r->data_len - DevAction_Head_Len),
                    slot + DevAction_Outputs);
    SRAM_Write_Byte(r->CheckVal, slot + DevAction_CheckVal);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作准备重新保存,地址:%08X", static_cast<unsigned>(slot));
}

}  // namespace

// ---- building and storing ----

uint8_t Logic_Action_Output_DataGet(DEV_ACTION_INFO *DevActionInfo, const uint8_t *data) {
    uint8_t light = 0;
    const uint8_t n = DevActionInfo->DevCtrlNum < DevAction_Output_Max ? DevActionInfo->DevCtrlNum
                                                                        : static_cast<uint8_t>(DevAction_Output_Max);
    for (uint8_t k = 0; k < n; ++k) {
        LOGIC_DEVICE_ACTIVE_G f;
        memcpy(&f, data + sizeof f * k, sizeof f);
        Dev_Action_Output o = DevActionInfo->DevActionOutput[k];
        o.DevType = f.type;
        o.DevAddr = f.addr;
        o.DevOutputLoop = (f.type != 0 && f.loop != 0) ? static_cast<uint16_t>(f.loop - 1) : f.loop;
        uint8_t content = f.content;
        if ((f.execute == 3 || (f.execute == 14 && f.type != DEV_RS485_TEMP)) && !keeps_content(f.type))
            content = 100;
        o.DevCtrlState = static_cast<uint16_t>(f.execute | (content << 8));
        o.DelayCont = f.delay_cont;
        o.DelayWeight = f.delay_cont ? f.delay_weight : 0;
        if (switches_light_on(f.type, f.execute)) light = 1;
        DevActionInfo->DevActionOutput[k] = o;
    }
    return light;
}

uint8_t DevAction_CheckSum(uint32_t addr, uint16_t len) {
    if (len > DevAction_Slot_Len) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作数据校验错误2，当前地址:%08X 存储的长度，%04X",
                    static_cast<unsigned>(addr), len);
        return 1;
    }
    return Dev_CheckSum(addr, len);
}

uint32_t Add_DevAction_To_List(const DEV_ACTION_INFO *DevActionInfo) {
    if (DevActionGlobal.DevActionNum >= DevActionNumMax) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "动作添加超过范围 动作上限: %d", DevActionNumMax);
        return 0;
    }
    const uint16_t len = DevActionInfo->data_len;
    if (!shape_ok(DevActionInfo->DevCtrlNum, len)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "scene record bad length %d/%d, dropped", len, DevActionInfo->DevCtrlNum);
        return 0;
    }
    const uint32_t slot = DevAction_Slot_Addr(DevActionGlobal.DevActionNum);
    DevActionGlobal.DevActionNum = static_cast<uint16_t>(DevActionGlobal.DevActionNum + 1);
    link_done.valid = false;

    // The check is summed over the bytes being written, with its own byte 0.
    const uint8_t *b = bytes(DevActionInfo);
    const uint8_t sum = sum8(sum8(0, b, DevAction_CheckVal), b + DevAction_CheckVal + 1,
                             static_cast<uint16_t>(len - DevAction_CheckVal - 1));
    const uint8_t check = static_cast<uint8_t>(sum ^ 0xFF);
    SRAM_Write_Buff(b, DevAction_CheckVal, slot);
    SRAM_Write_Byte(check, slot + DevAction_CheckVal);
    SRAM_Write_Buff(b + DevAction_CheckVal + 1, static_cast<uint16_t>(len - DevAction_CheckVal - 1),
                    slot + DevAction_CheckVal + 1);
    static const uint8_t zeros[kZeroChunk] = {};
    for (uint32_t a = slot + len; a < slot + DevAction_Slot_Len;) {
        const uint32_t left = slot + DevAction_Slot_Len - a;
        const uint16_t k = static_cast<uint16_t>(left < kZeroChunk ? left : kZeroChunk);
        SRAM_Write_Buff(zeros, k, a);
        a += k;
    }
    return slot;
}

void Logic_DevAction_Add(const uint8_t *data, uint16_t len) {
    if (!data || len < Logic_Action_Outputs) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "scene payload too short:%d", len);
        return;
    }
    DEV_ACTION_INFO rec;
    memset(&rec, 0, sizeof rec);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作数据清空");

    rec.ActionNo = get16(data + Logic_Action_No);
    for (uint8_t i = 0; i < sizeof rec.DevActionName; ++i) rec.DevActionName[i] = data[Logic_Action_Name + i];
    rec.DevType = data[Logic_Action_DevType];
    rec.DevAddr = data[Logic_Action_DevAddr];
    const uint16_t in_loop = get16(data + Logic_Action_InLoop);
    rec.inAddr = in_loop ? static_cast<uint16_t>(in_loop - 1) : 0;
    rec.inType = get16(data + Logic_Action_InType);
    Dev_Action_U64Cond cond;
    memcpy(cond.byte, data + Logic_Action_Cond, sizeof cond.byte);
    rec.DevActionU64Cond = cond;
    rec.SceneExcute = data[Logic_Action_Excute];

    // Only the outputs the payload holds.
    uint16_t outputs = data[Logic_Action_OutNum];
    if (outputs > DevAction_Output_Max) outputs = DevAction_Output_Max;
    const uint16_t room = static_cast<uint16_t>((len - Logic_Action_Outputs) / sizeof(LOGIC_DEVICE_ACTIVE_G));
    if (outputs > room) outputs = room;
    rec.DevCtrlNum = static_cast<uint8_t>(outputs);

    print_condition(cond);

    const uint8_t light = Logic_Action_Output_DataGet(&rec, data + Logic_Action_Outputs);
    rec.data_len = static_cast<uint16_t>(DevAction_Head_Len + DevAction_Output_Len * rec.DevCtrlNum);

    // A scene dropped at the limit leaves the room's sleep scene and night
    // light as they were.
    if (!Add_DevAction_To_List(&rec)) return;
    if (rec.SceneExcute == SCENE_EXCUTE_SLEEP) {
        if (DevActionGlobal.SleepActionNo == 0) {
            DevActionGlobal.SleepActionNo = rec.ActionNo;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "增加睡眠动作，动作编号:%d", rec.ActionNo);
        }
        if (light) Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::NeightFlag, 1);
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "添加设备结束");
}

// ---- load-time linking ----

void DevAction_ReuseFlag_Get(void) {
    Link_Pass1 &ws = pass1_tables();
    DevDly_Link_Index nodes;
    const uint16_t n = scene_count();
    for (uint16_t s = 0; s < n; ++s) {
        const uint32_t slot = DevAction_Slot_Addr(s);
        ws.action_no[s] = SRAM_Read_Word(slot + DevAction_ActionNo);
        uint8_t k[kKeyLen];
        SRAM_Read_Buff(k, kKeyLen, slot + kShareFirst);
        ws.key[s] = key_hash(k);
    }
    memset(ws.pending, 0, sizeof ws.pending);
    dev_cache_init(&ws.devs);
    DevDly_Link_Index_Init(&nodes);

    DEV_ACTION_INFO rec;
    uint16_t last_creator = 0;  // the last scene that created a node
    for (uint16_t i = 0; i < n; ++i) {
        const uint32_t slot = DevAction_Slot_Addr(i);
        if (!record_read(slot, &rec)) continue;
        rec.DevAddrIn = dev_cache_find(&ws.devs, rec.DevType, rec.DevAddr);
        const uint16_t nodes_before = DevActionGlobal.DevDlyNum;

        const uint16_t h = ws.key[i];
        if (h != 0)
            for (uint16_t l = 0; l < n; ++l)
                if (l != i && ws.key[l] == h) share_input(&rec, slot, i, l);

        for (uint8_t k = 0; k < rec.DevCtrlNum; ++k) {
            Dev_Action_Output o = rec.DevActionOutput[k];
            if (o.DevType == 0) {
                o.DevActionOutAddr = scene_by_no(ws, n, o.DevOutputLoop);
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作包含场景,地址:%08X 场景地址:%08X 下标:%d 回路:%d",
                            static_cast<unsigned>(slot), static_cast<unsigned>(o.DevActionOutAddr), k,
                            o.DevOutputLoop);
            } else {
                o.DevActionOutAddr = dev_cache_find(&ws.devs, o.DevType, o.DevAddr);
            }
            o.DevDlyAddr =
                o.DelayCont ? DevDly_Link_Add(&nodes, o.DevType, o.DevActionOutAddr, o.DevOutputLoop) : 0;
            rec.DevActionOutput[k] = o;
        }
        if (DevActionGlobal.DevDlyNum != nodes_before) last_creator = i;
        // Undelayed outputs to a loop that has a node by now take it here;
        // the others wait for the nodes of the later scenes.
        for (uint8_t k = 0; k < rec.DevCtrlNum; ++k) {
            Dev_Action_Output o = rec.DevActionOutput[k];
            if (o.DelayCont != 0) continue;
            o.DevDlyAddr = DevDly_Link_Find(&nodes, o.DevActionOutAddr, o.DevOutputLoop);
            if (o.DevDlyAddr)
                print_undelayed_node(slot, k, o.DevDlyAddr, o);
            else
                ws.pending[i >> 3] = static_cast<uint8_t>(ws.pending[i >> 3] | (1u << (i & 7)));
            rec.DevActionOutput[k] = o;
        }
        record_write(slot, &rec);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作因为复用标志置位准备重新保存,地址:%08X", static_cast<unsigned>(slot));
    }

    // The nodes are complete now: the waiting outputs look again, in the
    // scenes before the last one that created a node.
    for (uint16_t i = 0; i < last_creator; ++i) {
        if (!((ws.pending[i >> 3] >> (i & 7)) & 1)) continue;
        const uint32_t slot = DevAction_Slot_Addr(i);
        if (tail_read(slot, &rec)) undelayed_resolve(slot, &rec, nodes, true);
    }
    link_done = {true, n, DevActionGlobal.DevDlyNum};
}

void Expand_DevDly_Get(void) {
    const uint16_t n = scene_count();
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "开始遍历所有的动作 动作个数:%d, 动作的起始地址:%08X", n,
                static_cast<unsigned>(SRAM_DevAction_List_Start_Addr));
    if (link_done.valid && link_done.scenes == n && link_done.nodes == DevActionGlobal.DevDlyNum) return;
    // Without nodes nothing can be found, and nothing is rewritten.
    if (DevActionGlobal.DevDlyNum == 0) return;
    DevDly_Link_Index nodes;
    DevDly_Link_Index_Init(&nodes);
    DEV_ACTION_INFO rec;
    for (uint16_t s = 0; s < n; ++s) {
        const uint32_t slot = DevAction_Slot_Addr(s);
        if (tail_read(slot, &rec)) undelayed_resolve(slot, &rec, nodes, false);
    }
    link_done = {true, n, DevActionGlobal.DevDlyNum};
}

// ---- lookups ----

uint32_t Find_AllDevice_List_Information(uint8_t dev_type, uint8_t addr) {
    // The registry's lookup has the same rule.
    return Find_Device_List_Information(dev_type, addr);
}

uint32_t Find_AllDevice_List_Information2(uint8_t Port, uint8_t dev_type, uint8_t addr) {
    const unsigned bus = BUS485_Info.device_num;
    const unsigned poll = Poll485_Info.device_num;
    const unsigned act = Act485_Info.device_num;
    const unsigned first = Port == Polling_Port ? bus : Port == Active_Port ? bus + poll : 0;
    // Counts that add up past the record area do not make other areas records.
    unsigned last = bus + poll + act;
    if (last > Device_Record_Max) last = Device_Record_Max;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "find2 port:%d type:%02X addr:%02X index %d..%d", Port, dev_type, addr, first,
                last);
    for (unsigned i = first; i < last; ++i) {
        const uint32_t a = dev_slot(static_cast<uint8_t>(i));
        uint8_t b[2];  // type and address, in one transaction
        SRAM_Read_Buff(b, sizeof b, a + Dev_Type);
        if (b[0] == dev_type && b[1] == addr) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "find2 found:%08X", static_cast<unsigned>(a));
            return a;
        }
    }
    return 0;
}

uint32_t DevAction_No_Get(uint16_t DevActionNo) {
    const uint16_t n = scene_count();
    for (uint16_t s = 0; s < n; ++s) {
        const uint32_t slot = DevAction_Slot_Addr(s);
        if (SRAM_Read_Word(slot + DevAction_ActionNo) != DevActionNo) continue;
        char name[33];
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(name), 32, slot + DevAction_Name);
        name[32] = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "遍历所有动作，找到相应的场景编号:%d 场景名%s", DevActionNo, name);
        return slot;
    }
    return 0;
}
