#include "Drive/ZUK_485_Protocol/dev_registry.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/Logging/logging.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_music.h"
#include "Drive/ZUK_485_Protocol/bus_io.h"
#include "Drive/ZUK_485_Protocol/knob.h"
#include "Drive/ZUK_485_Protocol/thermostat.h"
#include "Drive/ZUK_485_Protocol/touch_switch.h"

namespace {

constexpr uint16_t kHeadLen = sizeof(Device_Public_Information_G);
constexpr uint16_t kPrivateMax = Device_Record_Len_Max - kHeadLen;
// Just behind the last whole slot: the highest end a list can have.
constexpr uint32_t kAreaEnd = SRAM_Device_List_Last_Slot + SRAM_Device_List_Size;
static_assert(kAreaEnd - 1 <= SRAM_Device_List_End_Addr);
static_assert((kAreaEnd - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size == Device_Record_Max);
static_assert(kAreaEnd == SRAM_Watch_End, "the write watch covers every slot");
constexpr uint16_t kZeroChunk = 64;

bool slot_boundary(uint32_t a) {
    return a >= SRAM_Device_List_Start_Addr && a <= kAreaEnd &&
           (a - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size == 0;
}

// Line state of one record for the device list: 1 online, 2 offline, 0 for
// a type without an online getter. Each RS-485 driver adds its case here:
//   DEV_RS485_SWT        Get_Switch_Online_Status
//   DEV_RS485_TEMP       Get_ZUK485_TEMP_Online_Status
//   DEV_RS485_CARD       Get_ZUK485_CARD_Online_Status
//   DEV_RS485_MUSIC      Get_BUS_N4MUSIC_Online_Status
//   Dev_Rs458_RotaryCtrl Get_Rotary_Switch_Online_Status
//   DEV_N4IO_Type        Get_BUS_N4IO_Online_Status
uint8_t line_state(uint8_t type, uint32_t dev_addr) {
    switch (type) {
    case DEV_RS485_SWT: return Get_Switch_Online_Status(dev_addr);
    case DEV_RS485_MUSIC: return Get_BUS_N4MUSIC_Online_Status(dev_addr);
    case DEV_N4IO_Type: return Get_BUS_N4IO_Online_Status(dev_addr);
    case Dev_Rs458_RotaryCtrl: return Get_Rotary_Switch_Online_Status(dev_addr);
    case DEV_RS485_TEMP: return Get_ZUK485_TEMP_Online_Status(dev_addr);
    default: return 0;
    }
}

// The list-add rule shared by the four lists: slot chosen by the caller.
uint8_t add_at(uint32_t slot, uint32_t end_cell, const char *who, const Device_Public_Information_G *dev_info,
               const uint8_t *dev_data, uint16_t data_len) {
    if (data_len > kPrivateMax) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s Type:%02X Addr:%02X data too long:%d", who, dev_info->type,
                    dev_info->addr, data_len);
        LOG_LogicInfo_DebugRecord("%s Type:%02X Addr:%02X data too long:%d", who, dev_info->type, dev_info->addr,
                                  data_len);
        return DEV_ADD_TOO_LONG;
    }
    // A record past the last whole slot would run beyond the area or, once
    // its end cell went invalid, make the next add start the list again.
    if (slot > SRAM_Device_List_Last_Slot) {
        Dbg_Println(DBG_BIT_SYS_STATUS, "%s Type:%02X Addr:%02X device list full", who, dev_info->type,
                    dev_info->addr);
        LOG_LogicInfo_DebugRecord("%s Type:%02X Addr:%02X device list full", who, dev_info->type, dev_info->addr);
        return DEV_ADD_FULL;
    }

    Device_Public_Information_G head = *dev_info;
    const uint16_t len = static_cast<uint16_t>(kHeadLen + data_len);
    head.data_len = len;
    head.check = 0;

    static const uint8_t zeros[kZeroChunk] = {};
    for (uint32_t a = slot; a < slot + SRAM_Device_List_Size; a += kZeroChunk) SRAM_Write_Buff(zeros, kZeroChunk, a);
    SRAM_Write_Buff(reinterpret_cast<const uint8_t *>(&head), kHeadLen, slot);
    if (data_len) SRAM_Write_Buff(dev_data, data_len, slot + Dev_Privately);
    SRAM_Write_Byte(Dev_CheckSum(slot, len), slot + Dev_Check);
    SRAM_Write_DW(slot + SRAM_Device_List_Size, end_cell);
    return DEV_ADD_OK;
}

// Polling, active and host lists: directly behind the preceding list, or
// behind this list's own last record.
uint32_t following_slot(uint32_t prev_cell, uint32_t own_cell) {
    uint32_t p = Dev_List_End(prev_cell, 0);
    if (p == 0) {
        p = SRAM_Device_List_Start_Addr;
        SRAM_Write_DW(p, prev_cell);
    }
    const uint32_t e = Dev_List_End(own_cell, 0);
    return (e != 0 && e >= p) ? e : p;
}

// The four end cells, copied from the SRAM the first time they are asked
// for after a write to them (or after start-up): they change only while the
// registry is built.
uint8_t list_cells[16];

uint32_t cell_value(uint32_t cell) {
    if (cell > SRAM_NORMAL_Device_List_Addr || cell % 4 != 0) return SRAM_Read_DW(cell);
    if (!SRAM_Watch_Marked(SRAM_Watch_Registry, SRAM_Watch_Cells)) {
        SRAM_Read_Buff(list_cells, sizeof list_cells, SRAM_BUS_Device_List_Addr);
        SRAM_Watch_Mark(SRAM_Watch_Registry, SRAM_Watch_Cells);
    }
    const uint8_t *c = list_cells + cell;
    return uint32_t{c[0]} | uint32_t{c[1]} << 8 | uint32_t{c[2]} << 16 | uint32_t{c[3]} << 24;
}

// The watch region of a record's slot; none for an address that is not a
// slot of the area, whose record could reach into the next slot.

}  // namespace

