#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"

#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_prim.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace {

constexpr uint16_t kSleepSceneNo = 4;
constexpr uint16_t kMusicStop = 0x0020;
constexpr uint8_t kMusicType = DEV_RS485_MUSIC;

Dev_Action_U64Cond &room() { return DevActionGlobal.DevActionU64Cond; }

uint8_t out_count(const DEV_ACTION_INFO *r) {
    const uint8_t n = r->DevCtrlNum;
    // A record may claim more outputs than the array holds; cutting the count here keeps the loops
    // in this file inside DevActionOutput.
    return n < DevAction_Output_Max ? n : DevAction_Output_Max;
}

Dev_Action_Output out_at(const DEV_ACTION_INFO *r, uint8_t k) { return r->DevActionOutput[k]; }

uint32_t u32_at(const uint8_t *b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// A callback slot of a record's head, in one transaction where it lies
// inside the window.
uint32_t slot_of(uint32_t record, uint8_t offset) {
    const uint32_t a = record + offset;
    if (a > SRAM_ADDR_MAX - 3) return SRAM_Read_DW(a);
    uint8_t b[4];
    SRAM_Read_Buff(b, sizeof b, a);
    return u32_at(b);
}

// The output control and the two state getters' slots of a record's head,
// asked for every output at every visit and at each state change: read in
// one transaction, and kept while the record's mark in
// SRAM_Watch_Out_Getters stands. Handles are small: a record holding one of
// 0xFF or more is read again each time.
constexpr uint8_t kGettersFrom = Dev_Output_Ctrl_0;
constexpr uint8_t kGettersLen = Dev_Output_Loop_Group_State_Get_0 + 4 - kGettersFrom;
constexpr uint8_t kGetters = 3;
constexpr uint8_t kGetterAt[kGetters] = {Dev_Output_Ctrl_0, Dev_Output_Loop_State_Get_0,
                                         Dev_Output_Loop_Group_State_Get_0};
uint8_t getters[Device_Record_Max][kGetters];

uint32_t getter_of(uint32_t record, uint8_t offset) {
    const uint8_t r = Dev_Record_Region(record);
    if (r == SRAM_Watch_None) return slot_of(record, offset);
    uint8_t k = 0;
    while (k + 1 < kGetters && kGetterAt[k] != offset) ++k;
    uint8_t *held = getters[r - 1];
    if (SRAM_Watch_Marked(SRAM_Watch_Out_Getters, r)) return held[k];
    uint8_t b[kGettersLen];
    SRAM_Read_Buff(b, kGettersLen, record + kGettersFrom);
    uint32_t v[kGetters];
    bool small = true;
    for (uint8_t i = 0; i < kGetters; ++i) {
        v[i] = u32_at(b + (kGetterAt[i] - kGettersFrom));
        small = small && v[i] < 0xFF;
    }
    if (small) {
        for (uint8_t i = 0; i < kGetters; ++i) held[i] = static_cast<uint8_t>(v[i]);
        SRAM_Watch_Mark(SRAM_Watch_Out_Getters, r);
    }
    return v[k];
}

// The night-light rules apply: the room has a night light and the scene is
// night-light related.
bool night_rules(const DEV_ACTION_INFO *r) {
    const Dev_Action_U64Cond c = r->DevActionU64Cond;
    return Cond_Get(room(), CondField::NeightFlag) && Cond_Get(c, CondField::NeightFlag);
}

bool room_has_night_light() { return Cond_Get(room(), CondField::NeightFlag) != 0; }

bool panel_input(const DEV_ACTION_INFO *r) { return r->DevType == DEV_RS485_SWT; }

void music_stop() {
    Logic_Music_Ctrl(0, 0, Find_Device_List_Information(kMusicType, 1), 0, kMusicStop);
}

// Mode 2 makes ctrl 1 open and ctrl 2 close the lights of scene SleepActionNo. DevAction_No_Ctrl
// works on its own copy of that record, so the caller's record is untouched; if ServerCtrl is 1 at
// that moment, its follow-up on the sleep states runs as well.
void night_light(uint8_t ctrl) { DevAction_No_Ctrl(DevActionGlobal.SleepActionNo, 2, ctrl); }

void follow_last_neight_state() {
    const uint8_t s = DevAction_NeightState();
    if (DevActionGlobal.Last_NeightState != s) DevActionGlobal.Last_NeightState = s;
}

uint16_t loop_state(uint32_t target, uint16_t loop, bool *called) {
    uint16_t v = 0;
    *called = Dev_Call_OutputLoopStateGet(getter_of(target, Dev_Output_Loop_State_Get_0), target, loop, &v);
    return v;
}

// The first of the 30 entries with that address.
template <typename T>
T *module_entry(T *table, uint8_t addr) {
    for (uint8_t e = 0; e < EXPAND_MODULE_MAX; ++e)
        if (table[e].Addr == addr) return &table[e];
    return nullptr;
}

// Each gathered module's group state, through the record of its first
// output; true when one of them answered `hit`.
bool group_state_is(DEV_ACTION_INFO *r, uint8_t scene_type, uint16_t hit) {
    EXPAND_TYPE_G ex[EXPAND_MODULE_MAX];
    DIMM_TYPE_G dm[EXPAND_MODULE_MAX];
    memset(ex, 0, sizeof ex);
    memset(dm, 0, sizeof dm);
    Expand_And_Dimm_Action_Get(r, ex, dm, 1);
    bool found = false;
    for (uint8_t k = 0; k < out_count(r); ++k) {
        const Dev_Action_Output o = out_at(r, k);
        if (o.DevActionOutAddr == 0) continue;
        uint32_t *flag = nullptr;
        uint16_t *words = nullptr;
        if (o.DevType == Dev_Host_HVout) {
            EXPAND_TYPE_G *e = module_entry(ex, o.DevAddr);
            if (e) flag = &e->ExpandReadFlag, words = e->ExpandReadState;
        } else if (o.DevType == DEV_RS485_PWM) {
            DIMM_TYPE_G *e = module_entry(dm, o.DevAddr);
            if (e) flag = &e->DimmReadFlag, words = e->DimmReadState;
        }
        if (!flag || *flag == 0) continue;
        uint16_t v = 0;
        if (Dev_Call_OutputLoopGroupStateGet(getter_of(o.DevActionOutAddr, Dev_Output_Loop_Group_State_Get_0),
                                             o.DevActionOutAddr, scene_type, *flag, EXPAND_LOOP_MAX, words,
                                             &v) &&
            v == hit)
            found = true;
        *flag = 0;
    }
    return found;
}

void set_state(DEV_ACTION_INFO *r, uint8_t s, const char *what) {
    // The %.32s limits the name to 32 characters, so a name that fills its field without a closing
    // zero is not read past that length.
    if (r->SceneState != s) Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s 场景名:%.32s 状态:%d", what, r->DevActionName, s);
    r->SceneState = s;
}

// One single output of Expand_State_Get: true when it is not as the scene sets it.
bool single_differs(DEV_ACTION_INFO *r, const Dev_Action_Output &o) {
    // The low byte is the way, the high byte its content: 0x5001 gives way 1 and content 0x50. An
    // output that cannot be compared, because its way is not listed or its callback was not
    // called, counts as not differing, so it cannot turn a scene to state 2.
    const uint8_t way = static_cast<uint8_t>(o.DevCtrlState);
    const uint8_t content = static_cast<uint8_t>(o.DevCtrlState >> 8);
    const bool sleep_scene = r->SceneExcute == SCENE_EXCUTE_SLEEP;
    bool called = false;
    switch (o.DevType) {
    case 3: case 4: case 6: case 55:
        if (sleep_scene || !(way == 1 || way == 2 || way == 6)) return false;
        return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != way && called;
    case 5: case 13: {
        if (sleep_scene) return false;
        if (way == 1 || way == 2 || way == 6 || way == 21 || way == 22)
            return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != way && called;
        // Ways 4 and 5 are not matched against a state of the same number; they differ only when
        // the loop reports 6.
        if (way == 4 || way == 5) return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) == 6 && called;
        return false;
    }
    case 18:
        return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != content && called;
    case kMusicType: {
        // Music is compared only for records whose protocol byte is 1 and for words of kind 0 with
        // direction 1 or 2. 0x0010 has direction 1, so the loop must report 1.
        if (sleep_scene || SRAM_Read_Byte(o.DevActionOutAddr + Dev_Protocol) != 1) return false;
        const uint8_t dir = static_cast<uint8_t>((o.DevCtrlState >> 4) & 0x0F);
        if ((o.DevCtrlState & 0x0F) != 0 || !(dir == 1 || dir == 2)) return false;
        return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != dir && called;
    }
    case DEV_Virtual_ColorTemp: {
        // Way 1 expects the content with bit 7 set: content 0x32 is met by 0xB2. Way 2 compares
        // bit 7 alone, so content 0x00 differs from 0xB2 but agrees with 0x32.
        if (way == 1) return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != (content | 0x80) && called;
        if (way == 2)
            return ((loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) ^ content) & 0x80) != 0 && called;
        return false;
    }
    case DEV_Carbon_Saved:
        if (way != 1) return false;
        return loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != content && called;
    default:
        return false;
    }
}

}  // namespace

