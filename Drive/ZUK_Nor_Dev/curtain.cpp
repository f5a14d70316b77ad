/*
 * Runs a curtain as a small state machine kept in its device record. A command stores a stop and
 * arms a delayed travel; the periodic pass starts that travel once its delay is over and turns
 * each state change into an input event and a room-state entry. Scenes take the event through the
 * input query, which clears it. The two state fields tie this together: commands and the delay set
 * the current one, and the pass copies it to the last one.
 */
#include "Drive/ZUK_Nor_Dev/curtain.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/NET/roomstate.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"

namespace {

// Written back with a fresh check byte: a damaged record is left alone.
bool read_info(uint32_t dev, NOR_CURTAIN_INFO &info) {
    if (dev == 0 || !Dev_Record_Valid(dev)) return false;
    Dev_Private_Read(dev, info);
    return true;
}

void write_info(uint32_t dev, const NOR_CURTAIN_INFO &info) { Dev_Private_Write(dev, info); }

// Open or close: stop now, travel after the delay (none when the curtain has
// stood still for more than a second).
void travel(NOR_CURTAIN_INFO &c, uint8_t dir) {
    // Arms the travel without starting it; Dev_Curtain_Dis does that. A second command simply
    // replaces the pending direction.
    const uint32_t now = SysTick_1ms;
    c.DevCurtainState = CURTAIN_STOP;
    const uint8_t delayed = dir == CURTAIN_OPEN ? CURTAIN_DELAY_OPEN : CURTAIN_DELAY_CLOSE;
    c.DevCurtainDelayLastState = delayed;
    c.DevCurtainDelayState = delayed;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, dir == CURTAIN_OPEN ? "*延时1S控制窗帘开" : "*延时1S控制窗帘关");
    // Tests the state the pass last saw, since the current one was just set to stop. A new record
    // holds 0 there, so its first travel waits the full second. The unsigned difference survives a
    // counter wrap: 5 less 0xFFFFFFF0 gives 21.
    const bool still = c.DevCurtainStateLast == CURTAIN_STOP &&
                       static_cast<uint32_t>(now - c.DevCurtainDelayTick) > CURTAIN_DELAY_MS;
    c.DevCurtainDelayTime = still ? 0 : CURTAIN_DELAY_MS;
    // Must follow the standstill test, which needs the old tick.
    c.DevCurtainDelayTick = now;
    c.DevCurtainDelayFlag = 0;
}

}  // namespace

void ZUK_Nor_Dev_Curtain_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head = Dev_Head_Init(Dev_NodeCurtain, e.addr, Host_Port, 0, 0, 0, e.version);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_Curtain_Dis;
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_Curtain_InType_Get;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_Curtain_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_Curtain_Loop_State;
    NOR_CURTAIN_INFO info;
    // State 0 with no event and no pending travel, so the pass has nothing to do until a command
    // arrives.
    memset(&info, 0, sizeof info);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "增加一个窗帘,私有数据长度:%d", static_cast<int>(sizeof info));
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

void QEM_Curtain_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t start) {
    NOR_CURTAIN_INFO c;
    if (!read_info(devaddr, c)) return;
    const uint8_t cmd = static_cast<uint8_t>(start & 0xFF);
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "CURTAIN%d loop:%d,start:%04X 当前State:%d,之前状态:%d", SRAM_Read_Byte(devaddr + Dev_Addr),
                DevOutputLoop, start, c.DevCurtainState, c.DevCurtainStateLast);
    // The struct is packed and has no padding bytes, so the memcmp below sees real changes alone
    // and saves needless writes.
    const NOR_CURTAIN_INFO before = c;
    // Keeps the running direction before travel() overwrites it with a stop; a later reverse
    // starts from it.
    if (c.DevCurtainState == CURTAIN_OPEN || c.DevCurtainState == CURTAIN_CLOSE) c.DevCurtainStateNext = c.DevCurtainState;
    switch (cmd) {
    case CURTAIN_OPEN:
    case CURTAIN_CLOSE:
        // A repeat of the running direction is ignored, so it causes no stop. While a travel is
        // still pending the state is stop, so a repeat then restarts the wait.
        if (c.DevCurtainState == cmd) return;
        travel(c, cmd);
        break;
    case CURTAIN_STOP:
        if (c.DevCurtainState != CURTAIN_STOP) c.DevCurtainState = CURTAIN_STOP;
        // A stop is a stop: a travel still waiting for its delay does not
        // start after it.
        c.DevCurtainDelayLastState = CURTAIN_STOP;
        if (c.DevCurtainDelayState != 0) {
            c.DevCurtainDelayState = 0;
            c.DevCurtainDelayFlag = 0;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "窗帘关,清除延时控制状态 - %d", c.DevCurtainDelayLastState);
        }
        break;
    case CURTAIN_REVERSE:
        // A reverse acts on a stopped curtain; on a moving one it just records the command.
        if (c.DevCurtainState == CURTAIN_STOP) {
            // With no earlier travel stored the direction is open.
            const uint8_t dir = c.DevCurtainStateNext == CURTAIN_OPEN ? CURTAIN_CLOSE : CURTAIN_OPEN;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, c.DevCurtainStateNext == CURTAIN_OPEN ? "之前保存的窗帘开" : "之前保存的窗帘关");
            // Through the open and close path, so that a pending travel is
            // replaced and the direction changes only after the stop.
            travel(c, dir);
        }
        // Overwrites the 21 or 22 that travel() stored, so the last command reads as reverse.
        c.DevCurtainDelayLastState = CURTAIN_REVERSE;
        break;
    default:
        return;
    }
    if (memcmp(&before, &c, sizeof c) != 0) write_info(devaddr, c);
}

