#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"

#include <string.h>

#include "Drive/CHECK/check.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MD5/md5.h"
#include "Drive/USART/dbg.h"
#include "Platform/heap.h"

namespace {

// Eight bits are enough for both members: the largest offset is 143 and the largest length 146.
struct InfoField {
    uint8_t offset;
    uint8_t len;
};

// The row index is the select value callers pass, so the order is part of the interface. Row 0 is
// the whole block; select 3, for example, gives the 7 bytes of the release date at offset 36.
constexpr InfoField kInfoFields[] = {
    {0, LogicFile_InfoDetails_Len},
    {LogicFile_InfoDetails_Author_Offset, LogicFile_InfoText_Len},
    {LogicFile_Infodetails_SWVersion_Offset, LogicFile_SWVersion_Len},
    {LogicFile_Infodetails_ReleaseDate_Offset, LogicFile_ReleaseDate_Len},
    {LogicFile_Infodetails_HotelName_Offset, LogicFile_InfoText_Len},
    {LogicFile_Infodetails_HotelCode_Offset, LogicFile_HotelCode_Len},
    {LogicFile_Infodetails_HotelGroupName_Offset, LogicFile_InfoText_Len},
    {LogicFile_Infodetails_HomeName_Offset, LogicFile_InfoText_Len},
    {LogicFile_Infodetails_Version_Offset, LogicFile_Version_Len},
};
constexpr uint8_t kInfoFieldCount = sizeof kInfoFields / sizeof kInfoFields[0];
// 143 + 3 = 146: the last field ends exactly where the block does, so row 0 covers it too.
static_assert(LogicFile_Infodetails_Version_Offset + LogicFile_Version_Len == LogicFile_InfoDetails_Len);

// Writes the high nibble first, so 0x3A becomes "3A". The output needs 33 bytes, the terminator
// included.
void md5_hex(const uint8_t md5[LOGIC_MD5_Len], char out[2 * LOGIC_MD5_Len + 1]) {
    static const char kHex[] = "0123456789ABCDEF";
    for (uint8_t i = 0; i < LOGIC_MD5_Len; ++i) {
        out[2 * i] = kHex[md5[i] >> 4];
        out[2 * i + 1] = kHex[md5[i] & 0x0F];
    }
    out[2 * LOGIC_MD5_Len] = '\0';
}

void print_mismatch(const LogicFile_Header *hdr, const uint8_t computed[LOGIC_MD5_Len], const char *label) {
    char hex[2 * LOGIC_MD5_Len + 1];
    Dbg_Println_Logic("MD5校验错误，不作处理 Len:%08X", static_cast<unsigned>(hdr->size));
    md5_hex(computed, hex);
    Dbg_Println_Logic("升级配置失败，Md5错误:%s", hex);
    md5_hex(hdr->md5, hex);
    Dbg_Println_Logic("%s%s", label, hex);
}

uint8_t info_read(uint8_t select, uint8_t *buff, bool erase_on_mismatch) {
    if (buff == nullptr || select >= kInfoFieldCount) return 1;

    LogicFile_Header hdr;
    const uint8_t st = LogicFile_Header_Check(&hdr, "File Md5:");
    if (st == LOGIC_HEADER_BAD_MD5 && erase_on_mismatch) {
        const uint8_t w = LogicFile_Header_Erase();
        if (w != 0) Dbg_Println_Logic("逻辑文件头清除失败:%d", w);
        else Dbg_Println_Logic("逻辑文件头已清除");
    }
    if (st != LOGIC_HEADER_OK) return 1;

    const uint32_t addr = FLASH_LOGIC_DataStart_ADDRESS;
    LogicFile_Frame f;
    uint8_t fr = LogicFile_Frame_Probe(addr, hdr.size, LOGIC_InfoFrame_MaxLen, &f);
    if (fr == LOGIC_FRAME_NO_HEAD) {
        Dbg_Println_Logic("不是逻辑文件数据包头!%02X %02X", f.head[0], f.head[1]);
        return 1;
    }
    Dbg_Println_Logic("找到文件，读取数据长度:%d", f.len);
    if (fr != LOGIC_FRAME_OK) {
        Dbg_Println_Logic("读取数据长度不在范围内:%08X - %d", static_cast<unsigned>(addr), f.len);
        return 1;
    }

    uint8_t *frame = static_cast<uint8_t *>(Heap_Malloc(f.len));
    if (frame == nullptr) {
        Dbg_Println_Logic("逻辑帧缓存申请失败:%d", f.len);
        return 1;
    }
    uint8_t result = 1;
    fr = LogicFile_Frame_Load(addr, frame, f.len, &f);
    if (fr != LOGIC_FRAME_OK) {
        Dbg_Println_Logic("CRC校验失败!");
    } else {
        Dbg_Println_Logic("CRC校验成功");
        Dbg_Println_Logic("Logic Data SN:%d,NUM:%d", f.sn, f.frame_num);
        Dbg_Print_Buff(DBG_BIT_LOGIC_STATUS, "逻辑帧数据", frame, f.len);
        if (f.type == Logic_FrameType_LogicInfo) {
            // Only the bytes the frame holds; a short frame reads as zeros
            // beyond its end.
            const InfoField field = kInfoFields[select];
            uint16_t have = 0;
            if (f.payload_len > field.offset) have = static_cast<uint16_t>(f.payload_len - field.offset);
            if (have > field.len) have = field.len;
            memcpy(buff, f.payload + field.offset, have);
            memset(buff + have, 0, field.len - have);
            result = 0;
        }
    }
    Heap_Free(frame);
    return result;
}

}  // namespace

