#include "Drive/ZUK_485_Protocol/thermostat.h"

#include <string.h>

#include "Drive/FLASH/register_block.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/active_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/poll_port.h"
#include "Drive/ZUK_485_Protocol/rs485_frames.h"
#include "Logic_Scheduling/ZUK_Dev_Action/temp_prompt.h"

// Reused when room and set temperature are equal; low until a first choice has been made.
uint8_t last_auto_fan = TEMP_LOW;

namespace {

// A record this driver may read whole and write back with a fresh check
// byte: a sound thermostat record.
bool temp_record(uint32_t dev, Device_Public_Information_G &head) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    // The length test ensures that reading or writing the whole private part stays inside this
    // record.
    return head.type == DEV_RS485_TEMP && head.data_len >= TEMP_Record_Len && Dev_Record_Valid_With_Head(dev, head);
}

// Turns the stored 0 back into 32 so that temperatures can be compared as numbers.
uint8_t degrees(uint8_t t) { return t == 0 ? TEMTEMPCONVER : t; }

// ---- the event record ----
void flag(uint16_t &e, uint16_t bit, bool on) { e = static_cast<uint16_t>(on ? (e | bit) : (e & ~bit)); }
// Both old bits are cleared first; or-ing 1 over an old 2 would read as 3.
void fan_state(uint16_t &e, uint8_t v) {
    e = static_cast<uint16_t>((e & ~(3u << TEMCOND_FanState_Shift)) | ((v & 3u) << TEMCOND_FanState_Shift));
}
void mode_state(uint16_t &e, uint8_t v) {
    e = static_cast<uint16_t>((e & ~(3u << TEMCOND_ModeState_Shift)) | ((v & 3u) << TEMCOND_ModeState_Shift));
}
// Speed 0 in an event means fan stopped, while 0 in a state's fan field means automatic.
void fan_event(uint16_t &e, uint8_t speed) {
    flag(e, TEMCOND_FanFlag, true);
    fan_state(e, speed);
}

// The season of this month from the season register: 0 autumn, 1 spring,
// 2 summer, 3 winter. A month the clock cannot have counts as autumn.
uint8_t season_now() {
    const uint8_t bcd = RTC_Raw_Data.month;
    // The clock month is BCD: 0x12 gives 1 * 10 + 2 = 12.
    const uint8_t m = static_cast<uint8_t>((bcd >> 4) * 10 + (bcd & 0x0F));
    // The low digit needs its own test, since 0x0A would otherwise pass as month 10.
    if ((bcd & 0x0F) > 9 || m < 1 || m > 12) return 0;
    const uint32_t reg = SRAM_Read_DW(SRAM_Register_Start_ADDRESS + Register_SeasonStatus_OFFSET);
    // Two bits per month with January lowest: July is read from bits 12 and 13.
    return static_cast<uint8_t>((reg >> (2 * (m - 1))) & 3);
}

// Fills in mode and set temperature for a combined power word that names no mode. Spring and
// autumn share the default case.
void season_preset(TemState_Struct &t) {
    switch (season_now()) {
    case 2: t.mode = TEMP_COLD, t.set_t = 24; break;
    case 3: t.mode = TEMP_HOT, t.set_t = 26; break;
    default: t.mode = TEMP_WIND, t.set_t = 25; break;
    }
}

