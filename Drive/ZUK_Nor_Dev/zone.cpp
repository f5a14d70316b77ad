#include "Drive/ZUK_Nor_Dev/zone.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/colour_temp.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// Least data_len accepted for a zone record: private part at offset 50 plus 415 bytes gives 465.
constexpr uint16_t kRecordLen = Dev_Privately + sizeof(NOR_ZONECTRL_INFO);
constexpr uint8_t kZoneDefault = 100;
// The LED dimmer's targets, levels 0..100; its own send turn sends them.
constexpr uint8_t kDimmerLoops = LED_Loop_Max;
// This and the offsets below count from the start of a record, so single fields of another device
// can be changed without rewriting its whole record.
constexpr uint16_t kDimmerSendBuf = Dev_Privately + offsetof(RS485_LED_INFO, DevSendBuf);
constexpr uint16_t kDimmerRecordLen = Dev_Privately + sizeof(RS485_LED_INFO);
constexpr uint16_t kKnobValue = Dev_Privately + offsetof(RS485_SWI_INFO, RotaryValue);
constexpr uint16_t kKnobValueFlag = Dev_Privately + offsetof(RS485_SWI_INFO, RotaryValue_Flag);
constexpr uint16_t kCtBright = Dev_Privately + offsetof(NOR_ColorTemp_INFO, loop_bright);
constexpr uint16_t kCtLtFlag = Dev_Privately + offsetof(NOR_ColorTemp_INFO, Lt_Flag);

// A sound record of that type holding at least len bytes.
bool record_of(uint32_t dev, uint8_t type, uint16_t len) {
    // Bindings store 0 for a device that was not found, so it is refused before the head is read.
    if (dev == 0) return false;
    Device_Public_Information_G head;
    Dev_Head_Read(dev, &head);
    return head.type == type && head.data_len >= len && Dev_Record_Valid_With_Head(dev, head);
}

// Limits before narrowing: 300 gives 100, where a plain cast to a byte would give 44.
uint8_t percent(uint32_t v) { return v > ZONE_Value_Max ? ZONE_Value_Max : static_cast<uint8_t>(v); }

// The level a loop that is on takes.
uint8_t zone_level(uint8_t z) { return percent(uint32_t{z} * DevActionGlobal.DimGlobalValue / 100); }

}  // namespace

// The payload arguments are not used here; bindings come later through the binding function.
void ZUK_Nor_Dev_ZoneControl_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(e.type, e.addr, e.port, 0, 0, 0, 0);
    Struct_Dev_Fun_Info fun{};
    fun.Dev_Data_Process = DEV_CB_ZUK_Nor_Dev_ZoneControl_Dis;
    fun.Dev_Output_Ctrl = DEV_CB_ZUK_Nor_Dev_ZoneControl_Control_State;
    head.DevFunInfo = fun;
    NOR_ZONECTRL_INFO z;
    // Zeroed counts and flag mean a new zone has no bindings and no report pending.
    memset(&z, 0, sizeof z);
    // Equal current and last values keep the first pass from driving loops merely because the zone
    // was created.
    z.zone_light_val = kZoneDefault;
    z.last_zone_light_val = kZoneDefault;
    z.zone_light_write_time = ZONE_Write_Time_MS;
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&z), sizeof z);
}

