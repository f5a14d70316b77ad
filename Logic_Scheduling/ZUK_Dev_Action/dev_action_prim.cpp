/*
 * Turns a scene's output list into control calls. Relay and dimmer outputs without a delay are
 * gathered into tables with one entry per module, so a module gets one group command, while other
 * types are sent one by one and delayed outputs only have their delay entry armed or disarmed.
 * run_prim does this for open, close, light open and light close; DevAction_RotaryCtrl has its own
 * passes that take the content from the scene's input device. The caller passes a record in RAM,
 * and the rotary path alone writes sent words back into it.
 */
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_prim.h"

#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace {

constexpr uint8_t kRelay = Dev_Host_HVout;  // 1
constexpr uint8_t kDimmer = DEV_RS485_PWM;  // 24
constexpr uint16_t kWordOff = 2;

// Fields of other drivers' private parts read here, as record offsets.
constexpr uint16_t kKnobRotaryValue = Dev_Privately + 243;  // u16[5]: 0 brightness, 3 colour temperature
constexpr uint16_t kDimmerRecBuf = Dev_Privately + 196;     // u8[32]
constexpr uint8_t kDimmerRecBufLen = 32;

enum class Prim : uint8_t { Open, Close, LightOpen, LightClose };

uint8_t out_count(const DEV_ACTION_INFO *s) {
    return s->DevCtrlNum < DevAction_Output_Max ? s->DevCtrlNum : DevAction_Output_Max;
}
Dev_Action_Output out_at(const DEV_ACTION_INFO *s, uint8_t i) { return s->DevActionOutput[i]; }
bool is_group(uint8_t type) { return type == kRelay || type == kDimmer; }

Struct_Dev_Fun_Info slots_of(uint32_t rec) {
    // Reads the whole public header from SRAM on each call, so rec must be a real record address.
    // Callers skip outputs with address 0 beforehand.
    Device_Public_Information_G h;
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&h), sizeof h, rec);
    return h.DevFunInfo;
}

// "With input": the scene's input record and loop when it has one.
struct Input {
    uint32_t rec;
    uint16_t loop;
};
Input with_input(const DEV_ACTION_INFO *s) {
    const uint32_t in = s->DevAddrIn;
    return in ? Input{in, s->inAddr} : Input{0, 0};
}
constexpr Input kNoInput = {0, 0};

void output_ctrl(Input in, uint32_t rec, uint16_t loop, uint16_t word) {
    Dev_Call_OutputCtrl(slots_of(rec).Dev_Output_Ctrl, in.rec, in.loop, rec, loop, word);
}

void print_with_input(Input in, const Dev_Action_Output &o, uint16_t word) {
    if (in.rec)
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "输入设备地址:%04X 设备类型:%d 地址:%04X %d路 控制状态: %04X",
                    static_cast<unsigned>(in.rec), o.DevType, o.DevAddr, o.DevOutputLoop, word);
}

void set_node(const Dev_Action_Output &o, uint8_t flag) {
    // An output without a delay entry is left out. Flag 1 arms the entry with the output's word
    // and time, 0 disarms it.
    if (!o.DevDlyAddr) return;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备延时设备执行置位，设备类型:%d  %d路 内容: %d,时间：%d单位：%d", o.DevType,
                o.DevOutputLoop, o.DevCtrlState, o.DelayCont, o.DelayWeight);
    DevDly_InfoSet(o.DevDlyAddr, flag, o.DevCtrlState, Dev_Dly_Value{o.DelayCont, o.DelayWeight}, 0);
}

// An undelayed output first cancels what is pending on its loop.
void disarm_undelayed(const Dev_Action_Output &o) {
    DevDly_InfoSet(o.DevDlyAddr, 0, o.DevCtrlState, Dev_Dly_Value{0, o.DelayWeight}, 0);
}

