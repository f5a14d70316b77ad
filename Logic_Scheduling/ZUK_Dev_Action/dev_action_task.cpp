#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"

namespace {

uint32_t dev_action_processing_tick;

struct CondCheck {
    CondField field;
    const char *fail;
};
constexpr CondCheck kCondChecks[] = {
    {CondField::RoomState, "房态未判断通过"},      {CondField::EleState, "取电未判断通过"},
    {CondField::DndState, "勿扰未判断通过"},       {CondField::CleanState, "清理未判断通过"},
    {CondField::CallState, "呼叫未判断通过"},      {CondField::WashState, "洗衣未判断通过"},
    {CondField::CheckOutState, "退房未判断通过"},  {CondField::WaitState, "稍后未判断通过"},
    {CondField::SosState, "SOS未判断通过"},        {CondField::RentState, "预约待租未判断通过"},
    {CondField::LockState, "开锁未判断通过"},      {CondField::LuggageState, "行李未判断通过"},
    {CondField::StrongState, "保险箱未判断通过"},  {CondField::DoorState, "门磁未判断通过"},
    {CondField::SeasonState, "季节未判断通过"},    {CondField::TimeState, "时间未判断通过"},
};

uint16_t scene_count() {
    const uint16_t n = DevActionGlobal.DevActionNum;
    return n < DevActionNumMax ? n : DevActionNumMax;
}

uint8_t *bytes(DEV_ACTION_INFO *r) { return reinterpret_cast<uint8_t *>(r); }

uint8_t sum8(const uint8_t *p, uint16_t len) {
    uint8_t s = 0;
    for (uint16_t i = 0; i < len; ++i) s = static_cast<uint8_t>(s + p[i]);
    return s;
}

// Reads the record at slot; false (with the line) when its check fails.
bool read_scene(DEV_ACTION_INFO *r, uint32_t slot, uint16_t index) {
    SRAM_Read_Buff(bytes(r), DevAction_Record_Len, slot);
    // The sum includes CheckVal, which write_scene sets to the complement of the rest: bytes
    // summing to 0x34 get 0xCB, and together they give 0xFF.
    if (sum8(bytes(r), DevAction_Record_Len) == 0xFF) return true;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "动作参数校验未通过:%d", index);
    return false;
}

// What the task keeps of a scene slot in the SRAM driver's scene note, valid
// until something writes the slot: the list index of the device record its
// DevAddrIn names (kNoOwner: no record), and whether its check was found good.
// With it a visit reads no slot of another device's scenes, and of its own
// scenes only the head and the outputs in use.
constexpr uint8_t kOwnerMask = 0x7F;
constexpr uint8_t kNoOwner = 0x7E;
constexpr uint8_t kChecked = 0x80;
// The owner's list index shares seven bits with kNoOwner, so it must stay below it; notes are
// indexed by scene number, so both slot layouts must agree.
static_assert(Device_Record_Max < kNoOwner && SRAM_Scene_Slots == DevActionNumMax &&
              SRAM_Scene_Slot_Size == DevAction_Slot_Len);

uint8_t owner_of(uint32_t dev) {
    const uint32_t d = dev - SRAM_Device_List_Start_Addr;
    // Below the list start the subtraction has wrapped, so that case is refused first. An address
    // inside a record is no owner either: start + 3 * size gives 3, one byte further gives
    // kNoOwner.
    if (dev < SRAM_Device_List_Start_Addr || d % SRAM_Device_List_Size != 0 || d / SRAM_Device_List_Size >= Device_Record_Max)
        return kNoOwner;
    return static_cast<uint8_t>(d / SRAM_Device_List_Size);
}

// A scene's input record, in one transaction.
uint32_t dev_addr_in(uint32_t slot) {
    uint8_t b[4];
    SRAM_Read_Buff(b, sizeof b, slot + DevAction_DevAddrIn);
    return b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
}

