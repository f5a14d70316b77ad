/*
 * Keeps virtual loops of brightness and colour temperature in a device record and turns them into
 * words for LED dimmers. Binding a colour map stores the channel mapping and a list of dimmer
 * records; control calls then change wanted levels and set pending bits in the record. The
 * periodic pass walks the dimmer list, reports what changed, collects the words of the loops on
 * one dimmer and sends them as a group. Room-wide brightness and colour temperature are shared
 * through DevActionGlobal. Functions that change the record work on a local copy and write it back
 * whole, so an early return leaves it as it was.
 */
#include "Drive/ZUK_Nor_Dev/colour_temp.h"

#include <string.h>

#include "Drive/Logging/power_on_para.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// The least data_len a record may have before its private part is read as NOR_ColorTemp_INFO: 50 +
// 382 = 432 bytes.
constexpr uint16_t kRecordLen = Dev_Privately + sizeof(NOR_ColorTemp_INFO);
constexpr uint8_t kGroupWords = 32;
constexpr uint8_t kDimmerType = DEV_RS485_PWM;
// Dimmer modes of the staged words.
constexpr uint8_t kDimSet = 0x01;
// Stand in for CT_MODE_UP_B and CT_MODE_DOWN_B in dimmer words; the A modes go out under their own
// values.
constexpr uint8_t kDimUp = 0x0A;
constexpr uint8_t kDimDown = 0x0B;
constexpr uint8_t kDimGlobal = 0x30;

// Fills head for the caller and checks type and length first, so another device's record or a
// shorter one is never taken for this layout.
bool ct_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    return head.type == DEV_Virtual_ColorTemp && head.data_len >= kRecordLen &&
           Dev_Record_Valid_With_Head(dev, head);
}

// Takes 16 bits so that the limit applies before narrowing: 300 gives 100, where a cast first
// would give 44.
uint8_t percent(uint16_t v) { return v > ColorTemp_Percent_Max ? ColorTemp_Percent_Max : static_cast<uint8_t>(v); }
// Strips the on flag, then limits, since seven bits can still hold up to 127: 0xD0 gives 80.
uint8_t bright_of(uint8_t lb) { return percent(lb & ColorTemp_Bright_Mask); }
// Changes the level and keeps bit 7: 0x80 with brightness 50 gives 0xB2.
uint8_t with_bright(uint8_t lb, uint8_t b) { return static_cast<uint8_t>((lb & ColorTemp_On_Bit) | percent(b)); }

// The control set of one dimmer for one pass.
struct Group {
    // Indexed by dimmer loop minus 1; a slot not staged stays 0 and has its mask bit clear.
    uint16_t words[kGroupWords];
    uint32_t mask;
    // The highest loop staged, not the number of words: loops 3 and 5 give mask 0x14 and count 5.
    uint8_t count;
    bool led;  // a word with a dimmer mode was staged
};

// A word for dimmer loop `loop` (1-based); a loop the group cannot carry is
// left out. True when staged.
bool stage(Group &g, uint8_t loop, uint16_t word) {
    // Loop 0 would index before the array, and the upper limit keeps both the index and the shift
    // in range.
    if (loop < 1 || loop >= kGroupWords) return false;
    // Staging the same loop twice keeps the later word.
    g.words[loop - 1] = word;
    g.mask |= uint32_t{1} << (loop - 1);
    if (loop > g.count) g.count = loop;
    return true;
}

// Both channels must be dimmers for a word to carry a mode; otherwise the mode stays 0 and the
// pair does not request a group call.
bool led_pair(const ColorTemp_LoopMap &m) { return m.Map_Type[0] == kDimmerType && m.Map_Type[1] == kDimmerType; }

// Value in the high byte, mode in the low byte: 80 with mode 1 gives 0x5001.
uint16_t word_of(uint8_t value, uint8_t mode) { return static_cast<uint16_t>(value << 8 | mode); }

