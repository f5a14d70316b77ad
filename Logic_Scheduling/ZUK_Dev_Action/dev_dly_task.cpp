#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"


namespace {

constexpr uint32_t kTaskPeriodMs = 10;
// Nodes run in one task run at most: every delayed output of one scene.
constexpr uint8_t kRunsPerTask = 50;

uint32_t dev_devdly_processing_tick;

// The node at at, or false for a damaged one, which then counts as not
// armed: it is not run, and nothing is written back over it.
bool read_node(uint32_t at, uint16_t n, Struct_Dev_Dly *d) {
    if (DevDly_Node_Read(at, d)) return true;
    DevDly_Armed_Note(n, 0, 0);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "delay node %08X: check failed", static_cast<unsigned>(at));
    return false;
}

void write_node(const Struct_Dev_Dly &d, uint32_t at) { DevDly_Node_Write(at, d); }

bool same_delay(Dev_Dly_Value a, Dev_Dly_Value b) {
    return a.DelayCont == b.DelayCont && a.DelayWeight == b.DelayWeight;
}

// Due time 0 means at once; any other is due once the counter has reached it,
// across the counter's wrap too (delays are at most 255 h, far below 2^31 ms).
bool is_due(uint32_t due, uint32_t now) { return due == 0 || static_cast<int32_t>(now - due) >= 0; }

bool runs_output(uint8_t type) {
    static const uint8_t kTypes[] = {1,  3,  4,  5,  6,  7,  11, 13, 18, 21, 24,
                                     40, 45, 46, 48, 49, 50, 51, 52, 53, 54, 57};
    for (uint8_t t : kTypes)
        if (t == type) return true;
    return false;
}

void note(uint16_t n, const Struct_Dev_Dly &d) {
    DevDly_Armed_Note(n, d.DlyExcuteFlag == 1, d.DlyExcuteTime);
}

// Runs due slots, earliest first; returns how many ran.
uint8_t run_due_slots(uint32_t now) {
    uint8_t ran = 0;
    while (ran < kRunsPerTask) {
        int pick = -1;
        for (uint8_t i = 0; i < DevDly_Armed.slots; ++i) {
            if (!is_due(DevDly_Armed.due[i], now)) continue;
            if (pick < 0 || static_cast<int32_t>(DevDly_Armed.due[i] - DevDly_Armed.due[pick]) < 0) pick = i;
        }
        if (pick < 0) break;
        const uint16_t n = DevDly_Armed.node[pick];
        // Off the slots first: the run notes the node's new state itself.
        DevDly_Armed_Note(n, 0, 0);
        ZUK_DevDly_Process(DevDly_Node_Addr(n));
        ++ran;
    }
    return ran;
}

// One armed node beyond the slots, from the cursor on: read, run when due,
// else given a slot when it is among the earliest.
void visit_spilled(void) {
    const uint16_t total = DevActionGlobal.DevDlyNum < DevDlyNumMax ? DevActionGlobal.DevDlyNum : DevDlyNumMax;
    for (uint16_t k = 0; k < total; ++k) {
        if (DevActionGlobal.DevDlyi >= total) DevActionGlobal.DevDlyi = 0;
        const uint16_t n = DevActionGlobal.DevDlyi++;
        if (!DevDly_Armed_Is(n)) continue;
        bool slotted = false;
        for (uint8_t i = 0; i < DevDly_Armed.slots && !slotted; ++i) slotted = DevDly_Armed.node[i] == n;
        if (slotted) continue;
        ZUK_DevDly_Process(DevDly_Node_Addr(n));
        return;
    }
}

}  // namespace

