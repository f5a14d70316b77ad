/*
 * Links the low-voltage input and output devices to the record of the bus IO module, whose address
 * each keeps from its creation. For inputs, Dev_LVinput_Dis turns the module's codes and levels
 * into one pending event per input, which Dev_LVinput_InType_Get hands out once. For outputs,
 * QEM_LVoutput_Control_State only stores a target, and Dev_LVoutput_Dis turns changed targets into
 * control codes and flag bits in the module's record. Both periodic functions first decide from a
 * small read whether there is work, and load and check the full records only then. Input events
 * also update the last-input fields of DevActionGlobal.
 */
#include "Drive/ZUK_Nor_Dev/lv_io.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

// Goes into InputType after a release or key code 3, when no input is to be named as the last one.
constexpr uint8_t kNoInput = 255;

// Type and length are compared before the private part is read, so a record of another kind is
// never taken for an Info. The head already read is reused for the validity check.
template <typename Info>
bool load(uint32_t dev, uint8_t type, Device_Public_Information_G &head, Info &info) {
    if (dev == 0) return false;
    Dev_Head_Read(dev, &head);
    if (head.type != type || head.data_len != Dev_Privately + sizeof(Info)) return false;
    if (!Dev_Record_Valid_With_Head(dev, head)) return false;
    Dev_Private_Read(dev, info);
    return true;
}

bool load_io(uint32_t dev, BUS_N4IO_INFO &io) {
    Device_Public_Information_G head;
    return load(dev, DEV_N4IO_Type, head, io);
}

// Input i's code or level in a 4-byte map, 2 bits an input, for the PC test.
void pc_input_report(uint8_t k, uint8_t code) {
    if (g_pc_test.test_flag != PC_TEST_Input && g_pc_test.test_flag != PC_TEST_UDP_Input) return;
    uint8_t map[4] = {};
    // Four inputs share a byte: input 5 with code 2 sets map[1] to 0x08. Each report carries a
    // single input and leaves the others 0; the map has room for inputs 0 to 15.
    map[k / 4] = static_cast<uint8_t>((code & 3) << (2 * (k % 4)));
    if (g_pc_test.test_flag == PC_TEST_Input) {
        ZUK_PC_Testing_Data_Reported2(1, DEV_N4IO_Type, 0, map, sizeof map);
        return;
    }
    uint8_t r[7] = {PC_TEST_UDP_Input, DEV_N4IO_Type, 0, map[0], map[1], map[2], map[3]};
    Udp_Internal_PC_Testing_Reported(r, sizeof r, g_pc_test.pc_ip, g_pc_test.pc_port);
}

// A module record address as a slot of the record area: anything else in
// a damaged record is not followed.
bool slot_addr(uint32_t a) { return Dev_Record_Region(a) != SRAM_Watch_None; }

constexpr uint32_t kIoInputs = Dev_Privately + offsetof(BUS_N4IO_INFO, DI_Type);
// One read covers everything from DI_Type up to DI_Detection_Time, so DI_Start and DI_LastStart
// must stay between these two in the module's record.
constexpr uint16_t kIoInputsLen = offsetof(BUS_N4IO_INFO, DI_Detection_Time) - offsetof(BUS_N4IO_INFO, DI_Type);
constexpr uint32_t kIoInitFlag = Dev_Privately + offsetof(BUS_N4IO_INFO, DI_Init_flag);
constexpr uint32_t kInFirst = Dev_Privately + offsetof(NOR_LVINPUT_INFO, DevReadBuf);
// In the same way DevReadBufLast, DevN4IOAddr and Dev_Init_Flag must stay between DevReadBuf and
// Reserved, or input_work would index past its buffer.
constexpr uint16_t kInFirstLen = offsetof(NOR_LVINPUT_INFO, Reserved) - offsetof(NOR_LVINPUT_INFO, DevReadBuf);
constexpr uint32_t kInHold = Dev_Privately + offsetof(NOR_LVINPUT_INFO, HoldTick);

// Whether the input device has anything to do on this pass, from the few
// bytes that decide it: it runs every 5 ms, and the module's record is
// rewritten at every bus turn, so reading both whole each time would keep
// the SPI bus busy for nothing.
//
// A pass that found nothing to do without looking at the clock is the same
// again while neither record is written: the device's record and its
// module's are marked in a watch set of the task's own (one record at a
// time).
struct IdlePass {
    uint8_t set;
    uint8_t region = SRAM_Watch_None, io_region = SRAM_Watch_None;