// The dimmer record's group output, when it is a sound dimmer record.
void group_call(uint32_t dimmer, uint32_t mask, uint8_t count, uint16_t *words) {
    if (dimmer == 0) return;
    Device_Public_Information_G head;
    // The address was stored when the map was bound, so the record is checked again on each call
    // before its output function is used.
    Dev_Head_Read(dimmer, &head);
    if (head.type != kDimmerType || !Dev_Record_Valid_With_Head(dimmer, head)) return;
    Dev_Call_OutputGroupCtrl(head.DevFunInfo.Dev_Output_Group_Ctrl, 0, 0, dimmer, mask, count, words);
}

// Sends the room-state entries for a changed loop, then stages its warm and cold levels. The last_
// fields are updated after the comparisons, so one change is reported once.
void report_and_stage(const Device_Public_Information_G &head, NOR_ColorTemp_INFO &ct, uint8_t i, Group &g,
                      const char *line) {
    const uint8_t b = bright_of(ct.loop_bright[i]);
    const uint8_t cct = percent(ct.loop_ColorTemp[i]);
    // Compares the raw bytes, so a change of the on flag alone is reported too, although the value
    // sent is the plain brightness.
    if (ct.loop_bright[i] != ct.last_loop_bright[i])
        Udp_Addtion_Roomstate(DEV_Virtual_ColorTemp, head.addr, static_cast<uint16_t>(i + 1),
                              word_of(b, b > 0 ? 1 : 2));
    if (ct.loop_ColorTemp[i] != ct.last_loop_ColorTemp[i])
        Udp_Addtion_Roomstate(ColorTemp_Report_CCT_Type, head.addr, static_cast<uint16_t>(i + 1), word_of(cct, 3));
    ct.last_loop_bright[i] = ct.loop_bright[i];
    ct.last_loop_ColorTemp[i] = ct.loop_ColorTemp[i];
    Dbg_Println(DBG_BIT_COLOR_STATUS, line, i, ct.loop_bright[i], ct.loop_ColorTemp[i]);
    // A loop without one resolved dimmer for both channels is still reported above; it is just not
    // driven.
    if (ColorTemp_MapAddr_Same_Judge(&ct, i) != 0) return;
    const ColorTemp_LoopMap m = ct.Map_Loop_Info[i];
    // Brightness 80 at colour temperature 30 gives warm 24 and cold 56. Both divisions round down,
    // so the two can add up to one less than the brightness: 33 at 50 gives 16 and 16.
    const uint8_t warm = static_cast<uint8_t>(b * cct / 100);
    const uint8_t cold = static_cast<uint8_t>(b * (100 - cct) / 100);
    const uint8_t mode = led_pair(m) ? kDimSet : 0;
    // The single | is deliberate in effect: it evaluates both calls, where || would skip the cold
    // channel once the warm one was staged.
    const bool staged = stage(g, m.Map_DevLoop[0], word_of(warm, mode)) | stage(g, m.Map_DevLoop[1], word_of(cold, mode));
    if (mode && staged) g.led = true;
}

// A share of a step, at least 1 when the step and the share are not 0.
uint8_t step_share(uint8_t step, uint8_t share) {
    // Step 5 with share 10 divides to 0 and is raised to 1, so a small step still moves the
    // channel; a share of 0 stays 0.
    const uint8_t s = static_cast<uint8_t>(step * share / 100);
    return (s == 0 && step != 0 && share != 0) ? 1 : s;
}