uint32_t Dev_List_End(uint32_t cell, uint32_t fallback) {
    const uint32_t end = cell_value(cell);
    return slot_boundary(end) ? end : fallback;
}

uint8_t Dev_Record_Region(uint32_t dev_addr) {
    if (dev_addr < SRAM_Device_List_Start_Addr || dev_addr > SRAM_Device_List_Last_Slot ||
        (dev_addr - SRAM_Device_List_Start_Addr) % SRAM_Device_List_Size != 0)
        return SRAM_Watch_None;
    return SRAM_Watch_Region(dev_addr);
}

namespace {
uint8_t quiet_value[Device_Record_Max];
}

bool Dev_Quiet(uint32_t dev_addr, uint8_t value) {
    const uint8_t region = SRAM_Watch_Region(dev_addr);
    return region != SRAM_Watch_Cells && region != SRAM_Watch_None && SRAM_Watch_Marked(SRAM_Watch_Host_Quiet, region) &&
           quiet_value[region - 1] == value;
}

void Dev_Quiet_Mark(uint32_t dev_addr, uint8_t value) {
    const uint8_t region = SRAM_Watch_Region(dev_addr);
    if (region == SRAM_Watch_Cells || region == SRAM_Watch_None || region > Device_Record_Max) return;
    quiet_value[region - 1] = value;
    SRAM_Watch_Mark(SRAM_Watch_Host_Quiet, region);
}

bool Dev_Record_Valid(uint32_t dev_addr) {
    const uint8_t slot = Dev_Record_Region(dev_addr);
    if (SRAM_Watch_Marked(SRAM_Watch_Registry, slot)) return true;
    if (Device_Data_Check(dev_addr) != 0) return false;
    SRAM_Watch_Mark(SRAM_Watch_Registry, slot);
    return true;
}

