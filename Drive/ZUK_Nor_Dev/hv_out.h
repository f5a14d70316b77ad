// The high-voltage output device (type 1): up to 24 mains relays. Scenes,
// delays and server commands stage relay targets in its record; a relay
// back-end chosen by the protocol version sends them: version 1 the bus IO
// module's relays, version 3 the relays inside a key switch panel
// (swi_relay.h). Loops are 0-based.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_health.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t HVOUT_Loop_Max = 24;
constexpr uint8_t HVOUT_Loop_Slots = 32;
// Protocol versions and their back-ends.
constexpr uint8_t HVOUT_Version_N4Relay = 1;
constexpr uint8_t HVOUT_Version_SwiRelay = 3;

// Commands of the output slots: the whole control word.
constexpr uint16_t HVOUT_CMD_ON = 1;
constexpr uint16_t HVOUT_CMD_OFF = 2;

// The record's private part (record offset 50). Packed: copied whole.
struct __attribute__((packed)) NOR_HVOUT_INFO {
    ZUK_COMM_RECORD_G comm_record;
    uint32_t DevChangeFlag;                        // back-end: a relay frame is pending (0 or 1)
    uint8_t DevHVoutState[HVOUT_Loop_Slots];       // targets: 1 on, 0 off
    uint8_t DevHVoutStateLast[HVOUT_Loop_Slots];   // targets last taken into a frame
    uint8_t DevHVoutSaveState[HVOUT_Loop_Slots];   // states last reported to the server
    uint8_t E6Relay_ReadFlag;
    uint8_t HVoutLoopValidNum;                     // 1..24
    uint8_t HVoutCtrlCnt;                          // back-end: tries left
    uint8_t HVSwitchFlag;                          // 1: an unchanged command is still sent again
    uint8_t HVSwitchCtrlFlag;                      // 1: such a resend is requested
    uint8_t DevSendCnt;
    uint8_t DevOffline;
    uint8_t DevOfflineLast;
    uint8_t RELAYSn;
    uint8_t init_flag;
    uint32_t DevN4IOAddr;                          // version 1: the bus IO module's record
};
static_assert(sizeof(NOR_HVOUT_INFO) == 150);
static_assert(offsetof(NOR_HVOUT_INFO, DevChangeFlag) == 36);
static_assert(offsetof(NOR_HVOUT_INFO, DevHVoutState) == 40);
static_assert(offsetof(NOR_HVOUT_INFO, DevHVoutStateLast) == 72);
static_assert(offsetof(NOR_HVOUT_INFO, DevHVoutSaveState) == 104);
static_assert(offsetof(NOR_HVOUT_INFO, E6Relay_ReadFlag) == 136);
static_assert(offsetof(NOR_HVOUT_INFO, HVoutLoopValidNum) == 137);
static_assert(offsetof(NOR_HVOUT_INFO, HVoutCtrlCnt) == 138);
static_assert(offsetof(NOR_HVOUT_INFO, HVSwitchFlag) == 139);
static_assert(offsetof(NOR_HVOUT_INFO, HVSwitchCtrlFlag) == 140);
static_assert(offsetof(NOR_HVOUT_INFO, DevSendCnt) == 141);
static_assert(offsetof(NOR_HVOUT_INFO, DevOffline) == 142);
static_assert(offsetof(NOR_HVOUT_INFO, DevOfflineLast) == 143);
static_assert(offsetof(NOR_HVOUT_INFO, RELAYSn) == 144);
static_assert(offsetof(NOR_HVOUT_INFO, init_flag) == 145);
static_assert(offsetof(NOR_HVOUT_INFO, DevN4IOAddr) == 146);

// Record access for the device and its back-ends: the private part into and
// out of RAM; the write recomputes the record's check byte.
void HVout_Info_Read(uint32_t dev, NOR_HVOUT_INFO &info);
void HVout_Info_Write(uint32_t dev, const NOR_HVOUT_INFO &info);

// Creates the device from its logic-file entry: appends it to the list of
// the entry's port (1 polling, 2 active, 3 bus) and counts it there; any
// other port creates nothing.
void ZUK_Nor_Dev_HVout_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);

// Dev_Output_Ctrl: start 1 on, 2 off (the whole word).
void QEM_HVout_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint16_t DevOutputLoop,
                             uint16_t start);
// Dev_Output_Loop_State_Get: 1 on, 2 off, 0 for no record or a loop beyond.
uint16_t HVout_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// Dev_Output_Group_Ctrl: bit j of CtrlFlag selects loop j, start[j] its command.
void QEM_HVout_Group_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr, uint32_t CtrlFlag,
                          uint8_t CtrlNum, uint16_t *start);
// Dev_Output_Loop_Group_State_Get: SceneType 1: 2 when a selected loop
// differs from its wanted state, else 1; SceneType 2: 1 when a selected loop
// that wants on is off, else 2; anything else 0.
uint16_t QEM_HVout_Group_Read(uint32_t devaddr, uint8_t SceneType, uint32_t ReadFlag, uint8_t ReadNum,
                              uint16_t *start);

// The back-end through the bus IO module's relays (bus_io_relay.cpp): gives
// the record its transport callbacks.
void QEM_RS485_N4RELAY_Data_Init(Device_Public_Information_G *head, NOR_HVOUT_INFO *info);
