#include "Drive/ZUK_Nor_Dev/virtual_card.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/card_reader.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

namespace {

// Power-change channel of the virtual card: its value, the value last
// reported, the change time.
constexpr uint32_t kVcValue = SRAM_PowerChange_Block + 7;      // 0xC018
constexpr uint32_t kVcReported = SRAM_PowerChange_Block + 8;   // 0xC019
constexpr uint32_t kVcTime = SRAM_PowerChange_Block + 23;      // 0xC028, u32
static_assert(kVcValue == 0xC018 && kVcTime == 0xC028);
// Offset of Action from the start of the device record, so that Dev_VirtualCard_InType_Get can
// clear one event without rewriting the whole private part.
constexpr uint32_t kActionAt = Dev_Privately + offsetof(VIRTUALCARD_STRUCT, Action);
constexpr uint8_t kPanelProtocol = 3;
constexpr uint32_t kBitsMax = 49152;  // bit positions a 6144-byte window holds

// Both chains share one run of group numbers: with VC_ConNToSGruop at 3, groups 1 to 3 lead to
// someone and the chain back starts at 4.
uint8_t first_back_group() { return static_cast<uint8_t>(DevActionGlobal.VC_ConNToSGruop + 1); }

// One pass of the data slot: the record, its address and what the pass did.
struct Pass {
    // Working copy of the private part. The steps change only this copy, and Dev_VirtualCard_Dis
    // writes it back once at the end.
    VIRTUALCARD_STRUCT v;
    uint32_t dev;
    uint32_t now_s;
    bool changed;    // the record must be written back
    bool unsettled;  // the next call may see something this one did not
};

// The data slot has nothing to do while its record is as its last quiet
// pass left it, no sample is due, the second has not moved and no key was
// pressed: the inputs of every step are then those of that pass.
struct Quiet {
    uint32_t dev;
    uint32_t port_tick;
    uint32_t second;
};
// Starts zeroed, and Dev_VirtualCard_Dis refuses address 0, so the first call cannot match it and
// makes a full pass.
Quiet quiet;

// v is filled only when this returns true; a zero address or an invalid record leaves it
// untouched.
bool read_card(uint32_t dev, VIRTUALCARD_STRUCT &v) {
    if (dev == 0 || !Dev_Record_Valid(dev)) return false;
    Dev_Private_Read(dev, v);
    return true;
}

uint32_t find(uint8_t type, uint8_t addr) { return Find_AllDevice_List_Information(type, addr); }

// Queues event k as bit k - 1 of Action, so event 6 sets 0x20. The bit stays until it is consumed,
// so raising the same event twice before that still yields one.
void raise(Pass &p, uint8_t k) {
    p.v.Action = p.v.Action | 1u << (k - 1);
    if (k != VC_EventID_RadarPersonLeft)
        Udp_Addtion_Roomstate(DEV_Virtual_Card, SRAM_Read_Byte(p.dev + Dev_Addr), 0, k);
    // The channel holds one value, so when a pass raises two events the later one replaces the
    // earlier here, while Action keeps both.
    SRAM_Write_Byte(k, kVcValue);
    SRAM_Write_DW(SysTick_1ms, kVcTime);
    LOG_LogicInfo_DebugRecord("VCLog:T4:%d", k);
    p.changed = p.unsettled = true;
}

// Bit 0 of a byte belongs to the group of eight before it: position 7 is byte 0 mask 0x80,
// position 8 is byte 2 mask 0x01, position 9 is byte 1 mask 0x02. Reading, writing and filling
// must all keep to this layout.
void window_bit_at(uint32_t i, uint32_t &byte, uint8_t &mask) {
    byte = (i & 7) == 0 ? i / 8 + 1 : i / 8;
    mask = static_cast<uint8_t>(1u << (i & 7));
}

// s must be 1 to 10. Port 0 has no window, and passing it would give an address below the window
// area.
uint32_t window_addr(uint8_t s) { return SRAM_VCard_DetectWin_Start_Addr + uint32_t{VC_DetWin_Size} * (s - 1); }

// Every mapped port 1..10 all ones (someone) or all zeros (no one).
void fill_windows(Pass &p, bool full) {
    DETECT_STRUCT &d = p.v.DetInfo;
    for (uint8_t s = 1; s < VIRTUAL_PORT_MAX; ++s) {
        if (p.v.Port_Info[s].HPort_Type == 0) continue;
        const uint16_t n = d.DetWinTotalNum[s];
        d.DetWinTrigger[s] = full ? n : 0;
        p.v.ActThreshold[s] = full ? 100.0f : 0.0f;
        // The window counts as full from the start, so each new second replaces a filled bit. With
        // 600 seconds filled with ones, 540 idle seconds bring the count down to 60, a share of 10
        // percent.
        d.DetWinIdex[s] = 0;
        d.FullFlag[s] = 1;
        // Bit N lives in byte N / 8 + 1 when N is a multiple of 8.
        const uint32_t size = uint32_t{n} / 8 + 2;
        // For a length of 43200 the size is 5402 bytes, which covers position 43200 in byte 5401
        // and still fits the 6144-byte window.
        DetWin_WriteData(static_cast<uint8_t>(s - 1), full ? 0xFF : 0, static_cast<uint16_t>(size < VC_DetWin_Size ? size : VC_DetWin_Size));
    }
    p.changed = p.unsettled = true;
}

// Leaves ConGroupIndx to the caller, because key_press_rule may keep a group in the middle of the
// chain back, whereas the other callers set the first back group.
void occupy(Pass &p) {
    p.v.ExistState = VC_SOMEONE;
    DevActionGlobal.Person_Detected = VC_SOMEONE;
    fill_windows(p, true);
}

// Unlike occupy, this sets the group itself, as the chain to someone starts at group 1.
void vacate(Pass &p) {
    p.v.ExistState = VC_NOONE;
    DevActionGlobal.Person_Detected = VC_NOONE;
    p.v.ConGroupIndx = 1;
    fill_windows(p, false);
}

void port_log(uint8_t s, uint8_t state, const char *how) { LOG_LogicInfo_DebugRecord("VCLog:T1:%d:%d%s", s, state, how); }

// Handles one active sample. PortStateLast tells a new edge from a continued level; the edge goes
// to PortStateAct for the conditions. A card gets no edge there: its level reaches PortStateAct
// through the copy at the end of Dev_VirtualCard_Dis.
void make_active(VIRTUALCARD_STRUCT &v, uint8_t s, bool card, const char *how) {
    v.PortState[s] = VC_PORT_ACTIVE;
    // Counts active samples for window_update and stops at 255, since a wrap to 0 would lose the
    // activity gathered while the windows stand still.
    if (v.DetInfo.TriggerNum[s] != 0xFF) v.DetInfo.TriggerNum[s] = static_cast<uint8_t>(v.DetInfo.TriggerNum[s] + 1);
    if (v.PortStateLast[s] == VC_PORT_ACTIVE) {
        if (!card) v.PortStateAct[s] = VC_PORT_ACTIVE;
        return;
    }
    v.PortStateLast[s] = VC_PORT_ACTIVE;
    if (!card) {
        v.PortStateAct[s] = VC_PORT_RISING;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCard 端口：%d 触发 - CH%d", s, v.Port_Info[s].HPort_Loop + 1);
    }
    port_log(s, VC_PORT_ACTIVE, how);
    if (s == 0) v.CardState = VC_PORT_ACTIVE;
}

// Mirror of make_active, but TriggerNum is left alone, so samples already counted still go into
// the window. In a fresh record PortStateLast is 0, so a first idle sample also counts as a
// falling edge.
void make_idle(VIRTUALCARD_STRUCT &v, uint8_t s, bool card, const char *how) {
    v.PortState[s] = VC_PORT_IDLE;
    if (v.PortStateLast[s] == VC_PORT_IDLE) {
        if (!card) v.PortStateAct[s] = VC_PORT_IDLE;
        return;
    }
    v.PortStateLast[s] = VC_PORT_IDLE;
    if (!card) {
        v.PortStateAct[s] = VC_PORT_FALLING;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCard 端口：%d 释放 - CH%d", s, v.Port_Info[s].HPort_Loop + 1);
    }
    port_log(s, VC_PORT_IDLE, how);
    if (s == 0) v.CardState = VC_PORT_IDLE;
}

// Samples port s; 1 when it maps a low-voltage input device that has not
// finished its own start. A missing device, a panel of another protocol or a
// loop beyond the mapped device's table leaves the port as it is.
uint8_t Dev_VirtualCard_Get_Mapping_Loop_State(Pass &p, uint8_t s) {
    VIRTUALCARD_STRUCT &v = p.v;
    const VC_PORT_INFO port = v.Port_Info[s];
    const uint16_t loop = port.HPort_Loop;
    switch (port.HPort_Type) {
    case VC_MAP_LVINPUT: {
        const uint32_t dev = find(Dev_Host_LVinput, port.HPort_Addr);
        if (dev == 0) return 0;
        if (SRAM_Read_Byte(dev + Dev_Privately + offsetof(NOR_LVINPUT_INFO, Dev_Init_Flag)) != 1) return 1;
        if (loop >= LVINPUT_Loop_Max) return 0;
        const uint8_t level = SRAM_Read_Byte(dev + Dev_Privately + offsetof(NOR_LVINPUT_INFO, DevReadBufLast) + loop);
        if (level == LVINPUT_Press || level == LVINPUT_Hold)
            make_active(v, s, false, "");
        else if (level == LVINPUT_Release)
            make_idle(v, s, false, "");
        return 0;
    }
    case VC_MAP_PANEL: {
        const uint32_t dev = find(DEV_RS485_SWT, port.HPort_Addr);
        if (dev == 0 || loop >= SWI_Key_Max || SRAM_Read_Byte(dev + Dev_Protocol) != kPanelProtocol) return 0;
        const uint32_t at = dev + Dev_Privately + offsetof(RS485_SWI_INFO, DevReadBuf_last) + loop;
        const uint8_t key = SRAM_Read_Byte(at);
        if (key == SWI_KEY_HOLD) {
            make_active(v, s, false, "");
            v.PortTiggleTick[s] = p.now_s;
        } else if (key == SWI_KEY_RELEASE) {
            make_idle(v, s, false, "");
        } else if (key == SWI_KEY_PRESS) {
            if (v.PortState[s] != VC_PORT_ACTIVE) {
                make_active(v, s, false, ":Press");
                v.PortTiggleTick[s] = p.now_s;
            } else if (p.now_s - v.PortTiggleTick[s] >= 3) {
                // A click: the panel never tells its end, so it is taken as over.
                const uint8_t released = SWI_KEY_RELEASE;
                Dev_Record_Write(dev, static_cast<uint16_t>(at - dev), &released, 1);
                make_idle(v, s, false, ":PressRelease");
                p.unsettled = true;
            }
        }
        return 0;
    }
    case VC_MAP_CARD: {
        const uint32_t dev = find(DEV_RS485_CARD, port.HPort_Addr);
        if (dev == 0) return 0;
        if (SRAM_Read_Byte(dev + Dev_Privately + offsetof(RS485_CARD_INFO, Rs485CardFlag)) == 1)
            make_active(v, s, true, "");
        else
            make_idle(v, s, true, "");
        return 0;
    }
    default:
        return 0;
    }
}

// Returns false when the set-up has to wait for a low-voltage input device.
bool set_up_ports(Pass &p) {
    VIRTUALCARD_STRUCT &v = p.v;
    DETECT_STRUCT &d = v.DetInfo;
    const uint8_t count = DevActionGlobal.VC_PortNum < VIRTUAL_PORT_MAX ? DevActionGlobal.VC_PortNum : VIRTUAL_PORT_MAX;
    v.DetNum = 0;
    for (uint8_t n = 0; n < count; ++n) {
        VPORT_INFO_STRUCT rec;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&rec), sizeof rec, SRAM_VCard_PortInf_Start_Addr + sizeof rec * n);
        if (rec.PortIndex == 0 || rec.PortIndex > VIRTUAL_PORT_MAX) continue;
        const uint8_t s = static_cast<uint8_t>(rec.PortIndex - 1);
        v.Port_Info[s] = {rec.HPort_Type, rec.HPort_Addr, static_cast<uint16_t>(rec.HPort_Loop - 1), rec.PortIndex,
                          rec.PortEnFlag};
        if (rec.PortEnFlag == 1) ++v.DetNum;
        if (Dev_VirtualCard_Get_Mapping_Loop_State(p, s) == 1) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s Wait IO Init..", "Dev_VirtualCard_Dis");
            return false;
        }
        ServiceInfo_Set_VirtualCard_LoopState(s, v.PortState[s]);
        d.DetWinTotalNum[s] = VCard_Window_Length(rec.Judgment_Time, rec.Judgment_Unit);
        // The stored names are swapped: byte 4 is the trigger threshold.
        d.Trigger_Thres[s] = rec.Release_Thres;
        d.Release_Thres[s] = rec.Trigger_Thres;
        d.DetWinIdex[s] = 0;
        d.FullFlag[s] = 0;
    }
    v.PortInit_Flag = 1;
    d.Det1sTime = 0;
    if (v.ExistState == VC_SOMEONE) {
        v.ConGroupIndx = first_back_group();
        occupy(p);
    } else {
        vacate(p);
    }
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCard ports set up, state:%d", v.ExistState);
    return true;
}

