/*
 * Keeps the on/off states of 64 service loops in one SRAM record and turns changes to them into
 * scene events, server entries and condition bits. Control commands and the PMS setter normally
 * edit only DevServiceState; Dev_Service_Dis later finds the loops that differ from
 * DevServiceStateLast and does the follow-up work. Dev_Service_InType_Get then hands each pending
 * event to one matching query. Writing both arrays at once makes a change silent, which the
 * virtual-card setter relies on. Writers copy the record, edit the copy and store it whole, so an
 * edit is lost unless write_info follows.
 */
#include "Drive/ZUK_Nor_Dev/service.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/Logging/power_on_para.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/memory_map.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// Power-change channel 0: the value, the value last reported, the change time.
constexpr uint32_t kPowerValue = SRAM_PowerChange_Block + 1;     // 0xC012
constexpr uint32_t kPowerReported = SRAM_PowerChange_Block + 2;  // 0xC013
constexpr uint32_t kPowerTime = SRAM_PowerChange_Block + 11;     // 0xC01C, u32
static_assert(kPowerValue == 0xC012 && kPowerTime == 0xC01C);
// Lets Service_Loop_State fetch one state byte without copying the 194-byte private part: with
// that part at offset 50, loop 23 lies at 50 + 64 + 23 = 137.
constexpr uint32_t kStatesAt = Dev_Privately + offsetof(NOR_SERVICE_INFO, DevServiceState);

// Written back with a fresh check byte: a damaged record must not come out
// of that looking sound, so it is left alone.
bool read_info(uint32_t dev, NOR_SERVICE_INFO &info) {
    // On false info is left unfilled, so a caller must return without using it.
    if (dev == 0 || !Dev_Record_Valid(dev)) return false;
    Dev_Private_Read(dev, info);
    return true;
}

void write_info(uint32_t dev, const NOR_SERVICE_INFO &info) { Dev_Private_Write(dev, info); }

uint32_t service_device() { return Find_Device_List_Information(Dev_Host_Service, 0); }

// With both arrays equal, Dev_Service_Dis finds no difference, so the loop gives no event and no
// room-state entry. A change still waiting for that pass is swallowed too.
void set_both(NOR_SERVICE_INFO &info, uint8_t loop, uint8_t state) {
    info.DevServiceState[loop] = state;
    info.DevServiceStateLast[loop] = state;
}

void cond_service_get(const NOR_SERVICE_INFO &info) {
    Dev_Action_U64Cond &c = DevActionGlobal.DevActionU64Cond;
    // Must run before the loop below, which replaces the word's power state with the new one;
    // afterwards the two would always match and the change time would never be stamped.
    if (info.DevServiceState[Service_Ele] != Cond_Get(c, CondField::EleState))
        SRAM_Write_DW(SysTick_1ms, kPowerTime);
    for (uint8_t k = 0; k < COND_SERVICE_LOOPS; ++k)
        Cond_Set(c, Cond_Service_Field(k), static_cast<uint8_t>(info.DevServiceState[k] & 7));
    DevActionGlobal.Service_16 = info.DevServiceState[Service_16];
    SRAM_Write_Byte(static_cast<uint8_t>(info.DevServiceState[Service_Ele] & 7), kPowerValue);
}

// False when the loop has that state already.
bool switch_loop(NOR_SERVICE_INFO &info, uint8_t loop, uint8_t state) {
    // Leaving here keeps a repeated command free of side effects: no log entry, no CardInFlag and
    // no change to a linked loop.
    if (info.DevServiceState[loop] == state) return false;
    if (loop == Service_Ele) {
        if (state == SERVICE_ON) DevActionGlobal.CardInFlag = 1;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "SERVICE loop:%d,start:%d\r\n", loop, state);
        LOG_LogicInfo_DebugRecord("DevService:loop:%d,start:%d", loop, state);
    }
    // Do-not-disturb and cleaning exclude each other: switching one on forces the other off, while
    // switching one off leaves the other alone. The forced loop goes through DevServiceState as
    // well, so the next pass reports it like a commanded change.
    if (state == SERVICE_ON && loop == Service_Dnd) info.DevServiceState[Service_Clean] = SERVICE_OFF;
    if (state == SERVICE_ON && loop == Service_Clean) info.DevServiceState[Service_Dnd] = SERVICE_OFF;
    if (state == SERVICE_ON && loop == Service_16) {
        Dev_Action_U64Cond &c = DevActionGlobal.DevActionU64Cond;
        if (Cond_Get(c, CondField::NeightFlag) && Cond_Get(c, CondField::NeightState) != NEIGHT_STATE_ASLEEP) {
            Cond_Set(c, CondField::NeightState, NEIGHT_STATE_ASLEEP);
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "设备输出场景控制2，有场景控制睡眠，进入起夜");
        }
    }
    // Loop 23 drives the warning loop inverted: 1 on loop 23 stores 2 in loop 13, and 2 stores 1.
    if (loop == Service_24) info.DevServiceState[Service_Warning] = state == SERVICE_ON ? SERVICE_OFF : SERVICE_ON;
    info.DevServiceState[loop] = state;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "SERVICE loop:%d,start:%d", loop, state);
    return true;
}

}  // namespace

