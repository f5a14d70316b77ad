// The bus IO module on the bus port (UART3, 115200): up to 24 relays, 5
// digital outputs, 7 or 13 digital inputs and, in its larger variant, a
// clock. One record (type 0xF1) holds what the rest of the system wants of
// the module; each send turn the driver sends the most urgent of it as a
// short bus packet, and the module's status reply acknowledges it, fills
// the record and the IO state mirror, latches input events and gives the
// unit its time.
//
//   unit -> module   00 TYPE F1 01 LEN SUM cmd para..
//   module -> unit   01 TYPE F1 00 LEN SUM A0 result status..
//
// The variant is told from the length of the first good reply: below 19
// bytes the seven-input module (variant 0), else the thirteen-input module
// with clock (variant 3). Before that replies are read in the thirteen-input
// layout (variant 1).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/RTC/rtc.h"
#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t N4IO_REPEATSENDTIMEMAX = 2;
constexpr uint16_t N4IO_SEND_WAIT_TIME = 40;  // ms
constexpr uint32_t N4IO_Baud = 115200;
constexpr uint8_t N4IO_RecvData_Len_MAX = 40;
// Status layouts end at: relays at 14-16 (seven inputs), 20-22 (thirteen);
// a reply shorter than its layout is refused.
constexpr uint8_t N4IO_Status_Len_V0 = 17;
constexpr uint8_t N4IO_Status_Len_V13 = 23;
constexpr uint8_t N4IO_Detect_Len_V3 = 19;  // first reply of this length or more: thirteen inputs
constexpr uint8_t N4IO_Clock_Len = 31;
constexpr uint8_t N4IO_ACPeriod_Len = 32;

constexpr uint8_t N4IO_Relay_Num = 24;
constexpr uint8_t N4IO_DO_Num = 5;
constexpr uint8_t N4IO_DI_Num = 13;
constexpr uint32_t N4IO_DI_Settle_ms = 1000;

// Variants (N4IO_Version).
constexpr uint8_t N4IO_Var_N4IO = 0;
constexpr uint8_t N4IO_Var_Unknown = 1;
constexpr uint8_t N4IO_Var_VRIO = 3;

// Commands and result codes.
constexpr uint8_t ZUK_N4IO_Inquire_CMD = 0x20;
constexpr uint8_t ZUK_N4IO_Set_Relay_CMD = 0x21;
constexpr uint8_t ZUK_N4IO_Set_Relay_Inching_CMD = 0x22;
constexpr uint8_t ZUK_N4IO_Set_Do_CMD = 0x23;
constexpr uint8_t ZUK_N4IO_Set_Do_Inching_CMD = 0x24;
constexpr uint8_t ZUK_N4IO_Set_Di_CMD = 0x25;
constexpr uint8_t ZUK_N4IO_SetRTC_CMD = 0x27;
constexpr uint8_t ZUK_N4IO_CloseMusic_CMD = 0x28;
constexpr uint8_t ZUK_N4IO_Reply_CMD = 0xA0;
constexpr uint8_t ZUK_N4IO_Error_Result = 0xF0;

// Codes of DO_Control / Relay_Control (1 off or low, 2 on or high).
constexpr uint8_t BUS_N4IO_OUT_LOW = 1;
constexpr uint8_t BUS_N4IO_OUT_HIGH = 2;
constexpr uint8_t BUS_N4IO_OUT_TOGGLE = 3;

// DI_Type: bits 0-3 kind, bits 4-5 trigger level.
constexpr uint8_t BUS_N4IO_DI_Key_Type = 1;
constexpr uint8_t BUS_N4IO_DI_Pir_Type = 2;
constexpr uint8_t BUS_N4IO_DI_Dry_Type = 3;
constexpr uint8_t BUS_N4IO_DI_Level_LOW = 0x10;
constexpr uint8_t BUS_N4IO_DI_Level_HIGH = 0x20;
constexpr uint8_t BUS_N4IO_DI_Default = BUS_N4IO_DI_Dry_Type | BUS_N4IO_DI_Level_LOW;
constexpr uint8_t BUS_N4IO_DI_Debounce_Default = 2;  // 10 ms units

// Music power-off limits, ms.
constexpr uint32_t BUS_N4IO_Music_Off_Min = 2000;
constexpr uint32_t BUS_N4IO_Music_Off_Max = 30000;  // this and above are ignored
constexpr uint32_t BUS_N4IO_Music_Off_Grace = 400;