uint8_t window_bit(uint8_t s, uint32_t i) {
    uint32_t byte;
    uint8_t mask;
    window_bit_at(i, byte, mask);
    return (SRAM_Read_Byte(window_addr(s) + byte) & mask) != 0;
}

void set_window_bit(uint8_t s, uint32_t i, uint8_t b) {
    uint32_t byte;
    uint8_t mask;
    window_bit_at(i, byte, mask);
    if (i >= kBitsMax || byte >= VC_DetWin_Size) return;
    const uint32_t at = window_addr(s) + byte;
    const uint8_t old = SRAM_Read_Byte(at);
    const uint8_t now = b ? static_cast<uint8_t>(old | mask) : static_cast<uint8_t>(old & ~mask);
    // Skips the SRAM write when the bit already has the wanted value.
    if (now != old) SRAM_Write_Byte(now, at);
}

// One second of port s into its window.
void window_update(Pass &p, uint8_t s) {
    VIRTUALCARD_STRUCT &v = p.v;
    DETECT_STRUCT &d = v.DetInfo;
    uint8_t b = 0;
    // Five active samples make an active second. A smaller count is kept, so 2 samples in one
    // second and 3 in the next mark the later one.
    if (d.TriggerNum[s] >= 5) {
        b = 1;
        d.TriggerNum[s] = 0;
    }
    const uint16_t n = d.DetWinTotalNum[s];
    uint16_t trig = d.DetWinTrigger[s];
    const uint16_t i = d.DetWinIdex[s];
    if (d.FullFlag[s] == 1) {
        // In a full window the new bit replaces the oldest at this position, so the count moves
        // only when the two differ. This keeps DetWinTrigger in step without recounting the
        // window.
        if (i < kBitsMax && window_bit(s, i) != b) {
            if (b && trig < n) ++trig;
            else if (!b && trig > 0) --trig;
            set_window_bit(s, i, b);
        }
    } else {
        if (b && trig < n) ++trig;
        set_window_bit(s, i, b);
    }
    d.DetWinTrigger[s] = trig;
    if (i >= n) {
        d.DetWinIdex[s] = 0;
        d.FullFlag[s] = 1;
    } else {
        d.DetWinIdex[s] = static_cast<uint16_t>(i + 1);
    }
    // A window of no length has no share (and takes part in no rule). The
    // rules compare in integers; the float is what the record keeps.
    if (n == 0) {
        v.ActThreshold[s] = 0.0f;
        return;
    }
    v.ActThreshold[s] = static_cast<float>(uint32_t{trig} * 100u) / static_cast<float>(n);
    if (d.Det30sTime >= 30 && trig != 0) {
        // Rounded hundredths of a percent, which keeps floats out of the log call: 200 of 600
        // gives 3333, printed as 33.33. Even 43200 times 10000 fits in 32 bits.
        const uint32_t hundredths = (uint32_t{trig} * 10000u + n / 2) / n;
        LOG_LogicInfo_DebugRecord("VCLog:T6:%d:%d.%02d:%d:%d:%d", s, static_cast<int>(hundredths / 100),
                                  static_cast<int>(hundredths % 100), v.ExistState, d.Trigger_Thres[s],
                                  d.Release_Thres[s]);
    }
}