void disarm_undelayed_all(const DEV_ACTION_INFO *s) {
    for (uint8_t i = 0; i < out_count(s); ++i) {
        const Dev_Action_Output o = out_at(s, i);
        if (o.DevActionOutAddr && o.DelayCont == 0) disarm_undelayed(o);
    }
}

// The first of the 30 entries with that address; nullptr when none.
template <typename T>
T *module_of(T *tab, uint8_t addr) {
    for (uint8_t j = 0; j < EXPAND_MODULE_MAX; ++j)
        if (tab[j].Addr == addr) return &tab[j];
    return nullptr;
}

// Adds a module unless entries 0..count (the first unused one included, and
// never past the 30th) already hold its address.
template <typename T>
void take_module(T *tab, uint8_t &count, uint8_t addr) {
    // At count 30 the scan ends at the last entry instead of one past it. Address 0 matches the
    // first unused entry and is not counted; since gathering ends before flags are set, a later
    // lookup of 0 finds an entry still left free.
    const uint8_t last = count < EXPAND_MODULE_MAX ? count : EXPAND_MODULE_MAX - 1;
    for (uint8_t j = 0; j <= last; ++j)
        if (tab[j].Addr == addr) return;
    if (count >= EXPAND_MODULE_MAX) return;
    tab[count].Addr = addr;
    ++count;
}

void gather_modules(const DEV_ACTION_INFO *s, EXPAND_TYPE_G *ex, DIMM_TYPE_G *dm) {
    // The parameters are pointers, so the size comes from the entry type, and both arrays need
    // EXPAND_MODULE_MAX entries. Zeroing matters because flags are built up by OR and take_module
    // relies on unused addresses being 0.
    memset(ex, 0, sizeof(EXPAND_TYPE_G) * EXPAND_MODULE_MAX);
    memset(dm, 0, sizeof(DIMM_TYPE_G) * EXPAND_MODULE_MAX);
    uint8_t nex = 0;
    uint8_t ndm = 0;
    for (uint8_t i = 0; i < out_count(s); ++i) {
        const Dev_Action_Output o = out_at(s, i);
        // Delayed outputs and high loop numbers still claim an entry here; unless another output
        // sets its flag, that flag stays 0 and no command follows.
        if (o.DevType == kRelay) take_module(ex, nex, o.DevAddr);
        else if (o.DevType == kDimmer) take_module(dm, ndm, o.DevAddr);
    }
}

// The outputs a module table takes: undelayed, on a loop below 32.
bool selectable(const Dev_Action_Output &o) {
    // The loop limit keeps the shift by DevOutputLoop and the index into the state words in range.
    return is_group(o.DevType) && o.DelayCont == 0 && o.DevOutputLoop < EXPAND_LOOP_MAX;
}

uint16_t wanted(uint8_t on_off, uint16_t configured) {
    if (on_off == 1) return configured;
    if (on_off == 0) return kWordOff;
    return 0;
}

// The scene's input device as a knob or dimmer feeding a rotary scene.
struct RotaryInput {
    // Set before the search, so a failed search is remembered as well and is not repeated for the
    // next output.
    bool looked = false;
    uint32_t rec = 0;
    uint8_t type = 0;
    uint8_t protocol = 0;
};
void look_up(const DEV_ACTION_INFO *s, RotaryInput &ri) {
    if (ri.looked) return;
    ri.looked = true;
    ri.rec = Find_AllDevice_List_Information2(Active_Port, s->DevType, s->DevAddr);
    if (!ri.rec) return;
    ri.type = SRAM_Read_Byte(ri.rec + Dev_Type);
    ri.protocol = SRAM_Read_Byte(ri.rec + Dev_Protocol);
}

uint16_t with_content(uint16_t word, uint8_t content) {
    // Word 0x1E01 with content 0x50 becomes 0x5001: the low byte, the way, stays.
    return static_cast<uint16_t>(content << 8 | (word & 0xFF));
}

