// Key switch panels (type 0x06): up to 32 keys and 32 indicators on the
// polling or the active port. A key report is latched per key in the
// panel's record for the scene engine, queued for the server, marks the
// room occupied and points the scene cursor at the panel. Scenes set the
// indicators; the map goes out in the panel's next send turns until the
// panel acknowledges. Only protocol 1 has a transport.
//
//   key report    panel -> unit  ADDR 03 k0 k1 .. SUM   5..10 bytes; key i: 2 bits at 2*(i%4) of
//                                                       byte 2 + i/4: 0 nothing, 1 press, 2 release, 3 hold
//   indicator map unit -> panel  ADDR 06 m0 m1 .. SUM   output i: bit i%8 of byte 2 + i/8;
//                                                       2 map bytes up to 16 outputs, else (n+7)/8
//   acknowledge   panel -> unit  ADDR 06 .. SUM         5..10 bytes, only the command read
//   key echo      unit -> relays ADDR 04 k0 k1 SUM      to the switch relays of the same address
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t SWI_Key_Max = 32;
constexpr uint8_t SWI_Protocol_Touch = 1;
constexpr uint8_t SWI_CMD_KEYS = 0x03;
constexpr uint8_t SWI_CMD_LED = 0x06;
constexpr uint8_t SWI_CMD_KEY_ECHO = 0x04;
constexpr uint8_t SWI_Recv_Min = 5;
constexpr uint8_t SWI_Recv_Max = 10;
// Loops the input callback answers for.
constexpr uint8_t SWI_Input_Loop_Max = 30;

// Latched key events.
enum : uint8_t { SWI_KEY_NONE = 0, SWI_KEY_PRESS = 1, SWI_KEY_RELEASE = 2, SWI_KEY_HOLD = 3 };