// The low byte of a word applied to the working copy.
void low_byte(uint8_t l, bool single, TemState_Struct &t, RS485_TEMP_INFO &info, bool &changed) {
    // Step codes lie below 16 or above 32, so they can't collide with a direct set temperature of
    // 16 to 32.
    switch (l) {
    case TEM_DecFan:
        // In a combined word the fan comes from the word's own fan bits, so fan codes count only
        // in a single word.
        if (!single) break;
        // Stops at low, and an automatic fan is left alone.
        if (t.fan == TEMP_MID) t.fan = TEMP_LOW;
        else if (t.fan == TEMP_HIGH) t.fan = TEMP_MID;
        break;
    case TEM_DecTem:
        // 32 is stored as 0, so one step down from it is 31; at 16 the step does nothing.
        if (t.set_t == 0) t.set_t = TEMTEMPCONVER - 1;
        else if (t.set_t > TEMP_Set_Min) t.set_t = static_cast<uint8_t>(t.set_t - 1);
        break;
    case TEM_AddTem:
        // 31 steps up to 32, stored as 0. A stored 0 fails this test and so stays at the top.
        if (t.set_t >= 1 && t.set_t <= TEMTEMPCONVER - 1) {
            t.set_t = static_cast<uint8_t>(t.set_t + 1);
            if (t.set_t >= TEMTEMPCONVER) t.set_t = 0;
        }
        break;
    case TEM_AddFan:
        if (!single) break;
        if (t.fan == TEMP_LOW) t.fan = TEMP_MID;
        else if (t.fan == TEMP_MID) t.fan = TEMP_HIGH;
        break;
    case SET_TEMP_FANAUTO:
        if (single) t.fan = TEMP_FANAUTO;
        break;
    case SET_FANAUTO1:
    case SET_FANAUTO2:
        if (!single) break;
        info.FanStop_Flag = l == SET_FANAUTO1 ? 1 : 0;
        // This setting is not part of the target, so the caller's target comparison can't notice
        // it; the flag forces the write.
        changed = true;
        break;
    default:
        // Values without a case and outside 16 to 32, including 0, leave the set temperature as it
        // is.
        if (l >= TEMP_Set_Min && l < TEMTEMPCONVER) t.set_t = l;
        else if (l == TEMTEMPCONVER) t.set_t = 0;
        break;
    }
}

void net_clear(RS485_TEMP_INFO &info) {
    info.TemStateNetFlag = 0;
    info.TemStateNetCnt = 0;
    info.TemStateNetState = 0;
}

void prompts_enable(const RS485_TEMP_INFO &info) {
    // One thermostat with announcements enabled is enough to switch the shared playlist on;
    // nothing here switches it off again.
    if (PlayList.EnFlag == 0 && (info.fan_en_flag == 1 || info.switch_en_flag == 1)) PlayList.EnFlag = 1;
}

// The input callback's consumption: kind by kind.
struct Kind {
    uint16_t bit;
    // State bits that must be equal in condition and record when a condition names one kind only.
    uint16_t state_mask;
    // When set, a condition naming only this kind matches only while the record's on bit is set.
    bool needs_on;
};
constexpr uint16_t kFanMask = 3u << TEMCOND_FanState_Shift;
constexpr uint16_t kModeMask = 3u << TEMCOND_ModeState_Shift;

}  // namespace

// Each mask covers the other fields and leaves out bits 9 and 8, which are ignored. 0x4000 (power
// on) and 0x0018 (set 24) are single, 0x4018 is not, and neither is 0.
bool Temp_Word_Is_Single(uint16_t w) {
    const uint8_t p = static_cast<uint8_t>(w >> 14), m = (w >> 12) & 3, f = (w >> 10) & 3, l = w & 0xFF;
    return (p != 0 && (w & 0x3CFF) == 0) || (m != 0 && (w & 0xCCFF) == 0) || (f != 0 && (w & 0xF0FF) == 0) ||
           ((w & 0xFC00) == 0 && l != 0);
}

// Also the equality test for states, room temperature and valve included. Room 26, set 25, power
// on and the rest 0 gives 26 + 25 * 32 + 0x8000 = 0x833A.
uint16_t Dev_Temp_State_Data(const TemState_Struct &s) {
    return static_cast<uint16_t>((s.indoor_t & 0x1F) | (s.set_t & 0x1F) << 5 | (s.valve & 1) << 10 |
                                 (s.fan & 3) << 11 | (s.mode & 3) << 13 | (s.on_off & 1) << 15);
}

void Dev_Temp_State_Sync(TemState_Struct &to, const TemState_Struct &from) { to = from; }