// True while the current chain waits at its first group. Windows advance only then, so a chain
// under way freezes them.
bool at_rest(const VIRTUALCARD_STRUCT &v) {
    return (v.ExistState == VC_NOONE && v.ConGroupIndx == 1) ||
           (v.ExistState == VC_SOMEONE && v.ConGroupIndx == first_back_group());
}

void sampling_pass(Pass &p, uint32_t now_ms) {
    VIRTUALCARD_STRUCT &v = p.v;
    DETECT_STRUCT &d = v.DetInfo;
    v.PortTick = now_ms;
    p.changed = true;
    d.Det1sTime = static_cast<uint8_t>(d.Det1sTime + 1);
    if (d.Det1sTime >= 10) d.Det30sTime = static_cast<uint8_t>(d.Det30sTime + 1);
    for (uint8_t s = 0; s < VIRTUAL_PORT_MAX; ++s) {
        Dev_VirtualCard_Get_Mapping_Loop_State(p, s);
        if (s != 0 && at_rest(v) && v.Port_Info[s].PortEnFlag == 1 && d.Det1sTime == 10) window_update(p, s);
    }
    if (d.Det1sTime >= 10) d.Det1sTime = 0;
    if (d.Det30sTime >= 30) {
        d.Det30sTime = 0;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCard state:%d group:%d", v.ExistState, v.ConGroupIndx);
    }
}

