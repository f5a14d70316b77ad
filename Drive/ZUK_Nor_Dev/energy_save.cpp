/*
 * Keeps the saving state, the brightness share and the set-point offsets in one device record, and
 * works in two steps. QEM_Carbon_Control_State stores what was ordered and raises flags; the
 * periodic Dev_Carbon_Dis then carries it out, reports it and, while saving is on, looks for signs
 * that the guest has undone it. Set points are changed by writing into the thermostats' own
 * records, brightness by a command to the dimmer of address 0. DevActionGlobal.DimGlobalValue lies
 * outside the record and is both scaled and compared here. The functions change a local copy of
 * the record and write it back whole.
 */
#include "Drive/ZUK_Nor_Dev/energy_save.h"

#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// The saving state's byte of the power-change block, for the periodic report.
constexpr uint32_t kSavingState = SRAM_PowerChange_Block + 9;
static_assert(kSavingState == 0xC01A);
// Report kinds in the low byte of the room-state entry.
constexpr uint8_t kReportState = 1, kReportPercent = 2, kReportOffset = 3;
constexpr uint8_t kBoardTextLen = 7;

// Written back with a fresh check byte: a damaged record is left alone.
bool read_info(uint32_t dev, NOR_CARBON_INFO &info) {
    if (dev == 0 || !Dev_Record_Valid(dev)) return false;
    Dev_Private_Read(dev, info);
    return true;
}

// The caller has already joined value and kind: 50 percent arrives as 0x3202, an offset of 5
// degrees as 0x0503.
void report(uint32_t dev, uint16_t state) {
    Udp_Addtion_Roomstate(DEV_Carbon_Saved, SRAM_Read_Byte(dev + Dev_Addr), 0, state);
}

// The thermostat of that address, when its record is whole enough to write.
uint32_t thermostat(uint8_t addr) {
    const uint32_t t = Find_Device_List_Information(DEV_RS485_TEMP, addr);
    // A record shorter than TEMP_Record_Len counts as not found, because apply_offset reads the
    // private part and writes it back whole.
    return t != 0 && SRAM_Read_Word(t + Dev_DataLen) >= TEMP_Record_Len ? t : 0;
}

// Only these control boards take the global brightness from saving.
bool board_takes_brightness() {
    uint8_t text[kBoardTextLen];
    Flash_Read(text, kBoardTextLen, FLASH_Board_Revision_ADDRESS);
    // The text has no terminator of its own, so seven bytes are compared. The second name has six
    // letters, so its closing zero takes part: a longer name that merely starts the same way does
    // not match.
    return memcmp(text, "ZUK-N20", kBoardTextLen) == 0 || memcmp(text, "ZUK-M6", kBoardTextLen) == 0;
}

void pass_brightness_on(uint8_t value) {
    if (!board_takes_brightness()) return;
    // No dimmer of address 0: no call (record 0 is the list cells).
    const uint32_t dimmer = Find_Device_List_Information(DEV_RS485_PWM, 0);
    if (dimmer == 0) return;
    // The brightness travels in the high byte, the mode in the low one: 40 gives 0x28 above
    // LED_MODE_GLOBAL.
    uint16_t word[1] = {static_cast<uint16_t>(value << 8 | LED_MODE_GLOBAL)};
    QEM_LED_Group_Ctrl(0, 0, dimmer, 1, 1, word);
}

// The slot's offset on its thermostat's reported set point, by its mode.
// Cooling raises (up to 32), heating lowers (down to 16, else SetTemp 0).
void apply_offset(TEMPDEV_INF &slot) {
    const uint8_t addr = Carbon_Slot_Addr(slot.AddrTemp), off = Carbon_Slot_Temp(slot.AddrTemp);
    const uint32_t t = thermostat(addr);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Carbon Temp:%d Dev:%X", addr, t);
    if (t == 0) return;
    RS485_TEMP_INFO th;
    Dev_Private_Read(t, th);
    const uint8_t set = th.TemState.set_t;
    uint8_t s = 0;
    // Set point 26 with offset 3 gives 29. A sum above 32, such as 30 with 5, leaves both the slot
    // and the thermostat as they were.
    if (th.TemState.mode == TEMP_COLD && set != 0) {
        s = static_cast<uint8_t>(set + off);
        if (s > TEMTEMPCONVER) return;
    } else if (th.TemState.mode == TEMP_HOT) {
        // A reported 0 stands for 32 here, so an offset of 4 gives 28. From 20 an offset of 5
        // would end at 15, below the minimum of 16: SetTemp becomes 0 and set_point_moved then
        // skips the slot.
        const uint8_t from = set == 0 ? TEMTEMPCONVER : set;
        if (from < TEMP_Set_Min + off) {
            slot.SetTemp = 0;
            return;
        }
        s = static_cast<uint8_t>(from - off);
    } else {
        return;
    }
    slot.SetTemp = s;
    // In the thermostat's own terms 32 is 0.
    const uint8_t v = s == TEMTEMPCONVER ? 0 : s;
    // The last-control copy takes the reported set point and the control copy the new one, so the
    // two differ by the offset. Carbon_Set_Temp keeps the same new value for set_point_moved to
    // compare with the report.
    th.TemStateCtrlLast.set_t = set;
    th.TemStateCtrl.set_t = v;
    th.Carbon_Set_Temp = v;
    Dev_Private_Write(t, th);
}