void QEM_RS485_TempFun_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    // Only these two ports have a device list below; an entry for another port creates no record.
    if (e.port != Polling_Port && e.port != Active_Port) return;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_RS485_TEMP, e.addr, e.port, TEMP_Baud, TEMP_Retry_Num, TEMP_Wait_Time, e.version);
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_TEMPCTRL_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_Dev_TEMPCTRL_Ctrl;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Get_ZUK485_TEMP_Status;

    RS485_TEMP_INFO info;
    // Clearing leaves inif_flag at 0, which keeps the first status from being announced.
    memset(&info, 0, sizeof info);
    info.TemState.indoor_t = 26;
    info.TemState.set_t = 25;
    info.TemState.on_off = TEMP_STATE_ON;
    // Runs after the defaults and before the properties, so the logic file decides the four fields
    // set below.
    if (e.version == TEMP_Protocol_U9) QEMOut_RS485_TempU9D_Data_Init(&head, &info);
    info.ValveNoExist = e.priproperty[0];
    // Two settings of two bits each, and only the value 1 enables: 0x05 turns on both fan and
    // power announcements.
    info.fan_en_flag = (e.priproperty[1] & 0x03) == 1 ? 1 : 0;
    info.switch_en_flag = ((e.priproperty[1] >> 2) & 0x03) == 1 ? 1 : 0;
    // Inverted: property value 1 clears the flag, while any other value, 0 included, sets it.
    info.FanStop_Flag = e.priproperty[2] == 1 ? 0 : 1;
    prompts_enable(info);

    const uint8_t *data = reinterpret_cast<const uint8_t *>(&info);
    if (e.port == Polling_Port) {
        // The device count moves only when the list accepted the record.
        if (Add_POLL_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Poll485_Info.device_num = static_cast<uint8_t>(Poll485_Info.device_num + 1);
    } else {
        if (Add_ACT_Device_To_List2(&head, data, sizeof info) == DEV_ADD_OK)
            Act485_Info.device_num = static_cast<uint8_t>(Act485_Info.device_num + 1);
    }
}