// Stages the step itself instead of a target level, using the CtrlMode and CtrlChange stored by
// the control call.
void stage_step(NOR_ColorTemp_INFO &ct, uint8_t i, Group &g) {
    if (ColorTemp_MapAddr_Same_Judge(&ct, i) != 0) return;
    const ColorTemp_LoopMap m = ct.Map_Loop_Info[i];
    const uint8_t step = ct.CtrlChange[i];
    const uint8_t cct = percent(ct.loop_ColorTemp[i]);
    uint8_t t = step, u = step;
    // The step is split like the brightness: 10 at colour temperature 30 gives 3 warm and 7 cold.
    // With CT_MODE_BRIGHT as the stored mode, both channels take the whole step.
    if (ct.CtrlMode[i] != CT_MODE_BRIGHT) {
        t = step_share(step, cct);
        u = step_share(step, static_cast<uint8_t>(100 - cct));
    }
    uint8_t mode = 0;
    if (led_pair(m)) {
        // Modes without a case leave mode at 0, and such a word does not set g.led.
        switch (ct.CtrlMode[i]) {
        case CT_MODE_UP_A: mode = CT_MODE_UP_A; break;
        case CT_MODE_DOWN_A: mode = CT_MODE_DOWN_A; break;
        case CT_MODE_UP_B: mode = kDimUp; break;
        case CT_MODE_DOWN_B: mode = kDimDown; break;
        default: break;
        }
    }
    const uint16_t w0 = word_of(t, mode), w1 = word_of(u, mode);
    const bool staged = stage(g, m.Map_DevLoop[0], w0) | stage(g, m.Map_DevLoop[1], w1);
    if (mode && staged) g.led = true;
    Dbg_Println(DBG_BIT_COLOR_STATUS, "ColorTemp333:%02x,CtrlTime:%02x,loop0:%04x,loop1:%04x", ct.CtrlMode[i], step,
                w0, w1);
}

}  // namespace

void ZUK_Nor_Dev_ColorTemp_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(DEV_Virtual_ColorTemp, e.addr, e.port, 0, 0, 0, 0);
    Struct_Dev_Fun_Info fun{};
    fun.Dev_Data_Process = DEV_CB_Dev_ColorTemp_Dis;
    fun.Dev_Output_Ctrl = DEV_CB_ZUK_ColorTemp_Control_State;
    fun.Dev_Output_Loop_State_Get = DEV_CB_ZUK_ColorTemp_Read_State;
    head.DevFunInfo = fun;
    NOR_ColorTemp_INFO ct;
    // A zeroed map has type 0 and an empty dimmer list, so nothing is driven until a colour map is
    // bound.
    memset(&ct, 0, sizeof ct);
    // A warm restart keeps the room's brightness, a cold start takes 80. Both global fields get
    // the same value, so a push waits until the room's value differs.
    const uint8_t g = Warm_Restart_Is_Warm() ? percent(DevActionGlobal.DimGlobalValue) : ColorTemp_Global_Default;
    ct.global_light = g;
    ct.global_light_last = g;
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&ct), sizeof ct);
}