void DevDly_InfoSet(uint32_t DevDlyAddr, uint8_t DlyExcuteFlag, uint16_t DevOutputType,
                    Dev_Dly_Value DevDelayTime, uint8_t DlyBlinkFlag) {
    if (DevDlyAddr == 0) return;
    const int32_t n = DevDly_Node_Index(DevDlyAddr);
    if (n < 0) return;  // not a node of the list
    static const uint32_t kUnitMs[] = {0, 1, 1000, 60000, 3600000};
    const uint8_t unit = DevDelayTime.DelayWeight;
    if (unit > DEV_DLY_UNIT_H) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时单位为无效:%d", unit);
        return;
    }
    uint32_t due = 0;
    if (unit != DEV_DLY_UNIT_NONE) {
        due = SysTick_1ms + uint32_t{DevDelayTime.DelayCont} * kUnitMs[unit];
        if (due == 0) due = 1;  // 0 is "at once"
    }
    Struct_Dev_Dly d;
    if (!read_node(DevDlyAddr, static_cast<uint16_t>(n), &d)) return;
    if (d.DlyExcuteTime == due && d.DlyExcuteFlag == DlyExcuteFlag && d.DevOutputType == DevOutputType &&
        d.DlyBlinkFlag == DlyBlinkFlag && same_delay(d.DlyBlinkTime, DevDelayTime)) {
        note(static_cast<uint16_t>(n), d);
        return;
    }
    d.DlyExcuteFlag = DlyExcuteFlag;
    d.DevOutputType = DevOutputType;
    if (DlyBlinkFlag != 2) {
        d.DlyBlinkFlag = DlyBlinkFlag;
        d.DlyExcuteTime = due;
    } else if (d.DlyBlinkFlag == 1) {
        d.DlyBlinkFlag = 2;  // a running blink finishes at its next run
    }
    d.DlyBlinkTime = DevDelayTime;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时节点赋值，节点地址:%08X 执行标志:%d 时间:%02x%02x, 执行方式:%04X 闪烁标志:%d",
                static_cast<unsigned>(DevDlyAddr), d.DlyExcuteFlag, DevDelayTime.DelayCont, DevDelayTime.DelayWeight,
                d.DevOutputType, d.DlyBlinkFlag);
    write_node(d, DevDlyAddr);
    note(static_cast<uint16_t>(n), d);
}

void ZUK_DevDly_Process(uint32_t dly_processing_addr) {
    const int32_t n = DevDly_Node_Index(dly_processing_addr);
    if (n < 0) return;
    Struct_Dev_Dly d;
    if (!read_node(dly_processing_addr, static_cast<uint16_t>(n), &d)) return;
    const uint32_t now = SysTick_1ms;
    if (d.DlyExcuteFlag != 1 || !is_due(d.DlyExcuteTime, now)) {
        note(static_cast<uint16_t>(n), d);
        return;
    }
    d.DlyExcuteFlag = 0;
    // Written back before the call out, so that an output re-arming this
    // node (a scene referring to itself) keeps its new arming.
    write_node(d, dly_processing_addr);
    note(static_cast<uint16_t>(n), d);
    const uint32_t target = d.DevDlyAddr;
    const uint16_t loop = d.DevOutputLoop;
    const uint16_t word = d.DevOutputType;
    if (target != 0) {
        if (d.DevType == 0) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "场景延时执行到时间，场景地址:%08X 状态: %04X", static_cast<unsigned>(target),
                        word);
            DevAction_DevAddr_Ctrl(target, 1, 1, word);
        } else if (runs_output(d.DevType)) {
            Dbg_Println(DBG_BIT_LOGIC_STATUS, "延时设备执行类型:%d %d路 内容: %04X", d.DevType, loop, word);
            Device_Public_Information_G h;
            SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&h), sizeof h, target);
            const Struct_Dev_Fun_Info f = h.DevFunInfo;
            Dev_Call_OutputCtrl(f.Dev_Output_Ctrl, 0, 0, target, loop, word);
        }
    }
    if (d.DlyBlinkFlag == 1) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "当前延时链表存在延时闪烁执行类型:%d %d路 内容: %04X", d.DevType, loop, word);
        DevDly_InfoSet(dly_processing_addr, 1, word, d.DlyBlinkTime, 1);
    } else if (d.DlyBlinkFlag == 2) {
        DevDly_InfoSet(dly_processing_addr, 1, 2, d.DlyBlinkTime, 0);
    }
}

void ZUK_DevDly_Task(void) {
    const uint32_t now = SysTick_1ms;
    if (now - dev_devdly_processing_tick < kTaskPeriodMs) return;
    dev_devdly_processing_tick = now;
    if (DevActionGlobal.DevDlyNum == 0) return;
    if (DevActionGlobal.DevDlyi >= DevActionGlobal.DevDlyNum) DevActionGlobal.DevDlyi = 0;
    // Due nodes first; a run with none due looks at one node the slots do
    // not hold, so that no more is read than one node per run.
    if (run_due_slots(now) == 0 && DevDly_Armed_Spilled() > 0) visit_spilled();
}
