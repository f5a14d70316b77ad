#include "Drive/PC_TEST/pc_test_data.h"

#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/FLASH/register_block.h"
#include "Drive/MAIN/build_settings.h"
#include "Drive/PC_TEST/pc_cloud.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"
#include "Platform/heap.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"

namespace {

constexpr uint8_t CMD_SyncTime_Ack = 0x13;
constexpr uint8_t CMD_ReadReg_Ack = 0x15;
constexpr uint8_t CMD_WriteReg_Ack = 0x16;
constexpr uint8_t CMD_SetRevision_Ack = 0x1B;
constexpr uint8_t CMD_ReadRevision_Ack = 0x1C;
constexpr uint8_t CMD_ReadMemory_Ack = 0x1C;
constexpr uint8_t CMD_DeviceInfo_Ack = 0x31;
constexpr uint8_t CMD_Version_Ack = 0x32;

constexpr int DBG_PC_READ = 4;

constexpr uint16_t PC_REQ_Para = BUS_PKT2_Min_Len;  // first parameter byte
// Four bytes of offset, then four of value; requests and replies share this layout.
constexpr uint16_t PC_REG_Entry_Len = 8;
constexpr uint32_t PC_REG_Word_Len = 4;
constexpr uint16_t PC_MEM_Req_Len = 17;
constexpr uint16_t PC_MEM_Echo_Len = 9;  // request bytes 8..16
constexpr uint16_t PC_DEVINFO_Min_Len = 11;
// Eight bytes before the first parameter plus the seven time fields.
constexpr uint16_t PC_TIME_Req_Len = 15;

// Built byte by byte, so p needs no alignment: the first register entry starts at byte 9 of the
// request.
uint32_t get_u32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void put_u32(uint8_t *p, uint32_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

// Entries the request really carries, at most its count and at most ten.
uint8_t reg_entries(const uint8_t *req, uint16_t len, uint8_t *asked) {
    if (len <= PC_REQ_Para) {
        *asked = 0;
        return 0;
    }
    uint8_t n = req[PC_REQ_Para];
    if (n > PC_REG_Max_Entries) n = PC_REG_Max_Entries;
    *asked = n;
    // Counts whole entries only: a 25-byte request holds (25 - 8 - 1) / 8 = 2, so a count of 3
    // returns 2 with asked = 3, and the write handler refuses on that difference.
    const uint16_t present = (uint16_t)((len - PC_REQ_Para - 1) / PC_REG_Entry_Len);
    return present < n ? (uint8_t)present : n;
}

// Register address of the word at an offset, or 0 when any of its four
// bytes lies outside the window: past its end no area owns the SRAM (the
// sum is checked before it could wrap).
uint32_t reg_address(uint32_t offset) {
    // The last offset served is 0x8F000 - 4 - 0x8E900 = 0x6FC, whose word ends at 0x8EFFF; 0x6FD
    // gives 0. That 0 cannot be mistaken for an address, as the window starts at 0x8E900. Offsets
    // need not be multiples of four.
    if (offset > PC_REG_Window_End + 1 - PC_REG_Word_Len - SRAM_Register_Start_ADDRESS) return 0;
    return SRAM_Register_Start_ADDRESS + offset;
}

// The bounds are plain decimal while v is BCD: 0x59 is compared as 59. 0x1A is refused before the
// conversion, which would turn it into 20.
bool bcd_in(uint8_t v, uint8_t lo, uint8_t hi) {
    if (RTC_TimeDate_Correct_Figure(v)) return false;
    const uint8_t d = HEX_Conversion_To_DEC(v);
    return d >= lo && d <= hi;
}

// The cloud secret and password are write-only: a memory read shows them
// as erased flash.
void blank_cloud_secrets(uint8_t *buf, uint32_t addr, uint16_t n) {
    // addr is the flash address of buf[0]. Testing byte by byte means a read that only partly
    // overlaps a hidden field loses just the overlapping bytes.
    for (uint16_t i = 0; i < n; i++)
        if (PC_MQTT_Is_Hidden(addr + i)) buf[i] = 0xFF;
}

// The bound comes first in the test, so a field without a terminator gives max and is not read
// past its end.
uint8_t text_len(const char *s, uint8_t max) {
    uint8_t n = 0;
    while (n < max && s[n] != 0) n++;
    return n;
}

// Text of two-digit groups separated by points; returns its length.
uint8_t version_groups(char *out, const uint8_t *nums, uint8_t count) {
    // Groups above 99 keep their last two digits: {1, 12, 130} becomes 01.12.30. No terminator is
    // written; four groups take 11 characters.
    uint8_t k = 0;
    for (uint8_t i = 0; i < count; i++) {
        if (i) out[k++] = '.';
        const uint8_t v = nums[i] % 100;
        out[k++] = (char)('0' + v / 10);
        out[k++] = (char)('0' + v % 10);
    }
    return k;
}

}  // namespace

uint8_t SyncTime_DATA_Processing(const uint8_t *req, uint16_t len) {
    // Stays 1 when the request is short or a field is out of range; 0 means the clock was set.
    uint8_t result = 1;
    if (len >= PC_TIME_Req_Len) {
        const uint8_t *t = req + PC_REQ_Para;
        // year, month, day, hour, minute, second, weekday
        const bool ok = bcd_in(t[0], 0, 99) && bcd_in(t[1], 1, 12) && bcd_in(t[2], 1, 31) && bcd_in(t[3], 0, 23) &&
                        bcd_in(t[4], 0, 59) && bcd_in(t[5], 0, 59) && t[6] < 7;
        if (ok) {
            S_RTC rtc;
            rtc.second = t[5];
            rtc.minute = t[4];
            rtc.hour = t[3];
            rtc.week = t[6];
            rtc.day = t[2];
            rtc.month = t[1];
            rtc.year = t[0];
            result = RTC_WriteDate(rtc);
            // With another time source selected, RTC_ReadDate works from Net_RTC_Data, so the time
            // just stored is not the one in use and is not passed on to the module.
            if (result == 0 && g_time_info.time_select == RTC_SELECT_MCU) {
                const uint32_t vrio = Find_Device_List_Information(DEV_N4IO_Type, 0);
                if (vrio != 0) BUS_VRIO_Set_RTC_Time(vrio);
            }
        }
    }
    return ZUK_PC_TEST_Reply(CMD_SyncTime_Ack, &result, 1, true);
}

// Answers from the copy that RTC_TASK refreshes at most once a second, so a query right after a
// clock set can still show the old time. The fields go out as plain decimal, not as the BCD the
// clock set takes.
uint8_t QueryTime_Relay_DATA_Packaging(const uint8_t *, uint16_t) {
    const S_RTC now = RTC_Raw_Data;
    const uint8_t data[7] = {
        HEX_Conversion_To_DEC(now.year),   HEX_Conversion_To_DEC(now.month),  HEX_Conversion_To_DEC(now.day),
        HEX_Conversion_To_DEC(now.hour),   HEX_Conversion_To_DEC(now.minute), HEX_Conversion_To_DEC(now.second),
        HEX_Conversion_To_DEC(now.week),
    };
    return ZUK_PC_TEST_Reply(CMD_SyncTime_Ack, data, sizeof data, true);
}

uint8_t ZUK_PC_ReadRegister_DataDeal(const uint8_t *req, uint16_t len) {
    uint8_t asked;
    const uint8_t n = reg_entries(req, len, &asked);
    uint8_t data[1 + PC_REG_Max_Entries * PC_REG_Entry_Len];
    data[0] = n;
    for (uint8_t i = 0; i < n; i++) {
        const uint8_t *e = req + PC_REQ_Para + 1 + i * PC_REG_Entry_Len;
        const uint32_t offset = get_u32(e);
        Dbg_Println_Net("temp_offset:%08X data:%d", (unsigned)(SRAM_Register_Start_ADDRESS + offset),
                        (int)get_u32(e + 4));
        uint32_t value = 0;
        const uint32_t addr = reg_address(offset);
        if (addr == 0)
            Dbg_Println_Net("Not In The Right Range");
        else
            value = SRAM_Read_DW(addr);
        memcpy(data + 1 + i * PC_REG_Entry_Len, e, 4);
        put_u32(data + 1 + i * PC_REG_Entry_Len + 4, value);
    }
    return ZUK_PC_TEST_Reply(CMD_ReadReg_Ack, data, (uint16_t)(1 + n * PC_REG_Entry_Len), true);
}

uint8_t ZUK_PC_WriteRegister_DataDeal(const uint8_t *req, uint16_t len) {
    uint8_t asked;
    const uint8_t n = reg_entries(req, len, &asked);
    uint8_t result = 1;
    // A count above the entries sent would take the rest from old bytes and
    // keep them in flash: nothing is written then.
    if (n < asked || len <= PC_REQ_Para) {
        result = 0;
        return ZUK_PC_TEST_Reply(CMD_WriteReg_Ack, &result, 1, true);
    }
    for (uint8_t i = 0; i < n; i++) {
        const uint8_t *e = req + PC_REQ_Para + 1 + i * PC_REG_Entry_Len;
        const uint32_t offset = get_u32(e);
        Dbg_Println_Net("temp_offset:%08X data:%d", (unsigned)(SRAM_Register_Start_ADDRESS + offset),
                        (int)get_u32(e + 4));
        const uint32_t addr = reg_address(offset);
        if (addr == 0) {
            Dbg_Println_Net("Not In The Right Range");
            result = 0;
            continue;
        }
        SRAM_Write_DW(get_u32(e + 4), addr);
    }
    if (Retain_Flash_Register_Data() != 0) result = 0;
    uint8_t mac[6];
    memcpy(mac, APP_MAC_DEFAULT, sizeof mac);
    Register_Apply_NETMACKADDR(mac);
    Dbg_Println_Sys("MACAddr:%02X.%02X.%02X.%02X.%02X.%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return ZUK_PC_TEST_Reply(CMD_WriteReg_Ack, &result, 1, true);
}

uint8_t ZUK_PC_SET_MCU_Revision_Data_Reported(const uint8_t *req, uint16_t len) {
    uint8_t result = 0;
    // 137 is 8 + 1 flag byte + two texts of 64. Both texts must be present even if one flag is
    // set; with neither flag set nothing is written and the reply is still 1.
    if (len == PC_REVISION_Req_Len) {
        const uint8_t flags = req[PC_REQ_Para];
        result = 1;
        if ((flags & 0x01) &&
            Flash_Write(req + PC_REQ_Para + 1, FLASH_MCU_Revision_Len, FLASH_MCU_Model_Revision_ADDRESS) != FLASH_OK)
            result = 0;
        // The second text lies behind the first whatever the flags say, and it is written even if
        // the first write failed.
        if ((flags & 0x02) && Flash_Write(req + PC_REQ_Para + 1 + FLASH_MCU_Revision_Len, FLASH_MCU_Revision_Len,
                                          FLASH_MCU_Control_Revision_ADDRESS) != FLASH_OK)
            result = 0;
    }
    return ZUK_PC_TEST_Reply(CMD_SetRevision_Ack, &result, 1, false);
}

uint8_t ZUK_PC_READ_MCU_Revision_Data_Reported(const uint8_t *, uint16_t) {
    uint8_t data[2 * FLASH_MCU_Revision_Len];
    Flash_Read(data, FLASH_MCU_Revision_Len, FLASH_MCU_Model_Revision_ADDRESS);
    Flash_Read(data + FLASH_MCU_Revision_Len, FLASH_MCU_Revision_Len, FLASH_MCU_Control_Revision_ADDRESS);
    return ZUK_PC_TEST_Reply(CMD_ReadRevision_Ack, data, sizeof data, false);
}

uint8_t ZUK_PC_READ_RCU_Data_Reported(const uint8_t *req, uint16_t len) {
    // A shorter request would take address and length from old bytes.
    if (len != PC_MEM_Req_Len) return 1;
    const uint8_t mem = req[PC_REQ_Para];
    const uint32_t addr = get_u32(req + PC_REQ_Para + 1);
    const uint32_t asked = get_u32(req + PC_REQ_Para + 5);
    Dbg_Println(DBG_PC_READ, "读取RCU:%08X,Len:%08X", (unsigned)addr, (unsigned)asked);
    // Capped before narrowing to 16 bits: 0x10001 gives 512, not 1. The echoed request bytes keep
    // the length as asked.
    const uint16_t n = asked > PC_MEM_Read_Max ? PC_MEM_Read_Max : (uint16_t)asked;

    // An unknown memory number leaves this false and is answered as refused.
    bool ok = false;
    uint32_t limit = 0;
    if (mem == PC_MEM_SRAM) {
        ok = addr < SRAM_SIZE;
        limit = SRAM_SIZE;
    } else if (mem == PC_MEM_FLASH) {
        ok = addr < FLASH_CHIP_SIZE;
        limit = FLASH_CHIP_SIZE;
    }
    if (!ok && (mem == PC_MEM_SRAM || mem == PC_MEM_FLASH)) Dbg_Println(DBG_PC_READ, "Addr Error");

    // At most 1 + 9 + 512 = 522 bytes; a refusal carries no data part.
    const uint16_t data_len = (uint16_t)(1 + PC_MEM_Echo_Len + (ok ? n : 0));
    uint8_t *data = (uint8_t *)Heap_Malloc(data_len);
    if (data == nullptr) {
        // No room for the data: answer as refused rather than stay silent.
        uint8_t refused[1 + PC_MEM_Echo_Len] = {0};
        memcpy(refused + 1, req + PC_REQ_Para, PC_MEM_Echo_Len);
        return ZUK_PC_TEST_Reply(CMD_ReadMemory_Ack, refused, sizeof refused, false);
    }
    memset(data, 0, data_len);
    data[0] = ok ? 1 : 0;
    memcpy(data + 1, req + PC_REQ_Para, PC_MEM_Echo_Len);
    if (ok && n) {
        // With 100 bytes left before the limit and n = 512, 100 are read and the other 412 stay as
        // memset left them. ok guarantees addr < limit, so the subtraction below cannot wrap.
        uint8_t *out = data + 1 + PC_MEM_Echo_Len;
        // Bytes past the end of the memory read as zeros.
        const uint16_t inside = (uint16_t)(limit - addr < n ? limit - addr : n);
        if (mem == PC_MEM_SRAM) {
            SRAM_Read_Buff(out, inside, addr);
        } else {
            Flash_Read(out, inside, addr);
            // Has to come between the flash read and the reply, or the hidden bytes would go out.
            blank_cloud_secrets(out, addr, inside);
        }
    }
    const uint8_t sent = ZUK_PC_TEST_Reply(CMD_ReadMemory_Ack, data, data_len, false);
    // Only after the reply, which is built from this buffer.
    Heap_Free(data);
    return sent;
}

uint8_t ZUK_PC_READ_Device_Data_Reported(const uint8_t *req, uint16_t len) {
    if (len < PC_DEVINFO_Min_Len) return 1;
    const uint8_t type = req[PC_REQ_Para];
    const uint8_t addr = req[PC_REQ_Para + 1];
    const uint8_t item = req[PC_REQ_Para + 2];
    Dbg_Println(DBG_PC_READ, "read_dev type:%d addr:%d item:%d", type, addr, item);
    uint8_t data[2] = {0, 0};
    // Looked up before the item is checked, so an absent device is answered with a single 0
    // whatever the item.
    const uint32_t rec = Find_Device_List_Information(type, addr);
    if (rec == 0) {
        return ZUK_PC_TEST_Reply(CMD_DeviceInfo_Ack, data, 1, false);
    }
    data[0] = 1;
    // Only these two types have details here. An item they do not serve ends without a reply,
    // while another type that exists gets the single byte 1.
    if (type == DEV_RS485_PWM || type == DEV_N4IO_Type) {
        if (type == DEV_RS485_PWM && item == 1)
            data[1] = Get_Bus_N20_Dim_COMM_Info(rec, item);
        else if (type == DEV_N4IO_Type && (item == 1 || item == 2))
            data[1] = Get_Bus_VRIO_COMM_Info(rec, item);
        else
            return 1;
        Dbg_Println(DBG_PC_READ, "read_devinfo:%d,ret:0x%02X", item, data[1]);
        return ZUK_PC_TEST_Reply(CMD_DeviceInfo_Ack, data, 2, false);
    }
    return ZUK_PC_TEST_Reply(CMD_DeviceInfo_Ack, data, 1, false);
}

uint8_t ZUK_PC_READ_RCU_VERSION_Reported(const uint8_t *req, uint16_t len) {
    if (len <= PC_REQ_Para) return 1;
    // [0] 1, [1] n, then the text; the longest text is the launcher's 20 bytes.
    uint8_t data[2 + 24];
    char *text = (char *)data + 2;
    uint8_t n = 0;
    // An item outside 1..4 is still answered, with length 0 and no text.
    switch (req[PC_REQ_Para]) {
    case 1:
        n = text_len(APP_VERSION_TEXT, sizeof APP_VERSION_TEXT);
        memcpy(text, APP_VERSION_TEXT, n);
        break;
    case 2: {
        uint8_t raw[Launcher_SoftwareVer_Len];
        SRAM_Read_Buff(raw, sizeof raw, SRAM_Launcher_Version_Addr);
        // Not always terminated.
        n = text_len((const char *)raw, sizeof raw);
        memcpy(text, raw, n);
        break;
    }
    case 3: {
        uint8_t v[3];
        // A version read never erases the file, whatever its digest.
        if (Read_LogicFile_Information_NoErase(8, v) != 0) return 0xF1;
        n = version_groups(text, v, 3);
        break;
    }
    case 4: {
        uint8_t v[4];
        if (Read_LogicFile_Information_NoErase(2, v) != 0) return 0xF2;
        n = version_groups(text, v, 4);
        break;
    }
    default:
        break;
    }
    data[0] = 1;
    data[1] = n;
    return ZUK_PC_TEST_Reply(CMD_Version_Ack, data, (uint16_t)(2 + n), false);
}
