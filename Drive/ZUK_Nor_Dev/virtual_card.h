// The virtual room card (type 46, host list): decides whether someone is in
// the room from up to eleven mapped ports (low-voltage inputs, switch-panel
// keys, the card reader). Two chains of condition groups and per-second
// activity windows with thresholds move the room between "no one" and
// "someone"; each decision raises an event for scenes, the server and the log.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_frames.h"

constexpr uint8_t VC_SOMEONE = 1;
constexpr uint8_t VC_NOONE = 2;
// Port states: a sample is active or idle; the conditions also see the edges.
constexpr uint8_t VC_PORT_ACTIVE = 1;
constexpr uint8_t VC_PORT_IDLE = 2;
constexpr uint8_t VC_PORT_RISING = 3;
constexpr uint8_t VC_PORT_FALLING = 4;
// Mapped device types.
constexpr uint8_t VC_MAP_LVINPUT = 2;
constexpr uint8_t VC_MAP_PANEL = 6;
constexpr uint8_t VC_MAP_CARD = 10;

constexpr uint16_t DETECTION_Window_Time_Max = 43200;  // seconds
constexpr uint16_t VC_DetWin_Size = 6144;              // bytes per port window
constexpr uint8_t VC_DetWin_Num = 10;                  // ports 1..10; port 0 has none
constexpr uint32_t VC_Sample_Ms = 100;

enum : uint8_t {
    VC_EventID_DoorSensor = 1,
    VC_EventID_CardedPersonLeft,
    VC_EventID_UncardedPersonLeft,
    VC_EventID_RadarPersonDetected,
    VC_EventID_RadarPersonLeft,
    VC_EventID_RS485ButtonPress,
    VC_EventID_ShortAway,
    VC_EventID_LongAway,
    VC_EventID_ShortAwayTimeout,
    VC_EventID_LongAwayTimeout,
    VC_EventID_SomeOneToNoOneTimeout,
};

struct __attribute__((packed)) VC_PORT_INFO {
    uint8_t HPort_Type;
    uint8_t HPort_Addr;
    uint16_t HPort_Loop;  // from 0
    uint8_t PortIndex;
    uint8_t PortEnFlag;
};
static_assert(sizeof(VC_PORT_INFO) == 6);

struct __attribute__((packed)) DETECT_STRUCT {
    uint8_t Det1sTime;
    uint8_t Det30sTime;
    uint8_t TriggerNum[VIRTUAL_PORT_MAX];
    uint8_t FullFlag[VIRTUAL_PORT_MAX];
    uint8_t Trigger_Thres[VIRTUAL_PORT_MAX];
    uint8_t Release_Thres[VIRTUAL_PORT_MAX];
    uint16_t DetWinTotalNum[VIRTUAL_PORT_MAX];
    uint16_t DetWinTrigger[VIRTUAL_PORT_MAX];
    uint16_t DetWinIdex[VIRTUAL_PORT_MAX];
};
static_assert(sizeof(DETECT_STRUCT) == 112);
static_assert(offsetof(DETECT_STRUCT, TriggerNum) == 2 && offsetof(DETECT_STRUCT, FullFlag) == 13 &&
              offsetof(DETECT_STRUCT, Trigger_Thres) == 24 && offsetof(DETECT_STRUCT, Release_Thres) == 35 &&
              offsetof(DETECT_STRUCT, DetWinTotalNum) == 46 && offsetof(DETECT_STRUCT, DetWinTrigger) == 68 &&
              offsetof(DETECT_STRUCT, DetWinIdex) == 90);

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) VIRTUALCARD_STRUCT {
    uint32_t PortTick;  // SysTick_1ms of the last sampling pass
    uint8_t PortInit_Flag;
    VC_PORT_INFO Port_Info[VIRTUAL_PORT_MAX];
    uint8_t PortState[VIRTUAL_PORT_MAX];
    uint8_t PortStateLast[VIRTUAL_PORT_MAX];
    uint8_t PortStateAct[VIRTUAL_PORT_MAX];
    uint32_t PortTiggleTick[VIRTUAL_PORT_MAX];
    DETECT_STRUCT DetInfo;
    float ActThreshold[VIRTUAL_PORT_MAX];  // percent of the window active
    uint8_t ExistState;
    uint8_t ExistState_Last;
    uint8_t ConGroupIndx;
    uint8_t CardState;
    uint8_t CardStateLast;
    uint8_t DetNum;
    uint8_t Last_ConGroupType;
    uint32_t Action;  // pending events, bit k - 1 for event k
    uint32_t Condition_Trigger_Tick;
    uint32_t Last_Trigger_Tick;
};
static_assert(sizeof(VIRTUALCARD_STRUCT) == 323);
static_assert(offsetof(VIRTUALCARD_STRUCT, PortInit_Flag) == 4 && offsetof(VIRTUALCARD_STRUCT, Port_Info) == 5 &&
              offsetof(VIRTUALCARD_STRUCT, PortState) == 71 && offsetof(VIRTUALCARD_STRUCT, PortStateLast) == 82 &&
              offsetof(VIRTUALCARD_STRUCT, PortStateAct) == 93 && offsetof(VIRTUALCARD_STRUCT, PortTiggleTick) == 104 &&
              offsetof(VIRTUALCARD_STRUCT, DetInfo) == 148 && offsetof(VIRTUALCARD_STRUCT, ActThreshold) == 260 &&
              offsetof(VIRTUALCARD_STRUCT, ExistState) == 304 && offsetof(VIRTUALCARD_STRUCT, ConGroupIndx) == 306 &&
              offsetof(VIRTUALCARD_STRUCT, CardState) == 307 && offsetof(VIRTUALCARD_STRUCT, DetNum) == 309 &&
              offsetof(VIRTUALCARD_STRUCT, Last_ConGroupType) == 310 && offsetof(VIRTUALCARD_STRUCT, Action) == 311 &&
              offsetof(VIRTUALCARD_STRUCT, Condition_Trigger_Tick) == 315 &&
              offsetof(VIRTUALCARD_STRUCT, Last_Trigger_Tick) == 319);

void ZUK_Nor_Dev_VirtualCard_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data,
                                            uint16_t data_len);
// Dev_Data_Process, every 5 ms.
void Dev_VirtualCard_Dis(uint32_t DevAddr);
// Dev_Input_Type_Get: 1 (and the event consumed) when event DevInputType (1..11) is pending.
uint8_t Dev_VirtualCard_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Output_Ctrl: mode 3 with content up to 0xF0 sets the ports up again.
void ZUK_VirtualCard_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr,
                                   uint16_t DevOutputLoop, uint16_t start);

// The window arithmetic, for its tests.
// Window length in seconds from a port's time and unit, at most 43200.
uint16_t VCard_Window_Length(uint16_t time, uint8_t unit);
// Seconds of a condition's judgment time or time-out: 3 hours, 2 minutes, else seconds.
uint32_t VCard_Condition_Seconds(uint16_t time, uint8_t unit);
// Fills the first size bytes of window port (0..9), in 256-byte blocks, never past the window.
void DetWin_WriteData(uint8_t port, uint8_t state, uint16_t size);