bool Dev_Record_Valid_With_Head(uint32_t dev_addr, const Device_Public_Information_G &head) {
    const uint8_t slot = Dev_Record_Region(dev_addr);
    if (SRAM_Watch_Marked(SRAM_Watch_Registry, slot)) return true;
    const uint16_t len = head.data_len;
    if (len < kHeadLen || len > Device_Record_Len_Max) return false;
    const uint8_t head_sum = CheckSum(reinterpret_cast<const uint8_t *>(&head), kHeadLen) ^ 0xFF;
    const uint8_t rest_sum = Dev_CheckSum(dev_addr + kHeadLen, static_cast<uint16_t>(len - kHeadLen)) ^ 0xFF;
    if (static_cast<uint8_t>(head_sum + rest_sum) != 0xFF) return false;
    SRAM_Watch_Mark(SRAM_Watch_Registry, slot);
    return true;
}

bool Dev_Record_Known_Valid(uint32_t dev_addr) {
    return SRAM_Watch_Marked(SRAM_Watch_Registry, Dev_Record_Region(dev_addr));
}

void Dev_Head_Read(uint32_t dev_addr, Device_Public_Information_G *head) {
    SRAM_Read_Buff(reinterpret_cast<uint8_t *>(head), kHeadLen, dev_addr);
}

namespace {

// Dev_Record_Write, with the bytes it replaces given (known, just read by
// the caller) or read here (known null).
void record_write(uint32_t dev_addr, uint16_t offset, const uint8_t *b, const uint8_t *known, uint16_t len) {
    if (len == 0 || (offset < Dev_DataLen + 2 && offset + len > Dev_Check)) return;
    const uint8_t slot = Dev_Record_Region(dev_addr);
    // What the registry knew of the record's check holds after the write.
    const bool known_valid = SRAM_Watch_Marked(SRAM_Watch_Registry, slot);
    uint8_t hc[3];  // check byte, data_len
    SRAM_Read_Buff(hc, sizeof hc, dev_addr + Dev_Check);
    const uint16_t covered = static_cast<uint16_t>(hc[1] | (hc[2] << 8));
    uint8_t delta = 0;
    // Of the bytes read, only those that differ need to go: [lo, hi) of data.
    uint16_t lo = 0, hi = len;
    // A length beyond a slot covers nothing: such a record is never valid.
    if (covered <= Device_Record_Len_Max && offset < covered) {
        const uint16_t end = offset + len < covered ? static_cast<uint16_t>(offset + len) : covered;
        lo = static_cast<uint16_t>(end - offset);
        hi = end < offset + len ? len : 0;  // bytes behind data_len go unread, so always
        uint8_t buf[kZeroChunk];
        for (uint16_t at = offset; at < end;) {
            const uint16_t n = static_cast<uint16_t>(end - at < kZeroChunk ? end - at : kZeroChunk);
            const uint8_t *old = known ? known + (at - offset) : buf;
            if (!known) SRAM_Read_Buff(buf, n, dev_addr + at);
            for (uint16_t i = 0; i < n; ++i) {
                const uint16_t k = static_cast<uint16_t>(at - offset + i);
                if (b[k] == old[i]) continue;
                delta = static_cast<uint8_t>(delta + b[k] - old[i]);
                if (k < lo) lo = k;
                if (k >= hi) hi = static_cast<uint16_t>(k + 1);
            }
            at = static_cast<uint16_t>(at + n);
        }
    }
    // The SRAM ends as a write of all len bytes leaves it, and so do the
    // marks: readers learn of the write even where no byte changed.
    if (lo < hi) SRAM_Write_Buff(b + lo, static_cast<uint16_t>(hi - lo), dev_addr + offset + lo);
    SRAM_Watch_Written(dev_addr + offset, len);
    if (delta != 0) SRAM_Write_Byte(static_cast<uint8_t>(hc[0] - delta), dev_addr + Dev_Check);
    if (known_valid) SRAM_Watch_Mark(SRAM_Watch_Registry, slot);
}

}  // namespace

void Dev_Record_Write(uint32_t dev_addr, uint16_t offset, const void *data, uint16_t len) {
    record_write(dev_addr, offset, static_cast<const uint8_t *>(data), nullptr, len);
}