// A Port_State of 0 matches anything. Other values must match exactly, so a condition asking for
// active (1) does not hold in the pass that shows the rising edge (3), only in a later one.
bool pattern_holds(const CONDITION_STRUCT &c, const VIRTUALCARD_STRUCT &v) {
    for (uint8_t i = 0; i < VIRTUAL_PORT_MAX; ++i)
        if (c.Port_State[i] != 0 && c.Port_State[i] != v.PortStateAct[i]) return false;
    return true;
}

// Flag and ticks of a condition's pattern; true when they changed.
bool track_pattern(CONDITION_STRUCT &c, Pass &p) {
    const bool holds = pattern_holds(c, p.v);
    if (holds && c.Trigger_Flag != 1) {
        c.Trigger_Flag = 1;
        c.Trigger_Tick = p.now_s;
        // This tick is shared by all conditions and is the one run_chain measures the judgment
        // time from, so a pattern that starts to hold restarts the wait for the others too.
        p.v.Condition_Trigger_Tick = p.now_s;
        return true;
    }
    if (!holds && c.Trigger_Flag != 0) {
        c.Trigger_Flag = 0;
        return true;
    }
    return false;
}

void stamp(CONDITION_STRUCT &c, Pass &p) {
    c.Trigger_Tick = p.now_s;
    p.v.Condition_Trigger_Tick = p.now_s;
}

