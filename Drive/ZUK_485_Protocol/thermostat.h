// Thermostats (type 0x07) of the room's fan coils on the polling or the
// active port. The unit mirrors what the thermostat reports, stages power,
// mode, set temperature and fan from a control word (scenes, the server, the
// PC test), tells it the card state, and turns reported changes into scene
// events and voice prompts.
//
// The device side is wire-independent; the one wire variant (protocol 3) is
// at the end of this header. Its CRC frames (TYPE 0x03, address in b5,
// command in b6):
//   query      unit -> thermostat  .. 06 03 ADDR 0A CRC                 9 bytes
//   control    unit -> thermostat  .. 07 03 ADDR CMD V CRC             10 bytes: 01 power (1 on, 0 off),
//                                   02 mode, 03 set temperature (0x20 for 32), 04 fan (0 auto, 1 high,
//                                   2 mid, 3 low: the reverse of ours), 11 card state, 12 port type
//   acknowledge thermostat -> unit .. 07 03 ADDR CMD x CRC             10 bytes
//   status     thermostat -> unit  .. 15 03 ADDR ..                    24 bytes: 7 power, 9 mode,
//                                   10 set, 13 fan (wire order), 16 bit 3 valve, bits 0-2 its own
//                                   automatic speed (1 low, 2 mid, 4 high), 20 room temperature,
//                                   21 tenths
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// ---- state ----

// Field values.
constexpr uint8_t TEMP_FANAUTO = 0, TEMP_LOW = 1, TEMP_MID = 2, TEMP_HIGH = 3;
constexpr uint8_t TEMP_COLD = 1, TEMP_HOT = 2, TEMP_WIND = 3;
constexpr uint8_t TEMP_STATE_OFF = 0, TEMP_STATE_ON = 1;
// A set temperature of 32 is stored as 0.
constexpr uint8_t TEMTEMPCONVER = 32;
constexpr uint8_t TEMP_Set_Min = 16;

// As the thermostat reports it, or as the unit wants it.
struct __attribute__((packed)) TemState_Struct {
    uint8_t indoor_t;  // room temperature, whole degrees
    uint8_t set_t;     // 16..31, 0 for 32
    uint8_t valve;     // 1 open
    uint8_t fan;       // TEMP_FANAUTO .. TEMP_HIGH
    uint8_t mode;      // TEMP_COLD, TEMP_HOT, TEMP_WIND
    uint8_t on_off;    // TEMP_STATE_ON / OFF
};
static_assert(sizeof(TemState_Struct) == 6);
static_assert(offsetof(TemState_Struct, set_t) == 1 && offsetof(TemState_Struct, valve) == 2 &&
              offsetof(TemState_Struct, fan) == 3 && offsetof(TemState_Struct, mode) == 4 &&
              offsetof(TemState_Struct, on_off) == 5);

// A decoded status: the state and the thermostat's own automatic speed.
struct __attribute__((packed)) RS485_TEMP_BASIC {
    TemState_Struct state;
    uint8_t FanAutoRelay;  // 0 none, 1 low, 2 mid, 4 high
};
static_assert(sizeof(RS485_TEMP_BASIC) == 7);

// Per-field bytes, in the field order of TemState_Struct.
struct __attribute__((packed)) TemStateCtrlVar_Struct {
    uint8_t TemIndoorCtrlVar;
    uint8_t TemSetTCtrlVar;
    uint8_t TemValveCtrlVar;
    uint8_t TemFanCtrlVar;
    uint8_t TemModeCtrlVar;
    uint8_t TemOnOffCtrlVar;
};
static_assert(sizeof(TemStateCtrlVar_Struct) == 6);