void LogicFile_Header_Read(LogicFile_Header *hdr) {
    // Zeroed first: a read the bus cut short leaves no flag.
    uint8_t raw[LOGIC_Header_Len] = {};
    Flash_Read(raw, LOGIC_Header_Len, FLASH_LOGIC_Header_ADDRESS);
    hdr->flag = LogicFile_Get_U32(raw + LOGIC_Header_Flag_Offset);
    hdr->size = LogicFile_Get_U32(raw + LOGIC_Header_Size_Offset);
    memcpy(hdr->md5, raw + LOGIC_Header_MD5_Offset, LOGIC_MD5_Len);
}

uint8_t LogicFile_Header_Check(LogicFile_Header *hdr, const char *stored_md5_label) {
    LogicFile_Header_Read(hdr);
    if (hdr->flag != LOGIC_DataFlag) {
        Dbg_Println_Logic("逻辑文件标志位不符，不作处理:%08X", static_cast<unsigned>(hdr->flag));
        return LOGIC_HEADER_BAD_FLAG;
    }
    // A larger size would take the digest and the frames past the logic area.
    if (hdr->size > LOGIC_DataArea_Size) {
        Dbg_Println_Logic("逻辑文件长度不对:%08X", static_cast<unsigned>(hdr->size));
        return LOGIC_HEADER_BAD_SIZE;
    }

    uint8_t first[LOGIC_MD5_Len];
    MD5Digest_FLASH(FLASH_LOGIC_DataStart_ADDRESS, hdr->size, first);
    if (memcmp(first, hdr->md5, LOGIC_MD5_Len) == 0) {
        Dbg_Println_Logic("MD5校验成功!");
        return LOGIC_HEADER_OK;
    }
    // One bad transfer must not condemn a good file: the file is damaged
    // only when a second digest comes out the same.
    uint8_t second[LOGIC_MD5_Len];
    MD5Digest_FLASH(FLASH_LOGIC_DataStart_ADDRESS, hdr->size, second);
    if (memcmp(second, hdr->md5, LOGIC_MD5_Len) == 0) {
        Dbg_Println_Logic("MD5校验成功!");
        return LOGIC_HEADER_OK;
    }
    print_mismatch(hdr, second, stored_md5_label);
    if (memcmp(first, second, LOGIC_MD5_Len) != 0) {
        Dbg_Println_Logic("MD5两次计算不一致，不作处理");
        return LOGIC_HEADER_MD5_UNSTABLE;
    }
    return LOGIC_HEADER_BAD_MD5;
}

