// The switch-relay back-end of the high-voltage output device (version 3):
// mains relays built into a key switch panel, sharing its address. In the
// record's send turn the staged relay targets go to the panel, again until
// the panel acknowledges; the acknowledgement reports each relay that
// changed to the server.
//
//   relay control  unit -> panel  ADDR 76 b0 b1 SUM   relay i (0..7): 2 bits at 2*(i%4) of
//                                                     byte 2 + i/4: 01 on, 10 off, 00 leave
//   acknowledgement panel -> unit ADDR 76 x x SUM
//   status          panel -> unit ADDR 73 x x SUM     a good exchange, offered on
//   key echo        unit -> panel ADDR 04 k0 k1 SUM   sent by the key panel driver
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"

constexpr uint8_t SWI_RELAY_CMD_CTRL = 0x76;
constexpr uint8_t SWI_RELAY_CMD_STATUS = 0x73;
constexpr uint8_t SWI_RELAY_CMD_KEY_ECHO = 0x04;
constexpr uint8_t SWI_RELAY_Frame_Len = 5;
constexpr uint8_t SWI_RELAY_Recv_Max = 24;
// Relays the control frame carries.
constexpr uint8_t SWI_RELAY_Relay_Max = 8;
// Counted tries of a change; one last send follows them.
constexpr uint8_t SWI_RELAY_Tries = 3;

// Gives the record its transport callbacks and HVSwitchFlag 1.
void QEM_RS485_SwiRELAY_Data_Init(Device_Public_Information_G *head, NOR_HVOUT_INFO *info);
// polling_cf: 1 when it sent.
uint8_t QEM_SwiRELAYCycleCtrl(uint32_t dev_addr);
// Builds and sends the relay control frame from DevHVoutStateLast.
void QEM_Rs485_SwiRELAY_Ctrl(const Device_Public_Information_G &head, const NOR_HVOUT_INFO &info);
// processing_cf: 0 when taken.
uint8_t QEM_Rs485_SwiRELAY_Check(uint32_t dev_addr, uint32_t data_addr, uint16_t len);