// The private part (record offset 50), shared with the rotary knob, which
// uses the fields from RotaryValue on. Packed: copied whole.
struct __attribute__((packed)) RS485_SWI_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevReadBuf[SWI_Key_Max];       // latched event per key
    uint8_t DevReadBuf_last[SWI_Key_Max];  // the virtual card's, for panels of protocol 3
    uint32_t KeyBitValue;
    uint8_t DevSendBuf[SWI_Key_Max];       // indicator target per output: 1 on, 0 off
    uint8_t DevSendBuf_last[SWI_Key_Max];  // indicator map last handed to a frame
    uint8_t E6IORepeatFlag;
    uint8_t SwtInputValidNum;     // keys, at most 32
    uint8_t SwtOutputValidNum;    // indicators, at most 32
    uint8_t SwtRelayLedCtrlFlag;  // 1 while an indicator frame waits for its acknowledgement
    uint8_t SwtRelayLedCtrlCnt;   // indicator-frame tries left
    uint8_t KeyCntChangFlag;
    uint8_t SwtCycleStep;
    uint8_t DevSendCnt;           // knob
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t SwitchSn;
    uint8_t MultiValidNo[SWI_Key_Max];  // scenes sharing the key in turn (scene load)
    uint8_t MultiNumber[SWI_Key_Max];   // position of the next press in that turn, 1-based
    uint16_t RotaryValue[5];
    uint8_t RotaryValue_Flag;
    uint8_t RotaryBL;
    uint8_t RotaryBL_Last;
    uint8_t RotaryBL_Flag;
    uint8_t RotaryCCTValue_Flag;
    uint8_t RotaryDisplayLight;
    uint8_t RL_Upper_limit;
    uint8_t RL_Upper_limit_Last;
    uint8_t RL_Lower_limit;
    uint8_t RL_Lower_limit_Last;
    uint8_t RL_Limit_Flag;
    uint32_t Rotary_PageEn;
    uint32_t Rotary_PageEnLast;
    uint8_t Rotary_PageFlag;
};
static_assert(sizeof(RS485_SWI_INFO) == 273);
static_assert(sizeof(RS485_SWI_INFO) == RS485_SWI_INFO_Len);
static_assert(offsetof(RS485_SWI_INFO, DevReadBuf) == 36);
static_assert(offsetof(RS485_SWI_INFO, DevReadBuf_last) == 68);
static_assert(offsetof(RS485_SWI_INFO, KeyBitValue) == 100);
static_assert(offsetof(RS485_SWI_INFO, DevSendBuf) == 104);
static_assert(offsetof(RS485_SWI_INFO, DevSendBuf_last) == 136);
static_assert(offsetof(RS485_SWI_INFO, E6IORepeatFlag) == 168);
static_assert(offsetof(RS485_SWI_INFO, SwtInputValidNum) == 169);
static_assert(offsetof(RS485_SWI_INFO, SwtOutputValidNum) == 170);
static_assert(offsetof(RS485_SWI_INFO, SwtRelayLedCtrlFlag) == 171);
static_assert(offsetof(RS485_SWI_INFO, SwtRelayLedCtrlCnt) == 172);
static_assert(offsetof(RS485_SWI_INFO, KeyCntChangFlag) == 173);
static_assert(offsetof(RS485_SWI_INFO, SwtCycleStep) == 174);
static_assert(offsetof(RS485_SWI_INFO, DevSendCnt) == 175);
static_assert(offsetof(RS485_SWI_INFO, DevOffline) == 176);
static_assert(offsetof(RS485_SWI_INFO, DevOfflineLast) == 177);
static_assert(offsetof(RS485_SWI_INFO, SwitchSn) == 178);
static_assert(offsetof(RS485_SWI_INFO, MultiValidNo) == RS485_SWI_MultiValidNo_Offset);
static_assert(offsetof(RS485_SWI_INFO, MultiNumber) == 211);
static_assert(offsetof(RS485_SWI_INFO, RotaryValue) == 243);
static_assert(offsetof(RS485_SWI_INFO, RotaryValue_Flag) == 253);
static_assert(offsetof(RS485_SWI_INFO, RotaryBL) == 254);
static_assert(offsetof(RS485_SWI_INFO, RotaryDisplayLight) == 258);
static_assert(offsetof(RS485_SWI_INFO, RL_Upper_limit) == 259);
static_assert(offsetof(RS485_SWI_INFO, RL_Lower_limit) == 261);
static_assert(offsetof(RS485_SWI_INFO, RL_Limit_Flag) == 263);
static_assert(offsetof(RS485_SWI_INFO, Rotary_PageEn) == 264);
static_assert(offsetof(RS485_SWI_INFO, Rotary_PageEnLast) == 268);
static_assert(offsetof(RS485_SWI_INFO, Rotary_PageFlag) == 272);

// Creates the panel's record from its logic-file entry (port 1 or 2).
void QEM_RS485_Switch_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);
// The protocol-1 part of the set-up: tries and transport callbacks.
void ZUK_485_Dev_Touch_Switch_Init(Device_Public_Information_G *head, RS485_SWI_INFO *info);
// polling_cf: 1 when it sent an indicator frame.
uint8_t QEM_Touch_SwitchCycleDis(uint32_t DevAdd);
// processing_cf: 0 when it took the frame (filed under the panel that sent it).
uint8_t QEM_Rs485_Touch_Swi_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen);
// Applies a taken frame of length bytes to the owner's RAM copy.
void QEM_Touch_Rs485_Swi_Pro(const Device_Public_Information_G &head, const uint8_t *frame, RS485_SWI_INFO &info,
                             uint8_t length);
// Builds and sends the indicator map.
void QEM_Touch_Switch_ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info);
// Dev_Input_Type_Get: consumes a latched event equal to DevInputType;
// 2 * MultiNumber + 1 then, else 0.
uint8_t Dev_Swi_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Output_Ctrl: low byte 1 on, 2 off, 4 toggle.
void Dev_Swi_Output_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr, uint16_t DevOutputLoop,
                         uint16_t DevOutputType);
// Dev_Output_Loop_State_Get: 1 on, 2 off, 0 for no record or a loop beyond.
uint16_t Dev_Swi_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// 2 while offline, else 1.
uint8_t Get_Switch_Online_Status(uint32_t devaddr);