// Rebuilds both binding tables from one frame: zone address, entry count, then four-byte entries
// that start with type and device address. Entries naming the same device are merged into one
// binding with a loop list. A bad address or length leaves the old tables untouched, and the zone
// value and its timing survive a rebind.
void ZUK_Nor_Dev_ZoneControl_Device_Binding(uint32_t dev_addr, const uint8_t *data, uint16_t len) {
    if (data == nullptr || len < ZONE_Frame_Head || !record_of(dev_addr, Dev_NOR_ZoneControl, kRecordLen)) return;
    const uint8_t addr = SRAM_Read_Byte(dev_addr + Dev_Addr);
    uint8_t n = data[1];
    if (data[0] != addr) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Zone%d Addr Err:%d - %d", addr, data[0], addr);
        return;
    }
    // Checked with the count as sent, before it is limited: 3 entries need exactly 2 + 4 * 3 = 14
    // bytes. This keeps the entry loop inside the payload.
    if (len != ZONE_Frame_Head + uint32_t{ZONE_Frame_Entry_Len} * n) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Zone%d DateLen Err:%d - %d", addr, len,
                    ZONE_Frame_Head + ZONE_Frame_Entry_Len * n);
        return;
    }
    if (n > ZONE_Entry_Max) n = ZONE_Entry_Max;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Zone%d Bind Dev Num:%d ", addr, n);
    NOR_ZONECTRL_INFO z;
    Dev_Private_Read(dev_addr, z);
    // The counts double as the index of the next free slot, so they are cleared together with the
    // tables.
    z.device_bind_num = 0;
    z.rotary_bind_num = 0;
    memset(z.rotary_addr, 0, sizeof z.rotary_addr);
    memset(z.rotary_list_addr, 0, sizeof z.rotary_list_addr);
    memset(z.device_bind, 0, sizeof z.device_bind);
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t *p = data + ZONE_Frame_Head + ZONE_Frame_Entry_Len * i;
        const uint8_t type = p[0], a = p[1];
        const uint16_t loop = static_cast<uint16_t>(p[2] | p[3]);
        if (type == ZONE_Knob_Type) {
            const uint32_t rec = Find_Device_List_Information(Dev_Rs458_RotaryCtrl, a);
            // Knobs unknown to the registry and those beyond the fourth are skipped, without
            // ending the loop for the entries that follow.
            if (rec == 0 || z.rotary_bind_num >= ZONE_Rotary_Max) continue;
            // A knob listed twice takes one slot, so it is updated once per report.
            bool bound = false;
            for (uint8_t k = 0; k < z.rotary_bind_num; ++k) bound = bound || z.rotary_addr[k] == a;
            if (bound) continue;
            z.rotary_addr[z.rotary_bind_num] = a;
            z.rotary_list_addr[z.rotary_bind_num] = rec;
            z.rotary_bind_num = static_cast<uint8_t>(z.rotary_bind_num + 1);
            continue;
        }
        // Searches by type and address. Without a match b ends at device_bind_num, which is also
        // the slot a new binding takes.
        uint8_t b = 0;
        while (b < z.device_bind_num && (z.device_bind[b].dev_type != type || z.device_bind[b].dev_addr != a)) ++b;
        if (b == z.device_bind_num) {
            // With eight devices bound a further device is dropped, but later entries can still
            // add loops to those already in the table.
            if (z.device_bind_num >= ZONE_Bind_Max) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "Zone%d BindNum Over!", addr);
                continue;
            }
            ZONECTRL_DEVICE_BINDING nb;
            memset(&nb, 0, sizeof nb);
            nb.dev_type = type;
            nb.dev_addr = a;
            // The address is looked up once and kept. A device that is missing now still occupies
            // its slot with 0, and the pass skips it until another frame binds the zone again.
            nb.dev_list_addr = Find_Device_List_Information(type, a);
            if (nb.dev_list_addr == 0) Dbg_Println(DBG_BIT_DEVICE_STATUS, "Zone%d Find Device fail!", addr);
            z.device_bind[b] = nb;
            z.device_bind_num = static_cast<uint8_t>(z.device_bind_num + 1);
        }
        ZONECTRL_DEVICE_BINDING d = z.device_bind[b];
        // Loops beyond the twentieth of a device are dropped without a message.
        if (d.dev_loop_num < ZONE_Loop_Max) {
            d.dev_loop[d.dev_loop_num] = loop;
            d.dev_loop_num = static_cast<uint8_t>(d.dev_loop_num + 1);
            z.device_bind[b] = d;
        }
    }
    for (uint8_t b = 0; b < z.device_bind_num; ++b) {
        const ZONECTRL_DEVICE_BINDING d = z.device_bind[b];
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZoneControl-%d Dev:%d - %d - LoopNum:%d - %08X", b, d.dev_type, d.dev_addr,
                    d.dev_loop_num, static_cast<unsigned>(d.dev_list_addr));
    }
    Dev_Private_Write(dev_addr, z);
}

