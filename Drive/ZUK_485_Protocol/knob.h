// Rotary knobs (type 0x25): a brightness knob, a colour-temperature knob and
// a lit display, on the active port. A turn sets the room's global
// brightness, the highest loop brightness or only the knob's own value (by
// the knob's display mode), or the room's colour temperature, and latches a
// scene event. The display follows the room: brightness, colour
// temperature, backlight (off without power or asleep) and the page mask,
// each resent in the knob's send turns until it is acknowledged. Only
// protocol 2 has a transport.
//
//   turned        knob -> unit  ADDR 09 05 K 02 lo hi SUM  K 1 brightness, 4 colour temperature
//   brightness    unit -> knob  ADDR 0A 05 01 lo hi SUM
//   colour temp.  unit -> knob  ADDR 0A 05 04 lo hi SUM
//   backlight     unit -> knob  ADDR 0C 05 01 02 V SUM     V 100 on, 0 off
//   page mask     unit -> knob  ADDR 0D p0 p1 p2 p3 SUM    u32 little-endian
//   acknowledge   knob -> unit  ADDR 0A x 01|04 .. SUM, ADDR 0B/0C/0D .. SUM; 5..10 bytes
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t KNOB_Protocol_G2 = 2;
constexpr uint8_t KNOB_CMD_TURNED = 0x09;
constexpr uint8_t KNOB_CMD_VALUE = 0x0A;
constexpr uint8_t KNOB_CMD_LIMITS = 0x0B;
constexpr uint8_t KNOB_CMD_BACKLIGHT = 0x0C;
constexpr uint8_t KNOB_CMD_PAGES = 0x0D;
constexpr uint8_t KNOB_Recv_Min = 5;
constexpr uint8_t KNOB_Recv_Max = 10;
constexpr uint8_t KNOB_Turned_Len = 8;
constexpr uint8_t KNOB_Send_Len = 7;
// Sub-addresses: the brightness and the colour-temperature knob.
constexpr uint8_t KNOB_K_BRIGHT = 1;
constexpr uint8_t KNOB_K_CCT = 4;
// Events latched in DevReadBuf[KNOB_Event_Loop].
constexpr uint8_t KNOB_Event_Loop = 4;
constexpr uint8_t KNOB_EVENT_BRIGHT = 4;
constexpr uint8_t KNOB_EVENT_CCT = 7;
// RotaryValue entries.
constexpr uint8_t KNOB_VALUE_BRIGHT = 0;
constexpr uint8_t KNOB_VALUE_CCT = 3;
// Display modes (property 0): what the brightness knob drives.
enum : uint8_t { KNOB_MODE_GLOBAL = 0, KNOB_MODE_LOOP_MAX = 1, KNOB_MODE_OWN = 2 };
constexpr uint8_t KNOB_BL_ON = 1;
constexpr uint8_t KNOB_BL_OFF = 2;
constexpr uint32_t KNOB_PAGES_DEFAULT = 9;

// Creates the knob's record from its logic-file entry (port 1 or 2).
void QEM_RS485_Rotary_Switch_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data,
                                            uint16_t len);
// The protocol-2 part of the set-up: transport callbacks and display defaults.
void ZUKG2_485_Dev_Rotary_Switch_Init(Device_Public_Information_G *head, RS485_SWI_INFO *info);
// polling_cf: 1 when it sent a display item.
uint8_t ZUKG2_Rotary_SwitchCycleDis(uint32_t DevAdd);
// processing_cf: 0 when it took the frame (filed under the knob that sent it).
uint8_t ZUKG2_Rs485_Rotary_Swi_Check(uint32_t DevAdd, uint32_t Data_addr, uint16_t DataLen);
// Applies a checked knob-turned frame to the owner's RAM copy.
void ZUKG2_Rotary_Rs485_Swi_Pro(const Device_Public_Information_G &head, const uint8_t *frame,
                                RS485_SWI_INFO &info);
// The display senders; false when no buffer was free and nothing went out.
bool ZUKG2_Rotary_Switch_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info);
bool ZUKG2_Rotary_CCTValue_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info);
bool ZUKG2_Rotary_BL_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info);
bool ZUKG2_Rotary_PageEn_Ctrl(const Device_Public_Information_G &head, const RS485_SWI_INFO &info);
// Dev_Input_Type_Get: 1 once for a latched event equal to DevInputType.
uint8_t Dev_Rotary_InType_Get(uint32_t DevAddr, uint16_t DevInputLoop, uint16_t DevInputType);
// Dev_Output_Ctrl: the knob takes no outputs.
void Dev_Rotary_Output_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr, uint16_t DevOutputLoop,
                            uint16_t DevOutputType);
// Dev_Output_Loop_State_Get: 1 on, 2 off, 0 for no record or a loop beyond.
uint16_t Dev_Rotary_Loop_State(uint32_t devaddr, uint16_t DevOutputLoop);
// 2 while offline, else 1.
uint8_t Get_Rotary_Switch_Online_Status(uint32_t devaddr);
