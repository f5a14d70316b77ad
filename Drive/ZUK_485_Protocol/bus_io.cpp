/*
 * Drives the bus I/O module (relays, digital outputs, inputs, clock) through one record in the
 * external SRAM. Requests only mark work in that record; a send turn turns the most urgent mark
 * into one frame, and the reply to it clears the mark and updates the stored states. The send and
 * reply steps work on a RAM copy and must write it back, because sequence number, command and
 * masks of the last frame are what the next reply is judged by. The first accepted reply while
 * DI_Init_flg is 0 decides the module variant and queues the input configuration, so later replies
 * can be read in the right layout.
 */
#include "Drive/ZUK_485_Protocol/bus_io.h"

#include <string.h>

#include "Drive/Logging/logging.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/bus_port.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

// 0 makes the next accepted reply a detection reply that sets the variant; a kind mismatch puts it
// back to 0. It is one flag for the driver, not one per record.
uint8_t DI_Init_flg = 0;
// Valid module clocks in a row that equalled the MCU clock; rewriting the MCU clock sets it back
// to 0.
uint8_t rtc_err = 0;

namespace {

constexpr uint8_t kLocalAddr = 0;
constexpr uint16_t kMask7 = 0x7F;
constexpr uint16_t kMask13 = 0x1FFF;
constexpr uint8_t kDOMaskCut = 0x7F;
constexpr uint8_t kRtcErrMax = 200;
// Replies without a usable clock before the time source changes to the server.
constexpr uint8_t kVrioRtcMiss = 10;
constexpr uint8_t kTimeSelectServer = 1;
// Bit 0: the server time is valid; bit 1: the module wants the clock.
constexpr uint8_t kTimeSyncServer = 0x01;
constexpr uint8_t kTimeSyncModule = 0x02;
// Largest frame the unit sends (relay pulses of 24 relays).
constexpr uint8_t kFrameMax = 61;
// The two fixed values the input configuration carries, high byte first.
constexpr uint8_t kDiFixed[4] = {0x03, 0xE8, 0x0B, 0xB8};

// Unsigned subtraction stays right when the tick wraps: stamp 0xFFFFFFF0 and tick 0x10 give 32 ms.
uint32_t since(uint32_t stamp) { return SysTick_1ms - stamp; }

const char *var_name(uint8_t v) {
    // A version that is neither of the first two, the unknown one included, is printed as N20IO.
    return v == N4IO_Var_N4IO ? "N4IO" : v == N4IO_Var_VRIO ? "VRIO" : "N20IO";
}

// 2-bit code of entry i into a map starting at buf[at].
void put2(uint8_t *buf, uint8_t at, uint8_t i, uint8_t code) {
    // Four entries share a byte, lowest bits first. Entry 5 with code 2 lands in byte at + 1,
    // shifted by 2, as 0x08. The code is only ORed in, so the buffer must start zeroed.
    buf[at + i / 4] = static_cast<uint8_t>(buf[at + i / 4] | ((code & 3) << (2 * (i % 4))));
}
uint8_t get2(const uint8_t *buf, uint8_t at, uint8_t i) { return (buf[at + i / 4] >> (2 * (i % 4))) & 3; }
// High byte first, as the pulse times go out; the music time is the exception and goes low byte
// first.
void put_be16(uint8_t *buf, uint8_t at, uint16_t v) {
    buf[at] = static_cast<uint8_t>(v >> 8);
    buf[at + 1] = static_cast<uint8_t>(v);
}

// Working copy of a record. Changes to info take effect only once N4IO_Info_Write stores them;
// head is only read after loading.
struct Rec {
    uint32_t addr;
    Device_Public_Information_G head;
    BUS_N4IO_INFO info;
};

// A record the driver may change: one of its own, whole.
bool load(uint32_t dev, Rec &r) {
    // 0 stands for "no record", so the result of a lookup can be passed in unchecked.
    if (dev == 0) return false;
    r.addr = dev;
    Dev_Head_Read(dev, &r.head);
    // The type and exact length are tested before the private part is read, since a record of
    // another device or size would be misread as BUS_N4IO_INFO.
    if (r.head.type != DEV_N4IO_Type || r.head.data_len != Dev_Privately + sizeof(BUS_N4IO_INFO)) return false;
    if (!Dev_Record_Valid_With_Head(dev, r.head)) return false;
    N4IO_Info_Read(dev, r.info);
    return true;
}

// The frame is sent and the sequence rule applied; cmd goes to Send_Type.
void send_frame(Rec &r, uint8_t *f, uint8_t len, uint8_t cmd) {
    BUS_N4IO_INFO &i = r.info;
    const uint8_t type = BUS_Pkt_Next_Type(i.DevSendSN, i.DevSendCnt);
    // header_ok compares the reply with this number, so the caller has to write the record back
    // after sending.
    i.DevSendSN = type & BUS_SN_Mask;
    f[PKT_ADD_FM] = BUS_Host_Addr;
    f[PKT_TYPE] = type;
    f[PKT_DevType] = BUS_N4IO_DevType;
    f[PKT_ADD_TO] = BUS_Module_Addr;
    f[PKT_CMD] = cmd;
    // Sealed last, once the header and parameters are in place; a byte changed afterwards would no
    // longer match the seal.
    BUS_Pkt_Seal(f, len);
    // Tells acknowledge which pending mask the result byte of the reply may clear.
    i.Send_Type = cmd;
    MCU485_SendString(r.head.port, f, len);
    if (cmd != ZUK_N4IO_Inquire_CMD) LOG_Device_COMM_Send_Control_Record2(r.addr + Dev_port, r.addr + Dev_baud, f, len);
}

bool wide(const BUS_N4IO_INFO &i) { return i.N4IO_Version == N4IO_Var_VRIO; }

// ---- frames: each fills the parameters of its command from the record ----

void BUS_N4IO_Inquire_Datasend(Rec &r) {
    uint8_t f[BUS_PKT_Min_Len] = {};
    send_frame(r, f, sizeof f, ZUK_N4IO_Inquire_CMD);
}

void BUS_N4IO_Relay_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[kFrameMax] = {};
    // 24 relays need 6 map bytes, 20 need 5; the frame length below follows from that.
    const uint8_t n = wide(i) ? 24 : 20;
    const uint32_t mask = i.Relay_Control_Flag;
    for (uint8_t k = 0; k < n; ++k)
        if (mask & (1ul << k)) put2(f, PKT_PARA, k, i.Relay_Control[k]);
    // Remembers what this frame carries, so its acknowledgement leaves relays requested later
    // pending. The whole mask is kept, bits above n too: after a relay reset sets 0xFFFFFFFF, one
    // acknowledgement clears all 32 bits.
    i.Last_Relay_Control_Flag = mask;
    send_frame(r, f, static_cast<uint8_t>(PKT_PARA + n / 4), ZUK_N4IO_Set_Relay_CMD);
}