void ZUK_Nor_Dev_ZoneControl_Control_State(uint32_t, uint16_t, uint32_t dev_addr, uint16_t, uint16_t start) {
    // The cast keeps the mode byte; modes other than these two leave the record untouched.
    const uint8_t mode = static_cast<uint8_t>(start);
    if (mode != ZONE_MODE_SET && mode != ZONE_MODE_TAKE) return;
    if (!record_of(dev_addr, Dev_NOR_ZoneControl, kRecordLen)) return;
    NOR_ZONECTRL_INFO z;
    Dev_Private_Read(dev_addr, z);
    // For start 0x5001 the mode is 1 and the value 0x50 = 80; a high byte of 0xFF is limited to
    // 100.
    const uint8_t v = percent(start >> 8);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "zonectrl_info.addr:%d", SRAM_Read_Byte(dev_addr + Dev_Addr));
    if (mode == ZONE_MODE_SET) {
        // Repeating the current value does not restart the waiting time, so it cannot hold back a
        // pending report.
        if (v == z.zone_light_val) return;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "zonectrl_info.zone_light_val:%d - ctr_state:%d", z.zone_light_val, v);
        z.zone_light_val = v;
        // Each change restarts the wait, so a quick series of values drives the lights but ends in
        // one report. The pending flag is raised by the pass, after it has driven the loops.
        z.zone_light_write_tick = SysTick_1ms;
    } else {
        // Setting both values alike hides the change from the pass, so the loops are not driven
        // again. The tick stays as it was: if the last set value is more than 1.5 s old, the
        // report goes out on the next pass.
        z.zone_light_val = v;
        z.last_zone_light_val = v;
        z.zone_light_write_flag = 1;
    }
    Dev_Private_Write(dev_addr, z);
}

// Two independent steps, which may both run in one pass: applying a changed value at once, and
// reporting it after the wait. The record is written back when either did something.
void ZUK_Nor_Dev_ZoneControl_Dis(uint32_t dev_addr) {
    if (Dev_Quiet(dev_addr, 0)) return;
    if (!record_of(dev_addr, Dev_NOR_ZoneControl, kRecordLen)) return;
    NOR_ZONECTRL_INFO z;
    Dev_Private_Read(dev_addr, z);
    bool acted = false;
    if (z.zone_light_val != z.last_zone_light_val) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "zonectrl_info.zone_light_val:%d - zonectrl_info.last_zone_light_val:%d",
                    z.zone_light_val, z.last_zone_light_val);
        // Taken over before the bindings are walked, so a change is applied once even if a bound
        // record is refused.
        z.last_zone_light_val = z.zone_light_val;
        // The stored count is limited again because it serves as an array bound here.
        const uint8_t n = z.device_bind_num > ZONE_Bind_Max ? ZONE_Bind_Max : z.device_bind_num;
        for (uint8_t b = 0; b < n; ++b) {
            const ZONECTRL_DEVICE_BINDING d = z.device_bind[b];
            if (d.dev_list_addr == 0) continue;
            if (d.dev_type == DEV_RS485_PWM) ZUK_Nor_Dev_ZoneControl_SET_LEDType(&d, z.zone_light_val);
            else if (d.dev_type == DEV_Virtual_ColorTemp) ZUK_Nor_Dev_ZoneControl_SET_ColorTempType(&d, z.zone_light_val);
        }
        z.zone_light_write_flag = 1;
        acted = true;
    }
    // Elapsed time, so that the wrap of the millisecond counter changes nothing.
    if (z.zone_light_write_flag == 1 &&
        static_cast<uint32_t>(SysTick_1ms - z.zone_light_write_tick) > z.zone_light_write_time) {
        // Reached at 1501 ms or later. With tick 0xFFFFFF00 and the counter now at 0x500 the
        // unsigned difference is 0x600 = 1536, so the wait is over despite the wrap.
        z.zone_light_write_flag = 0;
        const uint8_t addr = SRAM_Read_Byte(dev_addr + Dev_Addr);
        // The value travels in the high byte, as in the control word: 80 is sent as 0x5000.
        Udp_Addtion_Roomstate(Dev_NOR_ZoneControl, addr, 0, static_cast<uint16_t>(z.zone_light_val << 8));
        const uint8_t k = z.rotary_bind_num > ZONE_Rotary_Max ? ZONE_Rotary_Max : z.rotary_bind_num;
        for (uint8_t i = 0; i < k; ++i) ZUK_Nor_Dev_ZoneControl_SET_RotaryType(z.rotary_list_addr[i], z.zone_light_val);
        acted = true;
    }
    if (acted) Dev_Private_Write(dev_addr, z);
    // Nothing waits for its time: only a write into the record can start work.
    if (z.zone_light_write_flag == 0) Dev_Quiet_Mark(dev_addr, 0);
}