// The owner of scene s, from its note or read and noted.
uint8_t scene_owner(uint16_t s) {
    const uint8_t note = SRAM_Scene_Note(s);
    if (note != SRAM_Scene_Note_None) return note & kOwnerMask;
    const uint8_t owner = owner_of(dev_addr_in(DevAction_Slot_Addr(s)));
    SRAM_Scene_Note_Set(s, owner);
    return owner;
}

// The head and the outputs in use: all that the state getters read.
constexpr uint16_t used_len(const DEV_ACTION_INFO *r) {
    const uint16_t n = r->DevCtrlNum < DevAction_Output_Max ? r->DevCtrlNum : DevAction_Output_Max;
    return static_cast<uint16_t>(DevAction_Head_Len + DevAction_Output_Len * n);
}

// What a visit holds of a scene in its copy: bytes [from, to) as read, or
// the whole record (0, DevAction_Record_Len), and the state bytes as read.
struct Held {
    uint16_t from;
    uint16_t to;
    uint8_t state;
    uint8_t state_last;
};

// Reads scene index at slot for a visit: whole and checked, or, when its
// check was found good and nothing wrote it since, only what is in use (the
// head and the outputs in use; make_whole reads the rest before anything
// else needs it). What is read is checked either way: the note spares the
// zero rest of the slot, never a check, so damage since the note was taken
// is found here.
bool read_visited(DEV_ACTION_INFO *r, uint32_t slot, uint16_t index, Held *h) {
    const uint8_t note = SRAM_Scene_Note(index);
    if (note != SRAM_Scene_Note_None && (note & kChecked)) {
        SRAM_Read_Buff(bytes(r), DevAction_Head_Len, slot);
        const uint16_t used = used_len(r);
        SRAM_Read_Buff(bytes(r) + DevAction_Head_Len, used - DevAction_Head_Len, slot + DevAction_Head_Len);
        *h = {0, used, r->SceneState, r->SceneStateLast};
        if (sum8(bytes(r), used) == 0xFF) return true;
        SRAM_Scene_Note_Set(index, SRAM_Scene_Note_None);
    }
    if (!read_scene(r, slot, index)) return false;
    *h = {0, DevAction_Record_Len, r->SceneState, r->SceneStateLast};
    SRAM_Scene_Note_Set(index, static_cast<uint8_t>(owner_of(r->DevAddrIn) | kChecked));
    return true;
}

// The rest of a record read in part: zero, as the check of the part found
// it, or the record fails its check (with the line) and is not used.
bool make_whole(DEV_ACTION_INFO *r, uint32_t slot, uint16_t index, Held *h) {
    if (h->to >= DevAction_Record_Len) return true;
    const uint16_t used = h->to;
    SRAM_Read_Buff(bytes(r) + used, static_cast<uint16_t>(DevAction_Record_Len - used), slot + used);
    h->to = DevAction_Record_Len;
    if (sum8(bytes(r) + used, DevAction_Record_Len - used) == 0) return true;
    SRAM_Scene_Note_Set(index, SRAM_Scene_Note_None);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "动作参数校验未通过:%d", index);
    return false;
}

void write_scene(DEV_ACTION_INFO *r, uint32_t slot, uint16_t index) {
    r->CheckVal = 0;
    r->CheckVal = static_cast<uint8_t>(sum8(bytes(r), DevAction_Record_Len) ^ 0xFF);
    SRAM_Write_Buff(bytes(r), DevAction_Record_Len, slot);
    // Set after the write, since a write to the slot ends the old note; the next visit can then
    // take the short read.
    SRAM_Scene_Note_Set(index, static_cast<uint8_t>(owner_of(r->DevAddrIn) | kChecked));
}