uint8_t DevAction_NeightState(void) { return Cond_Get(room(), CondField::NeightState); }
void DevAction_Set_NeightState(uint8_t s) { Cond_Set(room(), CondField::NeightState, s); }

// ---- a fired scene ----

void DevAction_Output(DEV_ACTION_INFO *r) {
    // For the open, toggle and rotary kinds under the night-light rules, a press while asleep only
    // lights the night light; the next press puts it out and runs the scene in the same call, and
    // later presses run the scene directly. Without the rules the scene runs at once.
    const bool rules = night_rules(r);
    const bool panel = panel_input(r);
    auto open_and_leave_sleep = [&](const char *exit_text) {
        DevAction_ExpandCtrl(r);
        if (panel) {
            DevActionGlobal.SleepMode_State = 0;
            // exit_text is used as the format string, so it must contain no percent sign.
            Dbg_Println(DBG_BIT_LOGIC_STATUS, exit_text);
        }
    };
    switch (r->SceneExcute) {
    case SCENE_EXCUTE_OPEN:
    case SCENE_EXCUTE_MULTI: {
        if (!rules) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯无关 场景不可关闭开始对所有设备输出状态进行赋值:");
            open_and_leave_sleep("退出睡眠场景 -2");
            break;
        }
        switch (DevAction_NeightState()) {
        case NEIGHT_STATE_ASLEEP:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 场景不可关闭  准备执行打开夜灯:");
            DevAction_Set_NeightState(NEIGHT_STATE_NIGHT_LIGHT);
            night_light(1);
            if (panel) {
                DevActionGlobal.SleepMode_State = 0;
                music_stop();
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 -1");
            }
            break;
        case NEIGHT_STATE_NIGHT_LIGHT:
            // The state is already normal when the scene itself runs; falling through lets one
            // press both put out the night light and run the scene.
            DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
            night_light(2);
            [[fallthrough]];
        case NEIGHT_STATE_NORMAL:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 场景不可关闭开始对所有设备输出状态进行赋值:");
            DevAction_ExpandCtrl(r);
            break;
        default:
            break;
        }
        break;
    }
    case SCENE_EXCUTE_TOGGLE:
    case SCENE_EXCUTE_MAIN_SWITCH: {
        const bool main_switch = r->SceneExcute == SCENE_EXCUTE_MAIN_SWITCH;
        auto toggle = [&]() {
            // State 2 opens and state 1 closes; with another value nothing is sent. SceneState
            // must have been filled in before this call.
            if (r->SceneState == 2) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS,
                            rules ? "与夜灯有关 场景可关闭开始对所有设备输出状态进行赋值:准备执行场景开"
                                  : "与夜灯无关 场景可关闭开始对所有设备输出状态进行赋值:准备执行场景开");
                if (main_switch) DevAction_ExpandLightOpen(r);
                else DevAction_ExpandCtrl(r);
            } else if (r->SceneState == 1) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS,
                            rules ? "与夜灯有关 场景可关闭开始对所有设备输出状态进行赋值:准备执行场景关"
                                  : "与夜灯无关 场景可关闭开始对所有设备输出状态进行赋值:准备执行场景关");
                DevAction_ExpandClose(r, main_switch ? 2 : 1);
            }
        };
        if (!rules) {
            toggle();
            if (panel) {
                DevActionGlobal.SleepMode_State = 0;
                if (!main_switch) Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 -4");
            }
            break;
        }
        switch (DevAction_NeightState()) {
        case NEIGHT_STATE_ASLEEP:
            DevAction_Set_NeightState(NEIGHT_STATE_NIGHT_LIGHT);
            night_light(1);
            if (panel) {
                DevActionGlobal.SleepMode_State = 0;
                music_stop();
            }
            if (!main_switch) Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 -3");
            break;
        case NEIGHT_STATE_NIGHT_LIGHT:
            DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
            night_light(2);
            toggle();
            break;
        case NEIGHT_STATE_NORMAL:
            toggle();
            break;
        default:
            break;
        }
        break;
    }
    case SCENE_EXCUTE_HELP_SLEEP: {
        if (!rules) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯无关 助眠场景开始对所有设备输出状态进行赋值:");
            DevAction_ExpandCtrl(r);
            if (panel) {
                DevActionGlobal.SleepMode_State = 1;
                // Cleared together with entering the sleep mode; DevAction_State_Get would
                // otherwise not raise SleepMode_State again while SleepLight_State is 1.
                DevActionGlobal.SleepLight_State = 0;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景 4");
            }
            break;
        }
        switch (DevAction_NeightState()) {
        case NEIGHT_STATE_ASLEEP:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 场景助眠  准备执行打开夜灯:");
            DevAction_Set_NeightState(NEIGHT_STATE_NIGHT_LIGHT);
            night_light(1);
            if (panel) DevActionGlobal.SleepMode_State = 0;
            music_stop();
            break;
        case NEIGHT_STATE_NIGHT_LIGHT:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 场景助眠将夜灯标志关闭");
            DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
            night_light(2);
            [[fallthrough]];
        case NEIGHT_STATE_NORMAL:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 场景助眠开始对所有设备输出状态进行赋值:");
            DevAction_ExpandCtrl(r);
            // A panel press ends in the asleep state, so the next press lights the night light
            // instead of running the scene. Another input leaves the state normal and the scene
            // runs again each time.
            if (panel) {
                DevAction_Set_NeightState(NEIGHT_STATE_ASLEEP);
                DevActionGlobal.SleepMode_State = 1;
                DevActionGlobal.SleepLight_State = 0;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景 3");
            }
            break;
        default:
            break;
        }
        break;
    }
    case SCENE_EXCUTE_ROTARY: {
        if (!rules) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯无关 旋钮场景开始对所有设备输出状态进行赋值:");
            DevAction_RotaryCtrl(r);
            break;
        }
        switch (DevAction_NeightState()) {
        case NEIGHT_STATE_ASLEEP:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 旋钮场景  准备执行打开夜灯:");
            DevAction_Set_NeightState(NEIGHT_STATE_NIGHT_LIGHT);
            night_light(1);
            if (panel) DevActionGlobal.SleepMode_State = 0;
            break;
        case NEIGHT_STATE_NIGHT_LIGHT:
            DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
            night_light(2);
            [[fallthrough]];
        case NEIGHT_STATE_NORMAL:
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯有关 旋钮场景 开始对所有设备输出状态进行赋值:");
            DevAction_RotaryCtrl(r);
            break;
        default:
            break;
        }
        break;
    }
    case SCENE_EXCUTE_SLEEP: {
        // Only the room's bit is asked here, not the scene's. With a night light this kind
        // toggles: any state but asleep closes the scene and goes to sleep, while asleep opens its
        // lights and goes to the night-light state. Without one, a press runs the scene and enters
        // the sleep mode again.
        if (!room_has_night_light()) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯无关 睡眠场景开始对所有设备输出状态进行赋值:");
            DevAction_ExpandCtrl(r);
            DevActionGlobal.SleepMode_State = 1;
            DevActionGlobal.SleepLight_State = 0;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景 2");
        } else if (DevAction_NeightState() != NEIGHT_STATE_ASLEEP) {
            DevAction_Set_NeightState(NEIGHT_STATE_ASLEEP);
            DevAction_ExpandClose(r, 2);
            DevActionGlobal.SleepMode_State = 1;
            DevActionGlobal.SleepLight_State = 0;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景 1");
        } else {
            DevAction_Set_NeightState(NEIGHT_STATE_NIGHT_LIGHT);
            DevAction_ExpandLightOpen(r);
            DevActionGlobal.SleepMode_State = 0;
            music_stop();
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 1");
        }
        break;
    }
    case SCENE_EXCUTE_ANY_KEY:
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "与夜灯无关 无卡取电-任意按键  准备执行打开夜灯:");
        DevAction_ExpandCtrl(r);
        break;
    default:
        break;
    }
    follow_last_neight_state();
}