void ZUK_Nor_Dev_Service_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(Dev_Host_Service, e.addr, Host_Port, 0, 0, 0, e.version);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_Service_Dis;
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Service_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_Service_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Service_Loop_State;

    NOR_SERVICE_INFO info;
    memset(&info, 0, sizeof info);
    info.ServiceLoopValidNum = Service_Loop_Num;
    // Loops not set here or below keep 0, never set, from the memset.
    for (uint8_t k = 1; k <= 12; ++k) set_both(info, k, SERVICE_OFF);
    set_both(info, Service_Warning, SERVICE_ON);
    set_both(info, Service_22, SERVICE_OFF);
    // A warm restart resumes the last power state, any other start begins with power off. Since
    // set_both stores it, resuming with power on does not raise a power-on event.
    const uint8_t power = Warm_Restart_Is_Warm() ? DevActionGlobal.Last_EleState : SERVICE_OFF;
    set_both(info, Service_Ele, power);
    SRAM_Write_Byte(power, kPowerValue);
    SRAM_Write_Byte(power, kPowerReported);
    SRAM_Write_DW(SysTick_1ms, kPowerTime);
    info.is_first_power_on = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "增加一个服务信息，私有数据长度:%d", static_cast<int>(sizeof info));
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

void QEM_Service_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    if (DevOutputLoop >= Service_Loop_Num) return;
    // The whole 16-bit word is compared, so 0x0101 is refused rather than taken as on.
    if (start < SERVICE_CMD_ON || start > SERVICE_CMD_POWER_ONLY) return;
    NOR_SERVICE_INFO info;
    if (!read_info(devaddr, info)) return;
    const uint8_t loop = static_cast<uint8_t>(DevOutputLoop);
    bool changed = false;
    switch (start) {
    case SERVICE_CMD_ON:
    case SERVICE_CMD_OFF:
        // Command words 1 and 2 equal SERVICE_ON and SERVICE_OFF, so the word is stored as the
        // state itself.
        changed = switch_loop(info, loop, static_cast<uint8_t>(start));
        break;
    case SERVICE_CMD_ARM_FIRST_POWER_ON:
        if (loop != Service_Ele || info.is_first_power_on != 0) return;
        info.is_first_power_on = 1;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "Service_Ele Set first_power_on");
        changed = true;
        break;
    // Switches power on with an event that scenes can tell from a plain power-on. If a first
    // power-on is armed, only the state changes, and the next pass turns the 2 to 1 step into
    // event 3. Otherwise the last state and the condition word are brought level here, so the pass
    // sees no change and cannot overwrite event 4 with event 1.
    case SERVICE_CMD_POWER_ONLY: {
        if (loop != Service_Ele) return;
        DevActionGlobal.CardInFlag = 1;
        // The three bytes this case can alter. Repeating the command while event 4 is still
        // pending changes none of them and skips the write.
        const uint8_t was[3] = {info.DevServiceState[0], info.DevServiceStateLast[0], info.DevChangeFlag[0]};
        info.DevServiceState[Service_Ele] = SERVICE_ON;
        if (info.is_first_power_on == 1) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "仅取电 首次取电");
        } else {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "仅取电 非首次取电");
            info.DevServiceStateLast[Service_Ele] = SERVICE_ON;
            Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::EleState, SERVICE_ON);
            info.DevChangeFlag[Service_Ele] = SERVICE_EVENT_POWER_ONLY;
        }
        changed = was[0] != info.DevServiceState[0] || was[1] != info.DevServiceStateLast[0] ||
                  was[2] != info.DevChangeFlag[0];
        break;
    }
    }
    if (changed) write_info(devaddr, info);
}

uint16_t Service_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0 || DevOutputLoop >= Service_Loop_Num) return 0;
    return SRAM_Read_Byte(devaddr + kStatesAt + DevOutputLoop);
}

uint8_t Dev_Service_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) {
    if (DevInputLoop >= Service_Loop_Num) return 0;
    NOR_SERVICE_INFO info;
    if (!read_info(DevAddr, info)) return 0;
    // A query for another type leaves the event in place. With event 3 pending, asking for 1
    // returns 0, asking for 3 returns 1 and clears it, and asking again returns 0. Type 0 matches
    // a loop with nothing pending.
    if (info.DevChangeFlag[DevInputLoop] != DevInputType) return 0;
    if (info.DevChangeFlag[DevInputLoop] != 0) {
        info.DevChangeFlag[DevInputLoop] = 0;
        write_info(DevAddr, info);
    }
    return 1;
}