// The write-back of a scene whose state alone changed. While its note shows
// that the slot still holds what the copy was read from, and so sums to its
// check, only the two state bytes and the check byte differ from it: those
// go (with the bytes between them, as read) in place of the whole record,
// and the check moves by what the state bytes moved. Otherwise the whole
// record is read and written.
void write_state(DEV_ACTION_INFO *r, uint32_t slot, uint16_t index, Held *h) {
    const uint8_t note = SRAM_Scene_Note(index);
    if (note == SRAM_Scene_Note_None || !(note & kChecked) || h->from > DevAction_SceneState ||
        h->to < DevAction_CheckVal + 1) {
        // Written back only from a copy checked whole in this visit.
        if (make_whole(r, slot, index, h)) write_scene(r, slot, index);
        return;
    }
    const uint8_t moved = static_cast<uint8_t>(r->SceneState - h->state + r->SceneStateLast - h->state_last);
    r->CheckVal = static_cast<uint8_t>(r->CheckVal - moved);
    constexpr uint16_t kFrom = DevAction_SceneState;
    constexpr uint16_t kLen = DevAction_CheckVal + 1 - kFrom;
    SRAM_Write_Buff(bytes(r) + kFrom, kLen, slot + kFrom);
    SRAM_Scene_Note_Set(index, note);
    h->state = r->SceneState;
    h->state_last = r->SceneStateLast;
}

uint8_t input_event(const Device_Public_Information_G *head, const DEV_ACTION_INFO *r) {
    const Struct_Dev_Fun_Info f = head->DevFunInfo;
    uint8_t v = 0;
    if (!Dev_Call_InputTypeGet(f.Dev_Input_Type_Get, r->DevAddrIn, r->inAddr, r->inType, &v)) return 0;
    return v;
}

// The multi-press group member carrying press number n on the same device
// and key: only numbered members of a group, so that an unnumbered press
// never reaches a scene whose conditions were not tested.
uint16_t find_multi(uint32_t dev, uint8_t key, uint8_t n, uint16_t *index) {
    if (n == 0) return 0;
    const uint16_t count = scene_count();
    // One short read from DevType to the end of DevAddrIn covers the fields compared, so the
    // offsets below are taken relative to kFirst.
    constexpr uint16_t kFirst = DevAction_DevType;
    constexpr uint16_t kLen = DevAction_DevAddrIn + 4 - DevAction_DevType;
    uint8_t b[kLen];
    const uint8_t owner = owner_of(dev);
    for (uint16_t s = 0; s < count; ++s) {
        if (owner != kNoOwner && scene_owner(s) != owner) continue;
        const uint32_t slot = DevAction_Slot_Addr(s);
        SRAM_Read_Buff(b, kLen, slot + kFirst);
        const uint32_t in = b[DevAction_DevAddrIn - kFirst] | b[DevAction_DevAddrIn - kFirst + 1] << 8 |
                            b[DevAction_DevAddrIn - kFirst + 2] << 16 |
                            uint32_t(b[DevAction_DevAddrIn - kFirst + 3]) << 24;
        if (in != dev || b[DevAction_inAddr - kFirst] != key) continue;
        if (b[DevAction_SceneExcute - kFirst] != SCENE_EXCUTE_MULTI || b[DevAction_MultiSetFlag - kFirst] != 1 ||
            b[DevAction_MultiNumber - kFirst] != n)
            continue;
        *index = s;
        return 1;
    }
    return 0;
}

// Runs a scene, was keeping the copy as it was before.
void fire(DEV_ACTION_INFO *r, DEV_ACTION_INFO *was) {
    memcpy(bytes(was), bytes(r), DevAction_Record_Len);
    DevAction_Output(r);
    DevAction_State_Get(r);
}

