// The device registry: 512-byte records in the external SRAM, in four
// contiguous lists (bus, polling, active, host), each record a 50-byte public
// head followed by its driver's private part and guarded by a check byte.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "Drive/SPI_SRAM/spi_sram.h"

// List-end cells and the record area.
constexpr uint32_t SRAM_BUS_Device_List_Addr = 0x0;
constexpr uint32_t SRAM_POLL_Device_List_Addr = 0x4;
constexpr uint32_t SRAM_ACTIVE_Device_List_Addr = 0x8;
constexpr uint32_t SRAM_NORMAL_Device_List_Addr = 0xC;
constexpr uint32_t SRAM_Device_List_Start_Addr = 0x100;
constexpr uint32_t SRAM_Device_List_End_Addr = 0x9FFF;
constexpr uint32_t SRAM_Device_List_Size = 0x200;
// The last slot whose whole record lies inside the area.
constexpr uint32_t SRAM_Device_List_Last_Slot = 0x9D00;
constexpr uint32_t Device_Record_Max = 79;
constexpr uint16_t Device_Record_Len_Max = 512;

// Ports, as in a record's port byte and the send functions.
enum : uint8_t { Host_Port = 0, Polling_Port = 1, Active_Port = 2, Bus_port = 3 };

// Byte offsets of the head's fields.
enum Device_Attribute_E : uint8_t {
    Dev_Type = 0,
    Dev_Addr = 1,
    Dev_port = 2,
    Dev_baud = 3,
    Dev_Check = 7,
    Dev_DataLen = 8,
    Dev_Retrynum = 10,
    Dev_WaitTime = 11,
    Dev_Protocol = 13,
    Dev_Coord = 14,
    Dev_ActionCoord = 16,
    Dev_Polling_CF = 18,
    Dev_Processing_CF = 22,
    Dev_Data_Process_0 = 26,
    Dev_Input_Type_Get_0 = 30,
    Dev_Output_Ctrl_0 = 34,
    Dev_Output_Loop_State_Get_0 = 38,
    Dev_Output_Group_Ctrl_0 = 42,
    Dev_Output_Loop_Group_State_Get_0 = 46,
    Dev_Privately = 50,
};

// The six logic callback slots (handles, see dev_callbacks.h).
struct __attribute__((packed)) Struct_Dev_Fun_Info {
    uint32_t Dev_Data_Process;
    uint32_t Dev_Input_Type_Get;
    uint32_t Dev_Output_Ctrl;
    uint32_t Dev_Output_Loop_State_Get;
    uint32_t Dev_Output_Group_Ctrl;
    uint32_t Dev_Output_Loop_Group_State_Get_ptr;
};
static_assert(sizeof(Struct_Dev_Fun_Info) == 24);

// The stored head. Packed: copy it whole into a local and use its fields by
// value; never take a pointer into it.
struct __attribute__((packed)) Device_Public_Information_G {
    uint8_t type;
    uint8_t addr;
    uint8_t port;
    uint32_t baud;
    uint8_t check;
    uint16_t data_len;
    uint8_t retry_num;
    uint16_t wait_time;  // ms
    uint8_t Protocol;
    uint16_t DevCoord;
    uint16_t ActionCoord;
    uint32_t polling_cf;     // handle
    uint32_t processing_cf;  // handle
    Struct_Dev_Fun_Info DevFunInfo;
};
static_assert(sizeof(Device_Public_Information_G) == 50);
static_assert(offsetof(Device_Public_Information_G, type) == Dev_Type);
static_assert(offsetof(Device_Public_Information_G, addr) == Dev_Addr);
static_assert(offsetof(Device_Public_Information_G, port) == Dev_port);
static_assert(offsetof(Device_Public_Information_G, baud) == Dev_baud);
static_assert(offsetof(Device_Public_Information_G, check) == Dev_Check);
static_assert(offsetof(Device_Public_Information_G, data_len) == Dev_DataLen);
static_assert(offsetof(Device_Public_Information_G, retry_num) == Dev_Retrynum);
static_assert(offsetof(Device_Public_Information_G, wait_time) == Dev_WaitTime);
static_assert(offsetof(Device_Public_Information_G, Protocol) == Dev_Protocol);
static_assert(offsetof(Device_Public_Information_G, DevCoord) == Dev_Coord);
static_assert(offsetof(Device_Public_Information_G, ActionCoord) == Dev_ActionCoord);
static_assert(offsetof(Device_Public_Information_G, polling_cf) == Dev_Polling_CF);
static_assert(offsetof(Device_Public_Information_G, processing_cf) == Dev_Processing_CF);
static_assert(offsetof(Device_Public_Information_G, DevFunInfo) == Dev_Data_Process_0);

// Record type codes.
enum : uint8_t {
    Dev_Host_HVout = 0x01,
    Dev_Host_LVinput = 0x02,
    Dev_Host_LVoutput = 0x03,
    Dev_Host_Service = 0x04,
    Dev_NodeCurtain = 0x05,
    DEV_RS485_SWT = 0x06,
    DEV_RS485_TEMP = 0x07,
    DEV_RS485_CARD = 0x0A,
    DEV_RS485_IR_SEND = 0x0F,
    DEV_RS485_MUSIC = 0x15,
    DEV_RS485_PWM = 0x18,
    Dev_Rs458_RotaryCtrl = 0x25,
    Dev_RS485_CardState = 0x27,
    DEV_Virtual_Card = 0x2E,
    DEV_Virtual_Time = 0x2F,
    DEV_Virtual_ColorTemp = 0x34,
    DEV_Carbon_Saved = 0x36,
    Dev_Virtual_GlobalSet = 0x38,
    Dev_NOR_ZoneControl = 0x3B,
    DEV_N4IO_Type = 0xF1,
    DEV_PCTEST_TYPE = 0xF2,
};
constexpr uint8_t DEV_PCTEST_Addr = 0xFC;