// The IO state mirror in the external SRAM (SRAM_IOState_Mirror).
constexpr uint32_t N4IO_Mirror_Relay = 0xB000;  // 3 bytes
constexpr uint32_t N4IO_Mirror_DO = 0xB003;
constexpr uint32_t N4IO_Mirror_DI = 0xB004;  // 2 bytes

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) BUS_N4IO_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DO_Mode[N4IO_DO_Num];
    uint8_t DO_Control[N4IO_DO_Num];
    uint16_t Last_DO_Level_Start;
    uint16_t DO_Level_Actual_Start;
    uint16_t DO_Level_Perfect_Start;
    uint16_t DO_Inching_Tick[N4IO_DO_Num];
    uint16_t DO_Inching_Time[N4IO_DO_Num];
    uint8_t Relay_Mode[N4IO_Relay_Num];
    uint8_t Relay_Control[N4IO_Relay_Num];
    uint32_t Last_Relay_Level_Start;
    uint32_t Relay_Level_Actual_Start;
    uint32_t Relay_Level_Perfect_Start;
    uint16_t Relay_Inching_Tick[N4IO_Relay_Num];
    uint16_t Relay_Inching_Time[N4IO_Relay_Num];
    uint8_t Relay_feedback;
    uint8_t DI_Type[N4IO_DI_Num];
    uint16_t DI_Level_Actual_Start;
    uint32_t DI_Actual_State;
    uint32_t DI_Perfect_State;
    uint8_t DI_Start[N4IO_DI_Num];
    uint8_t DI_LastStart[N4IO_DI_Num];
    uint8_t DI_Detection_Time[N4IO_DI_Num];
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t DevSendSN;
    uint8_t Send_Type;
    uint16_t DI_Control_Flag;
    uint16_t Last_DI_Control_Flag;
    uint8_t DO_Control_Flag;
    uint8_t Last_DO_Control_Flag;
    uint8_t DO_Inching_Control_Flag;
    uint8_t Last_DO_Inching_Control_Flag;
    uint32_t Relay_Control_Flag;
    uint32_t Last_Relay_Control_Flag;
    uint32_t Relay_Inching_Control_Flag;
    uint32_t Last_Relay_Inching_Control_Flag;
    uint8_t Music_Power_Off_Enable_Flag;
    uint32_t Music_Power_Off_Time;
    uint32_t Music_Power_Off_Tick;
    uint8_t N4IO_Version;
    uint8_t comm_version;
    uint8_t AC_period;
    uint32_t inquire_tick;
    uint16_t HxIO_DI_Control_Flag;
    uint8_t DI_Reset_Flag;
    uint32_t DI_Reset_Tick;
    uint8_t Relay_Reset_Flag;
    uint8_t rtc_set_flag;
    uint8_t DI_Init_flag;
};
static_assert(sizeof(BUS_N4IO_INFO) == 346);
static_assert(offsetof(BUS_N4IO_INFO, DO_Mode) == 36);
static_assert(offsetof(BUS_N4IO_INFO, DO_Control) == 41);
static_assert(offsetof(BUS_N4IO_INFO, Last_DO_Level_Start) == 46);
static_assert(offsetof(BUS_N4IO_INFO, DO_Level_Actual_Start) == 48);
static_assert(offsetof(BUS_N4IO_INFO, DO_Level_Perfect_Start) == 50);
static_assert(offsetof(BUS_N4IO_INFO, DO_Inching_Tick) == 52);
static_assert(offsetof(BUS_N4IO_INFO, DO_Inching_Time) == 62);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Mode) == 72);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Control) == 96);
static_assert(offsetof(BUS_N4IO_INFO, Last_Relay_Level_Start) == 120);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Level_Actual_Start) == 124);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Level_Perfect_Start) == 128);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Inching_Tick) == 132);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Inching_Time) == 180);
static_assert(offsetof(BUS_N4IO_INFO, Relay_feedback) == 228);
static_assert(offsetof(BUS_N4IO_INFO, DI_Type) == 229);
static_assert(offsetof(BUS_N4IO_INFO, DI_Level_Actual_Start) == 242);
static_assert(offsetof(BUS_N4IO_INFO, DI_Actual_State) == 244);
static_assert(offsetof(BUS_N4IO_INFO, DI_Perfect_State) == 248);
static_assert(offsetof(BUS_N4IO_INFO, DI_Start) == 252);
static_assert(offsetof(BUS_N4IO_INFO, DI_LastStart) == 265);
static_assert(offsetof(BUS_N4IO_INFO, DI_Detection_Time) == 278);
static_assert(offsetof(BUS_N4IO_INFO, DevSendCnt) == 291);
static_assert(offsetof(BUS_N4IO_INFO, DevOffline) == 292);
static_assert(offsetof(BUS_N4IO_INFO, DevOfflineLast) == 293);
static_assert(offsetof(BUS_N4IO_INFO, DevSendSN) == 294);
static_assert(offsetof(BUS_N4IO_INFO, Send_Type) == 295);
static_assert(offsetof(BUS_N4IO_INFO, DI_Control_Flag) == 296);
static_assert(offsetof(BUS_N4IO_INFO, Last_DI_Control_Flag) == 298);
static_assert(offsetof(BUS_N4IO_INFO, DO_Control_Flag) == 300);
static_assert(offsetof(BUS_N4IO_INFO, Last_DO_Control_Flag) == 301);
static_assert(offsetof(BUS_N4IO_INFO, DO_Inching_Control_Flag) == 302);
static_assert(offsetof(BUS_N4IO_INFO, Last_DO_Inching_Control_Flag) == 303);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Control_Flag) == 304);
static_assert(offsetof(BUS_N4IO_INFO, Last_Relay_Control_Flag) == 308);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Inching_Control_Flag) == 312);
static_assert(offsetof(BUS_N4IO_INFO, Last_Relay_Inching_Control_Flag) == 316);
static_assert(offsetof(BUS_N4IO_INFO, Music_Power_Off_Enable_Flag) == 320);
static_assert(offsetof(BUS_N4IO_INFO, Music_Power_Off_Time) == 321);
static_assert(offsetof(BUS_N4IO_INFO, Music_Power_Off_Tick) == 325);
static_assert(offsetof(BUS_N4IO_INFO, N4IO_Version) == 329);
static_assert(offsetof(BUS_N4IO_INFO, comm_version) == 330);
static_assert(offsetof(BUS_N4IO_INFO, AC_period) == 331);
static_assert(offsetof(BUS_N4IO_INFO, inquire_tick) == 332);
static_assert(offsetof(BUS_N4IO_INFO, HxIO_DI_Control_Flag) == 336);
static_assert(offsetof(BUS_N4IO_INFO, DI_Reset_Flag) == 338);
static_assert(offsetof(BUS_N4IO_INFO, DI_Reset_Tick) == 339);
static_assert(offsetof(BUS_N4IO_INFO, Relay_Reset_Flag) == 343);
static_assert(offsetof(BUS_N4IO_INFO, rtc_set_flag) == 344);
static_assert(offsetof(BUS_N4IO_INFO, DI_Init_flag) == 345);