// The dimmer word a rotary scene wants; the configured word when its input
// gives no value (not found, another device, a loop beyond the dimmer's 32).
uint16_t rotary_dimmer_word(const DEV_ACTION_INFO *s, RotaryInput &ri, uint16_t configured) {
    look_up(s, ri);
    if (!ri.rec) return configured;
    // A rotary controller gives the low byte of its first value. A dimmer as input gives the byte
    // stored for the scene's input loop, but only with protocol 3.
    if (ri.type == Dev_Rs458_RotaryCtrl)
        return with_content(configured, static_cast<uint8_t>(SRAM_Read_Word(ri.rec + kKnobRotaryValue)));
    const uint16_t in_loop = s->inAddr;
    if (ri.type == kDimmer && ri.protocol == 3 && in_loop < kDimmerRecBufLen)
        return with_content(configured, SRAM_Read_Byte(ri.rec + kDimmerRecBuf + in_loop));
    return configured;
}

void group_pass(const DEV_ACTION_INFO *s, EXPAND_TYPE_G *ex, DIMM_TYPE_G *dm, Input in, bool relays) {
    for (uint8_t i = 0; i < out_count(s); ++i) {
        const Dev_Action_Output o = out_at(s, i);
        if (!o.DevActionOutAddr) continue;
        uint32_t *flag = nullptr;
        uint16_t *words = nullptr;
        if (o.DevType == kRelay && relays) {
            EXPAND_TYPE_G *m = module_of(ex, o.DevAddr);
            if (m) {
                flag = &m->ExpandReadFlag;
                words = m->ExpandReadState;
            }
        } else if (o.DevType == kDimmer) {
            DIMM_TYPE_G *m = module_of(dm, o.DevAddr);
            if (m) {
                flag = &m->DimmReadFlag;
                words = m->DimmReadState;
            }
        }
        // The flag is cleared after the group call, so the first output with a record address
        // sends for the whole module and later outputs of that module stop here. A null flag means
        // the type is not grouped or has no entry.
        if (!flag || *flag == 0) continue;
        if (o.DevType == kRelay)
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "继电器状态群控控制开始1，回路标志:%08X 场景名:%.32s ",
                        static_cast<unsigned>(*flag), s->DevActionName);
        else
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "PWM调光状态群控控制开始地址:%d，回路标志:%08X 场景名:%.32s ", o.DevAddr,
                        static_cast<unsigned>(*flag), s->DevActionName);
        Dev_Call_OutputGroupCtrl(slots_of(o.DevActionOutAddr).Dev_Output_Group_Ctrl, in.rec, in.loop,
                                 o.DevActionOutAddr, *flag, EXPAND_LOOP_MAX, words);
        *flag = 0;
    }
}

bool in_list(uint8_t type, const uint8_t *list, uint8_t n) {
    for (uint8_t i = 0; i < n; ++i)
        if (list[i] == type) return true;
    return false;
}

// The music module's control word: kind (low nibble), direction (bits 4-7).
uint8_t music_kind(uint16_t w) { return static_cast<uint8_t>(w & 0x0F); }
uint8_t music_direction(uint16_t w) { return static_cast<uint8_t>((w >> 4) & 0x0F); }

// A scene tied to a warning state runs its music only in that state.
bool music_skipped(const DEV_ACTION_INFO *s) {
    const Dev_Action_U64Cond own = s->DevActionU64Cond;
    const uint8_t w = Cond_Get(own, CondField::WarningState);
    return w != 0 && w != Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::WarningState);
}

const char kSceneRefText[] = "2025-10-11取消 设备输出场景控制,场景地址:%08X 场景控制状态%d";
const char kSceneRefText2[] = "2025-10-11取消 设备输出场景控制,场景地址:%08X 状态%d";