void BUS_N4IO_Relay_Inching_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[kFrameMax] = {};
    const uint8_t n = wide(i) ? 24 : 20;
    // The pulse times follow the code map, one u16 per relay, requested or not. For 24 relays the
    // frame is 7 + 6 + 48 = 61 bytes, exactly kFrameMax.
    const uint8_t times = static_cast<uint8_t>(PKT_PARA + n / 4);
    const uint32_t mask = i.Relay_Inching_Control_Flag;
    for (uint8_t k = 0; k < n; ++k) {
        if (!(mask & (1ul << k))) continue;
        put2(f, PKT_PARA, k, i.Relay_Mode[k]);
        put_be16(f, static_cast<uint8_t>(times + 2 * k), i.Relay_Inching_Time[k]);
    }
    i.Last_Relay_Inching_Control_Flag = mask;
    send_frame(r, f, static_cast<uint8_t>(times + 2 * n), ZUK_N4IO_Set_Relay_Inching_CMD);
}

void BUS_N4IO_DO_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[kFrameMax] = {};
    const uint8_t mask = i.DO_Control_Flag & kDOMaskCut;
    for (uint8_t k = 0; k < N4IO_DO_Num; ++k)
        if (mask & (1u << k)) put2(f, PKT_PARA, k, i.DO_Control[k]);
    i.Last_DO_Control_Flag = mask;
    // Two map bytes hold 8 codes, four hold 16. The map keeps its full width though at most seven
    // outputs are set, as the module expects a fixed layout per variant.
    const uint8_t bytes = i.N4IO_Version == N4IO_Var_N4IO ? 2 : 4;
    send_frame(r, f, static_cast<uint8_t>(PKT_PARA + bytes), ZUK_N4IO_Set_Do_CMD);
}

void BUS_N4IO_DO_Inching_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[kFrameMax] = {};
    const uint8_t bytes = i.N4IO_Version == N4IO_Var_N4IO ? 2 : 4;
    const uint8_t times = static_cast<uint8_t>(PKT_PARA + bytes);
    const uint8_t mask = i.DO_Inching_Control_Flag & kDOMaskCut;
    for (uint8_t k = 0; k < N4IO_DO_Num; ++k) {
        if (!(mask & (1u << k))) continue;
        put2(f, PKT_PARA, k, i.DO_Mode[k]);
        put_be16(f, static_cast<uint8_t>(times + 2 * k), i.DO_Inching_Time[k]);
    }
    i.Last_DO_Inching_Control_Flag = mask;
    // Each map byte covers four outputs with two time bytes each, hence 8 per map byte: 2 give 16
    // bytes of times, 4 give 32.
    send_frame(r, f, static_cast<uint8_t>(times + 8 * bytes), ZUK_N4IO_Set_Do_Inching_CMD);
}

void BUS_N4IO_DI_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[kFrameMax] = {};
    const bool small = i.N4IO_Version == N4IO_Var_N4IO;
    const uint8_t n = small ? 8 : N4IO_DI_Num;
    // Offsets follow from 8 or 16 reserved places: small 7 + 2 = 9, + 2 = 11, + 8 = 19; large 7 +
    // 4 = 11, + 4 = 15, + 16 = 31. Changing a width moves everything behind it.
    const uint8_t kinds = PKT_PARA, levels = small ? 9 : 11, times = small ? 11 : 15, fixed = small ? 19 : 31;
    const uint16_t mask = i.DI_Control_Flag;
    for (uint8_t k = 0; k < n; ++k) {
        if (!(mask & (1u << k))) continue;
        // DI_Type packs two fields: the kind in the low bits and the trigger level from bit 4 up.
        // They go into separate maps.
        put2(f, kinds, k, i.DI_Type[k] & 3);
        put2(f, levels, k, (i.DI_Type[k] >> 4) & 3);
        f[times + k] = i.DI_Detection_Time[k];
    }
    memcpy(f + fixed, kDiFixed, sizeof kDiFixed);
    i.Last_DI_Control_Flag = mask;
    send_frame(r, f, static_cast<uint8_t>(fixed + sizeof kDiFixed), ZUK_N4IO_Set_Di_CMD);
}