// The chain of the current state over its conditions; a chain that ends
// hands the room to the other state, and its remaining conditions wait.
void run_chain(Pass &p, bool to_someone) {
    VIRTUALCARD_STRUCT &v = p.v;
    const uint8_t f = to_someone ? 1 : first_back_group();
    const uint8_t last = to_someone ? DevActionGlobal.VC_ConNToSGruop : DevActionGlobal.VC_ConSToNGruop;
    uint8_t count = to_someone ? DevActionGlobal.VC_ConNToSSubset : DevActionGlobal.VC_ConSToNSubset;
    if (count > VC_Condition_NumMax) count = VC_Condition_NumMax;
    const uint32_t base = to_someone ? SRAM_VCard_ConNToS_Start_Addr : SRAM_VCard_ConSToN_Start_Addr;
    for (uint8_t n = 0; n < count; ++n) {
        CONDITION_STRUCT c;
        const uint32_t at = base + sizeof c * n;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&c), sizeof c, at);
        const uint8_t g = c.Condi_Gruop;
        // The first group stays watched while a later one is current, so its conditions can start
        // the chain over.
        if (g != f && g != v.ConGroupIndx) continue;
        bool dirty = false;
        // Reaching a group of another type after a short or long away step reports that step.
        // Clearing Last_ConGroupType makes it a single event.
        if (!to_someone && g != f && g == v.ConGroupIndx) {
            const uint8_t kind = v.Last_ConGroupType;
            if ((kind == VC_CONDGROUP_BrieflyLeaving_Type || kind == VC_CONDGROUP_LongTermLeaving_Type) &&
                c.Exist_Flag != kind) {
                v.Last_ConGroupType = 0;
                raise(p, kind == VC_CONDGROUP_BrieflyLeaving_Type ? VC_EventID_ShortAway : VC_EventID_LongAway);
            }
        }
        dirty = track_pattern(c, p);
        const uint32_t now = p.now_s;
        bool flipped = false;
        // Measured from the last advance of the chain. It is tested before the judgment time, so
        // the time-out wins when both are due, and a time-out of 0 is met at once.
        if (g != f && now - v.Last_Trigger_Tick >= VCard_Condition_Seconds(c.Timeout_Time, c.Timeout_Unit)) {
            v.Last_Trigger_Tick = now;
            stamp(c, p);
            c.Trigger_Flag = to_someone ? 0 : 1;
            if (!to_someone) {
                // Indexed by Exist_Flag less VC_CONDGROUP_NoOne_Type, so the order here must
                // follow those types.
                static const uint8_t kTimeoutEvent[] = {VC_EventID_SomeOneToNoOneTimeout, VC_EventID_ShortAwayTimeout,
                                                        VC_EventID_LongAwayTimeout};
                if (c.Exist_Flag >= VC_CONDGROUP_NoOne_Type && c.Exist_Flag <= VC_CONDGROUP_LongTermLeaving_Type) {
                    v.Last_ConGroupType = 0;
                    raise(p, kTimeoutEvent[c.Exist_Flag - VC_CONDGROUP_NoOne_Type]);
                }
            }
            v.ConGroupIndx = f;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "-条件%d-%d 判定超时 返回条件组%d-", g, n, f);
            dirty = true;
        } else if (c.Trigger_Flag == 1 &&
                   now - v.Condition_Trigger_Tick >= VCard_Condition_Seconds(c.Judgment_Time, c.Judgment_Unit)) {
            // If the pattern still holds in the next pass, track_pattern sets the flag again and
            // the judgment time starts anew.
            c.Trigger_Flag = 0;
            stamp(c, p);
            if (g == v.ConGroupIndx)
                LOG_LogicInfo_DebugRecord("VCLog:T3:%d:%d:%d:%d%d%d%d%d%d%d%d%d%d", g, n, c.Exist_Flag, c.Port_State[0],
                                          c.Port_State[1], c.Port_State[2], c.Port_State[3], c.Port_State[4],
                                          c.Port_State[5], c.Port_State[6], c.Port_State[7], c.Port_State[8],
                                          c.Port_State[9]);
            v.Last_Trigger_Tick = now;
            // Counts from the condition's own group: with group 3 current, a condition of group 1
            // that comes true takes the chain back to group 2.
            v.ConGroupIndx = static_cast<uint8_t>(g + 1);
            v.Last_ConGroupType = to_someone ? 0 : c.Exist_Flag;
            // With last at 3, fulfilling group 3 gives 4 and ends the chain.
            if (v.ConGroupIndx > last) {
                if (to_someone) {
                    v.ConGroupIndx = first_back_group();
                    occupy(p);
                    raise(p, VC_EventID_DoorSensor);
                } else {
                    const bool card = v.CardState == VC_PORT_ACTIVE;
                    vacate(p);
                    raise(p, card ? VC_EventID_CardedPersonLeft : VC_EventID_UncardedPersonLeft);
                }
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "-条件%d-%d 判定%s-", g, n, to_someone ? "有人" : "无人");
                flipped = true;
            }
            dirty = true;
        }
        if (dirty) {
            SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&c), sizeof c, at);
            p.changed = p.unsettled = true;
        }
        // Returns only after the write above, so the condition that ended the chain keeps its
        // cleared flag in SRAM.
        if (flipped) return;
    }
}