// The event record (and a scene's input type for a thermostat), as a u16.
enum : uint16_t {
    TEMCOND_IndoorFlag = 1u << 0,
    TEMCOND_SetTFlag = 1u << 1,
    TEMCOND_ValveFlag = 1u << 2,
    TEMCOND_FanFlag = 1u << 3,
    TEMCOND_ModeFlag = 1u << 4,
    TEMCOND_OnOffFlag = 1u << 5,
    TEMCOND_IndoorState = 1u << 6,  // 0 up, 1 down
    TEMCOND_SetTState = 1u << 7,    // 0 up, 1 down
    TEMCOND_HValveFlag = 1u << 8,
    TEMCOND_HValveState = 1u << 9,
    TEMCOND_ValveState = 1u << 10,
    TEMCOND_FanState_Shift = 11,  // 2 bits
    TEMCOND_ModeState_Shift = 13,  // 2 bits
    TEMCOND_OnOffState = 1u << 15,
};
constexpr uint16_t TemCond_FanState(uint16_t c) { return (c >> TEMCOND_FanState_Shift) & 3; }
constexpr uint16_t TemCond_ModeState(uint16_t c) { return (c >> TEMCOND_ModeState_Shift) & 3; }

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) RS485_TEMP_INFO {
    ZUK_COMM_RECORD_G comm_record;
    TemState_Struct TemState;           // as last reported
    TemState_Struct TemStateCtrl;       // the control target
    TemState_Struct TemStateCtrlLast;   // the target last taken into sending
    TemStateCtrlVar_Struct TemStateCtrlFlag;  // 1 while a field's control frame is pending, 2 given up
    TemStateCtrlVar_Struct TemStateCtrlCnt;   // a field's tries left
    uint16_t TemCondCfg;    // input type of the last condition that matched
    uint16_t TemCondRec;    // pending events
    uint8_t FanAutoRelay;   // the thermostat's own automatic speed
    uint8_t FanAutoFlag;
    uint8_t relay_out;
    uint8_t ValveSameFlag;  // 1 one valve, 2 cooling and heating valves
    uint8_t control_start;
    TemState_Struct TemStateLast;  // as last reported to the server
    TemState_Struct TemKeepState;  // kept by a keep word, restored by word 0
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t TemCycleCnt;
    uint8_t TemStateNetFlag;   // 1 the server just sent a control, 2 once its word ran
    uint8_t TemStateNetCnt;    // queries since
    uint16_t TemStateNetState; // the server's word
    uint32_t inquire_tick;     // SysTick_1ms at the last send turn that sent
    uint8_t CardEn;            // card state to tell: 1 in, 0 out
    uint8_t CardFlag;          // 1 while the card-state frame is pending
    uint8_t CardCnt;
    uint8_t ValveNoExist;      // 1: the fan runs only while the valve is open
    uint8_t switch_en_flag;    // 1: power changes are announced
    uint8_t fan_en_flag;       // 1: mode and fan changes are announced
    uint8_t FanStop_Flag;      // 1: the automatic fan stops at the target
    uint8_t DevPort;           // port type to tell
    uint8_t DevPort_Last;
    uint8_t DevPort_Flag;      // 1 while the port-type frame is pending
    uint8_t inif_flag;         // 0 until the first status was applied
    uint8_t Carbon_Set_Temp;   // set temperature for energy saving
    uint8_t udp_flag;          // a server report is pending
    uint32_t udp_tick;         // time of the last reportable change
    uint8_t indoor_dec_temp;   // tenths of the room temperature
};
static_assert(sizeof(RS485_TEMP_INFO) == 117);
static_assert(offsetof(RS485_TEMP_INFO, TemState) == 36);
static_assert(offsetof(RS485_TEMP_INFO, TemStateCtrl) == 42);
static_assert(offsetof(RS485_TEMP_INFO, TemStateCtrlLast) == 48);
static_assert(offsetof(RS485_TEMP_INFO, TemStateCtrlFlag) == 54);
static_assert(offsetof(RS485_TEMP_INFO, TemStateCtrlCnt) == 60);
static_assert(offsetof(RS485_TEMP_INFO, TemCondCfg) == 66);
static_assert(offsetof(RS485_TEMP_INFO, TemCondRec) == 68);
static_assert(offsetof(RS485_TEMP_INFO, FanAutoRelay) == 70);
static_assert(offsetof(RS485_TEMP_INFO, ValveSameFlag) == 73);
static_assert(offsetof(RS485_TEMP_INFO, TemStateLast) == 75);
static_assert(offsetof(RS485_TEMP_INFO, TemKeepState) == 81);
static_assert(offsetof(RS485_TEMP_INFO, DevSendCnt) == 87);
static_assert(offsetof(RS485_TEMP_INFO, DevOffline) == 88);
static_assert(offsetof(RS485_TEMP_INFO, DevOfflineLast) == 89);
static_assert(offsetof(RS485_TEMP_INFO, TemStateNetFlag) == 91);
static_assert(offsetof(RS485_TEMP_INFO, TemStateNetCnt) == 92);
static_assert(offsetof(RS485_TEMP_INFO, TemStateNetState) == 93);
static_assert(offsetof(RS485_TEMP_INFO, inquire_tick) == 95);
static_assert(offsetof(RS485_TEMP_INFO, CardEn) == 99);
static_assert(offsetof(RS485_TEMP_INFO, CardFlag) == 100);
static_assert(offsetof(RS485_TEMP_INFO, CardCnt) == 101);
static_assert(offsetof(RS485_TEMP_INFO, ValveNoExist) == 102);
static_assert(offsetof(RS485_TEMP_INFO, switch_en_flag) == 103);
static_assert(offsetof(RS485_TEMP_INFO, fan_en_flag) == 104);
static_assert(offsetof(RS485_TEMP_INFO, FanStop_Flag) == 105);
static_assert(offsetof(RS485_TEMP_INFO, DevPort) == 106);
static_assert(offsetof(RS485_TEMP_INFO, DevPort_Flag) == 108);
static_assert(offsetof(RS485_TEMP_INFO, inif_flag) == 109);
static_assert(offsetof(RS485_TEMP_INFO, Carbon_Set_Temp) == 110);
static_assert(offsetof(RS485_TEMP_INFO, udp_flag) == 111);
static_assert(offsetof(RS485_TEMP_INFO, udp_tick) == 112);
static_assert(offsetof(RS485_TEMP_INFO, indoor_dec_temp) == 116);

