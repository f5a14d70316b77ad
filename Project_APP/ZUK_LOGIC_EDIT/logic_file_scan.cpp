/*
 * Finds the frames of the logic file in flash and turns them into counters, address lists and a
 * time-zone setting. LOGIC_FILE_Analysis probes position after position, loads a candidate into
 * the scratch buffer and, once its checksum holds, lets dispatch pick the handler by frame type.
 * Payload pointers lead into that one buffer, so they are good only until the next frame is
 * loaded. The device handler therefore keeps flash addresses and no data, and the devices are made
 * later from a second read.
 */
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_scan.h"

#include <string.h>

#include "Drive/FLASH/flash.h"
#include "Drive/RTC/rtc.h"
#include "Drive/USART/dbg.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_device_add.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_frames.h"

namespace {

// The scan tells the loader it has LOGIC_Frame_MaxLen bytes of room, so a smaller scratch buffer
// would be overrun by the longest frame.
static_assert(TEMP_FLASH_BUFF_SIZE >= LOGIC_Frame_MaxLen);

// The bytes of a payload a handler reads, zero beyond what the frame holds.
void copy_padded(uint8_t *dst, uint16_t want, const uint8_t *data, uint16_t len) {
    const uint16_t have = len < want ? len : want;
    // With nothing to copy memcpy is not called, so an empty payload may come with a null pointer.
    if (have != 0) memcpy(dst, data, have);
    memset(dst + have, 0, want - have);
}

// Adds no terminator: a caller has to bound the print itself, as %.32s does below.
const char *text(const uint8_t *p) { return reinterpret_cast<const char *>(p); }

// A list entry while its list has room; one beyond is dropped silently.
void list_entry(uint32_t *list, uint8_t *count, uint8_t cap, uint32_t data_addr) {
    // Testing before the write keeps the index inside the array: with cap 10 the tenth entry goes
    // to index 9, and an eleventh changes neither list nor count.
    if (*count >= cap) return;
    list[*count] = data_addr;
    *count = static_cast<uint8_t>(*count + 1);
}

// addr is the flash address of the frame's first byte, not of its payload. Handlers that remember
// it depend on this, because the later read probes the frame from its head again.
void dispatch(uint8_t type, uint32_t addr, LOGICFILE_Content_Of_Statistical *info, const uint8_t *payload,
              uint16_t len) {
    switch (type) {
    case Logic_FrameType_LogicInfo:
        Logic_FrameType_LogicInfo_TempProcessing(payload, len);
        break;
    // Leaves a trace line only; the payload is not read.
    case Logic_FrameType_Global:
        Dbg_Println_Logic("Logic_FrameType_Global_TempProcessing");
        break;
    case Logic_FrameType_DeviceExist:
        Logic_FrameType_DeviceExist_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_DeviceAction:
        Logic_FrameType_DeviceAction_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_VCCondition:
        Logic_FrameType_VCCondition_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_VCPortInfor:
        Logic_FrameType_VCPortInfor_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_ColorTempMap:
        Logic_FrameType_ColorTempMap_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_VCProperty:
        Logic_FrameType_VCProperty_TempProcessing(addr, info, payload, len);
        break;
    case Logic_FrameType_ZoneControl:
        Logic_FrameType_ZoneControl_TempProcessing(addr, info, payload, len);
        break;
    default:  // voice map, check map and unknown types are skipped whole
        break;
    }
}

}  // namespace