void BUS_VRIO_SetRTCTime_Datasend(Rec &r) {
    S_RTC t = MCU_RTC_Data;
    // The stored server time is as old as its arrival, so the seconds since then are added:
    // 12:00:00 received at tick 100 is sent as 12:01:00 at tick 160. Without a valid server time
    // the MCU clock is used.
    if (DevActionGlobal.TimeSyncFlag & kTimeSyncServer)
        Unix_Conversion_To_RTC(&t, RTC_Conversion_To_Unix(&Net_RTC_Data) + (SysTick_1s - g_time_info.Mcu_GetTime_tick));
    uint8_t f[14] = {};
    // Same order in which take_clock reads the clock of a reply: year first, week last.
    const uint8_t clock[7] = {t.year, t.month, t.day, t.hour, t.minute, t.second, t.week};
    memcpy(f + PKT_PARA, clock, sizeof clock);
    send_frame(r, f, sizeof f, ZUK_N4IO_SetRTC_CMD);
}

void BUS_N4IO_MUSIC_Control_Datasend(Rec &r) {
    BUS_N4IO_INFO &i = r.info;
    uint8_t f[9] = {};
    uint8_t len = PKT_PARA;
    // The small variant gets the bare command; the others also get the time, low byte first.
    if (i.N4IO_Version != N4IO_Var_N4IO) {
        f[PKT_PARA] = static_cast<uint8_t>(i.Music_Power_Off_Time);
        f[PKT_PARA + 1] = static_cast<uint8_t>(i.Music_Power_Off_Time >> 8);
        len = 9;
    }
    send_frame(r, f, len, ZUK_N4IO_CloseMusic_CMD);
}

}  // namespace

void N4IO_Info_Read(uint32_t dev, BUS_N4IO_INFO &info) { Dev_Private_Read(dev, info); }
// Replaces the whole private part, so the copy must have been read from the same record shortly
// before; a change stored in between is overwritten.
void N4IO_Info_Write(uint32_t dev, const BUS_N4IO_INFO &info) { Dev_Private_Write(dev, info); }
uint32_t N4IO_Local_Record(void) { return Find_Device_List_Information(DEV_N4IO_Type, kLocalAddr); }

// ---- creation ----

void ZUK_BUS_VRIO_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *, uint16_t) {
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Device_Public_Information_G head =
        Dev_Head_Init(DEV_N4IO_Type, e.addr, Bus_port, N4IO_Baud, N4IO_REPEATSENDTIMEMAX, N4IO_SEND_WAIT_TIME, 0);
    head.polling_cf = DEV_CB_ZUK_BUS_N4IO_Cycle_Call;
    head.processing_cf = DEV_CB_ZUK_BUS_N4IO_Data_Processing;
    BUS_N4IO_INFO info;
    // Clears padding too, because the structure is stored as raw bytes.
    memset(&info, 0, sizeof info);
    // Stays unknown until the first accepted reply; the module is not asked for its variant
    // separately.
    info.N4IO_Version = N4IO_Var_Unknown;
    for (uint8_t k = 0; k < N4IO_DI_Num; ++k) {
        // The seventh input starts as an active-low key, the others with the default.
        info.DI_Type[k] = k == 6 ? (BUS_N4IO_DI_Key_Type | BUS_N4IO_DI_Level_LOW) : BUS_N4IO_DI_Default;
        info.DI_Detection_Time[k] = BUS_N4IO_DI_Debounce_Default;
    }
    // Counted only when the list took the record, so device_num stays in step with the list.
    if (Add_BUS_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info) == DEV_ADD_OK)
        BUS485_Info.device_num = static_cast<uint8_t>(BUS485_Info.device_num + 1);
}

void ZUK_BUS_VRIO_DI_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len) {
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_BUS_VRIO_DI_For_Logic_Init");
    if (dev_info == nullptr) return;
    const LOGICFILE_DEVICE_INFO e = *dev_info;
    Rec r;
    // Works on the local record, whatever address the entry names; it must have been created
    // before this call.
    if (!load(N4IO_Local_Record(), r)) return;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, "本地IO地址:%08X", static_cast<unsigned>(r.addr));
    BUS_N4IO_INFO &i = r.info;
    uint8_t n = static_cast<uint8_t>(e.input_num);
    // Keeps the loop inside the DI arrays; inputs from n up keep the values they had.
    if (n > N4IO_DI_Num) n = N4IO_DI_Num;
    const uint32_t need = LogicFile_DeviceInfo_InputSet + uint32_t{LogicFile_DeviceInfo_Input_Len} * n;
    // A short frame is only reported here. The loop still takes the entries that are complete and
    // gives the rest defaults.
    if (data == nullptr || data_len < need)
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "初始化DI数据长度不对 %d - %d ", data_len, static_cast<int>(need));
    for (uint8_t k = 0; k < n; ++k) {
        const uint32_t at = LogicFile_DeviceInfo_InputSet + uint32_t{LogicFile_DeviceInfo_Input_Len} * k;
        bool ok = false;
        // An entry the frame does not hold takes the default, never the bytes behind the frame.
        if (data != nullptr && at + LogicFile_DeviceInfo_Input_Len <= data_len) {
            const uint8_t kind = data[at], level = data[at + 1], debounce = data[at + 2];
            const bool kind_ok = kind >= BUS_N4IO_DI_Key_Type && kind <= BUS_N4IO_DI_Dry_Type;
            if (kind == BUS_N4IO_DI_Key_Type) Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - 按键", k + 1);
            else if (kind == BUS_N4IO_DI_Pir_Type) Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - PIR", k + 1);
            else if (kind == BUS_N4IO_DI_Dry_Type) Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - 干接点", k + 1);
            else Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - 类型不对", k + 1);
            const bool level_ok = level == 1 || level == 2;
            if (!level_ok)
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - 触发电平数据不对 消抖时间:%d0ms", k + 1, debounce);
            // Both bytes must be valid, otherwise the whole entry falls back: a good kind with
            // level 3 takes the default kind, level and debounce.
            if (kind_ok && level_ok) {
                i.DI_Type[k] = static_cast<uint8_t>(kind | (level == 1 ? BUS_N4IO_DI_Level_HIGH : BUS_N4IO_DI_Level_LOW));
                // In steps of 10 ms, as the debug text above prints it: 5 reads as 50ms.
                i.DI_Detection_Time[k] = debounce;
                ok = true;
            }
        }
        if (!ok) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI%d - 采用默认参数", k + 1);
            i.DI_Type[k] = BUS_N4IO_DI_Default;
            i.DI_Detection_Time[k] = BUS_N4IO_DI_Debounce_Default;
        }
    }
    // Nothing is queued here. The configuration goes out when a detection reply or a kind mismatch
    // sets DI_Control_Flag.
    N4IO_Info_Write(r.addr, i);
    ZUK_Nor_Dev_LVinput_Init(e.addr, e.input_num);
}