// ---- by number, by address ----

void DevAction_Mode_Ctrl(DEV_ACTION_INFO *r, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    // SceneMode matters only for Mode 1 with CtrlState 2, and CtrlState 0 cancels delays under
    // both modes.
    if (Mode != 1 && Mode != 2) return;
    switch (CtrlState) {
    case 0:
        DevAction_ExpandDlyClear(r);
        break;
    case 1:
        if (Mode == 1) DevAction_ExpandCtrl(r);
        else DevAction_ExpandLightOpen(r);
        break;
    case 2:
        if (Mode == 1) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "普通场景控制关闭，场景号:%d", r->ActionNo);
            DevAction_ExpandClose(r, SceneMode);
        } else {
            DevAction_ExpandLightClose(r);
        }
        break;
    default:
        break;
    }
}

void DevAction_No_Ctrl(uint16_t DevActionNo, uint8_t Mode, uint16_t CtrlState) {
    // A server command that named no scene leaves no sleep handling behind
    // for the next local run.
    if (DevActionNo == 0) {
        DevActionGlobal.ServerCtrl = 0;
        return;
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "遍历所有动作，准备执行场景编号:%d", DevActionNo);
    // Gives the record's SRAM address, and 0 when no scene has the number. Clearing ServerCtrl on
    // that path too stops the flag from applying to a later run.
    const uint32_t slot = DevAction_No_Get(DevActionNo);
    if (slot == 0) {
        DevActionGlobal.ServerCtrl = 0;
        return;
    }
    DEV_ACTION_INFO r;
    // r is a local copy that is not written back. DevAction_Record_Len must not exceed the size of
    // DEV_ACTION_INFO.
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&r), DevAction_Record_Len, slot);
    Dbg_Println(DBG_BIT_LOGIC_STATUS,
                "遍历所有动作，找到相应的场景编号:%d 场景名%.32s，场景存储地址:%08X,立即执行，并清延时执行标志",
                DevActionNo, r.DevActionName, slot);
    // The scene's own delay entry is disarmed before the run; a pending entry could otherwise fire
    // the scene a second time.
    DevDly_InfoSet(DevDlyAddr_Get(slot, DevActionNo), 0, 0, Dev_Dly_Value{0, 0}, 0);
    // The mode decides what a close sends: for a curtain output configured with word 2, mode 1
    // sends 6 and mode 2 sends 2 as it stands.
    const uint8_t scene_mode = (DevActionNo == kSleepSceneNo || r.SceneExcute == SCENE_EXCUTE_SLEEP) ? 2 : 1;
    DevAction_Mode_Ctrl(&r, Mode, scene_mode, CtrlState);
    // Local runs stop here. For a server command the flag is used up, then the scene's kind alone
    // sets the sleep states, whatever CtrlState was.
    if (DevActionGlobal.ServerCtrl != 1) return;
    DevActionGlobal.ServerCtrl = 0;
    if (r.SceneExcute == SCENE_EXCUTE_SLEEP) {
        if (room_has_night_light() && DevAction_NeightState() != NEIGHT_STATE_ASLEEP) {
            DevAction_Set_NeightState(NEIGHT_STATE_ASLEEP);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景00");
        }
        DevActionGlobal.SleepMode_State = 1;
        DevActionGlobal.SleepLight_State = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景");
    } else {
        if (room_has_night_light()) DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
        DevActionGlobal.SleepMode_State = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景");
    }
}