// Sends nothing itself. The word is applied to a working copy, which becomes the new target if it
// differs; TemSingleJudge sends the differing fields in later turns.
void Dev_TEMPCTRL_Ctrl(uint32_t CfgDevAddIn, uint16_t, uint32_t CfgDevAddOut, uint16_t DevOutputLoop,
                       uint16_t DevOutputType) {
    if (CfgDevAddOut == 0 || DevOutputLoop != 0) return;
    Device_Public_Information_G head;
    if (!temp_record(CfgDevAddOut, head)) return;
    RS485_TEMP_INFO info;
    Dev_Private_Read(CfgDevAddOut, info);

    bool changed = false;
    TemState_Struct temp = info.TemStateCtrl;
    // Start from what the thermostat reports: only the fields the word
    // changes are then sent.
    if (info.DevOffline == 0 && Dev_Temp_State_Data(info.TemStateCtrl) != Dev_Temp_State_Data(info.TemState)) {
        temp = info.TemState;
        // The send turn compares target with TemStateCtrlLast, so both must start from the report.
        // If the old target was 25, the report says 24 and the word only sets the fan, no set
        // temperature frame goes out.
        info.TemStateCtrlLast = info.TemState;
        changed = true;
    }

    const uint16_t w = DevOutputType;
    Device_Public_Information_G in;
    bool follow = false;
    // The input must be a sound thermostat record with a different bus address; otherwise the word
    // itself is applied.
    if (CfgDevAddIn != 0 && CfgDevAddIn != CfgDevAddOut && temp_record(CfgDevAddIn, in) && in.addr != head.addr)
        follow = true;
    if (follow) {
        // Another thermostat's scene: this one follows that one's state.
        RS485_TEMP_INFO other;
        Dev_Private_Read(CfgDevAddIn, other);
        // An offline thermostat's state is not followed and the word is dropped, but a resync made
        // above is still saved.
        if (other.DevOffline != 0) {
            if (changed) Dev_Private_Write(CfgDevAddOut, info);
            return;
        }
        if (Dev_Temp_State_Data(other.TemState) != Dev_Temp_State_Data(info.TemState)) temp = other.TemState;
    } else {
        const uint8_t p = static_cast<uint8_t>(w >> 14), m = (w >> 12) & 3, f = (w >> 10) & 3;
        const uint8_t l = static_cast<uint8_t>(w);
        const bool single = Temp_Word_Is_Single(w);
        if (w == 0) {
            // Word 0 restores the kept state; a kept state that packs to 0 counts as none kept.
            if (Dev_Temp_State_Data(info.TemKeepState) != 0) temp = info.TemKeepState;
        } else if (p == TEMP_KEEP) {
            // Keeps what the thermostat reported, not the target, and ignores the word's other
            // fields.
            info.TemKeepState = info.TemState;
            changed = true;
        } else if (p == 0 && m != 0 && f != 0 && l == 0) {
            // Mode and fan bits without power or low byte form a settings word: the mode bits pick
            // the setting, fan 1 turns it on, 2 off, and 3 changes nothing. 0x1400 is card in,
            // 0x1800 card out. To set mode and fan as a control, the word must therefore also
            // carry power or a low byte.
            const uint8_t v = f == 1 ? 1 : (f == 2 ? 0 : 0xFF);
            if (m == 1 && v != 0xFF) {
                info.CardEn = v;
                // The send turn reaches this frame only once no field is pending.
                info.CardFlag = 1;
                info.CardCnt = TEMP_Ctrl_Tries;
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "温控器插卡同步：%d", info.CardEn);
            } else if (m == 2 && v != 0xFF) {
                info.fan_en_flag = v;
            } else if (m == 3 && v != 0xFF) {
                info.switch_en_flag = v;
            }
            prompts_enable(info);
            changed = true;
        } else {
            if (p == TEMP_ON) temp.on_off = TEMP_STATE_ON;
            if (p == TEMP_OFF) temp.on_off = TEMP_STATE_OFF;
            // A combined power word without a mode takes the season's mode and temperature.
            if (m != 0) temp.mode = m;
            else if (!single && (p == TEMP_ON || p == TEMP_OFF)) season_preset(temp);
            // A combined word without fan bits means automatic fan, whereas a single word leaves
            // the fan alone.
            if (f != 0) temp.fan = f;
            else if (!single) temp.fan = TEMP_FANAUTO;
            // Must follow the season preset so that an explicit temperature wins: 0x4014 in a
            // summer month gives cold, first 24, then 20, with automatic fan.
            low_byte(l, single, temp, info, changed);
            if (info.TemStateNetFlag != 0) {
                // The server's own word moves the mark to 2, which keeps prompts silent until the
                // next status; a different word cancels the mark.
                if (w == info.TemStateNetState) {
                    info.TemStateNetFlag = 2;
                    info.TemStateNetCnt = 0;
                    Dbg_Println(DBG_BIT_DEVICE_STATUS, "云端控制 1:%4x - %4x", w, info.TemStateNetState);
                } else {
                    net_clear(info);
                }
                changed = true;
            }
        }
    }

    if (info.Carbon_Set_Temp != temp.set_t) {
        info.Carbon_Set_Temp = temp.set_t;
        changed = true;
    }
    // Returns with the server mark still set, because the resulting status has yet to come in.
    if (Dev_Temp_State_Data(temp) != Dev_Temp_State_Data(info.TemStateCtrl)) {
        info.TemStateCtrl = temp;
        Dev_Private_Write(CfgDevAddOut, info);
        return;
    }
    // The target did not change, so the mark is dropped here; left set, it would silence the
    // prompts of an unrelated change.
    if (info.TemStateNetFlag != 0) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "云端控制 2:%4x 不控制", w);
        net_clear(info);
        changed = true;
    }
    if (changed) Dev_Private_Write(CfgDevAddOut, info);
}