void LOGIC_FILE_Analysis(LOGICFILE_Content_Of_Statistical *Lfile_info, uint32_t data_len) {
    Dbg_Println_Logic("LOGIC_FILE_Analysis Len:%d", static_cast<int>(data_len));
    // Nothing past the logic area is part of the file, whatever the size says.
    if (data_len > LOGIC_DataArea_Size) data_len = LOGIC_DataArea_Size;

    uint32_t addr = FLASH_LOGIC_DataStart_ADDRESS;
    // addr and passed always grow by the same step, so data_len - passed is what is left of the
    // file at addr.
    uint32_t passed = 0;
    // The first good frame has nothing to be compared with, so any serial number may begin the
    // file.
    bool have_prev = false;
    uint16_t prev_sn = 0;
    uint16_t prev_num = 0;

    while (passed < data_len) {
        // One byte is the step after a missing head, a length out of range and a failed checksum
        // alike. A length that did not pass the checksum is never used to jump, so a good frame
        // that begins inside a damaged one is still found.
        uint32_t step = 1;
        LogicFile_Frame f;
        uint8_t st = LogicFile_Frame_Probe(addr, data_len - passed, LOGIC_Frame_MaxLen, &f);
        if (st == LOGIC_FRAME_NO_HEAD) {
            Dbg_Println_Logic("不是逻辑文件数据包头! %d - %08x", static_cast<int>(passed),
                              static_cast<unsigned>(addr));
        } else {
            Dbg_Println_Logic("找到文件，读取数据长度:%d", f.len);
            if (st != LOGIC_FRAME_OK) {
                // Too long, past the file's end, or below the shell (no payload).
                Dbg_Println_Logic("读取数据长度不在范围内:%08X - %d", static_cast<unsigned>(addr),
                                  f.len);
            } else {
                // Clears what the previous frame left, which may have been longer than this one.
                memset(Temp_Flash_Buff, 0, TEMP_FLASH_BUFF_SIZE);
                st = LogicFile_Frame_Load(addr, Temp_Flash_Buff, LOGIC_Frame_MaxLen, &f);
                Dbg_Println_Logic("CRC校验:%04X %04X", f.crc_stored, f.crc_computed);
                if (st != LOGIC_FRAME_OK) {
                    Dbg_Println_Logic("CRC校验失败!%04X %04X", f.crc_stored, f.crc_computed);
                } else {
                    Dbg_Println_Logic("CRC校验成功");
                    Dbg_Println_Logic("Logic Data SN:%d,NUM:%d", f.sn, f.frame_num);
                    // Both comparisons only report; the frame is handled all the same. The cast
                    // lets 0 follow 65535, where the plain int sum 65536 could match no serial
                    // number.
                    if (have_prev && f.frame_num != prev_num) Dbg_Println_Logic("Frame总数不对");
                    if (have_prev && f.sn != static_cast<uint16_t>(prev_sn + 1))
                        Dbg_Println_Logic("当前Frame SN不对");
                    // Remembered for good frames only. If frame 5 is lost between 4 and 6, the
                    // message comes once, at 6, and 7 is in order again.
                    have_prev = true;
                    prev_sn = f.sn;
                    prev_num = f.frame_num;
                    Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "逻辑帧数据", Temp_Flash_Buff, f.len);
                    dispatch(f.type, addr, Lfile_info, f.payload, f.payload_len);
                    // Only here is the frame's own length trusted: a 40-byte frame found at 100
                    // puts the next probe at 140.
                    step = f.len;
                }
            }
        }
        addr += step;
        passed += step;
    }
}

void Logic_FrameType_LogicInfo_TempProcessing(const uint8_t *data, uint16_t len) {
    uint8_t p[LogicFile_InfoPayload_Len];
    // The padded copy lets every field be read at its offset without a length test of its own. A
    // block that ends before the time zone therefore sets the offset to 0.
    copy_padded(p, sizeof p, data, len);
    const uint8_t *sw = p + LogicFile_Infodetails_SWVersion_Offset;
    const uint8_t *date = p + LogicFile_Infodetails_ReleaseDate_Offset;
    const uint8_t *ver = p + LogicFile_Infodetails_Version_Offset;
    // A 32-byte text need not end in a zero byte.
    Dbg_Println_Logic("逻辑发布作者:%.32s", text(p + LogicFile_InfoDetails_Author_Offset));
    Dbg_Println_Logic("配置软件版本:%d-%d-%d-%d", sw[0], sw[1], sw[2], sw[3]);
    // The year is stored high byte first: 0x07 and 0xE8 give 2024.
    Dbg_Println_Logic("逻辑发布时间: %04d-%02d-%02d %02d:%02d:%02d \r\n", (date[0] << 8) | date[1],
                      date[2], date[3], date[4], date[5], date[6]);
    Dbg_Println_Logic("项目名称:%.32s", text(p + LogicFile_Infodetails_HotelName_Offset));
    Dbg_Println_Logic("项目编号:%d",
                      static_cast<int>(LogicFile_Get_U32(p + LogicFile_Infodetails_HotelCode_Offset)));
    Dbg_Println_Logic("项目分组:%.32s", text(p + LogicFile_Infodetails_HotelGroupName_Offset));
    Dbg_Println_Logic("房型别名:%.32s", text(p + LogicFile_Infodetails_HomeName_Offset));
    Dbg_Println_Logic("逻辑数据版本:%d-%d-%d", ver[0], ver[1], ver[2]);
    // The cast brings back the sign of a negative offset: 0xFFC4 becomes -60.
    g_time_info.timezone = static_cast<int16_t>(LogicFile_Get_U16(p + LogicFile_Infodetails_TimeZone_Offset));
    Dbg_Println_Logic("时区偏移量:%d", g_time_info.timezone);
}