void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    if (DevActionAddr < SRAM_DevAction_List_Start_Addr || DevActionAddr > 0x4EFFFF) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "场景地址无效:%08X", DevActionAddr);
        return;
    }
    DEV_ACTION_INFO r;
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&r), DevAction_Record_Len, DevActionAddr);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "场景控制，场景地址有效:%08X，场景号:%d", DevActionAddr, r.ActionNo);
    // The sleep scene ignores the caller's Mode, SceneMode and CtrlState: a request of 1, 1, 1
    // still ends as Mode 2, CtrlState 2, which closes its lights. In a room with a night light the
    // state becomes asleep first.
    if (r.ActionNo == kSleepSceneNo) {
        if (room_has_night_light() && DevAction_NeightState() != NEIGHT_STATE_ASLEEP) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "设备输出场景控制43，有场景控制睡眠，进入起夜");
            DevAction_Set_NeightState(NEIGHT_STATE_ASLEEP);
        }
        DevAction_Mode_Ctrl(&r, 2, 2, 2);
    } else {
        DevAction_Mode_Ctrl(&r, Mode, SceneMode, CtrlState);
    }
}

// ---- scene state ----

void Expand_State_Get(DEV_ACTION_INFO *r) {
    // Scene type 1 asks the relay and dimmer modules, and one answer of 2 settles the state. A
    // scene with nothing to compare gets state 1.
    uint8_t s = group_state_is(r, 1, 2) ? 2 : 1;
    for (uint8_t k = 0; s == 1 && k < out_count(r); ++k) {
        const Dev_Action_Output o = out_at(r, k);
        if (o.DevActionOutAddr == 0 || o.DelayCont != 0) continue;
        if (o.DevType == Dev_Host_HVout || o.DevType == DEV_RS485_PWM) continue;
        if (single_differs(r, o)) s = 2;
    }
    set_state(r, s, "场景状态改变");
}