uint8_t TemSingleJudge(uint32_t CfgDevAdd, RS485_Tem_Ctrl_ptr Rs485TemCtrl, RS485_Tem_CycleCtrl_ptr Rs485TemCycle) {
    Device_Public_Information_G head;
    if (!temp_record(CfgDevAdd, head)) return 0;
    RS485_TEMP_INFO info;
    Dev_Private_Read(CfgDevAdd, info);

    // Power, mode, set temperature, fan: their order of sending, with their
    // byte in the per-field records and their control way.
    struct Field {
        uint8_t at;
        uint8_t way;
    };
    // A field's flag once its tries ran out unanswered: not pending, owed
    // when the thermostat is back.
    constexpr uint8_t kGivenUp = 2;
    static constexpr Field kFields[] = {{offsetof(TemState_Struct, on_off), TEMP_CTRL_POWER},
                                        {offsetof(TemState_Struct, mode), TEMP_CTRL_MODE},
                                        {offsetof(TemState_Struct, set_t), TEMP_CTRL_SET},
                                        {offsetof(TemState_Struct, fan), TEMP_CTRL_FAN}};
    uint8_t ctrl[6], last[6], flags[6], cnt[6];
    memcpy(ctrl, &info.TemStateCtrl, 6);
    memcpy(last, &info.TemStateCtrlLast, 6);
    memcpy(flags, &info.TemStateCtrlFlag, 6);
    memcpy(cnt, &info.TemStateCtrlCnt, 6);
    for (const Field &f : kFields) {
        if (ctrl[f.at] == last[f.at]) continue;
        last[f.at] = ctrl[f.at];
        flags[f.at] = 1;
        cnt[f.at] = TEMP_Ctrl_Tries;
    }
    if (info.DevPort != info.DevPort_Last) {
        info.DevPort_Last = info.DevPort;
        info.DevPort_Flag = 1;
    }
    // Back online: each field given up while it was silent goes out again,
    // with the target as it is now.
    if (ZUK_Restore_Take(&info.comm_record))
        for (const Field &f : kFields) {
            if (flags[f.at] != kGivenUp) continue;
            flags[f.at] = 1;
            cnt[f.at] = TEMP_Ctrl_Tries;
        }

    bool sent = false, ran_out = false, pending = false;
    for (const Field &f : kFields) {
        if (flags[f.at] != 1) continue;
        pending = true;
        if (cnt[f.at] > 0) {
            cnt[f.at] = static_cast<uint8_t>(cnt[f.at] - 1);
            memcpy(&info.TemStateCtrlLast, last, 6);
            memcpy(&info.TemStateCtrlFlag, flags, 6);
            memcpy(&info.TemStateCtrlCnt, cnt, 6);
            if (Rs485TemCtrl) Rs485TemCtrl(head, info, f.way);
            sent = true;
        } else {
            flags[f.at] = kGivenUp;
            ran_out = true;
        }
        break;
    }
    memcpy(&info.TemStateCtrlLast, last, 6);
    memcpy(&info.TemStateCtrlFlag, flags, 6);
    memcpy(&info.TemStateCtrlCnt, cnt, 6);
    if (!pending) {
        if (info.CardFlag == 1) {
            if (info.CardCnt > 0) {
                QEMOut_tempU9CardCtrl(head, info);
                info.CardCnt = static_cast<uint8_t>(info.CardCnt - 1);
                sent = true;
            } else {
                info.CardFlag = 0;
                info.CardCnt = TEMP_Ctrl_Tries;
                ran_out = true;
            }
        } else if (info.DevPort_Flag == 1) {
            ZUK_U9Temp_PortSet_Send(head, info);
            sent = true;
        } else if (head.port == Polling_Port) {
            if (Rs485TemCycle) Rs485TemCycle(head);
            sent = true;
            if (info.TemStateNetFlag != 0) {
                info.TemStateNetCnt = static_cast<uint8_t>(info.TemStateNetCnt + 1);
                if (info.TemStateNetCnt >= 3) net_clear(info);
            }
        }
    }
    if (!sent && !ran_out) return 0;

    info.inquire_tick = SysTick_1ms;
    RS485_LINK_G link = RS485_Link_Of(info);
    if (RS485_Link_Sent(&info.comm_record, &link, DEV_RS485_TEMP, head.addr) == RS485_LINK_WENT_OFFLINE) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "Rs485TempU9%d DEV_IS_OFFLINE", head.addr);
        info.DevPort_Flag = 0;
    }
    RS485_Link_Put(info, link);
    Dev_Private_Write(CfgDevAdd, info);
    return sent ? 1 : 0;
}