uint16_t Curtain_Loop_State(uint32_t devaddr, uint16_t) {
    NOR_CURTAIN_INFO c;
    if (!read_info(devaddr, c)) return 0;
    // A pending direction wins over the state, which reads stop during the delay.
    if (c.DevCurtainDelayState == CURTAIN_DELAY_OPEN) return CURTAIN_OPEN;
    if (c.DevCurtainDelayState == CURTAIN_DELAY_CLOSE) return CURTAIN_CLOSE;
    return c.DevCurtainState;
}

uint8_t Dev_Curtain_InType_Get(uint32_t DevAddr, uint16_t, uint16_t DevInputType) {
    // Also turns away type 0, which would otherwise match an empty event.
    if (DevInputType != CURTAIN_OPEN && DevInputType != CURTAIN_CLOSE && DevInputType != CURTAIN_STOP) return 0;
    NOR_CURTAIN_INFO c;
    if (!read_info(DevAddr, c) || c.DevCurtainAction != DevInputType) return 0;
    // Cleared and written back at once, so the first caller to ask takes the event and later ones
    // get 0.
    c.DevCurtainAction = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "窗帘动作清空");
    // Restarts the clock, so a pending travel counts its delay from the moment the stop was taken.
    if (DevInputType == CURTAIN_STOP) c.DevCurtainDelayTick = SysTick_1ms;
    write_info(DevAddr, c);
    return 1;
}

void Dev_Curtain_Dis(uint32_t DevAddr) {
    NOR_CURTAIN_INFO c;
    if (!read_info(DevAddr, c)) return;
    bool changed = false;
    const uint32_t now = SysTick_1ms;
    // The flag lets an armed travel start once. The comparison is strict: a delay of 1000 starts
    // at 1001 ms or later, a delay of 0 after at least 1 ms.
    if (c.DevCurtainDelayState != 0 && c.DevCurtainDelayFlag == 0 &&
        static_cast<uint32_t>(now - c.DevCurtainDelayTick) > c.DevCurtainDelayTime) {
        c.DevCurtainDelayTick = now;
        c.DevCurtainDelayFlag = 1;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时控制窗帘");
        const bool open = c.DevCurtainDelayState == CURTAIN_DELAY_OPEN;
        c.DevCurtainState = open ? CURTAIN_OPEN : CURTAIN_CLOSE;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, open ? "控制窗帘开" : "控制窗帘关");
        changed = true;
    }
    // Runs after the start above, so a travel begun in this pass is reported in the same pass.
    if (c.DevCurtainState != c.DevCurtainStateLast) {
        c.DevCurtainStateLast = c.DevCurtainState;
        // There is one event slot: an event not yet taken is replaced by the newer state.
        c.DevCurtainAction = c.DevCurtainState;
        // With the flag at 0 the stop belongs to a travel still waiting, and its pending direction
        // must be kept.
        if (c.DevCurtainDelayFlag == 1 && c.DevCurtainState == CURTAIN_STOP) {
            c.DevCurtainDelayState = 0;
            c.DevCurtainDelayFlag = 0;
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时控制窗帘状态控制结束!");
        }
        Udp_Addtion_Roomstate(Dev_NodeCurtain, SRAM_Read_Byte(DevAddr + Dev_Addr), 0, c.DevCurtainState);
        changed = true;
    }
    if (changed) write_info(DevAddr, c);
}