void open_single(const DEV_ACTION_INFO *s, const Dev_Action_Output &o) {
    // Types 1 and 24 are not in the list because the group pass has already sent them; adding them
    // would send the word twice.
    static const uint8_t kTypes[] = {3, 4, 5, 6, 7, 11, 13, 15, 18, 20, 40, 45, 46, 48,
                                     49, 50, 51, 52, 53, 54, 55, 56, 57, 59};
    const uint16_t w = o.DevCtrlState;
    // Type 0, a reference to another scene, is logged and not run.
    if (o.DevType == 0) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, kSceneRefText, static_cast<unsigned>(o.DevActionOutAddr), w);
    } else if (in_list(o.DevType, kTypes, sizeof kTypes)) {
        const Input in = with_input(s);
        print_with_input(in, o, w);
        output_ctrl(in, o.DevActionOutAddr, o.DevOutputLoop, w);
    } else if (o.DevType == DEV_RS485_MUSIC) {
        // Kind 4 is left to close_single, which sends it; opening sends nothing for it.
        if (music_skipped(s) || music_kind(w) == 4) return;
        if (music_kind(w) == 3)
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备执行背景音乐指定文件夹开播放，回路:%d 状态: %04X", o.DevOutputLoop, w);
        else
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备执行背景音乐开关机模式控制，地址:%d 回路:%d状态: %04X", o.DevAddr,
                        o.DevOutputLoop, w);
        output_ctrl(kNoInput, o.DevActionOutAddr, o.DevOutputLoop, w);
    }
}

void close_single(const DEV_ACTION_INFO *s, const Dev_Action_Output &o, uint8_t m) {
    // Types in this list get the off word in both modes. For the service, curtain and music types
    // below, m 1 derives a closing word from the configured one and m 2 sends the configured word
    // unchanged.
    static const uint8_t kOff[] = {3, 6, 18, 51, 52, 55, 56, 59};
    const uint16_t w = o.DevCtrlState;
    const uint32_t rec = o.DevActionOutAddr;
    const uint16_t loop = o.DevOutputLoop;
    if (o.DevType == 0) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "2025-10-11取消 设备输出场景控制,场景地址:%08X 状态%d ",
                    static_cast<unsigned>(rec), w);
    } else if (in_list(o.DevType, kOff, sizeof kOff)) {
        output_ctrl(with_input(s), rec, loop, kWordOff);
    } else if (o.DevType == 53) {
        output_ctrl(with_input(s), rec, loop, 0x0301);
    } else if (o.DevType == Dev_Host_Service) {
        if (m == 1 && (w == 1 || w == 2)) output_ctrl(kNoInput, rec, loop, kWordOff);
        else if (m == 2) output_ctrl(kNoInput, rec, loop, w);
    } else if (o.DevType == Dev_NodeCurtain) {
        // With m 1, words 1, 2 and 4 become 6, and 21 and 22 become 23; another word, for example
        // 6, sends nothing. The whole word is compared, so 0x0101 does not count as 1.
        if (m == 1 && (w == 1 || w == 2 || w == 4)) output_ctrl(kNoInput, rec, loop, 6);
        else if (m == 1 && (w == 21 || w == 22)) output_ctrl(kNoInput, rec, loop, 23);
        else if (m == 2) output_ctrl(kNoInput, rec, loop, w);
    } else if (o.DevType == 13) {
        // Type 13 compares the low byte alone, so 0x0501 closes like way 1.
        const uint8_t way = static_cast<uint8_t>(w & 0xFF);
        if (m == 1 && (way == 1 || way == 2 || way == 4 || way == 5)) {
            output_ctrl(with_input(s), rec, loop, 6);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "485窗帘场景关闭控制 state:%4X", w);
        } else if (m == 2) {
            output_ctrl(kNoInput, rec, loop, w);
        }
    } else if (o.DevType == DEV_RS485_MUSIC) {
        if (music_skipped(s)) return;
        // Kind 4 is sent in both modes. In mode 1 a kind 0 word such as 0x0010, direction 1, is
        // answered with 0x0020, and other kinds send nothing.
        if (music_kind(w) == 4 || m == 2) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备执行背景音乐关播放，状态: %04X", w);
            output_ctrl(kNoInput, rec, loop, w);
        } else if (music_kind(w) == 0 && (music_direction(w) == 1 || music_direction(w) == 2)) {
            output_ctrl(kNoInput, rec, loop, 0x0020);
        }
    }
}

