// The IR sender (type 0x0F): works the room's air conditioner and TV by
// remote-control codes. A scene output from a thermostat makes it mirror
// that thermostat's reported state to the air conditioner; any other output
// sends a TV key or a channel number. Each goes out in the sender's send
// turns, at most four times, until acknowledged; the air conditioner first.
// Only protocol 1 has a transport.
//
// CRC frames, TYPE 0x04, command in b5 and address in b6:
//   air conditioner unit -> sender  55 55 EE 0A 04 01 ADDR T P F M CRC   13 bytes
//   TV key          unit -> sender  55 55 EE 07 04 02 ADDR K CRC         10 bytes
//   channel number  unit -> sender  55 55 EE 07 04 04 ADDR N CRC         10 bytes
//   acknowledgement sender -> unit  55 55 EE LEN 04 CMD ADDR .. CRC      up to 24 bytes
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// TV key codes.
enum : uint8_t {
    IR_NOT_EXIST = 0,
    IR_Mute = 1,
    IR_Power = 2,
    IR_VoiceInc = 3,
    IR_VoiceDec = 4,
    IR_ChannelInc = 5,
    IR_ChannelDec = 6,
    IR_Up = 7,
    IR_Down = 8,
    IR_Left = 9,
    IR_Right = 10,
    IR_Ok = 11,
    IR_Home = 12,
    IR_Menu = 13,
    IR_Source = 14,
    IR_Replay = 15,
};

constexpr uint8_t IR_CMD_AIR = 0x01;
constexpr uint8_t IR_CMD_KEY = 0x02;
constexpr uint8_t IR_CMD_CHANNEL = 0x04;
constexpr uint8_t IR_Protocol = 1;
constexpr uint8_t IR_Retry_Num = 5;
constexpr uint16_t IR_Wait_Time = 400;  // ms
// Sends of a command after the first.
constexpr uint8_t IR_Tries = 3;
constexpr uint8_t IR_Recv_Min = 7;

// IrCtrlTvFlag values.
enum : uint8_t { IR_TV_NONE = 0, IR_TV_KEY = 1, IR_TV_CHANNEL = 2 };

// The private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) RS485_IR_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t IrTvState;  // the way of the last power command: 1 or 2
    uint8_t IrTvStateLast;
    uint8_t IrTvStateRs485;  // the kind of the last TV command (IR_TV_KEY, IR_TV_CHANNEL), 0 none yet
    uint8_t IrTvStateMap;
    uint8_t IrCtrlTvData;  // key code or channel number
    uint8_t IrCtrlTvFlag;  // IR_TV_NONE, IR_TV_KEY, IR_TV_CHANNEL
    uint8_t IrCtrlTvCnt;
    uint8_t AirInfo[4];      // power 1/0, mode 0 cooling 1 heating 2 fan, set 16..32, fan 1..3
    uint8_t AirInfoLast[4];  // the target last taken into sending
    uint8_t IrCtrlAirFlag;
    uint8_t IrCtrlAirCnt;
    uint8_t AirOpenFlag;
    uint32_t inquire_tick;
    uint32_t RS485_IR_LoopStateRead;
    uint32_t RS485_IR_IndiCtrl;
};
static_assert(sizeof(RS485_IR_INFO) == 69);
static_assert(offsetof(RS485_IR_INFO, DevSendCnt) == 36);
static_assert(offsetof(RS485_IR_INFO, DevOffline) == 37);
static_assert(offsetof(RS485_IR_INFO, DevOfflineLast) == 38);
static_assert(offsetof(RS485_IR_INFO, IrTvState) == 39);
static_assert(offsetof(RS485_IR_INFO, IrCtrlTvData) == 43);
static_assert(offsetof(RS485_IR_INFO, IrCtrlTvFlag) == 44);
static_assert(offsetof(RS485_IR_INFO, IrCtrlTvCnt) == 45);
static_assert(offsetof(RS485_IR_INFO, AirInfo) == 46);
static_assert(offsetof(RS485_IR_INFO, AirInfoLast) == 50);
static_assert(offsetof(RS485_IR_INFO, IrCtrlAirFlag) == 54);
static_assert(offsetof(RS485_IR_INFO, IrCtrlAirCnt) == 55);
static_assert(offsetof(RS485_IR_INFO, AirOpenFlag) == 56);
static_assert(offsetof(RS485_IR_INFO, inquire_tick) == 57);
static_assert(offsetof(RS485_IR_INFO, RS485_IR_LoopStateRead) == 61);
static_assert(offsetof(RS485_IR_INFO, RS485_IR_IndiCtrl) == 65);

constexpr uint16_t IR_Record_Len = Dev_Privately + sizeof(RS485_IR_INFO);

// Creates the record from its logic-file entry (port 1 or 2).
void RS485_IrSend_Data_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);
// Dev_Output_Ctrl: a thermostat's state to mirror, or a TV command (low
// byte the way: 0 key, 1/2 key or power, 4 channel; high byte the value).
void Ir_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                      uint16_t state);
// polling_cf: 1 when it sent.
uint8_t app_rs485IrDis(uint32_t dev_addr);
void IR_Air_Ctrl(uint32_t dev_addr, const RS485_IR_INFO &info);
void IR_TVNo_Ctrl(uint32_t dev_addr, const RS485_IR_INFO &info);
// processing_cf: 0 when taken.
uint8_t App_Rs485_Ir_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