// The write-back of a fired scene. While its note shows that the slot still
// holds the checked copy the scene ran from (was), the bytes from the first
// to the last that differ from it go, the check byte among them; otherwise
// (its outputs may have written the slot) the whole record. Before it ran
// the visit changed no more than the state bytes of its copy: was gets them
// back as read.
void write_fired(DEV_ACTION_INFO *r, DEV_ACTION_INFO *was, uint32_t slot, uint16_t index, const Held *h) {
    const uint8_t note = SRAM_Scene_Note(index);
    if (note == SRAM_Scene_Note_None || !(note & kChecked)) {
        write_scene(r, slot, index);
        return;
    }
    was->SceneState = h->state;
    was->SceneStateLast = h->state_last;
    r->CheckVal = 0;
    r->CheckVal = static_cast<uint8_t>(sum8(bytes(r), DevAction_Record_Len) ^ 0xFF);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(was);
    const uint8_t *b = bytes(r);
    uint16_t lo = 0, hi = DevAction_Record_Len;
    while (lo < hi && a[lo] == b[lo]) ++lo;
    while (hi > lo && a[hi - 1] == b[hi - 1]) --hi;
    if (lo < hi) SRAM_Write_Buff(b + lo, static_cast<uint16_t>(hi - lo), slot + lo);
    SRAM_Scene_Note_Set(index, note);
}

}  // namespace

bool DevAction_Note_Fits(uint16_t s, uint32_t addr_in) {
    const uint8_t note = SRAM_Scene_Note(s);
    return note == SRAM_Scene_Note_None || (note & kOwnerMask) == owner_of(addr_in);
}

bool DevAction_Input_Capable(uint8_t type) {
    switch (type) {
    case 2: case 4: case 5: case 6: case 7: case 10: case 11: case 20: case 24: case 37: case 40: case 45: case 46:
    case 54: case 55:
        return true;
    default:
        return false;
    }
}

uint8_t ZUK_DevAction_Cond_Judge(const DEV_ACTION_INFO *r) {
    const Dev_Action_U64Cond c = r->DevActionU64Cond;
    if (Cond_Get(c, CondField::DevActionOutFlag)) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "动作已锁定");
        return 0;
    }
    for (const CondCheck &k : kCondChecks) {
        const uint8_t want = Cond_Get(c, k.field);
        // A wanted 0 means the scene does not care: with 1 in the room word, 0 and 1 pass and 2
        // fails.
        if (want != 0 && want != Cond_Get(DevActionGlobal.DevActionU64Cond, k.field)) {
            Dbg_Println(DBG_BIT_CONDITION, k.fail);
            return 0;
        }
    }
    return 1;
}

