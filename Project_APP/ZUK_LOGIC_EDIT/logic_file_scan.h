// The frame scan of the logic file: it walks the data area frame by frame,
// moving on by one byte after anything that is not a whole good frame, and
// hands every good frame to the handler of its type. The information and
// device frames are handled here; the others in logic_frames.h.
#pragma once
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// Capacities of the entry lists, one per port.
constexpr uint8_t BusDevice_NumMax = 10;
constexpr uint8_t PollingDevice_NumMax = 20;
constexpr uint8_t ActiveDevice_NumMax = 34;
constexpr uint8_t NorDevice_NumMax = 15;
constexpr uint8_t ZoneControl_NumMax = 5;

// What the scan collected, for the start-up to create and bind from. An
// address is the flash address of a frame's first byte (its 0xCC). Zeroed
// by the caller before the scan. RAM only.
struct LOGICFILE_Content_Of_Statistical {
    uint8_t Bus_device_num;        // entries listed for the bus port
    uint8_t Active_device_num;
    uint8_t Polling_device_num;
    uint8_t Nor_device_num;        // host devices
    uint8_t ZoneControl_bind_num;  // zone frames listed
    uint16_t device_num;           // every device frame seen, legal or not
    uint16_t active_num;           // every scene frame seen
    uint16_t voicemap_num;
    uint16_t devcheckmap_num;
    uint32_t Bus_device_addr[BusDevice_NumMax];
    uint32_t Polling_device_addr[PollingDevice_NumMax];
    uint32_t Active_device_addr[ActiveDevice_NumMax];
    uint32_t Nor_device_addr[NorDevice_NumMax];
    uint32_t ColorTemp_Map_Addr;   // 0: none
    uint32_t ZoneControl_Map_Addr[ZoneControl_NumMax];
};

// Walks data_len bytes from the data start (the header's size, already
// accepted; never more than the logic area holds). Each frame is read into
// Temp_Flash_Buff and its payload handed on from there, so no handler may
// write a device or UDP log record, or the flash, while it holds the payload.
void LOGIC_FILE_Analysis(LOGICFILE_Content_Of_Statistical *Lfile_info, uint32_t data_len);

// Information frame: prints the block and takes the time-zone offset.
// Bytes past the end of a short payload count as 0.
void Logic_FrameType_LogicInfo_TempProcessing(const uint8_t *data, uint16_t len);

// Device frame at flash address data_addr: counts it and, when legal for its
// port and the port's list has room, lists data_addr for creation. A payload
// too short to hold the entry itself is counted but never listed.
void Logic_FrameType_DeviceExist_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len);