uint8_t ZUK_Nor_Dev_ZoneControl_SET_LEDType(const ZONECTRL_DEVICE_BINDING *p_dev, uint8_t zone_light_val) {
    if (p_dev == nullptr) return 0;
    const ZONECTRL_DEVICE_BINDING d = *p_dev;
    if (!record_of(d.dev_list_addr, DEV_RS485_PWM, kDimmerRecordLen)) return 0;
    uint8_t levels[kDimmerLoops];
    SRAM_Read_Buff(levels, sizeof levels, d.dev_list_addr + kDimmerSendBuf);
    const uint8_t to = zone_level(zone_light_val);
    bool changed = false;
    const uint8_t n = d.dev_loop_num > ZONE_Loop_Max ? ZONE_Loop_Max : d.dev_loop_num;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "p_dev->dev_loop_num:%d", n);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "LED_BUFF_Size:%d", kDimmerLoops);
    for (uint8_t i = 0; i < n; ++i) {
        const uint16_t l = d.dev_loop[i];
        if (l < 1 || l > kDimmerLoops) continue;
        uint8_t &level = levels[l - 1];
        if (level == 0 || level == to) continue;
        level = to;
        changed = true;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "loop_id:%d,Rs485LEDInfo.DevSendBuf[loop_id]:%d", l - 1, level);
    }
    if (changed) {
        Dev_Record_Write(d.dev_list_addr, kDimmerSendBuf, levels, sizeof levels);
    }
    return 0;
}

uint8_t ZUK_Nor_Dev_ZoneControl_SET_ColorTempType(const ZONECTRL_DEVICE_BINDING *p_dev, uint8_t zone_light_val) {
    if (p_dev == nullptr) return 0;
    const ZONECTRL_DEVICE_BINDING d = *p_dev;
    if (!record_of(d.dev_list_addr, DEV_Virtual_ColorTemp, Dev_Privately + sizeof(NOR_ColorTemp_INFO))) return 0;
    uint8_t bright[ColorTemp_Loop_Max];
    SRAM_Read_Buff(bright, sizeof bright, d.dev_list_addr + kCtBright);
    uint16_t lt = SRAM_Read_Word(d.dev_list_addr + kCtLtFlag);
    const uint8_t to = static_cast<uint8_t>(ColorTemp_On_Bit | zone_level(zone_light_val));
    bool changed = false;
    const uint8_t n = d.dev_loop_num > ZONE_Loop_Max ? ZONE_Loop_Max : d.dev_loop_num;
    for (uint8_t i = 0; i < n; ++i) {
        const uint16_t l = d.dev_loop[i];
        if (l < 1 || l > ColorTemp_Loop_Max) continue;
        if (!(bright[l - 1] & ColorTemp_On_Bit) || bright[l - 1] == to) continue;
        bright[l - 1] = to;
        // The device drives and reports the loop on its next pass.
        lt = static_cast<uint16_t>(lt | (1u << (l - 1)));
        changed = true;
    }
    if (changed) {
        Dev_Record_Write(d.dev_list_addr, kCtBright, bright, sizeof bright);
        const uint8_t flags[2] = {static_cast<uint8_t>(lt), static_cast<uint8_t>(lt >> 8)};
        Dev_Record_Write(d.dev_list_addr, kCtLtFlag, flags, sizeof flags);
    }
    return 0;
}

void ZUK_Nor_Dev_ZoneControl_SET_RotaryType(uint32_t dev_addr, uint8_t zone_light_val) {
    if (!record_of(dev_addr, Dev_Rs458_RotaryCtrl, Dev_Privately + sizeof(RS485_SWI_INFO))) return;
    const uint16_t shown = SRAM_Read_Word(dev_addr + kKnobValue);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rs485RotaryInfo.RotaryValue[0]:%d - zone_light_val:%d", shown, zone_light_val);
    if (shown == zone_light_val) return;
    const uint8_t value[2] = {zone_light_val, 0};
    const uint8_t flag = 1;
    Dev_Record_Write(dev_addr, kKnobValue, value, sizeof value);
    Dev_Record_Write(dev_addr, kKnobValueFlag, &flag, 1);
}