void ZUK_DevAction_Cycle(uint32_t D, const Device_Public_Information_G *head) {
    DEV_ACTION_INFO r, was;
    const uint16_t count = scene_count();
    const uint8_t me = owner_of(D);
    for (uint16_t i = head->ActionCoord; i < count; ++i) {
        const uint32_t own = DevAction_Slot_Addr(i);
        if (me != kNoOwner ? scene_owner(i) != me : dev_addr_in(own) != D) continue;
        Held held;
        if (!read_visited(&r, own, i, &held)) continue;
        DevAction_State_Get(&r);
        uint32_t slot = own;
        uint16_t index = i;
        bool fired = false;
        const Dev_Action_U64Cond c = r.DevActionU64Cond;
        if (!Cond_Get(c, CondField::DevActionOutFlag)) {
            if (r.SceneReuseFlag == 0) {
                if (input_event(head, &r) == 1) {
                    if (ZUK_DevAction_Cond_Judge(&r)) {
                        if (!make_whole(&r, own, i, &held)) continue;
                        Dbg_Println(DBG_BIT_LOGIC_STATUS, "设备类型:%d 设备地址%d 输入地址:%d 地址编号:%d 动作地址:%08X通过",
                                    r.DevType, r.DevAddr, r.inAddr, r.ActionNo, own);
                        fire(&r, &was);
                        fired = true;
                    } else if (Cond_Get(c, CondField::EleCtrlFlag)) {
                        if (!make_whole(&r, own, i, &held)) continue;
                        Dbg_Println(DBG_BIT_LOGIC_STATUS,
                                    "设备类型:%d 设备地址%d 输入地址:%d 地址编号:%d 动作地址:%08X未通过，但是有控取电开标志",
                                    r.DevType, r.DevAddr, r.inAddr, r.ActionNo, own);
                        memcpy(&was, &r, sizeof r);  // for the write-back, as fire keeps it
                        const uint8_t power_on[DevCtrl_Cmd_Len] = {Dev_Host_Service, 0, 0, 0, 1, 0};
                        DevAddrCtr(nullptr, power_on, DevCtrl_Cmd_Len);
                        fired = true;
                    }
                }
            } else if (r.SceneReuseFlag == 1 && r.SceneExcute == SCENE_EXCUTE_MULTI && r.DevType == DEV_RS485_SWT) {
                if (ZUK_DevAction_Cond_Judge(&r)) {
                    const uint8_t v = input_event(head, &r);
                    if (v & 1) {
                        const uint8_t n = static_cast<uint8_t>(v / 2);
                        if (r.MultiNumber == n) {
                            if (!make_whole(&r, own, i, &held)) continue;
                            Dbg_Println(DBG_BIT_LOGIC_STATUS,
                                        "多联场景别名:%.32s,设备类型复用:%d 设备地址%d 输入地址:%d 动作编号:%d 动作地址:%08X通过",
                                        r.DevActionName, r.DevType, r.DevAddr, r.inAddr, r.ActionNo, own);
                            fire(&r, &was);
                            fired = true;
                        } else {
                            uint16_t f = 0;
                            if (find_multi(D, static_cast<uint8_t>(r.inAddr), n, &f)) {
                                const uint32_t found = DevAction_Slot_Addr(f);
                                Dbg_Println(DBG_BIT_LOGIC_STATUS, "找到多联编号:%d 动作地址:%08X", n, found);
                                if (!read_scene(&r, found, f)) continue;
                                held = {0, DevAction_Record_Len, r.SceneState, r.SceneStateLast};
                                slot = found;
                                index = f;
                                fire(&r, &was);
                                fired = true;
                            }
                        }
                    }
                }
            } else if (r.SceneReuseFlag == 1) {
                if (ZUK_DevAction_Cond_Judge(&r) && input_event(head, &r) == 1) {
                    if (!make_whole(&r, own, i, &held)) continue;
                    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                                "场景别名:%.32s,设备类型复用:%d 设备地址%d 输入地址:%d 动作编号:%d 动作地址:%08X通过",
                                r.DevActionName, r.DevType, r.DevAddr, r.inAddr, r.ActionNo, own);
                    fire(&r, &was);
                    fired = true;
                }
            }
        }
        if (r.SceneStateLast != r.SceneState) {
            r.SceneStateLast = r.SceneState;
            DevAction_IndicateCtrl(&r);
            // A fired scene was made whole, and its outputs may have moved in
            // the copy: what changed goes back.
            if (fired) write_fired(&r, &was, slot, index, &held);
            else write_state(&r, slot, index, &held);
        }
        if (fired) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前动作下标:%d", i);
            return;
        }
    }
}

void ZUK_DevAction_Task(void) {
    if (SysTick_1ms - dev_action_processing_tick < DevAction_Task_Period_ms) return;
    const uint8_t num = DevActionGlobal.DevNum < Device_Record_Max ? DevActionGlobal.DevNum : Device_Record_Max;
    if (DevActionGlobal.Devi >= num) DevActionGlobal.Devi = 0;
    // Records of other types are passed over within one call. With 5 records and Devi at 3, an
    // unfit record 3 leads on to 4; Devi is then 5 and the next call starts at 0. Reaching the end
    // without a fit record makes no visit.
    while (DevActionGlobal.Devi < num) {
        const uint32_t a = SRAM_Device_List_Start_Addr + SRAM_Device_List_Size * DevActionGlobal.Devi;
        DevActionGlobal.Devi = static_cast<uint8_t>(DevActionGlobal.Devi + 1);
        if (!DevAction_Input_Capable(SRAM_Read_Byte(a + Dev_Type))) continue;
        Device_Public_Information_G head;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&head), sizeof head, a);
        ZUK_DevAction_Cycle(a, &head);
        break;
    }
    // Stamped after the visit, so a long visit pushes the next one back.
    dev_action_processing_tick = SysTick_1ms;
}