// Integer forms of "share >= threshold" and "share <= threshold", so that a
// window of no length meets neither.
bool share_at_least(const DETECT_STRUCT &d, uint8_t s, uint8_t thres) {
    const uint16_t n = d.DetWinTotalNum[s];
    // With a threshold of 20 and a length of 600, 120 active seconds are enough: 12000 against
    // 12000.
    return n != 0 && uint32_t{d.DetWinTrigger[s]} * 100 >= uint32_t{thres} * n;
}
bool share_at_most(const DETECT_STRUCT &d, uint8_t s, uint8_t thres) {
    const uint16_t n = d.DetWinTotalNum[s];
    return n != 0 && uint32_t{d.DetWinTrigger[s]} * 100 <= uint32_t{thres} * n;
}

// Works only while a chain is at its first group. The fills by occupy and vacate keep it from
// undoing a decision at once: a full window lies above any release threshold under 100, an empty
// one below any trigger threshold over 0.
void window_rules(Pass &p) {
    VIRTUALCARD_STRUCT &v = p.v;
    const DETECT_STRUCT &d = v.DetInfo;
    if (v.ExistState == VC_NOONE && v.ConGroupIndx == 1) {
        for (uint8_t s = 1; s < VIRTUAL_PORT_MAX; ++s) {
            const uint8_t t = d.Trigger_Thres[s];
            if (v.Port_Info[s].PortEnFlag != 1 || t == 0 || !share_at_least(d, s, t)) continue;
            raise(p, VC_EventID_RadarPersonDetected);
            v.Last_ConGroupType = 0;
            v.ConGroupIndx = first_back_group();
            occupy(p);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "-长时间检测 回路%d 判定有人-", s);
            return;
        }
    } else if (v.ExistState == VC_SOMEONE && v.ConGroupIndx == first_back_group()) {
        uint8_t counted = 0, low = 0;
        for (uint8_t s = 1; s < VIRTUAL_PORT_MAX; ++s) {
            const uint8_t r = d.Release_Thres[s];
            if (v.Port_Info[s].PortEnFlag != 1 || r >= 100) continue;
            ++counted;
            if (share_at_most(d, s, r)) ++low;
        }
        // Every port that takes part must be low, and there must be at least one; otherwise a room
        // without such ports would be vacated straight away.
        if (counted != 0 && counted == low) {
            raise(p, VC_EventID_RadarPersonLeft);
            vacate(p);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "-长时间检测所有回路: 判定无人-");
        }
    }
}