void MainSwitch_Expand_State_Get(DEV_ACTION_INFO *r) {
    // The default is the reverse of Expand_State_Get: one match is enough for state 1, and a scene
    // with nothing to compare gets 2. A main switch therefore closes as long as one match remains.
    uint8_t s = group_state_is(r, 2, 1) ? 1 : 2;
    for (uint8_t k = 0; s == 2 && k < out_count(r); ++k) {
        const Dev_Action_Output o = out_at(r, k);
        if (o.DevActionOutAddr == 0 || o.DelayCont != 0) continue;
        const uint8_t way = static_cast<uint8_t>(o.DevCtrlState);
        const uint8_t content = static_cast<uint8_t>(o.DevCtrlState >> 8);
        bool called = false;
        if ((o.DevType == 18 || o.DevType == 48 || o.DevType == DEV_Virtual_ColorTemp) && way == 1) {
            // Testing called matters with content 0: an unanswered read leaves 0 and would pass
            // for a match. Word 0x5001 needs a state of 0x50.
            if (loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) == content && called) s = 1;
        } else if (o.DevType == 55 && (way == 1 || way == 2)) {
            if (loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) == way && called) s = 1;
        }
    }
    set_state(r, s, "总开关状态改变");
}

void Sleep_State_Get(DEV_ACTION_INFO *r) {
    // Asks relays and dimmers loop by loop for anything still on, without looking at their
    // configured words, and counts delayed ones too. A relay loop at 1 or a dimmer loop above 0
    // gives state 2; DEV_Virtual_ColorTemp is compared with its content and only when undelayed.
    uint8_t s = 1;
    for (uint8_t k = 0; s == 1 && k < out_count(r); ++k) {
        const Dev_Action_Output o = out_at(r, k);
        if (o.DevActionOutAddr == 0) continue;
        bool called = false;
        const uint8_t way = static_cast<uint8_t>(o.DevCtrlState);
        if (o.DevType == Dev_Host_HVout) {
            if (loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) == 1 && called) s = 2;
        } else if (o.DevType == DEV_RS485_PWM) {
            if (loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != 0 && called) s = 2;
        } else if (o.DevType == DEV_Virtual_ColorTemp && o.DelayCont == 0 && (way == 1 || way == 2)) {
            if (loop_state(o.DevActionOutAddr, o.DevOutputLoop, &called) != (o.DevCtrlState >> 8) && called) s = 2;
        }
    }
    set_state(r, s, "睡眠场景状态改变");
}