// ---- the send turn ----

uint8_t ZUK_BUS_N4IO_Cycle_Call(uint32_t dev_addr) {
    Rec r;
    if (!load(dev_addr, r)) return 0;
    BUS_N4IO_INFO &i = r.info;
    // While the bus engine waits in Baud_Wait only an inquiry goes out. Pending commands stay
    // marked, and the turn does not count towards offline.
    if (r.head.port == Bus_port && BUS485_Info.BUS_Start == Baud_Wait) {
        BUS_N4IO_Inquire_Datasend(r);
        N4IO_Info_Write(dev_addr, i);
        return 1;
    }
    bool sent = false;
    if (i.Music_Power_Off_Enable_Flag == 1) {
        // Repeated each turn until acknowledged or until the off time plus the grace period has
        // passed; then the request is dropped and the turn is free for other work.
        if (since(i.Music_Power_Off_Tick) < i.Music_Power_Off_Time + BUS_N4IO_Music_Off_Grace) {
            BUS_N4IO_MUSIC_Control_Datasend(r);
            sent = true;
        } else {
            i.Music_Power_Off_Enable_Flag = 0;
        }
    }
    // One frame per turn, in order of priority. A command mask stays set until its
    // acknowledgement, so the branches below it wait while it is being repeated.
    if (sent) {
    } else if (i.Relay_Control_Flag != 0) {
        BUS_N4IO_Relay_Control_Datasend(r);
    } else if (i.Relay_Inching_Control_Flag != 0) {
        BUS_N4IO_Relay_Inching_Control_Datasend(r);
    } else if (i.DI_Control_Flag != 0) {
        // Restarts the settle time with each configuration frame sent after a mismatch, so states
        // reported meanwhile raise no input events, and has the baseline of the input states taken
        // again.
        if (i.DI_Reset_Flag == 1) {
            i.DI_Reset_Tick = SysTick_1ms;
            i.DI_Init_flag = 0;
        }
        BUS_N4IO_DI_Control_Datasend(r);
    } else if (i.DO_Control_Flag != 0) {
        BUS_N4IO_DO_Control_Datasend(r);
    } else if (i.DO_Inching_Control_Flag != 0) {
        BUS_N4IO_DO_Inching_Control_Datasend(r);
    } else if (i.Relay_Reset_Flag == 1) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO Relay Reset!!!!!!");
        i.Relay_Reset_Flag = 0;
        // A toggle sent again would flip its relay a second time: those
        // relays are left as they are.
        for (uint8_t k = 0; k < N4IO_Relay_Num; ++k)
            if (i.Relay_Control[k] == BUS_N4IO_OUT_TOGGLE) i.Relay_Control[k] = 0;
        // Marks all relays so the last requested codes go out again. A code of 0 leaves its place
        // in the map empty, the same as a relay that was not requested.
        i.Relay_Control_Flag = 0xFFFFFFFF;
        BUS_N4IO_Relay_Control_Datasend(r);
    } else if (i.rtc_set_flag == 1 || (DevActionGlobal.TimeSyncFlag & kTimeSyncModule)) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO Set RTC!!!!!!");
        // Cleared on sending, as acknowledge knows no result for the clock. If the frame is lost,
        // a later invalid module clock sets the flag again.
        i.rtc_set_flag = 0;
        DevActionGlobal.TimeSyncFlag = static_cast<uint8_t>(DevActionGlobal.TimeSyncFlag & ~kTimeSyncModule);
        BUS_VRIO_SetRTCTime_Datasend(r);
    } else {
        BUS_N4IO_Inquire_Datasend(r);
    }

    // Start of the reply time that is logged when an inquiry brings a change.
    i.inquire_tick = SysTick_1ms;
    ZUK_Communication_Record(&i.comm_record, ZUK_COMM_SEND, 0);
    // Counts turns without an accepted reply: three turns raise it from 0 to 3, and the fourth
    // marks the module offline and starts again at 0. An accepted reply clears it.
    if (i.DevSendCnt <= 2) {
        i.DevSendCnt = static_cast<uint8_t>(i.DevSendCnt + 1);
    } else {
        if (i.DevOffline != 1) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO OFFLINE");
            LOG_Device_Online_Record(DEV_N4IO_Type, r.head.addr, 2);
        }
        i.DevOffline = 1;
        i.DevSendCnt = 0;
        // Remembers what was last written to the fault state, so that state is written once per
        // change and not on every fourth silent turn.
        if (i.DevOfflineLast != 1) {
            i.DevOfflineLast = 1;
            Write_Device_Fault_State(DEV_N4IO_Type, r.head.addr, In_ErrFun_LineState, DEV_IS_OFFLINE);
        }
    }
    // Must come after the frame is built: the sequence number, Send_Type and Last_ masks set there
    // are needed when the reply arrives.
    N4IO_Info_Write(dev_addr, i);
    return 1;
}