// Replaces the whole mapping from one frame. The checks return before the record is written, so a
// rejected frame leaves the old mapping in force.
void Dev_ColorTemp_LoopBound(uint32_t DevAddr, const uint8_t *data, uint16_t len) {
    Device_Public_Information_G head;
    if (data == nullptr || len < ColorTemp_Frame_Head || !ct_record(DevAddr, head)) return;
    if (data[0] != head.addr) {
        Dbg_Println(DBG_BIT_COLOR_STATUS, "ColorTemp%d Addr Error !", head.addr);
        return;
    }
    uint8_t n = data[1];
    // Limited before the length check, so a frame that announces 20 loops needs bytes for 15: 2 +
    // 16 x 15 = 242.
    if (n > ColorTemp_Loop_Max) {
        Dbg_Println(DBG_BIT_COLOR_STATUS, "ColorTemp%d Loop Max !", head.addr);
        n = ColorTemp_Loop_Max;
    }
    // Every loop read must lie inside the payload.
    if (len < ColorTemp_Frame_Head + uint32_t{ColorTemp_Frame_Loop_Len} * n) {
        Dbg_Println(DBG_BIT_COLOR_STATUS, "ColorTemp%d Len Error !", head.addr);
        return;
    }
    NOR_ColorTemp_INFO ct;
    Dev_Private_Read(DevAddr, ct);
    // Loops beyond n lose their old mapping; levels, pending bits and the last reported values
    // stay.
    memset(ct.Map_Loop_Info, 0, sizeof ct.Map_Loop_Info);
    memset(&ct.MapDev_Inf, 0, sizeof ct.MapDev_Inf);
    CCTDevMap_INF list = ct.MapDev_Inf;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t *p = data + ColorTemp_Frame_Head + ColorTemp_Frame_Loop_Len * i;
        ColorTemp_LoopMap m{};
        m.type = p[0];
        for (uint8_t j = 0; j < ColorTemp_Channels; ++j) {
            // Channel j starts at byte 1 + 3j: channel 0 uses bytes 1 to 3, channel 1 bytes 4 to
            // 6.
            m.Map_Type[j] = p[1 + 3 * j];
            m.Map_Addr[j] = p[2 + 3 * j];
            m.Map_DevLoop[j] = p[3 + 3 * j];
            // Type 0 is not looked up, and its record address stays 0.
            const uint32_t rec = m.Map_Type[j] != 0 ? Find_Device_List_Information(m.Map_Type[j], m.Map_Addr[j]) : 0;
            m.Map_DevAddr[j] = rec;
            // An unresolved channel is never a dimmer to drive.
            if (rec != 0 && list.MapDevNum < ColorTemp_Loop_Max &&
                (list.MapDevNum == 0 || list.MapDevAddr[list.MapDevNum - 1] != rec)) {
                // Just neighbouring repeats are merged: records A, A, B, B give the list A, B,
                // while A, B, A gives three entries.
                list.MapDevAddr[list.MapDevNum] = rec;
                list.MapDevNum = static_cast<uint8_t>(list.MapDevNum + 1);
            }
            Dbg_Println(DBG_BIT_COLOR_STATUS, "Map Loop %d:%02x %02x %02x %08x", i, m.Map_Type[j], m.Map_Addr[j],
                        m.Map_DevLoop[j], static_cast<unsigned>(rec));
        }
        ct.Map_Loop_Info[i] = m;
    }
    ct.MapDev_Inf = list;
    Dev_Private_Write(DevAddr, ct);
}