// Add operations, one per list. They return 0 when the record was added and
// nonzero when it was refused (no slot left in the area, or a private part
// that does not fit a record); a refused record is not to be counted.
constexpr uint8_t DEV_ADD_OK = 0;
constexpr uint8_t DEV_ADD_FULL = 1;      // no whole slot left
constexpr uint8_t DEV_ADD_TOO_LONG = 2;  // 50 + data_len above 512
uint8_t Add_BUS_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len);
uint8_t Add_POLL_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                 uint16_t data_len);
uint8_t Add_ACT_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len);
uint8_t Add_Nor_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len);

// The first valid record of that type and address over all four lists, 0 when none.
uint32_t Find_Device_List_Information(uint8_t dev_type, uint8_t addr);
// Records in the bus, polling and active lists.
uint8_t Find_The_Number_Of_Device_In_The_List(void);
// Up to num {type, addr, line state} entries; 0xF0 at the first damaged record.
uint8_t Gets_the_state_of_all_devices(uint8_t *data_buff, uint8_t num);

// A head as an initialiser starts it: every callback slot empty, check 0.
Device_Public_Information_G Dev_Head_Init(uint8_t type, uint8_t addr, uint8_t port, uint32_t baud,
                                          uint8_t retry_num, uint16_t wait_time, uint8_t protocol);

// Head access for the engines and drivers: read the head, write it back with
// the check byte recomputed over the whole record.
void Dev_Head_Read(uint32_t dev_addr, Device_Public_Information_G *head);
// Dev_Record_Valid for a record whose head was just read with Dev_Head_Read,
// nothing written since: the head is summed in RAM, so only the private part
// is read again, and nothing when the record is known valid.
bool Dev_Record_Valid_With_Head(uint32_t dev_addr, const Device_Public_Information_G &head);
// The write-watch region of the record starting at dev_addr; SRAM_Watch_None
// for an address that starts no record slot. For readers that keep a copy
// of a record while its region's mark in their watch set stands.
uint8_t Dev_Record_Region(uint32_t dev_addr);
// True when the registry found the record valid and nothing wrote its slot
// since; reads nothing. False says only that a check is due.
bool Dev_Record_Known_Valid(uint32_t dev_addr);
// The one way a record is changed in place once it exists: len bytes at
// offset, with the check byte moved by the change of their sum (from the
// bytes they replace, read just before), so that the record sums as it did.
// A valid record stays valid; a damaged one stays damaged, whatever its
// writer read of it: no fresh check byte is ever summed over bytes nobody
// checked. Bytes behind the record's data_len are not covered by the check
// and do not move it; the check byte and data_len are never written here.
void Dev_Record_Write(uint32_t dev_addr, uint16_t offset, const void *data, uint16_t len);
// A driver's private part (a packed struct) read from its record, and
// written back by the rule above.
template <typename Info>
void Dev_Private_Read(uint32_t dev_addr, Info &info) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(&info), sizeof info, dev_addr + Dev_Privately);
}
template <typename Info>
void Dev_Private_Write(uint32_t dev_addr, const Info &info) {
    Dev_Record_Write(dev_addr, Dev_Privately, &info, sizeof info);
}
// Dev_Record_Write of now over [offset, offset + len), whose bytes there the
// caller has just read as was: the change is found from was, so only the
// bytes that differ are written and none is read again. Nothing changed is
// still a write for the marks.
void Dev_Record_Update(uint32_t dev_addr, uint16_t offset, const void *was, const void *now, uint16_t len);
template <typename Info>
void Dev_Private_Update(uint32_t dev_addr, const Info &was, const Info &now) {
    Dev_Record_Update(dev_addr, Dev_Privately, &was, &now, sizeof now);
}
// A list end from its cell; an end that is not a slot boundary of the area
// (0x100 + 0x200 * n, n = 0..79) gives fallback.
uint32_t Dev_List_End(uint32_t cell, uint32_t fallback);
// A record is valid when its data_len covers at least the head and at most
// a slot, and its check byte makes the sum of those bytes 0xFF.
//
// What the registry knows stays known only while nothing writes where it
// came from (the SRAM driver's write watch): the end cells are read once
// after start-up or a write to them, and a record of a slot is summed again
// only after a write into its slot since it was last found valid. Records
// themselves are not kept in RAM.
bool Dev_Record_Valid(uint32_t dev_addr);

// For the 5 ms data tasks of host devices: a pass that left its record so
// that the next would change nothing, as long as nothing writes the record
// and the one room value the task follows (0 when none) stays as it was,
// is noted; the next passes skip while Dev_Quiet holds.
bool Dev_Quiet(uint32_t dev_addr, uint8_t value);
void Dev_Quiet_Mark(uint32_t dev_addr, uint8_t value);