// ---- replies ----

uint8_t ZUK_VRIO_RTC_TimeValid(const uint8_t *d) {
    struct Field {
        uint8_t lo, hi;
        const char *msg;
    };
    // Bounds are BCD, 0x59 being 59, and BCD bytes keep their order in a plain comparison.
    static constexpr Field kFields[6] = {
        {0x24, 0x50, "N4IO year error:%02x"}, {0x01, 0x12, "N4IO mon error:%02x"},
        {0x01, 0x31, "N4IO day error:%02x"},  {0x00, 0x23, "N4IO hour error:%02x"},
        {0x00, 0x59, "N4IO min error:%02x"},  {0x00, 0x59, "N4IO sec error:%02x"},
    };
    for (uint8_t k = 0; k < 6; ++k) {
        if (RTC_TimeDate_Correct_Figure(d[k]) || d[k] < kFields[k].lo || d[k] > kFields[k].hi) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, kFields[k].msg, d[k]);
            // Returns 1 for a bad clock and 0 for a good one.
            return 1;
        }
    }
    if (d[6] >= 7) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO week error:%02x", d[6]);
        return 1;
    }
    return 0;
}

namespace {

void take_clock(BUS_N4IO_INFO &i, const uint8_t *buf, uint16_t len) {
    const uint8_t *c = buf + 24;
    // A short reply, or zeros in year, month or day, means there is no clock to take. It counts as
    // a miss but does not ask for the module to be set.
    if (len >= N4IO_Clock_Len && c[0] != 0 && c[1] != 0 && c[2] != 0) {
        if (ZUK_VRIO_RTC_TimeValid(c) != 0) {
            // An invalid clock has the time sent to the module in a later turn.
            i.rtc_set_flag = 1;
        } else {
            g_time_info.vrio_rtc_cnt = 0;
            g_time_info.time_select = RTC_SELECT_MCU;
            S_RTC now;
            RTC_ReadDate(&now);
            // The reply runs from year to second, then week; S_RTC starts with the second, so the
            // bytes are reordered before comparing.
            const S_RTC got = {c[5], c[4], c[3], c[6], c[2], c[1], c[0]};
            // The MCU clock is rewritten only when it differs. After 200 equal readings in a row
            // the next equal one selects the server time.
            if (memcmp(&now, &got, sizeof now) != 0) {
                RTC_WriteDate(got);
                RTC_ReadDate(&RTC_Raw_Data);
                rtc_err = 0;
            } else if (rtc_err < kRtcErrMax) {
                rtc_err = static_cast<uint8_t>(rtc_err + 1);
            } else {
                g_time_info.time_select = kTimeSelectServer;
            }
        }
    }
    // Runs after a good clock as well, which leaves the count at 1; nine further replies without a
    // valid clock then reach 10 and select the server.
    g_time_info.vrio_rtc_cnt = static_cast<uint8_t>(g_time_info.vrio_rtc_cnt + 1);
    if (g_time_info.vrio_rtc_cnt >= kVrioRtcMiss) {
        g_time_info.vrio_rtc_cnt = 0;
        g_time_info.time_select = kTimeSelectServer;
    }
}

bool refuse(const char *caption, const uint8_t *buf, uint16_t len) {
    Dbg_Print_Buff(DBG_BIT_DEVICE_STATUS, caption, buf, len);
    // Returns false so that a failed test can be logged and returned in one statement.
    return false;
}

// The header tests after the check byte, in their order.
bool header_ok(const BUS_N4IO_INFO &i, const uint8_t *buf, uint16_t len) {
    if (buf[PKT_ADD_FM] != BUS_Module_Addr) return refuse("N4IO PKT_ADD_FM Fail:", buf, len);
    // Only an answer to the last frame sent passes; a late reply to an earlier one would otherwise
    // clear the wrong mask.
    if (!BUS_Pkt_SN_OK(buf[PKT_TYPE], i.DevSendSN)) return refuse("N4IO PKT_TYPE Fail:", buf, len);
    if (buf[PKT_DevType] != BUS_N4IO_DevType) return refuse("N4IO PKT_DevType Fail:", buf, len);
    if (buf[PKT_ADD_TO] != BUS_Host_Addr) return refuse("N4IO PKT_ADD_TO Fail:", buf, len);
    if (buf[PKT_CMD] != ZUK_N4IO_Reply_CMD) return refuse("N4IO PKT_CMD Fail:", buf, len);
    // An error result clears nothing: the command stays pending, and DevSendCnt keeps rising as if
    // no reply had come.
    if (buf[PKT_PARA] == ZUK_N4IO_Error_Result) return refuse("N4IO PKT_REV Fail:", buf, len);
    return true;
}

void acknowledge(Rec &r, const uint8_t *buf, uint16_t len) {
    BUS_N4IO_INFO &i = r.info;
    const uint8_t result = buf[PKT_PARA];
    bool acked = true;
    // The result must belong to the command last sent, so a plain inquiry reply, or a result for
    // another command, clears no mask.
    if (i.Send_Type == ZUK_N4IO_Set_Relay_CMD && result == 1) {
        i.Relay_Control_Flag &= ~i.Last_Relay_Control_Flag;
    } else if (i.Send_Type == ZUK_N4IO_Set_Relay_Inching_CMD && result == 2) {
        i.Relay_Inching_Control_Flag &= ~i.Last_Relay_Inching_Control_Flag;
    } else if (i.Send_Type == ZUK_N4IO_Set_Do_CMD && result == 3) {
        i.DO_Control_Flag = static_cast<uint8_t>(i.DO_Control_Flag & ~i.Last_DO_Control_Flag);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4IO_Set_DO_Succ");
    } else if (i.Send_Type == ZUK_N4IO_Set_Do_Inching_CMD && result == 4) {
        i.DO_Inching_Control_Flag = static_cast<uint8_t>(i.DO_Inching_Control_Flag & ~i.Last_DO_Inching_Control_Flag);
    } else if (i.Send_Type == ZUK_N4IO_Set_Di_CMD && result == 5) {
        i.DI_Control_Flag = static_cast<uint16_t>(i.DI_Control_Flag & ~i.Last_DI_Control_Flag);
        // The configuration has arrived, so further frames no longer restart the settle time.
        i.DI_Reset_Flag = 0;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK_N4IO_Set_Di_CMD Clear!!!!!!!");
    } else if (i.Send_Type == ZUK_N4IO_CloseMusic_CMD && result == 8) {
        i.Music_Power_Off_Enable_Flag = 0;
        // Hands the off time to the bus engine, which is told to stop the bus for it.
        BUS485_Info.Bus_Stop_Flag = 1;
        BUS485_Info.Bus_Stop_Time = i.Music_Power_Off_Time;
    } else {
        acked = false;
    }
    if (acked) LOG_Device_COMM_Control_Reply_Record2(r.addr + Dev_port, r.addr + Dev_baud, buf, len);
}

// Kinds and states of the inputs; true when an input event was latched.
// *mismatch when an input reports another kind than configured.
bool inputs(BUS_N4IO_INFO &i, const uint8_t *buf, bool *mismatch) {
    const bool small = i.N4IO_Version == N4IO_Var_N4IO;
    // Seven inputs are evaluated in the small variant, although its configuration frame has eight
    // places.
    const uint8_t n = small ? 7 : N4IO_DI_Num;
    const uint8_t kinds = 8, states = small ? 10 : 12;
    const char *name = var_name(i.N4IO_Version);
    const bool settled = since(i.DI_Reset_Tick) > N4IO_DI_Settle_ms;
    bool event = false;
    for (uint8_t k = 0; k < n; ++k) {
        const uint8_t want = i.DI_Type[k] & 0x0F, got = get2(buf, kinds, k), state = get2(buf, states, k);
        if (want != got) {
            if (small && k < 4)
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO DI_Type %d Fail! %d:%d", k + 1, want, got);
            else
                Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s DI_Type %d Fail! temp1:%d , temp2:%d", name, k + 1, want, got);
            *mismatch = true;
            continue;
        }
        // The reported kind matches the wanted one, so this input needs no further configuration
        // even if the acknowledgement itself was missed.
        i.DI_Control_Flag = static_cast<uint16_t>(i.DI_Control_Flag & ~(1u << k));
        if (!settled) continue;
        // A key counts as an event in each reply that reports a nonzero state, and DI_Start keeps
        // that state afterwards. Other kinds count only when the state changes, a return to 0
        // included.
        if (want == BUS_N4IO_DI_Key_Type) {
            if (state == 0) continue;
            i.DI_Start[k] = state;
            event = true;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s DI_Start%d %d !", name, k + 1, state);
        } else if (state != i.DI_Start[k]) {
            i.DI_Start[k] = state;
            event = true;
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s DI_PIR_Start%d %d !", name, k + 1, state);
        }
    }
    return event;
}

}  // namespace