// Shared by all bus IO records: 0 until a good reply fixed the variant (and
// again after a reply showed inputs of the wrong kind); the count of good
// clock readings equal to the clock last taken (at most 200).
extern uint8_t DI_Init_flg;
extern uint8_t rtc_err;

// Record access for the driver and the devices working on its record.
void N4IO_Info_Read(uint32_t dev, BUS_N4IO_INFO &info);
void N4IO_Info_Write(uint32_t dev, const BUS_N4IO_INFO &info);
// The record of type 0xF1 and address 0 that the other devices work on, 0 when none.
uint32_t N4IO_Local_Record(void);

// Creates the record on the bus list from a logic-file entry of type 38.
void ZUK_BUS_VRIO_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// Configures the inputs of the local record from a low-voltage input entry
// (type 2, four bytes an input from offset 79: kind, level, debounce,
// spare), then creates that low-voltage input device.
void ZUK_BUS_VRIO_DI_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);

// polling_cf: one frame; always 1.
uint8_t ZUK_BUS_N4IO_Cycle_Call(uint32_t dev_addr);
// processing_cf: 0 when the frame is a good reply of this module.
uint8_t ZUK_BUS_N4IO_Data_Processing(uint32_t dev_addr, uint32_t data_addr, uint16_t len);

// Requests: loop 0..23 (relays) or 0..4 (outputs), start 1 on, 2 off,
// 3 toggle; anything else changes nothing.
void BUS_N4IO_Control_Relay(uint32_t dev_addr, uint8_t loop, uint8_t start);
void BUS_N4IO_Control_Do(uint32_t dev_addr, uint8_t loop, uint8_t start);
// Cuts the music module's power for Low_Time ms (at least 2000; 0 and
// 30000 or more are ignored).
void BUS_N4IO_Music_Close_Control(uint32_t Low_Time);
// The clock goes to the module on its next free turn.
void BUS_VRIO_Set_RTC_Time(uint32_t dev_addr);
// 2 offline, 1 online.
uint8_t Get_BUS_N4IO_Online_Status(uint32_t devaddr);
// info_type 1 the module's protocol version, 2 its AC period byte; else 0xFF.
uint8_t Get_Bus_VRIO_COMM_Info(uint32_t devaddr, uint8_t info_type);

// A 7-byte BCD clock, year first: 0 valid, 1 not.
uint8_t ZUK_VRIO_RTC_TimeValid(const uint8_t *date);

// The relay back-end of the high-voltage outputs through this module's
// relays (bus_io_relay.cpp).
uint8_t QEM_N4RELAYCycleCtrl(uint32_t dev_addr);
uint8_t QEM_Rs485_N4RELAY_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