void key_press_rule(Pass &p) {
    if (DevActionGlobal.People_Flag != 1) return;
    VIRTUALCARD_STRUCT &v = p.v;
    // Consumed here, since a flag left set would raise the event again on each call and keep the
    // early return from being taken.
    DevActionGlobal.People_Flag = 0;
    raise(p, VC_EventID_RS485ButtonPress);
    v.Last_ConGroupType = 0;
    const uint8_t f = first_back_group();
    // A chain back already under way keeps its place. After a vacate in the same pass the group is
    // 1, so it moves to the first back group and the key press prevails.
    if (v.ConGroupIndx < f || v.ConGroupIndx > DevActionGlobal.VC_ConSToNGruop) v.ConGroupIndx = f;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "-室内按键触发 条件:%d--", v.ConGroupIndx);
    occupy(p);
}

}  // namespace

// 90 minutes give 5400, while 20 hours are cut to 12 and give 43200.
uint16_t VCard_Window_Length(uint16_t time, uint8_t unit) {
    uint32_t n = time;
    if (unit == 2) n = (time > 720 ? 720 : time) * 60u;
    else if (unit == 3) n = (time > 12 ? 12 : time) * 3600u;
    // Any unit, the seconds included: a longer window does not fit its 6144 bytes.
    return static_cast<uint16_t>(n > DETECTION_Window_Time_Max ? DETECTION_Window_Time_Max : n);
}

uint32_t VCard_Condition_Seconds(uint16_t time, uint8_t unit) {
    if (unit == 3) return time * 3600u;
    if (unit == 2) return time * 60u;
    return time;
}

void DetWin_WriteData(uint8_t port, uint8_t state, uint16_t size) {
    if (port >= VC_DetWin_Num || size == 0) return;
    uint8_t block[64];
    memset(block, state, sizeof block);
    // A size of 77 is rounded up to 256 and written as four blocks of 64 bytes.
    const uint32_t end = (uint32_t{size} + 255) / 256 * 256;
    const uint32_t stop = end < VC_DetWin_Size ? end : VC_DetWin_Size;
    const uint32_t base = SRAM_VCard_DetectWin_Start_Addr + uint32_t{VC_DetWin_Size} * port;
    for (uint32_t off = 0; off < stop; off += sizeof block) SRAM_Write_Buff(block, sizeof block, base + off);
}

void ZUK_Nor_Dev_VirtualCard_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(DEV_Virtual_Card, e.addr, Host_Port, 0, 0, 0, e.version);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_VirtualCard_Dis;
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_VirtualCard_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_ZUK_VirtualCard_Control_State;
    VIRTUALCARD_STRUCT v;
    // The zeroed PortInit_Flag makes the first Dev_VirtualCard_Dis call set the ports up, which
    // also fills the windows for the state chosen below.
    memset(&v, 0, sizeof v);
    v.ExistState = VC_NOONE;
    v.ConGroupIndx = 1;
    v.CardState = VC_PORT_IDLE;
    if (Warm_Restart_Is_Warm()) {
        if (DevActionGlobal.Person_Detected == VC_SOMEONE) {
            v.ExistState = VC_SOMEONE;
            v.ConGroupIndx = first_back_group();
        }
        if (DevActionGlobal.CardState != 0) v.CardState = VC_PORT_ACTIVE;
    }
    v.ExistState_Last = v.ExistState;
    v.CardStateLast = v.CardState;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VCard_Info ExistState:%d", v.ExistState);
    SRAM_Write_Byte(0, kVcValue);
    SRAM_Write_Byte(0, kVcReported);
    SRAM_Write_DW(SysTick_1ms, kVcTime);
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&v), sizeof v);
}