    bool idle(uint32_t dev) const {
        const uint8_t r = SRAM_Watch_Region(dev);
        // One device is remembered at a time. Another device of the same kind fails the region
        // comparison and simply takes the longer path. Before the first mark region is
        // SRAM_Watch_None, which the first test excludes.
        return r != SRAM_Watch_None && r == region && SRAM_Watch_Marked(set, r) && SRAM_Watch_Marked(set, io_region);
    }
    // io is a slot of the record area.
    void mark(uint32_t dev, uint32_t io) {
        const uint8_t r = Dev_Record_Region(dev);
        // A device outside the watched regions is not remembered, so each of its passes does the
        // full peek.
        if (r == SRAM_Watch_None) return;
        region = r;
        io_region = SRAM_Watch_Region(io);
        SRAM_Watch_Mark(set, r);
        SRAM_Watch_Mark(set, io_region);
    }
};
IdlePass input_pass{SRAM_Watch_LVin}, output_pass{SRAM_Watch_LVout};

// Returns true when Dev_LVinput_Dis has to load both records. Its tests mirror the conditions
// there: a condition added to one must be added to the other, or the event is missed or the
// records are loaded for nothing.
bool input_work(uint32_t dev) {
    if (input_pass.idle(dev)) return false;
    uint8_t own[kInFirstLen];
    SRAM_Read_Buff(own, sizeof own, dev + kInFirst);
    // Relies on DevReadBufLast following DevReadBuf directly, with LVINPUT_Loop_Max bytes in each.
    const uint8_t *buf = own, *last = own + LVINPUT_Loop_Max;
    const uint32_t io = LogicFile_Get_U32(own + (offsetof(NOR_LVINPUT_INFO, DevN4IOAddr) - offsetof(NOR_LVINPUT_INFO, DevReadBuf)));
    const uint8_t init = own[offsetof(NOR_LVINPUT_INFO, Dev_Init_Flag) - offsetof(NOR_LVINPUT_INFO, DevReadBuf)];
    if (!slot_addr(io)) return false;
    uint8_t in[kIoInputsLen];
    SRAM_Read_Buff(in, sizeof in, io + kIoInputs);
    const uint8_t *type = in, *start = in + (offsetof(BUS_N4IO_INFO, DI_Start) - offsetof(BUS_N4IO_INFO, DI_Type));
    const uint8_t *last_start = in + (offsetof(BUS_N4IO_INFO, DI_LastStart) - offsetof(BUS_N4IO_INFO, DI_Type));
    // The device has not synchronised yet and the module now has valid inputs: the first pass is
    // due even if no level differs.
    if (init == 0 && SRAM_Read_Byte(io + kIoInitFlag) == 1) return true;
    bool timed = false;
    for (uint8_t k = 0; k < N4IO_DI_Num; ++k) {
        const uint8_t kind = type[k] & 0x0F;
        if (kind == BUS_N4IO_DI_Key_Type && start[k] != 0) return true;
        if (kind != BUS_N4IO_DI_Pir_Type && kind != BUS_N4IO_DI_Dry_Type) continue;
        if (start[k] != last_start[k]) return true;
        if (kind == BUS_N4IO_DI_Dry_Type && buf[k] == 0 && last[k] == LVINPUT_Press) {
            timed = true;
            if (SysTick_1s - SRAM_Read_DW(dev + kInHold + 4u * k) > 1) return true;
        }
    }
    // A held dry contact becomes work through the clock alone, with no record written, so such a
    // pass must not be marked. While an event is still waiting in buf no clock is needed: taking
    // the event writes the record, which ends the mark.
    if (!timed) input_pass.mark(dev, io);
    return false;
}

void cursor_here(const Device_Public_Information_G &head) {
    DevActionGlobal.Devi = static_cast<uint8_t>(head.DevCoord);
}
void last_input(uint8_t type, uint8_t addr, uint8_t loop) {
    DevActionGlobal.InputType = type;
    DevActionGlobal.InputAddr = addr;
    DevActionGlobal.InputLoop = loop;
}

}  // namespace