// Returns 0 when the frame is taken and 1 when it is refused. Checks run from cheap to costly:
// size, length, check byte, then record and header, so a garbled frame never touches the record.
uint8_t ZUK_BUS_N4IO_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len) {
    if (len > N4IO_RecvData_Len_MAX) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO Check_Len Fail!");
        return 1;
    }
    uint8_t buf[N4IO_RecvData_Len_MAX];
    if (BUS_Pkt_Receive(data_addr, len, 0, N4IO_RecvData_Len_MAX, buf, sizeof buf) != BUS_PKT_RX_OK) return 1;
    if (len < BUS_PKT_Min_Len || !BUS_Pkt_Len_OK(buf, len)) {
        refuse("N4IO PKT_LEN Fail:", buf, len);
        return 1;
    }
    if (!BUS_Pkt_Sum_OK(buf, len)) {
        refuse("N4IO Check Fail:", buf, len);
        return 1;
    }
    Rec r;
    if (!load(dev_addr, r)) return 1;
    BUS_N4IO_INFO &i = r.info;
    // A frame whose check byte holds is an exchange heard, whatever follows.
    ZUK_Communication_Record(&i.comm_record, ZUK_COMM_REPLY, 1);
    // Before detection the variant is unknown, so only the shorter status layout is required of
    // the reply.
    const bool detect = DI_Init_flg == 0;
    // A reply shorter than the status layout it is read in has no status
    // to read: refused, not taken with zeros for its missing bytes.
    const uint8_t layout =
        detect || i.N4IO_Version == N4IO_Var_N4IO ? N4IO_Status_Len_V0 : N4IO_Status_Len_V13;
    bool ok = header_ok(i, buf, len);
    if (ok && len < layout) ok = refuse("N4IO PKT_LEN Fail:", buf, len);
    if (!ok) {
        N4IO_Info_Write(dev_addr, i);  // the history only
        return 1;
    }

    // Tested before DevOffline is cleared below, so the return online is logged once.
    if (i.DevOffline == 1) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO LogInfo_Device_Online...........");
        LOG_Device_Online_Record(DEV_N4IO_Type, r.head.addr, 1);
    }
    i.DevSendCnt = 0;
    i.DevOffline = 0;
    if (i.DevOfflineLast != 0) {
        i.DevOfflineLast = 0;
        Write_Device_Fault_State(DEV_N4IO_Type, r.head.addr, In_ErrFun_LineState, DEV_IS_ONLINE);
    }

    if (detect) {
        DI_Init_flg = 1;
        uint16_t mask = kMask7;
        // The reply length alone decides the variant.
        if (len >= N4IO_Detect_Len_V3) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "VRIO USE_FLOOR_TYPE");
            i.N4IO_Version = N4IO_Var_VRIO;
            if (len > 23) i.comm_version = buf[23];
            mask = kMask13;
        } else {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "N4IO USE_FLOOR_TYPE");
            i.N4IO_Version = N4IO_Var_N4IO;
        }
        // Queues all inputs for the next turns. The second copy survives the acknowledgements and
        // lets a mismatch queue the same set again.
        i.DI_Control_Flag = mask;
        i.HxIO_DI_Control_Flag = mask;
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "IO VERSION:%d", i.N4IO_Version);
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Control_Flag:%X", i.DI_Control_Flag);
        N4IO_Info_Write(dev_addr, i);
        // Ends before acknowledge and inputs: the inputs are not configured yet, and a command
        // this reply answered stays pending and is sent again.
        return 0;
    }

    acknowledge(r, buf, len);
    bool mismatch = false;
    const bool event = inputs(i, buf, &mismatch);
    const bool small = i.N4IO_Version == N4IO_Var_N4IO;
    const char *name = var_name(i.N4IO_Version);

    // After the settle time the current states become the baseline once. It has to follow
    // inputs(), which has just stored the states of this reply in DI_Start.
    if (i.N4IO_Version == N4IO_Var_VRIO && i.DI_Init_flag == 0 && since(i.DI_Reset_Tick) > N4IO_DI_Settle_ms) {
        i.DI_Init_flag = 1;
        for (uint8_t k = 0; k < N4IO_DI_Num; ++k) {
            i.DI_LastStart[k] = i.DI_Start[k];
            Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Init_flag Init CH%d:%d", k + 1, i.DI_Start[k]);
        }
    }

    bool changed = false;
    // Small layout: kinds 8, states 10, input levels 12, outputs 13, relays 14 to 16. Large: kinds
    // 8, states 12, levels 16, outputs 18, relays 20 to 22, then version 23, clock 24 to 30 and AC
    // period 31.
    const uint8_t lv = small ? 12 : 16, dv = small ? 13 : 18, rv = small ? 14 : 20;
    i.DI_Level_Actual_Start = small ? buf[lv] : static_cast<uint16_t>(buf[lv] | buf[lv + 1] << 8);
    i.DO_Level_Actual_Start = small ? buf[dv] : static_cast<uint16_t>(buf[dv] | buf[dv + 1] << 8);
    bool outputs_changed = false;
    if (i.DO_Level_Actual_Start != i.DO_Level_Perfect_Start) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "%s_DO_Status Change", name);
        i.DO_Level_Perfect_Start = i.DO_Level_Actual_Start;
        SRAM_Write_Byte(static_cast<uint8_t>(i.DO_Level_Actual_Start), N4IO_Mirror_DO);
        outputs_changed = true;
    }
    if (i.N4IO_Version == N4IO_Var_VRIO) {
        if (len > 23) i.comm_version = buf[23];
        take_clock(i, buf, len);
        // 0xFF marks a reply too short to carry the period, the same value the getter returns when
        // it has nothing to give.
        i.AC_period = len >= N4IO_ACPeriod_Len ? buf[31] : 0xFF;
    }
    i.Relay_Level_Actual_Start = buf[rv] | uint32_t{buf[rv + 1]} << 8 | uint32_t{buf[rv + 2]} << 16;
    if (i.Relay_Level_Actual_Start != i.Relay_Level_Perfect_Start) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, i.N4IO_Version == N4IO_Var_Unknown ? "N20IO_Relay_Status Change"
                                                                                  : "VRIO_Relay_Status Change");
        i.Relay_Level_Perfect_Start = i.Relay_Level_Actual_Start;
        SRAM_Write_Buff(buf + rv, 3, N4IO_Mirror_Relay);
        outputs_changed = true;
    }
    // The report is given an SRAM address, so it has to come after both mirrors are updated.
    if (outputs_changed && g_pc_test.test_flag == PC_TEST_Control)
        ZUK_PC_Testing_Data_Reported(2, DEV_N4IO_Type, 0, N4IO_Mirror_Relay, 4);
    changed = outputs_changed;
    // The raw state word is looked at only after a latched event, so states seen during the settle
    // time do not reach the mirror.
    if (event) {
        const uint8_t sv = small ? 10 : 12;
        i.DI_Actual_State = small ? static_cast<uint32_t>(buf[sv] | buf[sv + 1] << 8)
                                  : buf[sv] | uint32_t{buf[sv + 1]} << 8 | uint32_t{buf[sv + 2]} << 16 |
                                        uint32_t{buf[sv + 3]} << 24;
        if (i.DI_Actual_State != i.DI_Perfect_State) {
            Dbg_Println(DBG_BIT_DEVICE_STATUS, i.N4IO_Version == N4IO_Var_Unknown ? "N20IO_DI_Status Change"
                                                                                      : "VRIO_DI_Status Change");
            i.DI_Perfect_State = i.DI_Actual_State;
            SRAM_Write_Buff(buf + sv, 2, N4IO_Mirror_DI);
            changed = true;
        }
    }

    // A wrong kind has the whole set-up repeated: input configuration, relay states and variant
    // detection. This comes after inputs(), so the full mask replaces the bits cleared there.
    if (mismatch) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "DI_Reset_Flag");
        i.DI_Control_Flag = i.HxIO_DI_Control_Flag;
        i.DI_Reset_Flag = 1;
        i.Relay_Reset_Flag = 1;
        DI_Init_flg = 0;
    }
    // Steady polling would flood the log, so an inquiry reply is recorded only when it brought a
    // change.
    if (i.Send_Type == ZUK_N4IO_Inquire_CMD && changed) {
        Dbg_Println(DBG_BIT_DEVICE_STATUS, "ZUK Inquire_CMD Reply Change");
        LOG_Device_COMM_ASK_TO_Reply_Record2(r.addr + Dev_port, r.addr + Dev_baud, since(i.inquire_tick), buf, len);
    }
    N4IO_Info_Write(dev_addr, i);
    return 0;
}