void Temp_FanAuto_Set(const RS485_TEMP_BASIC *status, RS485_TEMP_INFO *info) {
    const TemState_Struct s = status->state;
    const uint8_t t = degrees(s.indoor_t), T = degrees(s.set_t);
    // Readings of 1 to 15 give no event. A stored 0 has become 32 and passes.
    if ((t >= 1 && t <= 15) || (T >= 1 && T <= 15)) return;
    uint16_t e = info->TemCondRec;
    // The thermostat's own speed takes precedence over the temperature rule and leaves
    // last_auto_fan untouched.
    if (status->FanAutoRelay != 0) {
        switch (status->FanAutoRelay) {
        case 1: fan_event(e, TEMP_LOW); break;
        case 2: fan_event(e, TEMP_MID); break;
        case 4: fan_event(e, TEMP_HIGH); break;
        default: break;
        }
        info->TemCondRec = e;
        return;
    }
    int d;
    // d is the distance still to go: cooling from 28 to 25 and heating from 22 to 25 both give 3.
    // Other modes raise no event.
    if (s.mode == TEMP_COLD) d = int(t) - int(T);
    else if (s.mode == TEMP_HOT) d = int(T) - int(t);
    else return;
    // Three degrees past the target the fan stops if either setting asks for it, otherwise it runs
    // low.
    if (d <= -3) {
        const uint8_t v = (info->FanStop_Flag == 1 || info->ValveNoExist == 1) ? 0 : TEMP_LOW;
        if (s.mode == TEMP_COLD) Dbg_Println(DBG_BIT_DEVICE_STATUS, " 停止风速动作置位");
        fan_event(e, v);
        last_auto_fan = v;
    } else if (d == -1) {
        fan_event(e, TEMP_LOW);
        last_auto_fan = TEMP_LOW;
    } else if (d == 0) {
        // At the target the previous choice is repeated, which may have been made for another
        // thermostat.
        fan_event(e, last_auto_fan);
    } else if (d == 1) {
        fan_event(e, TEMP_MID);
        last_auto_fan = TEMP_MID;
    } else if (d >= 3) {
        fan_event(e, TEMP_HIGH);
        last_auto_fan = TEMP_HIGH;
    }
    // Differences of -2 and 2 match no branch, so the pending event and last speed stay, and the
    // speed does not flip at each single degree.
    info->TemCondRec = e;
}