void Dev_Service_Dis(uint32_t DevAddr) {
    if (DevAddr == 0) return;
    // Nothing to do while the record is as the last pass left it and sleep mode has not moved since.
    if (Dev_Quiet(DevAddr, DevActionGlobal.SleepMode_State)) return;
    NOR_SERVICE_INFO info;
    if (!read_info(DevAddr, info)) return;
    bool changed = false;
    // Runs before the comparison so that the forced off is handled in this same pass. It also
    // turns the initial 0 into 2, so the first pass outside sleep mode raises an off event for
    // loop 15.
    if (DevActionGlobal.SleepMode_State != 1 && info.DevServiceState[Service_16] != SERVICE_OFF) {
        info.DevServiceState[Service_16] = SERVICE_OFF;
        changed = true;
    }
    for (uint8_t i = 0; i < Service_Loop_Num; ++i) {
        const uint8_t state = info.DevServiceState[i];
        if (state == info.DevServiceStateLast[i]) continue;
        // Catching up here makes each change count once. A loop switched on and off again between
        // two passes equals its last state and goes unnoticed.
        info.DevServiceStateLast[i] = state;
        // The arming is used up by one power-on: event 3 takes the place of event 1, while the
        // room-state entry still carries state 1.
        if (i == Service_Ele && state == SERVICE_ON && info.is_first_power_on == 1) {
            info.is_first_power_on = 0;
            info.DevChangeFlag[i] = SERVICE_EVENT_FIRST_POWER_ON;
        } else {
            // Each loop has a single event slot, so a newer change replaces an event nobody has
            // taken yet.
            info.DevChangeFlag[i] = state;
        }
        Udp_Addtion_Roomstate(Dev_Host_Service, 0, static_cast<uint16_t>(i + 1), state);
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备同步服务信息的状态，回路:%d 状态:%d", i + 1, state);
        changed = true;
    }
    if (changed) {
        cond_service_get(info);
        write_info(DevAddr, info);
    }
    // Marked after the write, so that the mark covers the record as this pass leaves it.
    Dev_Quiet_Mark(DevAddr, DevActionGlobal.SleepMode_State);
}

uint8_t ServiceInfo_Get_ALL_Loop_State(uint8_t *read_buff) {
    NOR_SERVICE_INFO info;
    if (read_buff == nullptr || !read_info(service_device(), info)) return 1;
    // Bits are only ever set, so the caller must clear the 8 bytes first. Loop 9 on sets bit 1 of
    // byte 1.
    for (uint8_t i = 0; i < Service_Loop_Num; ++i)
        if (info.DevServiceState[i] == SERVICE_ON) read_buff[i / 8] = static_cast<uint8_t>(read_buff[i / 8] | 1u << (i % 8));
    return 0;
}

uint8_t ServiceInfo_Set_RoomState(uint8_t state) {
    const uint32_t dev = service_device();
    NOR_SERVICE_INFO info;
    if (!read_info(dev, info)) return 1;
    // A state out of range changes nothing but still returns 0; 1 is kept for a record that cannot
    // be read.
    if (state < 1 || state > 4) return 0;
    const NOR_SERVICE_INFO before = info;
    // State 2 gives loop 25 on and loops 24, 26 and 27 off. The last states stay untouched, so the
    // next pass raises events for the loops that changed.
    for (uint8_t k = 0; k < 4; ++k)
        info.DevServiceState[Service_PMS_Rented + k] = k + 1 == state ? SERVICE_ON : SERVICE_OFF;
    if (state == 1 || state == 2) info.is_first_power_on = 1;
    if (memcmp(&before, &info, sizeof info) != 0) write_info(dev, info);
    return 0;
}

uint8_t ServiceInfo_Set_VirtualCard_LoopState(uint8_t loop, uint8_t state) {
    const uint32_t dev = service_device();
    NOR_SERVICE_INFO info;
    if (!read_info(dev, info)) return 1;
    if (loop < 1 || loop > 10) return 2;
    if (state != SERVICE_ON && state != SERVICE_OFF) return 3;
    const NOR_SERVICE_INFO before = info;
    // Port 1 is the door loop with inverted sense: on stores off in loop 12. Ports 2 to 10 map
    // directly to loops 31 to 39.
    if (loop == 1)
        set_both(info, Service_Door, state == SERVICE_ON ? SERVICE_OFF : SERVICE_ON);
    else
        set_both(info, static_cast<uint8_t>(loop + 29), state);
    if (memcmp(&before, &info, sizeof info) != 0) write_info(dev, info);
    return 0;
}

uint8_t ServiceInfo_Set_first_power_on(uint8_t state) {
    const uint32_t dev = service_device();
    NOR_SERVICE_INFO info;
    if (!read_info(dev, info)) return 1;
    // The value is stored as given, but only exactly 1 makes the next power-on a first one.
    if (info.is_first_power_on != state) {
        info.is_first_power_on = state;
        write_info(dev, info);
    }
    return 0;
}