// ---- requests ----

namespace {

uint8_t request_code(uint8_t start) {
    switch (start) {
    case 1: return BUS_N4IO_OUT_HIGH;
    case 2: return BUS_N4IO_OUT_LOW;
    case 3: return BUS_N4IO_OUT_TOGGLE;
    // 0 means an unknown request, which the callers ignore.
    default: return 0;
    }
}
const char *request_text(uint8_t start) { return start == 1 ? "%s%d HIGH" : start == 2 ? "%s%d LOW" : "%s%d TOGGLE"; }

}  // namespace

// Only marks the request; the frame goes out in a later send turn. loop counts from 0. A second
// request before that turn replaces the first, so the last one wins.
void BUS_N4IO_Control_Relay(uint32_t dev_addr, uint8_t loop, uint8_t start) {
    const uint8_t code = request_code(start);
    if (loop >= N4IO_Relay_Num || code == 0) return;
    Rec r;
    if (!load(dev_addr, r)) return;
    r.info.Relay_Control[loop] = code;
    r.info.Relay_Control_Flag |= 1ul << loop;
    Dbg_Println(DBG_BIT_DEVICE_STATUS, request_text(start), "Relay", loop + 1);
    N4IO_Info_Write(dev_addr, r.info);
}

void BUS_N4IO_Control_Do(uint32_t dev_addr, uint8_t loop, uint8_t start) {
    const uint8_t code = request_code(start);
    if (loop >= N4IO_DO_Num || code == 0) return;
    Rec r;
    if (!load(dev_addr, r)) return;
    r.info.DO_Control[loop] = code;
    r.info.DO_Control_Flag = static_cast<uint8_t>(r.info.DO_Control_Flag | (1u << loop));
    Dbg_Println(DBG_BIT_DEVICE_STATUS, request_text(start), "DO", loop + 1);
    N4IO_Info_Write(dev_addr, r.info);
}