// The guest moved a set point against the saving: only on slots where
// saving applied one, once the thermostat reports what it was given last.
bool set_point_moved(const NOR_CARBON_INFO &c) {
    for (uint8_t i = 0; i < CARBON_Slot_Max; ++i) {
        const uint8_t want = c.TempInf[i].SetTemp;
        if (want == 0) continue;
        const uint32_t t = thermostat(Carbon_Slot_Addr(c.TempInf[i].AddrTemp));
        if (t == 0) continue;
        const uint32_t at = t + Dev_Privately + offsetof(RS485_TEMP_INFO, TemState);
        const uint8_t set = SRAM_Read_Byte(at + offsetof(TemState_Struct, set_t));
        const uint8_t mode = SRAM_Read_Byte(at + offsetof(TemState_Struct, mode));
        // Until the report equals Carbon_Set_Temp the thermostat has not caught up, and its old
        // set point would look like a move by the guest.
        if (set != SRAM_Read_Byte(t + Dev_Privately + offsetof(RS485_TEMP_INFO, Carbon_Set_Temp))) continue;
        // With 28 given for cooling, a settled report of 25 cancels the saving, while 29 does not.
        // A report of 0 means 32, the warmest, so it never counts against cooling.
        const bool cold = mode == TEMP_COLD && set != 0 && set < want;
        const bool hot = mode == TEMP_HOT && (set > want || (set == 0 && want <= TEMTEMPCONVER));
        if (!cold && !hot) continue;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Carbon Temp:%d %s Ctrl Close set:%d  carbonset:%d",
                    Carbon_Slot_Addr(c.TempInf[i].AddrTemp), cold ? "Cold" : "Hot", set, want);
        return true;
    }
    return false;
}

}  // namespace

void ZUK_Nor_Dev_Carbon_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(DEV_Carbon_Saved, e.addr, Host_Port, 0, 0, 0, e.version);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_Carbon_Dis;
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Carbon_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_Carbon_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Carbon_Loop_State;
    NOR_CARBON_INFO info;
    memset(&info, 0, sizeof info);
    info.CarbonLoopValidNum = static_cast<uint8_t>(e.output_num);
    // EnergySaved_Last stays 0 from the memset, so the first pass of Dev_Carbon_Dis sees a change
    // and reports the off state, with an input event of 2.
    info.EnergySaved = CARBON_OFF;
    info.DimValue = static_cast<uint8_t>(DevActionGlobal.DimGlobalValue);
    SRAM_Write_Byte(CARBON_OFF, kSavingState);
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

void QEM_Carbon_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    NOR_CARBON_INFO c;
    if (!read_info(devaddr, c) || DevOutputLoop >= c.CarbonLoopValidNum) return;
    const uint8_t mode = static_cast<uint8_t>(start), content = static_cast<uint8_t>(start >> 8);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Carbon Ctrl:%02X Content:%2X", mode, content);
    const NOR_CARBON_INFO before = c;
    switch (mode) {
    case CARBON_MODE_STATE:
        if (content == CARBON_ON || content == CARBON_OFF) c.EnergySaved = content;
        break;
    case CARBON_MODE_PERCENT:
        if (content > 100) return;
        c.Percentage = content;
        // The share is taken of the present global brightness and written back to it, so repeated
        // commands compound: 50 percent of 80 gives 40, and 50 percent again gives 20. The
        // division rounds down.
        c.DimValue = static_cast<uint8_t>(uint32_t{content} * DevActionGlobal.DimGlobalValue / 100);
        DevActionGlobal.DimGlobalValue = c.DimValue;
        c.DimValue_Flag = 1;
        break;
    case CARBON_MODE_OFFSET: {
        // Slot 0 names no slot (there is no TempInf[-1]).
        const uint8_t n = content >> 4, t = content & 0x0F;
        if (n == 0 || t == 0) return;
        // The nibbles change places: content 0x35 is slot 3 with 5 degrees, stored in TempInf[2]
        // as 0x53.
        c.TempInf[n - 1].AddrTemp = static_cast<uint8_t>(t << 4 | n);
        c.TempInfFlag[n - 1] = 1;
        break;
    }
    default:
        return;
    }
    if (memcmp(&before, &c, sizeof c) != 0) Dev_Private_Write(devaddr, c);
}

