// Which device entries of the logic file are listed at all (the legality
// table), and the creation of one listed entry through its type's
// initialiser.
//
// Callbacks this file's records need in dev_callback_list.h: none. The
// PC-test record's slots stay empty until its protocol is built.
#pragma once
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// 0 when (type, version, port) is a row of the table, 1 otherwise. Reads
// only those three fields.
uint8_t Logic_DeviceType_Legal_Judgment(LOGICFILE_DEVICE_INFO dev_info);

// An initialiser takes the entry, the whole payload and its length; it
// appends its record to the list named by the entry's port and counts it
// in that list's engine record.
typedef void (*Logic_Dev_Init_Fn)(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data, uint16_t len);

struct Logic_Dev_Create_Row {
    uint8_t port;
    uint8_t type;
    Logic_Dev_Init_Fn init;  // nullptr while the driver is not built
    const char *init_name;
    const char *line;        // debug line with the address, nullptr for none
};
// The creation table, one row per (port, type) that creates a device.
extern const Logic_Dev_Create_Row Logic_Dev_Create_Table[];
extern const uint8_t Logic_Dev_Create_Count;
// The row for (port, type), nullptr when the pair creates nothing.
const Logic_Dev_Create_Row *Logic_Dev_Create_Find(uint8_t port, uint8_t type);

// Built-in records still to come after the file's entries of a list: the
// polling broadcaster, the PC-test record, the active broadcaster and the
// day/night device.
uint8_t Logic_Device_Builtin_After(uint8_t port);
// True when a file entry may still be added to the list of port without
// leaving too few slots for the built-in records after it. The list being
// built is the last one, its end in its own cell.
bool Logic_Device_Has_Room(uint8_t port);

enum : uint8_t {
    LOGIC_DEV_CREATED = 0,
    LOGIC_DEV_NOTHING = 1,        // legal, but the pair creates no device
    LOGIC_DEV_NOT_BUILT = 2,      // its initialiser does not exist yet
    LOGIC_DEV_PORT_MISMATCH = 3,  // the entry names another port than the list
    LOGIC_DEV_SHORT = 4,          // payload shorter than the entry
    LOGIC_DEV_NO_ROOM = 5,        // the slots left are the built-in records'
    LOGIC_DEV_REFUSED = 6,        // the initialiser ran and added no record
};

// Creates one device of the list of port (0 host, 1 polling, 2 active,
// 3 bus) from a device-frame payload of len bytes. Counts a created host
// record in NorDeviceNum. Returns one of the values above.
uint8_t Logic_Device_Add_To_List(uint8_t type, const uint8_t *data, uint16_t len);
