/*
 * Runs one device output, either from a 6-byte direct command or from a scene's 16-byte output
 * record. DevActionCtrl passes type 0 to the scene engine and anything else to DevAddrCtr, which
 * finds the device record in SRAM and then calls the device's output callback or sets its delay
 * node.
 */
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_ctrl.h"

#include <string.h>

#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace {

bool single_loop_type(uint8_t t) {
    switch (t) {
    case 1: case 3: case 4: case 5: case 6: case 7: case 11: case 13: case 15: case 18: case 20: case 24: case 40:
    case 48: case 49: case 50: case 51: case 52: case 56: case 57: case 59:
        return true;
    default:
        return false;
    }
}

}  // namespace

uint8_t DevAddrCtr(const DEV_ACTION_INFO *scene, const uint8_t *p, uint8_t DataLen) {
    if (DataLen != DevCtrl_Cmd_Len && DataLen != DevAction_Output_Len) return 2;
    Dev_Action_Output o;
    memset(&o, 0, sizeof o);
    // A 6-byte command fills only the front of the zeroed record, so its delay stays 0 and it
    // takes the immediate path below.
    memcpy(&o, p, DataLen);
    if (DataLen == DevCtrl_Cmd_Len) o.DevActionOutAddr = Find_AllDevice_List_Information(o.DevType, o.DevAddr);
    const uint32_t target = o.DevActionOutAddr;
    if (target == 0) return 2;
    const uint16_t loop = o.DevOutputLoop;
    const uint16_t word = o.DevCtrlState;
    if (o.DelayCont == 0) {
        // Clears the output's delay node before acting, so that an earlier delayed action does not
        // follow this one.
        DevDly_InfoSet(o.DevDlyAddr, 0, word, Dev_Dly_Value{0, 0}, 0);
        Device_Public_Information_G head;
        SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&head), sizeof head, target);
        const Struct_Dev_Fun_Info f = head.DevFunInfo;
        const uint8_t type = head.type;
        if (single_loop_type(type)) {
            uint32_t in = 0;
            uint16_t in_loop = 0;
            // Without a scene, or with one that has no input device, the callback gets 0 for both
            // input arguments.
            if (scene && scene->DevAddrIn != 0) {
                in = scene->DevAddrIn;
                in_loop = scene->inAddr;
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "输入设备地址:%04X 设备类型:%d 地址:%04X %d路 控制状态: %04X", in,
                            type, target, loop, word);
            }
            Dev_Call_OutputCtrl(f.Dev_Output_Ctrl, in, in_loop, target, loop, word);
        } else if (type == DEV_RS485_MUSIC && scene) {
            // A server or PC-test music command does nothing.
            const Dev_Action_U64Cond c = scene->DevActionU64Cond;
            const uint8_t want = Cond_Get(c, CondField::WarningState);
            // A scene with a nonzero WarningState plays only while the room's word holds the same
            // value; a mismatch still returns 1.
            if (want != 0 && want != Cond_Get(DevActionGlobal.DevActionU64Cond, CondField::WarningState)) return 1;
            // The low four bits choose only the log text; every kind reaches the callback.
            const uint8_t kind = word & 0x0F;
            if (kind == 3)
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备执行背景音乐指定文件夹开播放，回路:%d 状态: %04X", loop, word);
            else if (kind != 4)
                Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备执行背景音乐开关机模式控制，状态: %04X", word);
            Dev_Call_OutputCtrl(f.Dev_Output_Ctrl, 0, 0, target, loop, word);
        }
    } else if (o.DevDlyAddr != 0) {
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备延时设备执行置位，设备类型:%d  %d路 内容: %d,时间：%d单位：%d", o.DevType,
                    loop, word, o.DelayCont, o.DelayWeight);
        // The control word is stored with the delay, and no callback is called here.
        DevDly_InfoSet(o.DevDlyAddr, 1, word, Dev_Dly_Value{o.DelayCont, o.DelayWeight}, 0);
    }
    return 1;
}

uint8_t DevActionCtrl(uint8_t *p, uint8_t DataLen) {
    if (DataLen != DevCtrl_Cmd_Len) return 2;
    if (p[0] != 0) return DevAddrCtr(nullptr, p, DevCtrl_Cmd_Len);
    DevActionGlobal.ServerCtrl = 1;
    // Little-endian: bytes 0x2C, 0x01 give scene 300.
    const uint16_t n = static_cast<uint16_t>(p[2] | p[3] << 8);
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "准备控制场景 场景号:%d", n);
    // The sleep scene always gets 2 in the control word's low byte, whatever was sent.
    if (n == DevActionGlobal.SleepActionNo) p[4] = 2;
    DevAction_No_Ctrl(n, 1, static_cast<uint16_t>(p[4] | p[5] << 8));
    return 2;
}
