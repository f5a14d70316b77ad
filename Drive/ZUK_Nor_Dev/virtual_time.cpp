#include "Drive/ZUK_Nor_Dev/virtual_time.h"

#include "Drive/CHECK/check.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

namespace {

constexpr uint16_t kRecordLen = sizeof(Device_Public_Information_G) + sizeof(VIRTUALTIME_STRUCT);
constexpr uint8_t kTimeSyncServer = 0x01;
constexpr uint32_t kHourS = 3600;

// The bounds of the record last found valid, good while its slot's mark in
// SRAM_Watch_VTime stands.
VIRTUALTIME_STRUCT copy;
uint8_t copy_region = SRAM_Watch_None;

bool read_sram(uint32_t dev, VIRTUALTIME_STRUCT &v);

// Head and private part in one read, checked in RAM, and only after a write
// into the record: this runs every 5 ms.
bool read_record(uint32_t dev, VIRTUALTIME_STRUCT &v) {
    const uint8_t region = Dev_Record_Region(dev);
    const bool slot = region != SRAM_Watch_None;
    if (slot && region == copy_region && SRAM_Watch_Marked(SRAM_Watch_VTime, region)) {
        v = copy;
        return true;
    }
    if (!read_sram(dev, v)) return false;
    if (slot) {
        copy = v;
        copy_region = region;
        SRAM_Watch_Mark(SRAM_Watch_VTime, region);
    }
    return true;
}

bool read_sram(uint32_t dev, VIRTUALTIME_STRUCT &v) {
    uint8_t rec[kRecordLen];
    SRAM_Read_Buff(rec, kRecordLen, dev);
    const uint16_t len = static_cast<uint16_t>(rec[Dev_DataLen] | (rec[Dev_DataLen + 1] << 8));
    if (len == kRecordLen) {
        if (CheckSum(rec, kRecordLen) != 0) return false;
    } else if (len < kRecordLen || !Dev_Record_Valid(dev)) {
        return false;
    }
    v.DayStart = rec[Dev_Privately];
    v.DayEnd = rec[Dev_Privately + 1];
    return true;
}

void write_record(uint32_t dev, const VIRTUALTIME_STRUCT &v) {
    Dev_Private_Write(dev, v);
}

// Today's bounds and the clock share the date, so seconds since midnight
// compare as the full times would.
uint32_t seconds_of_day(const S_RTC &t) {
    return uint32_t{HEX_Conversion_To_DEC(t.hour)} * kHourS + uint32_t{HEX_Conversion_To_DEC(t.minute)} * 60u +
           HEX_Conversion_To_DEC(t.second);
}

bool clock_valid() {
    return (DevActionGlobal.TimeSyncFlag & kTimeSyncServer) != 0 || g_time_info.time_select == RTC_SELECT_MCU;
}

}  // namespace

uint8_t ZUK_Nor_Dev_VirtualTime_Default_Init(void) {
    Device_Public_Information_G head = Dev_Head_Init(DEV_Virtual_Time, VIRTUAL_TIME_ADDR, Host_Port, 0, 0, 0, 0);
    Struct_Dev_Fun_Info fun{};
    fun.Dev_Data_Process = DEV_CB_Dev_VirtualTime_Dis;
    fun.Dev_Input_Type_Get = DEV_CB_Dev_VirtualTime_InType_Get;
    fun.Dev_Output_Ctrl = DEV_CB_QEM_VirtualTime_Control_State;
    fun.Dev_Output_Loop_State_Get = DEV_CB_VirtualTime_Loop_State;
    head.DevFunInfo = fun;
    const VIRTUALTIME_STRUCT v = {DEFAULT_DSTART, DEFAULT_DEND};
    // Gives the condition a value before the first pass has run.
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::TimeState, TIME_DAY);
    return Add_Nor_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&v), sizeof v);
}

void Dev_VirtualTime_Dis(uint32_t DevAddr) {
    if (DevAddr == 0) return;
    VIRTUALTIME_STRUCT v;
    if (!read_record(DevAddr, v)) return;
    // DevActionGlobal is the source and the record follows it, written only on a difference
    // because this runs so often.
    if (v.DayStart != DevActionGlobal.DayStart || v.DayEnd != DevActionGlobal.DayEnd) {
        v.DayStart = DevActionGlobal.DayStart;
        v.DayEnd = DevActionGlobal.DayEnd;
        Dbg_Println(DBG_BIT_LOGIC_STATUS, "白天时间范围发生变化  起始时间:%d  结束时间:%d", v.DayStart, v.DayEnd);
        write_record(DevAddr, v);
    }
    // Stays day until the clock counts as valid, either by a server sync or by the MCU clock being
    // selected.
    uint8_t state = TIME_DAY;
    if (clock_valid()) {
        const uint32_t now = seconds_of_day(RTC_Raw_Data);
        // Both ends are included: with bounds 6 and 18, 18:00:00 is still day and 18:00:01 is
        // night.
        const bool day = now >= v.DayStart * kHourS && now <= v.DayEnd * kHourS;
        state = day ? TIME_DAY : TIME_NIGHT;
    }
    Cond_Set(DevActionGlobal.DevActionU64Cond, CondField::TimeState, state);
}

// Raises no input events; the result is available through TimeState alone.
uint8_t Dev_VirtualTime_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType) { return 0; }

void QEM_VirtualTime_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr,
                                   uint16_t DevOutputLoop, uint16_t start) {}

uint16_t VirtualTime_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop) { return 0; }