void DevAction_State_Get(DEV_ACTION_INFO *r) {
    // Kinds without a case keep the SceneState they came with.
    switch (r->SceneExcute) {
    case SCENE_EXCUTE_OPEN:
    case SCENE_EXCUTE_TOGGLE:
    case SCENE_EXCUTE_HELP_SLEEP:
        Expand_State_Get(r);
        break;
    case SCENE_EXCUTE_MAIN_SWITCH:
        MainSwitch_Expand_State_Get(r);
        break;
    case SCENE_EXCUTE_SLEEP:
        if (room_has_night_light()) {
            // Asleep alone gives state 1, without asking the devices. SleepMode_State is then
            // raised again unless SleepLight_State is 1.
            if (DevAction_NeightState() == NEIGHT_STATE_ASLEEP) {
                r->SceneState = 1;
                if (DevActionGlobal.SleepLight_State != 1) {
                    if (DevActionGlobal.SleepMode_State != 1) Dbg_Println(DBG_BIT_LOGIC_STATUS, "进入睡眠场景 5");
                    DevActionGlobal.SleepMode_State = 1;
                }
            }
            // This has to follow the block above: Sleep_State_Get overwrites the state 1 set there
            // with what the loops report. State 2 clears CardInFlag, ending these checks, while
            // state 1 leaves it set and the next call checks again.
            if (DevActionGlobal.CardInFlag == 1) {
                Sleep_State_Get(r);
                if (r->SceneState == 2) {
                    DevActionGlobal.CardInFlag = 0;
                    DevActionGlobal.SleepMode_State = 0;
                    DevAction_Set_NeightState(NEIGHT_STATE_NORMAL);
                    Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 -5");
                }
            }
        } else {
            Expand_State_Get(r);
            if (r->SceneState == 2 && DevActionGlobal.CardInFlag == 1) {
                DevActionGlobal.CardInFlag = 0;
                DevActionGlobal.SleepMode_State = 0;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "退出睡眠场景 -6");
            }
        }
        break;
    default:
        break;
    }
    follow_last_neight_state();
}

