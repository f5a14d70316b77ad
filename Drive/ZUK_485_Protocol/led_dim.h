// LED dimmers (record type 0x18): up to 4 or 12 dimmable loops on an RS-485
// port. The output word of scenes and other devices only stages a loop's
// target in the record; the protocol's send turn takes it to the module, one
// short bus packet a turn. Two protocols:
//
//   four-channel (protocol 2)   ADD_TO the record's address; the unit scales
//                               the levels by the room's global brightness
//   twelve-channel (protocol 5) ADD_TO 0x01; the module is given the global
//                               brightness and scales itself; version query
//
//   unit -> module  00 TYPE 03 ADD_TO LEN SUM CMD ..   TYPE: sequence 0..15
//     0x20 read-back        (7 bytes)
//     0x21 levels           4-ch: 0F fade 00 ch4..ch1       (14 bytes)
//                           12-ch: FF 0F fade ch12..ch1     (22 bytes, TYPE bit 0 set)
//     0x22 continuous       4-ch: mask action dir step      (11 bytes)
//                           12-ch: mask(LE u16) action dir step (12 bytes)
//     0x23 settings         4-ch: flags 100 up down 01      (12 bytes)
//                           12-ch: flags global up down     (11 bytes)
//     0x26 version query    12-ch only                      (7 bytes)
//   module -> unit  ADDR TYPE 03 00 LEN SUM CODE ..    CODE 0x30..0x33 acknowledge
//                   0x20..0x23; 0x36 VER answers 0x26
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t LED_Loop_Max = 32;          // the record's per-loop arrays
constexpr uint8_t LED_Level_Max = 100;        // levels are percent
constexpr uint8_t LED_Protocol_E6LD = 2;      // four-channel
constexpr uint8_t LED_Protocol_N20 = 5;       // twelve-channel
constexpr uint8_t LED_E6LD_Loop_Max = 4;
constexpr uint8_t LED_N20_Loop_Max = 12;
constexpr uint8_t LED_Retry = 3;
constexpr uint16_t LED_Wait_Ms = 100;
constexpr uint8_t LED_Fade_Default = 30;
constexpr uint8_t LED_Repeats = 3;            // counted repeats of a level or continuous frame
constexpr uint8_t LED_Read_Repeats = 3;
constexpr uint8_t LED_N20_Ver_Queries = 10;
constexpr uint8_t LED_E6LD_Unused_Level = 80; // channels behind the configured loops (4-ch)
constexpr uint8_t LED_E6LD_Recv_Max = 24;
constexpr uint8_t LED_N20_Recv_Max = 32;
// A reply carries its code at offset 6; the version reply its version at 7.
constexpr uint8_t LED_Recv_Min = 7;
constexpr uint8_t LED_Ver_Recv_Min = 8;

// Dim_GV_Flag: pending settings.
constexpr uint8_t LED_GV_Global = 0x80;
constexpr uint8_t LED_GV_Limits = 0x60;

// Commands and reply codes.
enum : uint8_t {
    LED_CMD_READ = 0x20,
    LED_CMD_LEVELS = 0x21,
    LED_CMD_WAY = 0x22,
    LED_CMD_SETTINGS = 0x23,
    LED_CMD_VERSION = 0x26,
    LED_ACK_READ = 0x30,
    LED_ACK_LEVELS = 0x31,
    LED_ACK_WAY = 0x32,
    LED_ACK_SETTINGS = 0x33,
    LED_ACK_VERSION = 0x36,
};

