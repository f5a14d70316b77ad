// Logic file in the external flash: header acceptance, loading and checking
// one frame, and the information reader that serves the fields of the
// file's information frame.
#pragma once
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

// ---- header ----

// The header as read (decoded field by field, not the stored bytes).
struct LogicFile_Header {
    uint32_t flag;
    uint32_t size;
    uint8_t md5[LOGIC_MD5_Len];
};

enum : uint8_t {
    LOGIC_HEADER_OK = 0,
    LOGIC_HEADER_BAD_FLAG = 1,
    LOGIC_HEADER_BAD_SIZE = 2,      // above what the logic area holds
    LOGIC_HEADER_BAD_MD5 = 3,       // two digests agree with each other, not with the header
    LOGIC_HEADER_MD5_UNSTABLE = 4,  // the two digests differ: the flash reads are not to be trusted
};

void LogicFile_Header_Read(LogicFile_Header *hdr);
// Reads the header into hdr and applies flag, size and digest in that order,
// with the debug lines of each step. A size of 0 passes; any size up to
// LOGIC_DataArea_Size passes the size step. A digest that differs from the
// header's is computed once more before the file counts as damaged.
// stored_md5_label introduces the header's digest in the mismatch lines.
// Changes nothing in the flash.
uint8_t LogicFile_Header_Check(LogicFile_Header *hdr, const char *stored_md5_label);
// Zeros the 24 header bytes: the file counts as absent from then on.
// Flash_Write's result (0 done).
uint8_t LogicFile_Header_Erase(void);

// ---- one frame ----

struct LogicFile_Frame {
    uint8_t head[2];      // the two bytes found where the frame should start
    uint16_t len;         // whole frame, shell included
    uint16_t crc_stored;
    uint16_t crc_computed;
    uint16_t sn;
    uint16_t frame_num;
    uint8_t type;
    const uint8_t *payload;  // into the caller's buffer, valid while it is
    uint16_t payload_len;    // len - 11
};

enum : uint8_t {
    LOGIC_FRAME_OK = 0,
    LOGIC_FRAME_NO_HEAD = 1,  // not 0xCC 0xC0
    LOGIC_FRAME_BAD_LEN = 2,  // below the shell, above max_len or past the file's end
    LOGIC_FRAME_NO_ROOM = 3,  // the caller's buffer is shorter than the frame
    LOGIC_FRAME_BAD_CRC = 4,
};

// Looks at the frame start at addr: head bytes and Len into f. left is the
// number of file bytes from addr to the end of the file; a frame must fit in
// them, hold at least its shell and be at most max_len long.
uint8_t LogicFile_Frame_Probe(uint32_t addr, uint32_t left, uint16_t max_len, LogicFile_Frame *f);
// After a successful probe: reads the f->len bytes at addr into buf (cap
// bytes), checks the CRC and fills the rest of f. The payload stays in buf.
uint8_t LogicFile_Frame_Load(uint32_t addr, uint8_t *buf, uint16_t cap, LogicFile_Frame *f);

// ---- information reader ----

// Fields by select (0 is the whole 146-byte information block):
// 0 block 146, 1 author 32, 2 tool version 4, 3 release date 7, 4 project
// name 32, 5 project code 4 (u32 LE), 6 project group 32, 7 room-type alias
// 32, 8 data version 3. Width in bytes, 0 for an unknown select.
uint8_t LogicFile_Info_Field_Len(uint8_t select);

// Copies the field named by select from the file's first frame, which must be
// the information frame, into buff; 0 copied, 1 no file, no information or a
// bad select. buff must hold LogicFile_Info_Field_Len(select) bytes: exactly
// that many are written, nothing more. Texts are copied as stored, zero-padded
// but not always zero-terminated: a caller that wants a C string supplies
// one byte more and terminates it. Bytes past the end of a short information
// frame come back as 0.
// Every call checks the whole header, the digest included. When the digest
// proves wrong twice alike, the header is erased so that the file counts as
// absent until a new one is installed.
uint8_t Read_LogicFile_Information(uint8_t select, uint8_t *buff);
// The same for readers on behalf of a peer: a wrong digest is refused, the
// header is left as it is.
uint8_t Read_LogicFile_Information_NoErase(uint8_t select, uint8_t *buff);
