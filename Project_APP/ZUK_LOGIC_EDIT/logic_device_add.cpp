#include "Project_APP/ZUK_LOGIC_EDIT/logic_device_add.h"

#include <string.h>

#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/card_reader.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Drive/ZUK_485_Protocol/knob.h"
#include "Drive/ZUK_485_Protocol/led_dim.h"
#include "Drive/ZUK_485_Protocol/ir_send.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"
#include "Drive/ZUK_Nor_Dev/curtain.h"
#include "Drive/ZUK_Nor_Dev/energy_save.h"
#include "Drive/ZUK_Nor_Dev/colour_temp.h"
#include "Drive/ZUK_Nor_Dev/light_global.h"
#include "Drive/ZUK_Nor_Dev/zone.h"
#include "Drive/ZUK_Nor_Dev/hv_out.h"
#include "Drive/ZUK_Nor_Dev/lv_io.h"
#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"
#include "Drive/ZUK_Nor_Dev/service.h"
#include "Drive/ZUK_Nor_Dev/virtual_card.h"

namespace {

// One allowed combination. The three fields are matched together, so a version may be legal on one
// port and not on another: type 1 version 1 passes on port 3 but not on port 1.
struct Legal_Row {
    uint8_t type;
    uint8_t version;
    uint8_t port;
};

// (type, protocol version, port): port 0 host, 1 polling, 2 active, 3 bus.
constexpr Legal_Row kLegal[] = {
    {0, 0, 0},                                                        // invalid host device
    {1, 1, 3}, {1, 2, 1}, {1, 3, 2},                                  // high-voltage outputs
    {2, 1, 0}, {2, 2, 1}, {2, 3, 2},                                  // low-voltage inputs
    {3, 1, 0},                                                        // low-voltage outputs
    {4, 1, 0},                                                        // services
    {5, 0, 0},                                                        // dry-contact curtain
    {6, 1, 2}, {6, 2, 2}, {6, 3, 1},                                  // key panel
    {7, 1, 1}, {7, 2, 2}, {7, 3, 1}, {7, 4, 2},                       // thermostat
    {9, 1, 1},                                                        // air detector
    {10, 1, 1}, {10, 2, 2},                                           // card reader
    {11, 1, 1}, {11, 2, 2},                                           // heater
    {13, 1, 2}, {13, 2, 2},                                           // curtain
    {15, 1, 1}, {15, 2, 2}, {15, 3, 1}, {15, 4, 2},                   // IR sender
    {19, 1, 2},                                                       // core controller
    {20, 1, 2}, {20, 2, 1}, {20, 3, 1}, {20, 4, 2},                   // door lock
    {21, 1, 3}, {21, 2, 2}, {21, 6, 1},                               // music module
    {24, 1, 1}, {24, 2, 1}, {24, 3, 2}, {24, 4, 1}, {24, 5, 3}, {24, 6, 1},  // LED dimmer
    {31, 1, 2},                                                       // RF gateway
    {33, 1, 2},                                                       // air display
    {35, 1, 2},                                                       // time controller
    {37, 1, 2}, {37, 2, 2},                                           // rotary knob
    {38, 1, 3},                                                       // bus IO module
    {39, 1, 2}, {39, 2, 1},                                           // power-state broadcaster
    {40, 1, 1}, {40, 2, 2},                                           // fresh air
    {44, 1, 3},                                                       // LCD
    {45, 1, 0},                                                       // virtual no-card
    {46, 1, 0},                                                       // virtual room card
    {48, 1, 3}, {49, 1, 0}, {50, 1, 0}, {51, 1, 0},                   // WQ35 family
    {52, 1, 0},                                                       // colour temperature
    {54, 1, 0},                                                       // energy saving
    {56, 1, 0},                                                       // global settings
    {59, 1, 0},                                                       // lighting zones
};

const char kHostHeader[] = "-------普通设备总线---------";
const char kPollHeader[] = "-------轮询总线---------";
const char kActiveHeader[] = "-------主动总线---------";
const char kBusHeader[] = "-------Bus总线---------";

// A port other than the first three gets the bus header, so the result is never null and can go
// straight to %s. The header is printed per entry, not once per list.
const char *list_header(uint8_t port) {
    switch (port) {
    case Host_Port: return kHostHeader;
    case Polling_Port: return kPollHeader;
    case Active_Port: return kActiveHeader;
    default: return kBusHeader;
    }
}

// Indexed by port, as is kPrevCell below, so the order of both must follow the port numbers 0 to
// 3.
constexpr uint32_t kListCell[] = {SRAM_NORMAL_Device_List_Addr, SRAM_POLL_Device_List_Addr,
                                  SRAM_ACTIVE_Device_List_Addr, SRAM_BUS_Device_List_Addr};
// The list before each one (the bus list has none).
constexpr uint32_t kPrevCell[] = {SRAM_ACTIVE_Device_List_Addr, SRAM_BUS_Device_List_Addr,
                                  SRAM_POLL_Device_List_Addr, SRAM_BUS_Device_List_Addr};
// One past the last slot: a slot address equal to this is already outside the area.
constexpr uint32_t kAreaEnd = SRAM_Device_List_Last_Slot + SRAM_Device_List_Size;

// Where the next record of the list of port goes, as the registry's adds
// choose it.
uint32_t next_slot(uint8_t port) {
    // Expects a port of 0 to 3, since the tables below are indexed without a check. The bus list
    // is the first in the area, so its fallback is the area's start and not another list's end.
    if (port == Bus_port) return Dev_List_End(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
    const uint32_t prev = Dev_List_End(kPrevCell[port], SRAM_Device_List_Start_Addr);
    // Zero as the fallback marks a list that has no end of its own yet.
    const uint32_t own = Dev_List_End(kListCell[port], 0);
    // The list's own end counts only if it does not lie before the previous list's end; otherwise
    // the next record goes right behind the previous list. With the previous end at slot 10, an
    // own end at slot 12 gives 12, while no end, or one at slot 3, gives 10.
    return (own != 0 && own >= prev) ? own : prev;
}

}  // namespace

// The version is not part of the key, so an initialiser serves whatever versions its type has, and
// some initialisers stand under several ports. The last column is used as a format string with the
// address as its one argument, so a new text needs exactly one %d.
const Logic_Dev_Create_Row Logic_Dev_Create_Table[] = {
    {Host_Port, Dev_Host_LVinput, ZUK_BUS_VRIO_DI_For_Logic_Init, "ZUK_BUS_VRIO_DI_For_Logic_Init", "增加弱电输入设备 地址: %d"},
    {Host_Port, Dev_Host_LVoutput, ZUK_Nor_Dev_LVoutput_For_Logic_Init, "ZUK_Nor_Dev_LVoutput_Init", "增加弱电输出设备 地址: %d"},
    {Host_Port, Dev_Host_Service, ZUK_Nor_Dev_Service_For_Logic_Init, "ZUK_Nor_Dev_Service_For_Logic_Init", "增加服务信息设备 地址: %d"},
    {Host_Port, Dev_NodeCurtain, ZUK_Nor_Dev_Curtain_Logic_Init, "ZUK_Nor_Dev_Curtain_Logic_Init", "增加干接点窗帘设备 地址: %d"},
    {Host_Port, DEV_Virtual_Card, ZUK_Nor_Dev_VirtualCard_For_Logic_Init, "ZUK_Nor_Dev_VirtualCard_For_Logic_Init", "增加虚拟无卡取电设备 地址: %d"},
    {Host_Port, DEV_Virtual_ColorTemp, ZUK_Nor_Dev_ColorTemp_Init, "ZUK_Nor_Dev_ColorTemp_Init", "增加色温调节设备 地址: %d"},
    {Host_Port, DEV_Carbon_Saved, ZUK_Nor_Dev_Carbon_For_Logic_Init, "ZUK_Nor_Dev_Carbon_For_Logic_Init", "增加节能设备 地址: %d"},
    {Host_Port, Dev_Virtual_GlobalSet, ZUK_Nor_Dev_GlobalSet_For_Logic_Init, "ZUK_Nor_Dev_GlobalSet_For_Logic_Init", "增加全局设置设备 地址: %d"},
    {Host_Port, Dev_NOR_ZoneControl, ZUK_Nor_Dev_ZoneControl_For_Logic_Init, "ZUK_Nor_Dev_ZoneControl_For_Logic_Init", "增加区域控制设备 地址: %d"},
    {Polling_Port, Dev_Host_HVout, ZUK_Nor_Dev_HVout_For_Logic_Init, "ZUK_Nor_Dev_HVout_For_Logic_Init", nullptr},
    {Polling_Port, DEV_RS485_SWT, QEM_RS485_Switch_For_Logic_Init, "QEM_RS485_Switch_For_Logic_Init", nullptr},
    {Polling_Port, DEV_RS485_TEMP, QEM_RS485_TempFun_For_Logic_Init, "QEM_RS485_TempFun_For_Logic_Init", nullptr},
    {Polling_Port, DEV_RS485_CARD, ZUK_RS485_Card_Data_For_Logic_Init, "ZUK_RS485_Card_Data_For_Logic_Init", nullptr},
    {Polling_Port, DEV_RS485_IR_SEND, RS485_IrSend_Data_For_Logic_Init, "RS485_IrSend_Data_For_Logic_Init", nullptr},
    {Polling_Port, DEV_RS485_PWM, QEM_RS485_LED_For_Logic_Init, "QEM_RS485_LED_For_Logic_Init", nullptr},
    {Active_Port, Dev_Host_HVout, ZUK_Nor_Dev_HVout_For_Logic_Init, "ZUK_Nor_Dev_HVout_For_Logic_Init", nullptr},
    {Active_Port, DEV_RS485_SWT, QEM_RS485_Switch_For_Logic_Init, "QEM_RS485_Switch_For_Logic_Init", "增加485主动开关设备 地址: %d"},
    {Active_Port, DEV_RS485_TEMP, QEM_RS485_TempFun_For_Logic_Init, "QEM_RS485_TempFun_For_Logic_Init", "增加主动温控器设备 地址: %d"},
    {Active_Port, DEV_RS485_PWM, QEM_RS485_LED_For_Logic_Init, "QEM_RS485_LED_For_Logic_Init", "增加主动PWM调光设备 地址: %d"},
    {Active_Port, Dev_Rs458_RotaryCtrl, QEM_RS485_Rotary_Switch_For_Logic_Init, "QEM_RS485_Rotary_Switch_For_Logic_Init", "增加旋钮 设备地址: %d"},
    {Bus_port, Dev_Host_HVout, ZUK_Nor_Dev_HVout_For_Logic_Init, "ZUK_Nor_Dev_HVout_For_Logic_Init", nullptr},
    {Bus_port, DEV_RS485_MUSIC, ZUK_BUS_N4MUSIC_For_Logic_Init, "ZUK_BUS_N4MUSIC_For_Logic_Init", nullptr},
    {Bus_port, DEV_RS485_PWM, QEM_RS485_LED_For_Logic_Init, "QEM_RS485_LED_For_Logic_Init", nullptr},
    {Bus_port, 38, ZUK_BUS_VRIO_For_Logic_Init, "ZUK_BUS_VRIO_For_Logic_Init", nullptr},  // bus IO module; its record is 0xF1
};
// Held in eight bits, like the loop index in Logic_Dev_Create_Find, so the table must stay below
// 256 rows.
const uint8_t Logic_Dev_Create_Count = sizeof Logic_Dev_Create_Table / sizeof Logic_Dev_Create_Table[0];

// Note the sense of the result: 0 means legal. Logic_Device_Add_To_List does not consult this
// table, so a caller that wants unlisted combinations kept out has to ask here first.
uint8_t Logic_DeviceType_Legal_Judgment(LOGICFILE_DEVICE_INFO dev_info) {
    for (const Legal_Row &r : kLegal)
        if (r.type == dev_info.type && r.version == dev_info.version && r.port == dev_info.port) return 0;
    return 1;
}

// The first matching row wins, so a second row for the same pair would never be reached. The
// pointer goes into the constant table and stays valid.
const Logic_Dev_Create_Row *Logic_Dev_Create_Find(uint8_t port, uint8_t type) {
    for (uint8_t i = 0; i < Logic_Dev_Create_Count; ++i)
        if (Logic_Dev_Create_Table[i].port == port && Logic_Dev_Create_Table[i].type == type)
            return &Logic_Dev_Create_Table[i];
    return nullptr;
}

// The counts fall as the build moves on. Nothing built in follows the bus list before the polling
// one, so both still have all four ahead; after the active entries three remain, and after the
// host entries just the day/night device.
uint8_t Logic_Device_Builtin_After(uint8_t port) {
    switch (port) {
    case Bus_port:
    case Polling_Port: return 4;
    case Active_Port: return 3;
    case Host_Port: return 1;
    default: return 0;
    }
}

bool Logic_Device_Has_Room(uint8_t port) {
    // Must come before next_slot, which would index its tables out of range with a larger port.
    if (port > Bus_port) return false;
    const uint32_t slot = next_slot(port);
    // A full area has to leave here, because an end past kAreaEnd would make the unsigned
    // subtraction below wrap to a huge number of free slots.
    if (slot >= kAreaEnd) return false;
    const uint32_t free_slots = (kAreaEnd - slot) / SRAM_Device_List_Size;
    // Strictly greater, because the entry takes one slot itself. For the polling list, 5 free
    // slots pass and leave 4 for the built-in records, while 4 free slots are refused.
    return free_slots > Logic_Device_Builtin_After(port);
}

uint8_t Logic_Device_Add_To_List(uint8_t type, const uint8_t *data, uint16_t len) {
    const uint8_t port = type;  // the list being built
    if (data == nullptr || len < sizeof(LOGICFILE_DEVICE_INFO)) {
        Dbg_Println_Logic("设备数据长度不对:%d", len);
        return LOGIC_DEV_SHORT;
    }
    LOGICFILE_DEVICE_INFO dev;
    memcpy(&dev, data, sizeof dev);
    if (dev.port != port) {
        Dbg_Println_Logic("端口类型与数据端口类型不符!");
        return LOGIC_DEV_PORT_MISMATCH;
    }

    Dbg_Println_Logic("%s", list_header(port));
    const Logic_Dev_Create_Row *row = Logic_Dev_Create_Find(port, dev.type);
    if (row == nullptr) return LOGIC_DEV_NOTHING;
    if (row->line) Dbg_Println_Logic(row->line, dev.addr);
    if (row->init == nullptr) {
        Dbg_Println_Logic("%s 未实现,设备未创建 类型:%d 地址:%d", row->init_name, dev.type, dev.addr);
        return LOGIC_DEV_NOT_BUILT;
    }
    // A full file must not crowd out the records every unit has.
    if (!Logic_Device_Has_Room(port)) {
        Dbg_Println_Logic("设备列表已满,保留内置设备位置 类型:%d 地址:%d", dev.type, dev.addr);
        return LOGIC_DEV_NO_ROOM;
    }

    const uint32_t before = next_slot(port);
    row->init(&dev, data, len);
    // Counted only when the list really grew: a refused add leaves no record.
    if (next_slot(port) == before) return LOGIC_DEV_REFUSED;
    if (port == Host_Port) NorDevInfoGlobal.NorDeviceNum++;
    return LOGIC_DEV_CREATED;
}