// Output-word modes (low byte; the high byte is the value).
enum : uint8_t {
    LED_MODE_OPEN = 1,
    LED_MODE_CLOSE = 2,
    LED_MODE_CYCLE_UP = 7,
    LED_MODE_CYCLE_DOWN = 8,
    LED_MODE_STOP = 9,
    LED_MODE_UP = 10,
    LED_MODE_DOWN = 11,
    LED_MODE_DIM_OPEN = 12,
    LED_MODE_STEP_CYCLE = 15,
    LED_MODE_LIGHT_ONLY = 16,
    LED_MODE_UP_LIMIT = 26,
    LED_MODE_DOWN_LIMIT = 27,
    LED_MODE_PWM_TIME = 32,
    LED_MODE_E6LD_TIME = 33,
    LED_MODE_E2WQ_TIME = 34,
    LED_MODE_N20_TIME = 35,
    LED_MODE_RGB_TIME = 36,
    LED_MODE_GLOBAL = 48,
    LED_MODE_UP_LIMIT_SET = 49,
    LED_MODE_DOWN_LIMIT_SET = 50,
};

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) RS485_LED_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevSendBuf[LED_Loop_Max];       // target level per loop
    uint8_t DevSendBuf_last[LED_Loop_Max];  // target last seen by the send turn
    uint8_t DevSendBufNext[LED_Loop_Max];   // levels the four-channel frame carries
    uint8_t DevSaveBuf[LED_Loop_Max];       // level last reported to the server
    uint8_t DevReadBuf[LED_Loop_Max];       // 1 for a loop whose target changed
    uint8_t DevRecBuf[LED_Loop_Max];
    uint8_t DevRecBufLast[LED_Loop_Max];
    uint8_t LEDSn;
    uint8_t WayCtrli;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t LEDUpLightLimit;
    uint8_t LEDUpLightLimitLast;
    uint8_t LEDDownLightLimit;
    uint8_t LEDDownLightLimitLast;
    uint8_t Dim_Global_Value;       // the room's global brightness as last taken
    uint8_t Dim_Global_Value_Last;  // as last handed to a settings frame
    uint8_t Dim_GV_Flag;
    uint8_t N20_Dim_Ver;
    uint8_t Read_N20_Dim_Ver_Flag;
    uint8_t Read_N20_Dim_Ver_Cnt;
    uint8_t PWM_Set_Time;
    uint8_t E6LD_Set_Time;
    uint8_t E2WQ_Set_Time;
    uint8_t N20_Set_Time;
    uint8_t RGB_Set_Time;
    uint16_t LEDCtrlFlag;           // 1: a level frame is pending
    uint8_t LEDCtrlCnt;
    uint8_t LEDLoopValidNum;
    uint8_t LEDLightRelease[LED_Loop_Max];
    uint8_t LedUpDown[LED_Loop_Max];
    uint8_t LEDLightnessReadFlag;
    uint8_t LEDLightnessReadCnt;
    uint8_t LEDCycleStep;
    uint8_t DevCtrlWayBuf[LED_Loop_Max];       // continuous dimming: 7 up, 8 down, 9 stop
    uint8_t DevCtrlWayBuf_last[LED_Loop_Max];
    uint8_t DevCtrlWayContect[LED_Loop_Max];
    uint16_t LEDWayCtrlFlag;        // bit i: loop i + 1 has a continuous command pending
    uint8_t LEDWayCtrlCnt;
    uint32_t inquire_tick;
    uint8_t init_flag;              // twelve-channel: first read-back taken
};
static_assert(sizeof(RS485_LED_INFO) == 455);
static_assert(Dev_Privately + sizeof(RS485_LED_INFO) <= Device_Record_Len_Max);
static_assert(offsetof(RS485_LED_INFO, DevSendBuf) == 36);
static_assert(offsetof(RS485_LED_INFO, DevSendBuf_last) == 68);
static_assert(offsetof(RS485_LED_INFO, DevSendBufNext) == 100);
static_assert(offsetof(RS485_LED_INFO, DevSaveBuf) == 132);
static_assert(offsetof(RS485_LED_INFO, DevReadBuf) == 164);
static_assert(offsetof(RS485_LED_INFO, DevRecBuf) == 196);
static_assert(offsetof(RS485_LED_INFO, DevRecBufLast) == 228);
static_assert(offsetof(RS485_LED_INFO, LEDSn) == 260);
static_assert(offsetof(RS485_LED_INFO, DevSendCnt) == 262);
static_assert(offsetof(RS485_LED_INFO, DevOffline) == 263);
static_assert(offsetof(RS485_LED_INFO, DevOfflineLast) == 264);
static_assert(offsetof(RS485_LED_INFO, LEDUpLightLimit) == 265);
static_assert(offsetof(RS485_LED_INFO, LEDDownLightLimit) == 267);
static_assert(offsetof(RS485_LED_INFO, Dim_Global_Value) == 269);
static_assert(offsetof(RS485_LED_INFO, Dim_Global_Value_Last) == 270);
static_assert(offsetof(RS485_LED_INFO, Dim_GV_Flag) == 271);
static_assert(offsetof(RS485_LED_INFO, N20_Dim_Ver) == 272);
static_assert(offsetof(RS485_LED_INFO, Read_N20_Dim_Ver_Flag) == 273);
static_assert(offsetof(RS485_LED_INFO, Read_N20_Dim_Ver_Cnt) == 274);
static_assert(offsetof(RS485_LED_INFO, PWM_Set_Time) == 275);
static_assert(offsetof(RS485_LED_INFO, E6LD_Set_Time) == 276);
static_assert(offsetof(RS485_LED_INFO, N20_Set_Time) == 278);
static_assert(offsetof(RS485_LED_INFO, RGB_Set_Time) == 279);
static_assert(offsetof(RS485_LED_INFO, LEDCtrlFlag) == 280);
static_assert(offsetof(RS485_LED_INFO, LEDCtrlCnt) == 282);
static_assert(offsetof(RS485_LED_INFO, LEDLoopValidNum) == 283);
static_assert(offsetof(RS485_LED_INFO, LEDLightRelease) == 284);
static_assert(offsetof(RS485_LED_INFO, LedUpDown) == 316);
static_assert(offsetof(RS485_LED_INFO, LEDLightnessReadFlag) == 348);
static_assert(offsetof(RS485_LED_INFO, LEDLightnessReadCnt) == 349);
static_assert(offsetof(RS485_LED_INFO, LEDCycleStep) == 350);
static_assert(offsetof(RS485_LED_INFO, DevCtrlWayBuf) == 351);
static_assert(offsetof(RS485_LED_INFO, DevCtrlWayBuf_last) == 383);
static_assert(offsetof(RS485_LED_INFO, DevCtrlWayContect) == 415);
static_assert(offsetof(RS485_LED_INFO, LEDWayCtrlFlag) == 447);
static_assert(offsetof(RS485_LED_INFO, LEDWayCtrlCnt) == 449);
static_assert(offsetof(RS485_LED_INFO, inquire_tick) == 450);
static_assert(offsetof(RS485_LED_INFO, init_flag) == 454);