// ---- inputs ----

void ZUK_Nor_Dev_LVinput_Init(uint8_t devaddr, uint16_t LoopMax) {
    Device_Public_Information_G head = Dev_Head_Init(Dev_Host_LVinput, devaddr, Host_Port, 0, 0, 0, 0);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_LVinput_Dis;
    head.DevFunInfo.Dev_Input_Type_Get = DEV_CB_Dev_LVinput_InType_Get;
    NOR_LVINPUT_INFO info;
    memset(&info, 0, sizeof info);
    // The limit is applied before the cast: 256 cut to a byte would give 0 loops.
    info.LVinputValidNum = LoopMax > LVINPUT_Loop_Max ? LVINPUT_Loop_Max : static_cast<uint8_t>(LoopMax);
    // Looked up once, here, so the module's record has to exist before this device is created.
    // With an address of 0 the periodic function does nothing.
    info.DevN4IOAddr = N4IO_Local_Record();
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

void Dev_LVinput_Dis(uint32_t DevAddr) {
    if (DevAddr == 0 || !input_work(DevAddr)) return;
    Device_Public_Information_G head;
    NOR_LVINPUT_INFO in;
    if (!load(DevAddr, Dev_Host_LVinput, head, in) || in.DevN4IOAddr == 0) return;
    BUS_N4IO_INFO io;
    if (!load_io(in.DevN4IOAddr, io)) return;
    // Fixed for the whole pass, so every input in it is treated alike. On the first pass the
    // levels of PIR and dry contacts are taken over without a press or release event.
    const bool first = in.Dev_Init_Flag == 0;
    const uint32_t now = SysTick_1s;
    bool done = false;
    for (uint8_t k = 0; k < N4IO_DI_Num; ++k) {
        const uint8_t kind = io.DI_Type[k] & 0x0F;
        if (kind == BUS_N4IO_DI_Key_Type) {
            const uint8_t c = io.DI_Start[k];
            if (c == 0) continue;
            cursor_here(head);
            // Each input holds one pending event; a newer one replaces one not yet taken.
            in.DevReadBuf[k] = c;
            in.DevReadBufLast[k] = c;
            if (c == 2) last_input(Dev_Host_LVinput, head.addr, k);
            if (c == 3) last_input(kNoInput, 0, 0);
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Key_Type:%d 回路:%d 状态:%d", "LVinput", kind, k, c);
            pc_input_report(k, c);
            // A key code is an event, not a level. Left in the module's record it would be found
            // again on the next pass and reported twice.
            io.DI_Start[k] = 0;
            done = true;
            continue;
        }
        if (kind != BUS_N4IO_DI_Pir_Type && kind != BUS_N4IO_DI_Dry_Type) continue;
        if (io.DI_Start[k] != io.DI_LastStart[k] || (first && io.DI_Init_flag == 1)) {
            io.DI_LastStart[k] = io.DI_Start[k];
            const uint8_t s = io.DI_Start[k];
            if (s == 0) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s,Loop:%d Release", "LVinput", k);
                in.DevReadBuf[k] = 0;
                in.DevReadBufLast[k] = LVINPUT_Release;
                if (!first) {
                    in.DevReadBuf[k] = LVINPUT_Release;
                    cursor_here(head);
                    last_input(kNoInput, 0, 0);
                }
            } else if (s == 1) {
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s,Loop:%d Press", "LVinput", k);
                in.DevReadBuf[k] = 0;
                in.DevReadBufLast[k] = LVINPUT_Press;
                // Also set on the silent first pass, so a dry contact already closed at the start
                // gives no press event, but does give a hold event later.
                in.HoldTick[k] = now;
                if (!first) {
                    in.DevReadBuf[k] = LVINPUT_Press;
                    cursor_here(head);
                    last_input(Dev_Host_LVinput, head.addr, k);
                }
            }
            pc_input_report(k, s);
            done = true;
        }
        // The hold waits until the press has been taken, since both use the same byte. On the
        // one-second counter a press at 10 gives a hold at 12, not at 11. The tick then restarts,
        // so a contact still closed gives another at 14 if the first was taken by then. PIR inputs
        // have no hold.
        if (kind == BUS_N4IO_DI_Dry_Type && in.DevReadBuf[k] == 0 && in.DevReadBufLast[k] == LVINPUT_Press &&
            now - in.HoldTick[k] > 1) {
            in.HoldTick[k] = now;
            in.DevReadBuf[k] = LVINPUT_Hold;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s Loop:%d Hold", "LVinput", k);
            done = true;
        }
    }
    if (!done) return;
    in.Dev_Init_Flag = 1;
    // Both records belong together: this one carries the events, the module's the updated
    // DI_LastStart and the cleared key codes. Without the second write the same changes would be
    // found again.
    Dev_Private_Write(DevAddr, in);
    N4IO_Info_Write(in.DevN4IOAddr, io);
}