void light_open_single(const DEV_ACTION_INFO *s, const Dev_Action_Output &o) {
    // A shorter list than open_single has: a type outside it, such as 5 or 13, gets no command
    // from a light open.
    static const uint8_t kTypes[] = {3, 18, 48, 49, 50, 51, 52, 55, 56, 59};
    if (o.DevType == 0)
        Dbg_Println(DBG_BIT_LOGIC_STATUS, kSceneRefText2, static_cast<unsigned>(o.DevActionOutAddr), o.DevCtrlState);
    else if (in_list(o.DevType, kTypes, sizeof kTypes))
        output_ctrl(with_input(s), o.DevActionOutAddr, o.DevOutputLoop, o.DevCtrlState);
}

void light_close_single(const DEV_ACTION_INFO *s, const Dev_Action_Output &o) {
    // Types 48, 49 and 50 close with word 18 instead of the off word 2.
    static const uint8_t kOff[] = {3, 18, 51, 52, 55, 56, 59};
    if (o.DevType == 0)
        Dbg_Println(DBG_BIT_LOGIC_STATUS, kSceneRefText2, static_cast<unsigned>(o.DevActionOutAddr), o.DevCtrlState);
    else if (in_list(o.DevType, kOff, sizeof kOff))
        output_ctrl(with_input(s), o.DevActionOutAddr, o.DevOutputLoop, kWordOff);
    else if (o.DevType == 48 || o.DevType == 49 || o.DevType == 50)
        output_ctrl(with_input(s), o.DevActionOutAddr, o.DevOutputLoop, 18);
}

// What a delayed output does: 1 arm, 0 disarm, -1 nothing.
int delayed_flag(Prim p, uint8_t type) {
    // A type outside this list gives -1, which leaves its delay entry as it was, neither armed nor
    // cancelled.
    static const uint8_t kLightArm[] = {kRelay, kDimmer, 3, 18, 52, 55, 56, 59};
    switch (p) {
    case Prim::Open:
    case Prim::LightClose:
        return 1;
    case Prim::Close:
        return 0;
    case Prim::LightOpen:
        return in_list(type, kLightArm, sizeof kLightArm) ? 1 : -1;
    }
    return -1;
}

// The four primitives that share the group and single-output passes.
void run_prim(DEV_ACTION_INFO *s, Prim p, uint8_t mode) {
    EXPAND_TYPE_G ex[EXPAND_MODULE_MAX];
    DIMM_TYPE_G dm[EXPAND_MODULE_MAX];
    const uint8_t on_off = (p == Prim::Open || p == Prim::LightOpen) ? 1 : 0;
    Expand_And_Dimm_Action_Get(s, ex, dm, on_off);
    // Has to run before the commands go out: a delay still pending from an earlier run would fire
    // later and undo them. It covers group outputs as well as single ones.
    disarm_undelayed_all(s);
    // Only an open passes the scene's input to the group callbacks; the other primitives pass
    // none.
    group_pass(s, ex, dm, p == Prim::Open ? with_input(s) : kNoInput, true);
    for (uint8_t i = 0; i < out_count(s); ++i) {
        const Dev_Action_Output o = out_at(s, i);
        if (!o.DevActionOutAddr) continue;
        // A delayed output sends nothing now, relays and dimmers included, since selectable kept
        // them out of the group tables.
        if (o.DelayCont) {
            const int f = delayed_flag(p, o.DevType);
            if (f >= 0) set_node(o, static_cast<uint8_t>(f));
            continue;
        }
        switch (p) {
        case Prim::Open:
            open_single(s, o);
            break;
        case Prim::Close:
            close_single(s, o, mode);
            break;
        case Prim::LightOpen:
            light_open_single(s, o);
            break;
        case Prim::LightClose:
            light_close_single(s, o);
            break;
        }
    }
}

}  // namespace