constexpr uint16_t TEMP_Record_Len = Dev_Privately + sizeof(RS485_TEMP_INFO);

// ---- the control word ----
// bits 15-14 power (1 on, 2 off, 3 keep), 13-12 mode, 11-10 fan, 7-0 set
// temperature or a step.
constexpr uint8_t TEMP_ON = 1, TEMP_OFF = 2, TEMP_KEEP = 3;
enum : uint8_t {
    TEM_DecFan = 14,
    TEM_DecTem = 15,
    TEM_AddTem = 33,
    TEM_AddFan = 34,
    SET_TEMP_FANAUTO = 35,
    SET_TEMP_MODEAUTO = 36,
    SET_FANAUTO1 = 37,
    SET_FANAUTO2 = 38,
};
// One field only: power, mode or fan alone, or only the low byte.
bool Temp_Word_Is_Single(uint16_t w);

// Tries of a field's control frame, and of the card-state frame.
constexpr uint8_t TEMP_Ctrl_Tries = 3;
// The thermostat's head.
constexpr uint32_t TEMP_Baud = 9600;
constexpr uint8_t TEMP_Retry_Num = 5;
constexpr uint16_t TEMP_Wait_Time = 400;  // ms
constexpr uint8_t TEMP_Protocol_U9 = 3;

// CtrlWay of a control frame.
enum : uint8_t { TEMP_CTRL_POWER = 0, TEMP_CTRL_MODE = 1, TEMP_CTRL_SET = 2, TEMP_CTRL_FAN = 3 };

// The automatic fan's last choice, shared by all thermostats.
extern uint8_t last_auto_fan;

typedef void (*RS485_Tem_Ctrl_ptr)(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info,
                                    uint8_t CtrlWay);