// Each block compares the new status with the old state in st, raises events and then updates its
// field in st. Blocks build on earlier ones, so their order matters. Most events are raised only
// while the thermostat is on.
void Temp_Action_Set(const RS485_TEMP_BASIC *status, RS485_TEMP_INFO *info) {
    const TemState_Struct s = status->state;
    TemState_Struct st = info->TemState;
    const bool on = s.on_off == TEMP_STATE_ON;
    bool prompted = false;
    auto prompt = [&](uint8_t event, uint8_t enabled) {
        // At most one prompt per status: power comes before mode, and mode before fan. The first
        // status and one answering a server word stay silent.
        if (info->inif_flag != 0 && info->TemStateNetFlag == 0 && !prompted && enabled == 1) {
            AddPrompt_ToList(event);
            prompted = true;
        } else if (info->inif_flag == 0) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "第一次 空调提示音 不响应");
        } else {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "空调提示音 不响应 %02x-%02x", info->TemStateNetFlag, enabled);
        }
    };
    // The fan rule reads and writes the record's events itself.
    auto fan_auto = [&](uint16_t &e) {
        // Events gathered so far must go in and the result must come back, or the final store of e
        // would overwrite the fan event.
        info->TemCondRec = e;
        Temp_FanAuto_Set(status, info);
        e = info->TemCondRec;
    };
    auto valves = [&](uint16_t &e, bool states) {
        if (info->ValveSameFlag == 1) {
            flag(e, TEMCOND_ValveFlag, true);
            if (states) flag(e, TEMCOND_ValveState, s.valve);
        } else if (info->ValveSameFlag == 2) {
            const bool cool = s.mode == TEMP_COLD || s.mode == TEMP_WIND;
            const bool heat = s.mode == TEMP_HOT || s.mode == TEMP_WIND;
            if (s.mode < TEMP_COLD || s.mode > TEMP_WIND) return;
            // Writes both flags, so changing from cold to hot also drops a cooling valve event
            // still pending. Wind raises both.
            flag(e, TEMCOND_ValveFlag, cool);
            flag(e, TEMCOND_HValveFlag, heat);
            if (states && cool) flag(e, TEMCOND_ValveState, s.valve);
            if (states && heat) flag(e, TEMCOND_HValveState, s.valve);
        }
    };
    uint16_t e = info->TemCondRec;

    if (s.on_off != st.on_off) {
        st.on_off = s.on_off;
        flag(e, TEMCOND_OnOffFlag, true);
        flag(e, TEMCOND_OnOffState, on);
        if (on) {
            // Power on raises fan, valve and mode events even if those fields did not change. An
            // automatic fan starts as 0 here, and the rule below replaces it if it reaches a
            // choice.
            fan_event(e, s.fan);
            valves(e, false);
            flag(e, TEMCOND_ValveState, s.valve);
            if (s.fan == TEMP_FANAUTO) fan_auto(e);
            flag(e, TEMCOND_ModeFlag, true);
            mode_state(e, s.mode);
            prompt(TEMP_PROMPT_ON, info->switch_en_flag);
        } else {
            prompt(TEMP_PROMPT_OFF, info->switch_en_flag);
        }
    }
    if (s.mode != st.mode) {
        st.mode = s.mode;
        if (on) {
            flag(e, TEMCOND_ModeFlag, true);
            mode_state(e, s.mode);
            if (s.fan == TEMP_FANAUTO) {
                // Stays 0 where the rule makes no choice, as in wind mode.
                fan_event(e, 0);
                fan_auto(e);
            }
            // Relies on the prompt numbers for cold, hot and wind being consecutive, like the
            // modes.
            if (s.mode >= TEMP_COLD && s.mode <= TEMP_WIND)
                prompt(static_cast<uint8_t>(TEMP_PROMPT_COLD + s.mode - TEMP_COLD), info->fan_en_flag);
        }
    }
    if (s.fan != st.fan) {
        st.fan = s.fan;
        if (on) {
            if (s.fan != TEMP_FANAUTO) {
                fan_event(e, s.fan);
                prompt(static_cast<uint8_t>(TEMP_PROMPT_LOW + s.fan - TEMP_LOW), info->fan_en_flag);
            } else {
                fan_auto(e);
            }
        }
    }
    // Must come before the blocks that copy set and room temperature into st, or those changes
    // would no longer be visible here.
    if (status->FanAutoRelay != info->FanAutoRelay || s.set_t != st.set_t || s.indoor_t != st.indoor_t) {
        info->FanAutoRelay = status->FanAutoRelay;
        if (on && s.fan == TEMP_FANAUTO) fan_auto(e);
    }
    if (s.valve != st.valve) {
        st.valve = s.valve;
        if (on) valves(e, true);
    }
    // Here the fan follows the valve. Runs after the fan block to override its event, and also
    // acts on a valve event left pending by an earlier status.
    if (info->ValveNoExist == 1 && (e & (TEMCOND_ValveFlag | TEMCOND_HValveFlag)) != 0 && st.on_off == TEMP_STATE_ON) {
        if (st.valve == 1) {
            if (s.fan != TEMP_FANAUTO) fan_event(e, s.fan);
            else fan_auto(e);
        } else {
            if (s.fan != TEMP_FANAUTO) {
                fan_event(e, 0);
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "无阀，风速停");
            } else {
                fan_auto(e);
            }
        }
    }
    if (s.set_t != st.set_t) {
        // Compared in real degrees: 31 to a stored 0 is 31 to 32, thus up, and the state bit
        // becomes 0.
        const bool up = degrees(s.set_t) > degrees(st.set_t);
        st.set_t = s.set_t;
        if (on) {
            flag(e, TEMCOND_SetTFlag, true);
            flag(e, TEMCOND_SetTState, !up);
        }
    }
    if (s.indoor_t != st.indoor_t) {
        const bool up = s.indoor_t > st.indoor_t;
        st.indoor_t = s.indoor_t;
        flag(e, TEMCOND_IndoorFlag, true);
        if (on) flag(e, TEMCOND_IndoorState, !up);
    }
    info->TemState = st;
    info->TemCondRec = e;
    info->inif_flag = 1;
    // Cleared only after the prompts above have tested it, so the next change is announced again.
    if (info->TemStateNetFlag != 0) net_clear(*info);
    info->Carbon_Set_Temp = st.set_t;
}