// Two undelayed outputs on relay module 3, loops 0 and 5 with word 1, give flag 0x21; both states
// are 1 for on_off 1 and 2 for on_off 0. If a loop appears twice, the later output's word stays.
// group_state_is in dev_action_output.cpp uses the same tables to compare instead of to send.
void Expand_And_Dimm_Action_Get(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                DIMM_TYPE_G *dimm_type, uint8_t on_off) {
    gather_modules(DevActionInfo, expand_type, dimm_type);
    for (uint8_t i = 0; i < out_count(DevActionInfo); ++i) {
        const Dev_Action_Output o = out_at(DevActionInfo, i);
        if (!selectable(o)) continue;
        const uint32_t bit = uint32_t{1} << o.DevOutputLoop;
        const uint16_t w = wanted(on_off, o.DevCtrlState);
        if (o.DevType == kRelay) {
            EXPAND_TYPE_G *m = module_of(expand_type, o.DevAddr);
            if (!m) continue;
            m->ExpandReadFlag |= bit;
            if (on_off <= 1) m->ExpandReadState[o.DevOutputLoop] = w;
        } else {
            DIMM_TYPE_G *m = module_of(dimm_type, o.DevAddr);
            if (!m) continue;
            m->DimmReadFlag |= bit;
            if (on_off <= 1) m->DimmReadState[o.DevOutputLoop] = w;
        }
    }
}

// Builds the tables for a rotary scene: a dimmer loop gets its word from the input device, and a
// relay loop gets its flag alone, with the state left 0.
void Expand_And_Dimm_Action_Get2(DEV_ACTION_INFO *DevActionInfo, EXPAND_TYPE_G *expand_type,
                                 DIMM_TYPE_G *dimm_type, uint8_t on_off) {
    gather_modules(DevActionInfo, expand_type, dimm_type);
    RotaryInput ri;
    for (uint8_t i = 0; i < out_count(DevActionInfo); ++i) {
        Dev_Action_Output o = out_at(DevActionInfo, i);
        if (!selectable(o)) continue;
        const uint32_t bit = uint32_t{1} << o.DevOutputLoop;
        if (o.DevType == kRelay) {
            EXPAND_TYPE_G *m = module_of(expand_type, o.DevAddr);
            if (m) m->ExpandReadFlag |= bit;
            continue;
        }
        DIMM_TYPE_G *m = module_of(dimm_type, o.DevAddr);
        if (!m) continue;
        const uint16_t w = rotary_dimmer_word(DevActionInfo, ri, o.DevCtrlState);
        m->DimmReadFlag |= bit;
        m->DimmReadState[o.DevOutputLoop] = w;
        // Writing the word back makes the caller's record show what the dimmer is sent, not what
        // was configured.
        o.DevCtrlState = w;
        DevActionInfo->DevActionOutput[i] = o;
    }
}

void DevAction_ExpandCtrl(DEV_ACTION_INFO *DevActionInfo) { run_prim(DevActionInfo, Prim::Open, 0); }

void DevAction_ExpandClose(DEV_ACTION_INFO *DevActionInfo, uint8_t ModeCtrl) {
    run_prim(DevActionInfo, Prim::Close, ModeCtrl);
}

void DevAction_ExpandLightOpen(DEV_ACTION_INFO *DevActionInfo) { run_prim(DevActionInfo, Prim::LightOpen, 0); }

void DevAction_ExpandLightClose(DEV_ACTION_INFO *DevActionInfo) { run_prim(DevActionInfo, Prim::LightClose, 0); }