// Stores the request and leaves driving to Dev_ColorTemp_Dis. A start of 0x5012 means brightness
// 80 with the on flag kept.
void ZUK_ColorTemp_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    // Guards the 15-entry arrays and the flag bits; the room-wide modes need a loop in range as
    // well.
    if (DevOutputLoop >= ColorTemp_Loop_Max) return;
    Device_Public_Information_G head;
    if (!ct_record(devaddr, head)) return;
    NOR_ColorTemp_INFO ct;
    Dev_Private_Read(devaddr, ct);
    const uint8_t i = static_cast<uint8_t>(DevOutputLoop);
    const uint8_t mode = static_cast<uint8_t>(start);
    const uint8_t v = static_cast<uint8_t>(start >> 8);
    const uint8_t lb = ct.loop_bright[i];
    const uint8_t b = bright_of(lb);
    const uint16_t bit = static_cast<uint16_t>(1u << i);
    // Cleared for colour and global modes, so a step still pending on the loop keeps the up or
    // down mode it needs in stage_step.
    bool keep_mode = true;
    switch (mode) {
    case CT_MODE_OPEN: ct.loop_bright[i] = static_cast<uint8_t>(ColorTemp_On_Bit | percent(v & ColorTemp_Bright_Mask)), ct.Lt_Flag |= bit; break;
    case CT_MODE_CLOSE: ct.loop_bright[i] = percent(v & ColorTemp_Bright_Mask), ct.Lt_Flag |= bit; break;
    case CT_MODE_BRIGHT: ct.loop_bright[i] = with_bright(lb, v & ColorTemp_Bright_Mask), ct.Lt_Flag |= bit; break;
    // Sets no pending bit: the pass finds the change by comparing with last_loop_ColorTemp.
    case CT_MODE_CCT: ct.loop_ColorTemp[i] = percent(v), keep_mode = false; break;
    // Touches bit 7 and keeps the level: with code 1, 0x32 becomes 0xB2.
    case CT_MODE_ONOFF:
        if (v == 1) ct.loop_bright[i] = static_cast<uint8_t>(lb | ColorTemp_On_Bit);
        else if (v == 2) ct.loop_bright[i] = static_cast<uint8_t>(lb & ~ColorTemp_On_Bit);
        ct.CtrlChange[i] = v;
        ct.AG_Flag |= bit;
        break;
    case CT_MODE_UP_A:
    case CT_MODE_UP_B:
        // The sum is formed as int, so 90 + 20 is seen as 110 and held at 100.
        ct.loop_bright[i] = with_bright(lb, static_cast<uint8_t>(b + v > 100 ? 100 : b + v));
        ct.CtrlChange[i] = v;
        ct.AG_Flag |= bit;
        break;
    case CT_MODE_DOWN_A:
    case CT_MODE_DOWN_B:
        // Comparing first stops the level at 0 instead of wrapping: 10 less 20 gives 0.
        ct.loop_bright[i] = with_bright(lb, static_cast<uint8_t>(b > v ? b - v : 0));
        ct.CtrlChange[i] = v;
        ct.AG_Flag |= bit;
        break;
    case CT_MODE_GLOBAL:
        // global_light_last is left alone; its difference from global_light is what makes the pass
        // push the new value.
        ct.global_light = percent(v);
        DevActionGlobal.DimGlobalValue = ct.global_light;
        keep_mode = false;
        break;
    case CT_MODE_CCT_ALL:
        memset(ct.loop_ColorTemp, percent(v), sizeof ct.loop_ColorTemp);
        DevActionGlobal.CCTValue = percent(v);
        keep_mode = false;
        break;
    case CT_MODE_CCT_ROOM:
        memset(ct.loop_ColorTemp, percent(static_cast<uint8_t>(DevActionGlobal.CCTValue)), sizeof ct.loop_ColorTemp);
        keep_mode = false;
        break;
    // An unknown mode leaves before the write, so the record does not change.
    default: return;
    }
    if (keep_mode) ct.CtrlMode[i] = mode;
    Dbg_Println(DBG_BIT_COLOR_STATUS, "Loop%d - Mode:%d Light:%d CCT:%d", i, mode, ct.loop_bright[i],
                ct.loop_ColorTemp[i]);
    Dev_Private_Write(devaddr, ct);
}

// Reads the single byte straight from SRAM: loop 2 lies at record offset 50 + 225 + 2 = 277. The
// on flag is included, so 80 switched on reads as 0xD0.
uint16_t ZUK_ColorTemp_Read_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0 || DevOutputLoop >= ColorTemp_Loop_Max) return 0;
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(NOR_ColorTemp_INFO, loop_bright) + DevOutputLoop);
}

uint8_t ColorTemp_MapAddr_Same_Judge(const NOR_ColorTemp_INFO *dev_info, uint8_t loop) {
    if (dev_info == nullptr || loop >= ColorTemp_Loop_Max) return 0xFF;
    const ColorTemp_LoopMap m = dev_info->Map_Loop_Info[loop];
    if (m.type != ColorTemp_Map_Two_Channels) return 0xFF;
    // Two unresolved channels both hold 0 and would compare equal, hence the test for 0.
    return (m.Map_DevAddr[0] != 0 && m.Map_DevAddr[0] == m.Map_DevAddr[1]) ? 0 : 1;
}