uint8_t Dev_LVinput_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) {
    if (DevAddr == 0 || DevInputLoop >= LVINPUT_Loop_Max) return 0;
    // Asked at every visit of the scene task: one byte decides most of them.
    const uint32_t at = DevAddr + Dev_Privately + offsetof(NOR_LVINPUT_INFO, DevReadBuf) + DevInputLoop;
    if (SRAM_Read_Byte(at) != DevInputType) return 0;
    Device_Public_Information_G head;
    NOR_LVINPUT_INFO in;
    if (!load(DevAddr, Dev_Host_LVinput, head, in)) return 0;
    // The quick look read a bare byte from an unchecked record, so the test is repeated on the
    // loaded copy, now also against the device's own loop count.
    if (DevInputLoop >= in.LVinputValidNum || in.DevReadBuf[DevInputLoop] != DevInputType) return 0;
    in.DevReadBuf[DevInputLoop] = 0;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "%s %d: %d 动作清空", "LVinput", DevInputLoop, DevInputType);
    Dev_Private_Write(DevAddr, in);
    return 1;
}

// ---- outputs ----

void ZUK_Nor_Dev_LVoutput_Init(uint8_t devaddr) {
    Device_Public_Information_G head = Dev_Head_Init(Dev_Host_LVoutput, devaddr, Host_Port, 0, 0, 0, 0);
    head.DevFunInfo.Dev_Data_Process = DEV_CB_Dev_LVoutput_Dis;
    head.DevFunInfo.Dev_Output_Ctrl = DEV_CB_QEM_LVoutput_Control_State;
    head.DevFunInfo.Dev_Output_Loop_State_Get = DEV_CB_LVoutput_Loop_State;
    NOR_LVOUTPUT_INFO info;
    memset(&info, 0, sizeof info);
    info.LVoutputLoopValidNum = LVOUTPUT_Loop_Num;
    info.DevN4IOAddr = N4IO_Local_Record();
    Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}

// Takes only the address from the entry; the number of loops is always LVOUTPUT_Loop_Num.
void ZUK_Nor_Dev_LVoutput_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info != nullptr) ZUK_Nor_Dev_LVoutput_Init(dev_info->addr);
}