// ---- the device ----

// Creates the record from its logic-file entry (port 1, 2 or 3).
void QEM_RS485_LED_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t data_len);
// Dev_Output_Ctrl: one output word on one loop.
void QEM_LED_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t loop,
                           uint16_t start);
// Dev_Output_Group_Ctrl: start[i] on loop i for each bit i of CtrlFlag below
// CtrlNum and the loop count. Also called directly by colour temperature and
// energy saving; record 0 does nothing.
void QEM_LED_Group_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint32_t CtrlFlag,
                        uint8_t CtrlNum, uint16_t *start);
// Dev_Output_Loop_Group_State_Get_ptr: 1 when the selected loops are as the
// scene wants, 2 when not (0 for another SceneType or record 0); reports
// the levels that changed since the last report.
uint16_t QEM_LED_Group_Read(uint32_t devaddr, uint8_t SceneType, uint32_t ReadFlag, uint8_t ReadNum,
                            uint16_t *start);
// Dev_Output_Loop_State_Get: the loop's level 0..100.
uint16_t QEM_LED_Read_State(uint32_t devaddr, uint16_t loop);
// For the PC test: info_type 1 gives the twelve-channel module's version;
// anything else 0xFF.
uint8_t Get_Bus_N20_Dim_COMM_Info(uint32_t devaddr, uint8_t info_type);
// The record's loop count as it may index the arrays (a stored count is
// never trusted beyond them).
uint8_t LED_Loops(const RS485_LED_INFO &info);

// ---- four-channel protocol ----

void QEM_RS485_E6LD_Data_Init(Device_Public_Information_G *BUS_Public, RS485_LED_INFO *Rs485LED, uint16_t LoopNum);
uint8_t QEM_E6LDCycleCtrl(uint32_t dev_addr);
uint8_t QEM_Rs485_E6LD_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
void QEM_E6LD_GlobalValue_Set(const Device_Public_Information_G &head, RS485_LED_INFO &info);
void QEM_Rs485_E6LD_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info);
void QEM_Rs485_E6LD_Way_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info);

// ---- twelve-channel protocol ----

void QEM_RS485_N20Dim_Data_Init(Device_Public_Information_G *BUS_Public, RS485_LED_INFO *Rs485LED,
                                uint16_t LoopNum);
uint8_t QEM_N20DimCycleCtrl(uint32_t dev_addr);
uint8_t QEM_Rs485_N20Dim_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
void QEM_N20_GlobalValue_Set(const Device_Public_Information_G &head, RS485_LED_INFO &info);
void QEM_Rs485_N20Dim_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info);
void QEM_Rs485_N20Dim_Way_Ctrl(const Device_Public_Information_G &head, RS485_LED_INFO &info);
void QEM_Rs485_N20Dim_Ver_Read(const Device_Public_Information_G &head, RS485_LED_INFO &info);