void Dev_ColorTemp_Dis(uint32_t DevAddr) {
    // Read once, so Dev_Quiet here and Dev_Quiet_Mark at the end get the same value even if the
    // room's value changes during the pass.
    const uint8_t global = percent(DevActionGlobal.DimGlobalValue);
    if (Dev_Quiet(DevAddr, global)) return;
    Device_Public_Information_G head;
    if (!ct_record(DevAddr, head)) return;
    NOR_ColorTemp_INFO ct;
    Dev_Private_Read(DevAddr, ct);
    bool changed = false;
    const CCTDevMap_INF list = ct.MapDev_Inf;
    // The count comes from the stored record and is limited before it indexes MapDevAddr.
    const uint8_t dimmers = list.MapDevNum > ColorTemp_Loop_Max ? ColorTemp_Loop_Max : list.MapDevNum;
    for (uint8_t k = 0; k < dimmers; ++k) {
        const uint32_t dimmer = list.MapDevAddr[k];
        if (dimmer == 0) continue;
        Group g;
        memset(&g, 0, sizeof g);
        for (uint8_t i = 0; i < ColorTemp_Loop_Max; ++i) {
            // The first channel's record alone assigns a loop to a dimmer. A loop whose first
            // channel is unresolved matches no entry and keeps its pending bits.
            if (ct.Map_Loop_Info[i].Map_DevAddr[0] != dimmer) continue;
            const uint16_t bit = static_cast<uint16_t>(1u << i);
            // Brightness is tested first because report_and_stage also handles colour; the else
            // branch serves a colour change without pending brightness.
            if (ct.Lt_Flag & bit) {
                ct.Lt_Flag = static_cast<uint16_t>(ct.Lt_Flag & ~bit);
                report_and_stage(head, ct, i, g, "ColorTemp111 Loop%d - Light:%02x  CCT:%02x");
                changed = true;
            } else if (ct.loop_ColorTemp[i] != ct.last_loop_ColorTemp[i]) {
                report_and_stage(head, ct, i, g, "ColorTemp222 Loop%d - Light:%02x  CCT:%02x");
                changed = true;
            }
            // Runs after the level staging, so if both are pending the step's words replace the
            // level words for the same dimmer loops.
            if (ct.AG_Flag & bit) {
                ct.AG_Flag = static_cast<uint16_t>(ct.AG_Flag & ~bit);
                stage_step(ct, i, g);
                changed = true;
            }
        }
        // One call carries the words of the loops gathered for this dimmer.
        if (g.led) group_call(dimmer, g.mask, g.count, g.words);
    }

    // Levels are percent: a global value above 100 drives as 100.
    if (ct.global_light != percent(DevActionGlobal.DimGlobalValue)) {
        // Picks up a room brightness that was changed elsewhere than in this record.
        ct.global_light = percent(DevActionGlobal.DimGlobalValue);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ColorTemp--全局亮度改变：%d", ct.global_light);
    }
    if (ct.global_light != ct.global_light_last) {
        ct.global_light_last = ct.global_light;
        changed = true;
        Dbg_Println(DBG_BIT_COLOR_STATUS, "ColorTemp Global_light:%d set", ct.global_light);
        for (uint8_t k = 0; k < dimmers; ++k) {
            const uint32_t dimmer = list.MapDevAddr[k];
            for (uint8_t i = 0; i < ColorTemp_Loop_Max; ++i) {
                const ColorTemp_LoopMap m = ct.Map_Loop_Info[i];
                if (m.Map_DevAddr[0] != dimmer) continue;
                if (m.Map_Type[0] == kDimmerType) {
                    // A single word goes out with mask 1 and count 1; a global level of 80 gives
                    // 0x5030.
                    uint16_t w[1] = {word_of(ct.global_light, kDimGlobal)};
                    group_call(dimmer, 1, 1, w);
                }
                // Ends at the first loop on this dimmer, so a list entry gets the global level
                // once however many loops it carries.
                break;
            }
        }
    }
    // Saves the cleared pending bits and the last_ values; without this the next pass would repeat
    // the same reports and calls.
    if (changed) Dev_Private_Write(DevAddr, ct);
    // A pass again with the same record and room brightness would do nothing.
    Dev_Quiet_Mark(DevAddr, global);
}