void Dev_VirtualCard_Dis(uint32_t DevAddr) {
    if (DevAddr == 0) return;
    const uint32_t now_ms = SysTick_1ms;
    const uint32_t now_s = SysTick_1s;
    const uint8_t region = SRAM_Watch_Region(DevAddr);
    // Unsigned differences keep the sample test right when the millisecond tick wraps.
    if (SRAM_Watch_Marked(SRAM_Watch_VCard, region) && quiet.dev == DevAddr && now_s == quiet.second &&
        now_ms - quiet.port_tick < VC_Sample_Ms && DevActionGlobal.People_Flag != 1)
        return;
    Pass p;
    if (!read_card(DevAddr, p.v)) return;
    p.dev = DevAddr;
    p.now_s = now_s;
    p.changed = p.unsettled = false;
    VIRTUALCARD_STRUCT &v = p.v;
    if (v.PortInit_Flag == 0 && !set_up_ports(p)) return;
    if (v.PortInit_Flag == 1 && now_ms - v.PortTick >= VC_Sample_Ms) sampling_pass(p, now_ms);
    // The state is tested again on the next line, so a room that turns occupied here runs its
    // chain back in the same call; the opposite change waits for the next call.
    if (v.ExistState == VC_NOONE) run_chain(p, true);
    if (v.ExistState == VC_SOMEONE) run_chain(p, false);
    window_rules(p);
    key_press_rule(p);
    // Edges last for one pass: once the chains have seen them, the plain levels take over, and the
    // next call must run because conditions may now match differently.
    if (memcmp(v.PortStateAct, v.PortState, sizeof v.PortState) != 0) {
        memcpy(v.PortStateAct, v.PortState, sizeof v.PortState);
        p.changed = p.unsettled = true;
    }
    if (p.changed) Dev_Private_Write(DevAddr, v);
    if (p.unsettled) return;
    quiet = {DevAddr, v.PortTick, now_s};
    SRAM_Watch_Mark(SRAM_Watch_VCard, region);
}

uint8_t Dev_VirtualCard_InType_Get(uint32_t DevAddr, uint16_t, uint16_t DevInputType) {
    if (DevAddr == 0 || DevInputType < 1 || DevInputType > VC_EventID_SomeOneToNoOneTimeout) return 0;
    if (!Dev_Record_Valid(DevAddr)) return 0;
    const uint32_t bit = 1u << (DevInputType - 1);
    const uint32_t action = SRAM_Read_DW(DevAddr + kActionAt);
    if ((action & bit) == 0) return 0;
    const uint32_t left = action & ~bit;
    const uint8_t le[4] = {static_cast<uint8_t>(left), static_cast<uint8_t>(left >> 8), static_cast<uint8_t>(left >> 16),
                           static_cast<uint8_t>(left >> 24)};
    Dev_Record_Write(DevAddr, kActionAt, le, sizeof le);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "VirtualCard Action Clear!!!!");
    return 1;
}

// The low byte of start is the mode and the high byte the content, so 0x0103 is mode 3 with
// content 1.
void ZUK_VirtualCard_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t, uint16_t start) {
    const uint8_t mode = static_cast<uint8_t>(start & 0xFF);
    const uint8_t content = static_cast<uint8_t>(start >> 8);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "NoCard Ctrl:%d  %d", mode, content);
    if (devaddr == 0 || mode != 3) return;
    VIRTUALCARD_STRUCT v;
    if (!read_card(devaddr, v)) return;
    // The next Dev_VirtualCard_Dis call then runs set_up_ports, with ExistState kept as it is.
    if (content <= 0xF0) v.PortInit_Flag = 0;
    Dev_Private_Write(devaddr, v);
}