void Logic_FrameType_DeviceExist_TempProcessing(uint32_t data_addr, LOGICFILE_Content_Of_Statistical *Lfile_info,
                                                const uint8_t *data, uint16_t len) {
    LOGICFILE_DEVICE_INFO dev;
    // The payload is laid over the struct byte for byte, so moving or resizing a field of the
    // struct changes what is read from the file.
    copy_padded(reinterpret_cast<uint8_t *>(&dev), sizeof dev, data, len);
    const uint16_t input_num = dev.input_num;
    const uint16_t output_num = dev.output_num;
    Dbg_Println_Logic("设备类型:%d", dev.type);
    Dbg_Println_Logic("设备地址:%d", dev.addr);
    Dbg_Println_Logic("设备端口:%d", dev.port);
    Dbg_Println_Logic("设备波特率:%d", static_cast<int>(dev.baud));
    Dbg_Println_Logic("设备协议版本:%d", dev.version);
    Dbg_Println_Logic("设备重发次数:%d", dev.retry);
    Dbg_Println_Logic("设备通讯等待时间:%dms", static_cast<int>(dev.writ_time));
    Dbg_Println_Logic("设备输入回路数:%d", input_num);
    Dbg_Println_Logic("设备输出回路数:%d", output_num);
    Dbg_Println_Logic("父设备类型:%d 父设备地址:%d 父设备端口:%d", dev.parent_type, dev.parent_addr,
                      dev.parent_port);

    // Behind the fixed part come input_num input entries, then output_num aliases. The sums are
    // kept in 32 bits because a 16-bit count from the file times an entry length can pass 65535.
    const uint32_t aliases = LogicFile_DeviceInfo_InputSet + uint32_t{LogicFile_DeviceInfo_Input_Len} * input_num;
    const uint32_t need = aliases + uint32_t{LogicFile_DeviceInfo_OutputAlias_Len} * output_num;
    // A short tail is only reported. The loop below prints what is there, and the device can still
    // be listed.
    if (len < need)
        Dbg_Println_Logic("设备输出回路别名长度不对:%d - %d", static_cast<int>(need), len);
    for (uint16_t k = 0; k < output_num; ++k) {
        const uint32_t at = aliases + uint32_t{LogicFile_DeviceInfo_OutputAlias_Len} * k;
        // Later aliases begin even further on, so the loop may end here; this also bounds it when
        // output_num is far too large.
        if (at >= len) break;
        // Only what lies in the payload; the alias need not be terminated.
        char alias[LogicFile_DeviceInfo_OutputAlias_Len + 1];
        // Cannot wrap, as at is below len here. If 5 bytes remain of a longer alias, those 5 are
        // copied and alias[5] ends the string.
        uint32_t n = len - at;
        if (n > LogicFile_DeviceInfo_OutputAlias_Len) n = LogicFile_DeviceInfo_OutputAlias_Len;
        memcpy(alias, data + at, n);
        alias[n] = '\0';
        Dbg_Println_Logic("设备输出回路:%d - %s", k + 1, alias);
    }

    // Counted before the length, port and type tests, so device_num can exceed the sum of the four
    // lists.
    Lfile_info->device_num = static_cast<uint16_t>(Lfile_info->device_num + 1);
    // Creation hands the whole entry to an initialiser: an entry the frame
    // does not hold is never listed.
    if (len < sizeof dev) {
        Dbg_Println_Logic("设备信息长度不对:%d - %d", static_cast<int>(sizeof dev), len);
        return;
    }

    // Array, counter and capacity are chosen together, so a port's entries are always measured
    // against its own limit.
    uint32_t *list = nullptr;
    uint8_t *count = nullptr;
    uint8_t cap = 0;
    switch (dev.port) {
    case 0:
        list = Lfile_info->Nor_device_addr;
        count = &Lfile_info->Nor_device_num;
        cap = NorDevice_NumMax;
        break;
    case 1:
        list = Lfile_info->Polling_device_addr;
        count = &Lfile_info->Polling_device_num;
        cap = PollingDevice_NumMax;
        break;
    case 2:
        list = Lfile_info->Active_device_addr;
        count = &Lfile_info->Active_device_num;
        cap = ActiveDevice_NumMax;
        break;
    case 3:
        list = Lfile_info->Bus_device_addr;
        count = &Lfile_info->Bus_device_num;
        cap = BusDevice_NumMax;
        break;
    // Another port number has no list; leaving here also keeps the null pointers away from
    // list_entry.
    default:
        return;
    }
    // Judged before a place is taken, so a refused device uses up no room in its list.
    if (Logic_DeviceType_Legal_Judgment(dev) != 0) return;
    Dbg_Println_Logic("该设备有对应处理协议--");
    list_entry(list, count, cap, data_addr);
}