// ---- indicators ----

void DevAction_IndicateCtrl(DEV_ACTION_INFO *r) {
    const uint8_t state = r->SceneState;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "场景状态改变准备执行反馈灯控制：场景名:%.32s，控制状态：%d,设备数量:%d",
                r->DevActionName, state, r->DevCtrlNum);
    for (uint8_t k = 0; k < out_count(r); ++k) {
        const Dev_Action_Output o = out_at(r, k);
        if (o.DevActionOutAddr == 0) continue;
        const uint8_t way = static_cast<uint8_t>(o.DevCtrlState);
        const uint8_t content = static_cast<uint8_t>(o.DevCtrlState >> 8);
        const uint32_t ctrl = getter_of(o.DevActionOutAddr, Dev_Output_Ctrl_0);
        if (o.DevType == Dev_Host_LVoutput || o.DevType == DEV_RS485_SWT) {
            if (way == 3 && (state == 1 || state == 2)) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "反馈灯控制顺便清延时执行,设备类型: %d 地址:%d，回路:%d，状态:%d",
                            o.DevType, o.DevAddr, o.DevOutputLoop, state);
                DevDly_InfoSet(o.DevDlyAddr, 0, o.DevCtrlState, Dev_Dly_Value{0, 0}, 0);
                Dev_Call_OutputCtrl(ctrl, 0, 0, o.DevActionOutAddr, o.DevOutputLoop, state);
            } else if (way == 14 && o.DelayCont != 0 && state == 1) {
                const uint16_t blink = static_cast<uint16_t>(content * 256 + 4);
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "开启闪烁,状态:%04X", blink);
                DevDly_InfoSet(o.DevDlyAddr, 1, blink, Dev_Dly_Value{o.DelayCont, o.DelayWeight}, 1);
                Dev_Call_OutputCtrl(ctrl, 0, 0, o.DevActionOutAddr, o.DevOutputLoop,
                                    static_cast<uint16_t>(content * 256 + 1));
            } else if (way == 14 && o.DelayCont != 0 && state == 2) {
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "关闭闪烁");
                DevDly_InfoSet(o.DevDlyAddr, 1, o.DevCtrlState, Dev_Dly_Value{o.DelayCont, o.DelayWeight}, 2);
            }
        } else if (o.DevType == Dev_NodeCurtain && way == 3 && state == 1 &&
                   (r->inType == 1 || r->inType == 2 || r->inType == 6)) {
            Dev_Call_OutputCtrl(ctrl, 0, 0, o.DevActionOutAddr, o.DevOutputLoop, r->inType);
        }
    }
}