typedef void (*RS485_Tem_CycleCtrl_ptr)(const Device_Public_Information_G &head);

// Creates the record from its logic-file entry (port 1 or 2).
void QEM_RS485_TempFun_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);
// Dev_Output_Ctrl: applies a control word (loop 0 only).
void Dev_TEMPCTRL_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t CfgDevAddOut, uint16_t DevOutputLoop,
                       uint16_t DevOutputType);
// Dev_Input_Type_Get: 1 when a pending event matches the condition, which
// then consumes it.
uint8_t Dev_TEMPCTRL_InType_Get(uint32_t CfgDevAddIn, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Output_Loop_State_Get: the status word of the reported state.
uint16_t Get_ZUK485_TEMP_Status(uint32_t devaddr, uint16_t loop);
// 2 while offline, else 1.
uint8_t Get_ZUK485_TEMP_Online_Status(uint32_t devaddr);
// bits 0-4 room, 5-9 set, 10 valve, 11-12 fan, 13-14 mode, 15 power.
uint16_t Dev_Temp_State_Data(const TemState_Struct &s);
void Dev_Temp_State_Sync(TemState_Struct &to, const TemState_Struct &from);
// The send turn's core: the first pending item goes out (power, mode, set
// temperature, fan, card state, port type), else the status query on the
// polling port. 1 when a frame was sent.
uint8_t TemSingleJudge(uint32_t CfgDevAdd, RS485_Tem_Ctrl_ptr Rs485TemCtrl, RS485_Tem_CycleCtrl_ptr Rs485TemCycle);
// A decoded status applied to the RAM copy: events and prompts. The caller
// writes the record back.
void Temp_Action_Set(const RS485_TEMP_BASIC *status, RS485_TEMP_INFO *info);
// The automatic-fan rule: a fan event from the temperatures.
void Temp_FanAuto_Set(const RS485_TEMP_BASIC *status, RS485_TEMP_INFO *info);

// ---- the wire, protocol 3 ----

constexpr uint8_t TEMP_U9_CMD_POWER = 0x01;
constexpr uint8_t TEMP_U9_CMD_MODE = 0x02;
constexpr uint8_t TEMP_U9_CMD_SET = 0x03;
constexpr uint8_t TEMP_U9_CMD_FAN = 0x04;
constexpr uint8_t TEMP_U9_CMD_QUERY = 0x0A;
constexpr uint8_t TEMP_U9_CMD_CARD = 0x11;
constexpr uint8_t TEMP_U9_CMD_PORT = 0x12;
constexpr uint8_t TEMP_U9_LEN_ACK = 7;
constexpr uint8_t TEMP_U9_LEN_STATUS = 21;
constexpr uint8_t TEMP_U9_Status_Len = 24;
// A room temperature above this is no reading of the thermostat's sensor.
constexpr uint8_t TEMP_U9_Room_Max = 50;
// A reportable change reaches the server this long after the last one.
constexpr uint32_t TEMP_U9_Report_Hold_ms = 2000;

void QEMOut_RS485_TempU9D_Data_Init(Device_Public_Information_G *head, RS485_TEMP_INFO *info);
// polling_cf.
uint8_t QEMOut_TempU9CycleCtrl(uint32_t dev_addr);
void QEMOut_TempU9Ctrl(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info, uint8_t CtrlWay);
void QEMOut_tempU9Cycle(const Device_Public_Information_G &head);
void QEMOut_tempU9CardCtrl(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info);
void ZUK_U9Temp_PortSet_Send(const Device_Public_Information_G &head, const RS485_TEMP_INFO &info);
// processing_cf: 0 when the frame was this thermostat's.
uint8_t QEMOut_Rs485_TempU9_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
// Applies a checked 24-byte status frame to the RAM copy; nonzero when
// something changed or was queued for the server. A status with a value
// outside its table changes nothing.
uint8_t QEMOut_TempU9CtrDataProc(const Device_Public_Information_G &head, const uint8_t *frame,
                                 RS485_TEMP_INFO &info);