void BUS_N4IO_Music_Close_Control(uint32_t Low_Time) {
    // 0 and times from the maximum up are ignored, while short ones are raised to the minimum
    // below.
    if (Low_Time == 0 || Low_Time >= BUS_N4IO_Music_Off_Max) return;
    Rec r;
    if (!load(N4IO_Local_Record(), r)) return;
    if (Low_Time < BUS_N4IO_Music_Off_Min) Low_Time = BUS_N4IO_Music_Off_Min;
    r.info.Music_Power_Off_Enable_Flag = 1;
    r.info.Music_Power_Off_Time = Low_Time;
    // Starts the window in which the send turn keeps repeating the command.
    r.info.Music_Power_Off_Tick = SysTick_1ms;
    N4IO_Info_Write(r.addr, r.info);
}

void BUS_VRIO_Set_RTC_Time(uint32_t dev_addr) {
    Rec r;
    if (!load(dev_addr, r)) return;
    r.info.rtc_set_flag = 1;
    N4IO_Info_Write(dev_addr, r.info);
}

uint8_t Get_BUS_N4IO_Online_Status(uint32_t devaddr) {
    if (devaddr == 0) return 2;
    // Reads the single byte without checking the record. A new record holds 0 there and so reads
    // as online before any reply has come.
    return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(BUS_N4IO_INFO, DevOffline)) != 0 ? 2 : 1;
}

uint8_t Get_Bus_VRIO_COMM_Info(uint32_t devaddr, uint8_t info_type) {
    if (devaddr == 0) return 0xFF;
    if (info_type == 1) return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(BUS_N4IO_INFO, comm_version));
    if (info_type == 2) return SRAM_Read_Byte(devaddr + Dev_Privately + offsetof(BUS_N4IO_INFO, AC_period));
    // 0xFF also answers an unknown info_type or a missing record.
    return 0xFF;
}