void DevAction_RotaryCtrl(DEV_ACTION_INFO *DevActionInfo) {
    EXPAND_TYPE_G ex[EXPAND_MODULE_MAX];
    DIMM_TYPE_G dm[EXPAND_MODULE_MAX];
    DEV_ACTION_INFO *s = DevActionInfo;
    // Relay flags come back in ex but are not sent here; the loop below takes dimmers alone, so an
    // undelayed relay is untouched by a rotary scene.
    Expand_And_Dimm_Action_Get2(s, ex, dm, 2);
    for (uint8_t i = 0; i < out_count(s); ++i) {
        const Dev_Action_Output o = out_at(s, i);
        if (!o.DevActionOutAddr || o.DevType != kDimmer) continue;
        DIMM_TYPE_G *m = module_of(dm, o.DevAddr);
        if (!m || m->DimmReadFlag == 0) continue;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "PWM调光 群控控制开始地址:%d，回路标志:%08X 场景名:%.32s ", o.DevAddr,
                    static_cast<unsigned>(m->DimmReadFlag), s->DevActionName);
        const Input in = with_input(s);
        Dev_Call_OutputGroupCtrl(slots_of(o.DevActionOutAddr).Dev_Output_Group_Ctrl, in.rec, in.loop,
                                 o.DevActionOutAddr, m->DimmReadFlag, EXPAND_LOOP_MAX, m->DimmReadState);
        m->DimmReadFlag = 0;
    }
    static const uint8_t kKnobTypes[] = {18, 48, 52, 56, 59};
    RotaryInput ri;
    for (uint8_t i = 0; i < out_count(s); ++i) {
        Dev_Action_Output o = out_at(s, i);
        if (!o.DevActionOutAddr) continue;
        if (o.DelayCont) {
            set_node(o, 1);
            continue;
        }
        if (!in_list(o.DevType, kKnobTypes, sizeof kKnobTypes)) continue;
        // Cancelled just before the new command, so an older delay cannot override the knob's
        // value later.
        disarm_undelayed(o);
        look_up(s, ri);
        // Without a knob to read, the configured content stays.
        uint16_t w = o.DevCtrlState;
        if (ri.rec) {
            const uint16_t v0 = SRAM_Read_Word(ri.rec + kKnobRotaryValue);
            const uint8_t way = static_cast<uint8_t>(w & 0xFF);
            uint8_t content = static_cast<uint8_t>(v0);
            // Type 52 picks its value by way: 1, 2, 16 and 48 take the first one, 3 and 64 the one
            // 6 bytes on, which is index 3 of the u16 array. Word 0x1E03 with 0x0028 there becomes
            // 0x2803; a way outside these gets content 0.
            if (o.DevType == 52) {
                if (way == 1 || way == 2 || way == 16 || way == 48) content = static_cast<uint8_t>(v0);
                else if (way == 3 || way == 64)
                    content = static_cast<uint8_t>(SRAM_Read_Word(ri.rec + kKnobRotaryValue + 6));
                else content = 0;
            }
            w = with_content(w, content);
        }
        const Input in = with_input(s);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "输入设备地址:%04X 设备类型:%d 地址:%04X %d路 控制状态: %04X",
                    static_cast<unsigned>(in.rec), o.DevType, o.DevAddr, o.DevOutputLoop, w);
        output_ctrl(in, o.DevActionOutAddr, o.DevOutputLoop, w);
        o.DevCtrlState = w;
        s->DevActionOutput[i] = o;
    }
}

void DevAction_ExpandDlyClear(DEV_ACTION_INFO *DevActionInfo) {
    // Disarms without sending a command, so outputs that already acted keep their state. Undelayed
    // outputs are skipped, as run_prim arms nothing for them.
    for (uint8_t i = 0; i < out_count(DevActionInfo); ++i) {
        const Dev_Action_Output o = out_at(DevActionInfo, i);
        if (o.DevActionOutAddr && o.DelayCont) set_node(o, 0);
    }
}