uint16_t Carbon_Loop_State(uint32_t devaddr, uint16_t loop) {
    NOR_CARBON_INFO c;
    if (!read_info(devaddr, c) || loop >= c.CarbonLoopValidNum) return 0;
    return c.EnergySaved;
}

uint8_t Dev_Carbon_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) {
    // Without this test a query for type 0 would match an empty DevAction and report an event.
    // There is one pending event for the whole device, so the first valid loop to ask takes it.
    if (DevInputType != CARBON_ON && DevInputType != CARBON_OFF) return 0;
    NOR_CARBON_INFO c;
    if (!read_info(DevAddr, c) || DevInputLoop >= c.CarbonLoopValidNum || c.DevAction != DevInputType) return 0;
    c.DevAction = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "Carbon Action:%d", DevInputType);
    Dev_Private_Write(DevAddr, c);
    return 1;
}

void Dev_Carbon_Dis(uint32_t DevAddr) {
    // A pass that changed nothing and looked at no other record is the
    // same again until its record is written.
    if (Dev_Quiet(DevAddr, 0)) return;
    NOR_CARBON_INFO c;
    if (!read_info(DevAddr, c)) return;
    const NOR_CARBON_INFO before = c;
    if (c.EnergySaved != c.EnergySaved_Last) {
        c.EnergySaved_Last = c.EnergySaved;
        c.DevAction = c.EnergySaved;
        // Switching on clears the old reason, so a later off by command is reported with source 0.
        // An off caused by brightness goes out as 0x1201, one caused by a set point as 0x2201.
        if (c.EnergySaved == CARBON_ON) c.CloseSource = CARBON_CLOSE_COMMAND;
        SRAM_Write_Byte(c.EnergySaved, kSavingState);
        report(DevAddr, static_cast<uint16_t>((c.EnergySaved | c.CloseSource << 4) << 8 | kReportState));
    }
    if (c.DimValue_Flag == 1) {
        c.DimValue_Flag = 0;
        pass_brightness_on(c.DimValue);
        if (c.Percentage != c.PercentageLast) {
            c.PercentageLast = c.Percentage;
            report(DevAddr, static_cast<uint16_t>(c.Percentage << 8 | kReportPercent));
        }
    }
    for (uint8_t i = 0; i < CARBON_Slot_Max; ++i) {
        if (c.TempInfFlag[i] != 1) continue;
        // Cleared before the attempt: an offset whose thermostat is not found is still reported,
        // but is tried again only after a new offset command.
        c.TempInfFlag[i] = 0;
        apply_offset(c.TempInf[i]);
        const uint8_t off = Carbon_Slot_Temp(c.TempInf[i].AddrTemp);
        if (off != Carbon_Slot_Temp(c.TempInfLast[i].AddrTemp)) {
            c.TempInfLast[i].AddrTemp = c.TempInf[i].AddrTemp;
            report(DevAddr, static_cast<uint16_t>(off << 8 | kReportOffset));
        }
    }
    // The watch waits until the on event has been taken, so that an off event cannot overwrite it
    // in DevAction.
    const bool looks_around = c.DevAction == 0 && c.EnergySaved == CARBON_ON && c.EnergySaved_Last == CARBON_ON;
    if (looks_around) {
        if (DevActionGlobal.DimGlobalValue > c.DimValue) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "Carbon Ctrl Close global:%d  carbondim:%d", DevActionGlobal.DimGlobalValue,
                        c.DimValue);
            // EnergySaved_Last still says on, so the next pass finds the difference and sends the
            // event and the report.
            c.EnergySaved = CARBON_OFF;
            c.CloseSource = CARBON_CLOSE_BRIGHTNESS;
        } else if (set_point_moved(c)) {
            c.EnergySaved = CARBON_OFF;
            c.CloseSource = CARBON_CLOSE_SET_POINT;
        }
    }
    // A watching pass is not marked quiet: the global brightness and the thermostats can change
    // without a write to this record.
    if (memcmp(&before, &c, sizeof c) != 0) Dev_Private_Write(DevAddr, c);
    else if (!looks_around) Dev_Quiet_Mark(DevAddr, 0);
}