uint8_t Dev_TEMPCTRL_InType_Get(uint32_t CfgDevAddIn, uint16_t DevInputLoop, uint16_t DevInputType) {
    if (DevInputLoop != 0 || CfgDevAddIn == 0) return 0;
    // The scene task asks at every visit: no pending event, no more reading.
    if (SRAM_Read_Word(CfgDevAddIn + Dev_Privately + offsetof(RS485_TEMP_INFO, TemCondRec)) == 0) return 0;
    Device_Public_Information_G head;
    if (!temp_record(CfgDevAddIn, head)) return 0;
    RS485_TEMP_INFO info;
    Dev_Private_Read(CfgDevAddIn, info);
    const uint16_t q = DevInputType;
    uint16_t e = info.TemCondRec;
    // Power state as recorded with the events; it outlives the power event, because consuming
    // clears only flag bits.
    const bool e_on = (e & TEMCOND_OnOffState) != 0;
    const uint8_t kind = info.ValveSameFlag;

    static constexpr Kind kKinds[] = {
        {TEMCOND_OnOffFlag, TEMCOND_OnOffState, false}, {TEMCOND_ModeFlag, kModeMask, false},
        {TEMCOND_FanFlag, kFanMask, true},              {TEMCOND_ValveFlag, TEMCOND_ValveState, true},
        {TEMCOND_HValveFlag, TEMCOND_HValveState, true}, {TEMCOND_SetTFlag, TEMCOND_SetTState, false},
        {TEMCOND_IndoorFlag, TEMCOND_IndoorState, false},
    };
    uint8_t flags = 0;
    for (const Kind &k : kKinds)
        if (q & k.bit) ++flags;

    bool matched = false;
    // A condition with one kind needs the event pending and its state equal: fan low does not
    // consume a fan high event.
    if (flags == 1) {
        for (const Kind &k : kKinds) {
            if (!(q & k.bit)) continue;
            if (!(e & k.bit) || (q & k.state_mask) != (e & k.state_mask)) break;
            if (k.needs_on && !e_on) break;
            // Valve conditions count only for a matching valve arrangement; the heating valve
            // needs the two-valve kind.
            if (k.bit == TEMCOND_ValveFlag && kind != 1 && kind != 2) break;
            if (k.bit == TEMCOND_HValveFlag && kind != 2) break;
            e = static_cast<uint16_t>(e & ~k.bit);
            matched = true;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "单一判断温控清动作:%04x", k.bit);
        }
    } else {
        // With several kinds one pending event is enough and states are not compared. Each listed
        // pending event is consumed except the heating valve's, which is skipped. A condition
        // without flags matches nothing.
        for (const Kind &k : kKinds) {
            if (k.bit == TEMCOND_HValveFlag || !(q & k.bit) || !(e & k.bit)) continue;
            e = static_cast<uint16_t>(e & ~k.bit);
            matched = true;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "非单一判断温控清动作:%04x", k.bit);
        }
    }
    if (!matched) return 0;
    info.TemCondCfg = q;
    info.TemCondRec = e;
    Dev_Private_Write(CfgDevAddIn, info);
    return 1;
}

uint16_t Get_ZUK485_TEMP_Status(uint32_t devaddr, uint16_t) {
    if (devaddr == 0) return 0;
    TemState_Struct s;
    // Reads just the six state bytes instead of the whole record.
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&s), sizeof s, devaddr + Dev_Privately + offsetof(RS485_TEMP_INFO, TemState));
    return Dev_Temp_State_Data(s);
}

uint8_t Get_ZUK485_TEMP_Online_Status(uint32_t devaddr) {
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(RS485_TEMP_INFO, DevOffline)) != 0 ? 2 : 1;
}