// Clears just the 24 header bytes; the frames stay. With the flag at zero, the next
// LogicFile_Header_Check stops at its first test.
uint8_t LogicFile_Header_Erase(void) {
    const uint8_t zeros[LOGIC_Header_Len] = {};
    return Flash_Write(zeros, LOGIC_Header_Len, FLASH_LOGIC_Header_ADDRESS);
}

// Fills in head and len even when it fails, since info_read prints them. left is the number of
// file bytes from addr on, which keeps a frame from running past the file's end.
uint8_t LogicFile_Frame_Probe(uint32_t addr, uint32_t left, uint16_t max_len, LogicFile_Frame *f) {
    uint8_t raw[Logic_D_CRC_L] = {};  // head and Len
    Flash_Read(raw, sizeof raw, addr);
    f->head[0] = raw[Logic_D_Hear_L];
    f->head[1] = raw[Logic_D_Hear_H];
    f->len = LogicFile_Get_U16(raw + Logic_D_Len_L);
    if (f->head[0] != LOGIC_Frame_Head_L || f->head[1] != LOGIC_Frame_Head_H) return LOGIC_FRAME_NO_HEAD;
    // Below the shell there is no payload to hand on (and a Len of 0 would
    // never move the scan on).
    if (f->len < LOGIC_Frame_MinLen || f->len > max_len || f->len > left) return LOGIC_FRAME_BAD_LEN;
    return LOGIC_FRAME_OK;
}

uint8_t LogicFile_Frame_Load(uint32_t addr, uint8_t *buf, uint16_t cap, LogicFile_Frame *f) {
    f->payload = nullptr;
    f->payload_len = 0;
    // With fewer than 11 bytes read, the header fields taken from buf below would be stale.
    if (f->len < LOGIC_Frame_MinLen) return LOGIC_FRAME_BAD_LEN;
    if (buf == nullptr || cap < f->len) return LOGIC_FRAME_NO_ROOM;
    Flash_Read(buf, f->len, addr);
    f->head[0] = buf[Logic_D_Hear_L];
    f->head[1] = buf[Logic_D_Hear_H];
    f->crc_stored = LogicFile_Get_U16(buf + Logic_D_CRC_L);
    f->crc_computed = NetCRC16_Data(buf, f->len, Logic_D_CRC_L);
    f->sn = LogicFile_Get_U16(buf + Logic_D_Frame_L);
    f->frame_num = LogicFile_Get_U16(buf + Logic_D_FrameNum_L);
    f->type = buf[Logic_D_FrameType];
    // The second read must still show the frame the probe found.
    if (f->head[0] != LOGIC_Frame_Head_L || f->head[1] != LOGIC_Frame_Head_H ||
        LogicFile_Get_U16(buf + Logic_D_Len_L) != f->len)
        return LOGIC_FRAME_BAD_CRC;
    // On this return the number and type fields are already set but unconfirmed, and payload is
    // still null.
    if (f->crc_stored != f->crc_computed) return LOGIC_FRAME_BAD_CRC;
    f->payload = buf + Logic_D_Para;
    // A frame of just the 11-byte shell is valid and gives a length of 0.
    f->payload_len = static_cast<uint16_t>(f->len - Logic_D_Para);
    return LOGIC_FRAME_OK;
}

// Gives the buffer size a select value needs, or 0 for one that info_read would refuse.
uint8_t LogicFile_Info_Field_Len(uint8_t select) {
    return select < kInfoFieldCount ? kInfoFields[select].len : 0;
}

uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *buff) { return info_read(select, buff, true); }

uint8_t Read_LogicFile_Information_NoErase(uint8_t select, uint8_t *buff) {
    return info_read(select, buff, false);
}