void Dev_LVoutput_Dis(uint32_t DevAddr) {
    // The whole private part is small; the module's record is read only
    // when a target changed or its first sync is due.
    // Nor is the private part read again after an idle pass while neither
    // record is written.
    if (DevAddr == 0 || output_pass.idle(DevAddr)) return;
    NOR_LVOUTPUT_INFO peek;
    // This copy is not checked and serves only to decide whether there is work; the values acted
    // on come from load below.
    Dev_Private_Read(DevAddr, peek);
    if (!slot_addr(peek.DevN4IOAddr)) return;
    bool work = peek.init_flag == 0 && SRAM_Read_Byte(peek.DevN4IOAddr + kIoInitFlag) == 1;
    for (uint8_t k = 0; k < LVOUTPUT_Loop_Slots && !work; ++k)
        work = k < peek.LVoutputLoopValidNum && peek.DevLVoutputState[k] != peek.DevLVoutputStateLast[k];
    // No output depends on the clock, so a pass without work can always be marked.
    if (!work) {
        output_pass.mark(DevAddr, peek.DevN4IOAddr);
        return;
    }
    Device_Public_Information_G head;
    NOR_LVOUTPUT_INFO out;
    if (!load(DevAddr, Dev_Host_LVoutput, head, out) || out.DevN4IOAddr == 0) return;
    BUS_N4IO_INFO io;
    if (!load_io(out.DevN4IOAddr, io)) return;
    // The count comes from the record, so it is limited to the size of the target arrays before it
    // bounds a loop.
    const uint8_t n = out.LVoutputLoopValidNum > LVOUTPUT_Loop_Slots ? LVOUTPUT_Loop_Slots : out.LVoutputLoopValidNum;
    bool changed = false;
    if (out.init_flag == 0 && io.DI_Init_flag == 1) {
        out.init_flag = 1;
        changed = true;
        for (uint8_t k = 0; k < n; ++k) {
            // The module's real levels become both target and last target: level bits 00101 put
            // loops 0 and 2 on. The loop below then finds no difference and sends nothing.
            const uint8_t on = (io.DO_Level_Actual_Start >> k) & 1;
            out.DevLVoutputState[k] = on;
            out.DevLVoutputStateLast[k] = on;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, on ? "DO 初始化:第%d路 开" : "DO 初始化:第%d路 关", k);
        }
    }
    for (uint8_t k = 0; k < n; ++k) {
        if (out.DevLVoutputState[k] == out.DevLVoutputStateLast[k]) continue;
        // Means handed to the module's record, not yet switched at the output.
        out.DevLVoutputStateLast[k] = out.DevLVoutputState[k];
        changed = true;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "准备同步弱电输出的状态，回路:%d 状态:%d", k, out.DevLVoutputState[k]);
        // The module has five outputs: a loop beyond them stays a target
        // only, never a write past the module's control codes.
        if (k >= N4IO_DO_Num) continue;
        io.DO_Control[k] = out.DevLVoutputState[k] ? BUS_N4IO_OUT_HIGH : BUS_N4IO_OUT_LOW;
        // Added to the bits already there, so requests of other loops stay: loops 1 and 3 together
        // give 0x0A.
        io.DO_Control_Flag = static_cast<uint8_t>(io.DO_Control_Flag | (1u << k));
    }
    if (!changed) return;
    if (g_pc_test.test_flag == PC_TEST_UDP_Control)
        ZUK_PC_Testing_Data_Reported(2, DEV_N4IO_Type, 0, N4IO_Mirror_Relay, 4);
    // The targets now count as handed over, so the module's record must be written as well, or the
    // change would never reach the output.
    Dev_Private_Write(DevAddr, out);
    N4IO_Info_Write(out.DevN4IOAddr, io);
}

void QEM_LVoutput_Control_State(uint32_t, uint16_t, uint32_t devaddr, uint16_t DevOutputLoop, uint16_t DevOutputType) {
    Device_Public_Information_G head;
    NOR_LVOUTPUT_INFO out;
    if (!load(devaddr, Dev_Host_LVoutput, head, out)) return;
    if (DevOutputLoop >= out.LVoutputLoopValidNum || DevOutputLoop >= LVOUTPUT_Loop_Slots) return;
    const uint8_t mode = static_cast<uint8_t>(DevOutputType);
    uint8_t target;
    if (mode == 1) {
        target = 1;
    } else if (mode == 2) {
        target = 0;
    } else if (mode == 4) {
        // Reverses the stored target, not the measured level. Two such commands before the next
        // periodic pass cancel out, and nothing is sent.
        target = out.DevLVoutputState[DevOutputLoop] ? 0 : 1;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "弱电输出闪烁赋值,start:%d", target);
    } else {
        return;
    }
    // An unchanged target causes no write, so an idle mark on the record survives.
    if (out.DevLVoutputState[DevOutputLoop] == target) return;
    out.DevLVoutputState[DevOutputLoop] = target;
    Dbg_Println(DBG_BIT_LOGIC_STATUS, "LVoutput loop:%d,state:%d", DevOutputLoop, target);
    Dev_Private_Write(devaddr, out);
}

uint16_t LVoutput_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) {
    if (devaddr == 0) return 0;
    const uint8_t n = SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(NOR_LVOUTPUT_INFO, LVoutputLoopValidNum));
    if (DevOutputLoop >= n || DevOutputLoop >= LVOUTPUT_Loop_Slots) return 0;
    // Reads the target, 1 for on and 2 for off, straight from the record. DevLVoutputState must
    // therefore remain the first field of the private part.
    return SRAM_Read_Byte(devaddr + Dev_Privately + DevOutputLoop) ? 1 : 2;
}