void Dev_Record_Update(uint32_t dev_addr, uint16_t offset, const void *was, const void *now, uint16_t len) {
    // The caller just read was: the check byte moves by now - was, with
    // nothing read again but the check byte and the data length.
    record_write(dev_addr, offset, static_cast<const uint8_t *>(now), static_cast<const uint8_t *>(was), len);
}

uint8_t Add_BUS_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len) {
    const uint32_t slot = Dev_List_End(SRAM_BUS_Device_List_Addr, SRAM_Device_List_Start_Addr);
    return add_at(slot, SRAM_BUS_Device_List_Addr, __func__, dev_info, dev_data, data_len);
}

uint8_t Add_POLL_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                 uint16_t data_len) {
    const uint32_t slot = following_slot(SRAM_BUS_Device_List_Addr, SRAM_POLL_Device_List_Addr);
    return add_at(slot, SRAM_POLL_Device_List_Addr, __func__, dev_info, dev_data, data_len);
}

uint8_t Add_ACT_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len) {
    const uint32_t slot = following_slot(SRAM_POLL_Device_List_Addr, SRAM_ACTIVE_Device_List_Addr);
    return add_at(slot, SRAM_ACTIVE_Device_List_Addr, __func__, dev_info, dev_data, data_len);
}

uint8_t Add_Nor_Device_To_List2(const Device_Public_Information_G *dev_info, const uint8_t *dev_data,
                                uint16_t data_len) {
    const uint32_t slot = following_slot(SRAM_ACTIVE_Device_List_Addr, SRAM_NORMAL_Device_List_Addr);
    return add_at(slot, SRAM_NORMAL_Device_List_Addr, __func__, dev_info, dev_data, data_len);
}

uint32_t Find_Device_List_Information(uint8_t dev_type, uint8_t addr) {
    const uint32_t bound = Dev_List_End(SRAM_NORMAL_Device_List_Addr, kAreaEnd);
    const uint16_t key = static_cast<uint16_t>(dev_type | (addr << 8));
    for (uint32_t a = SRAM_Device_List_Start_Addr; a < bound; a += SRAM_Device_List_Size) {
        // Type and address are the head's first two bytes: one read per slot.
        if (SRAM_Read_Word(a + Dev_Type) != key) continue;
        if (Dev_Record_Valid(a)) return a;
    }
    return 0;
}

uint8_t Find_The_Number_Of_Device_In_The_List(void) {
    const uint32_t end = Dev_List_End(SRAM_ACTIVE_Device_List_Addr, SRAM_Device_List_Start_Addr);
    return static_cast<uint8_t>((end - SRAM_Device_List_Start_Addr) / SRAM_Device_List_Size);
}

uint8_t Gets_the_state_of_all_devices(uint8_t *data_buff, uint8_t num) {
    const uint32_t bound = Dev_List_End(SRAM_ACTIVE_Device_List_Addr, kAreaEnd);
    uint32_t a = SRAM_Device_List_Start_Addr;
    for (uint8_t i = 0; i < num && a < bound; ++i, a += SRAM_Device_List_Size) {
        if (!Dev_Record_Valid(a)) return 0xF0;
        const uint16_t key = SRAM_Read_Word(a + Dev_Type);
        const uint8_t type = static_cast<uint8_t>(key & 0xFF);
        data_buff[3 * i] = type;
        data_buff[3 * i + 1] = static_cast<uint8_t>(key >> 8);
        data_buff[3 * i + 2] = line_state(type, a);
    }
    return 0;
}

Device_Public_Information_G Dev_Head_Init(uint8_t type, uint8_t addr, uint8_t port, uint32_t baud,
                                          uint8_t retry_num, uint16_t wait_time, uint8_t protocol) {
    Device_Public_Information_G h;
    memset(&h, 0, sizeof h);
    h.type = type;
    h.addr = addr;
    h.port = port;
    h.baud = baud;
    h.retry_num = retry_num;
    h.wait_time = wait_time;
    h.Protocol = protocol;
    return h;
}
