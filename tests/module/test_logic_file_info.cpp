// The logic file's header acceptance, the one-frame loader and the
// information reader, on images written straight into the flash.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/chip.h"
#include "Board/chip/local_board.h"
#include "Drive/FLASH/flash.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/MD5/md5.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Platform/heap.h"
#include "Platform/irq.h"
#include "Platform/sys.h"
#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_info.h"
#include "tests/module/support/module_fixture.h"
#include "tests/support/logic_file_builder.h"

namespace {

using logic_test::Bytes;
using logic_test::Info;
using logic_test::LogicFileBuilder;

// Common ground for the header, frame and information tests. They place a built file straight into
// the board's flash, call the reader and then compare three things: the returned code, the bytes
// left in flash and the count of driver writes. The free heap is noted at the start and compared
// at the end, so an exit path that keeps the frame buffer fails the test that took it.
class LogicInfo : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_time_base();
        start_sram();
        start_flash();
        // Taken after the start calls, so memory they claim is part of the baseline and does not
        // look like a leak.
        heap_free_ = Heap_FreeBytes();
    }
    void TearDown() override { EXPECT_EQ(Heap_FreeBytes(), heap_free_) << "the frame buffer is given back"; }

    // A copy, not a view: tests keep one from before a call and compare it with a fresh one
    // afterwards.
    Bytes area() const {
        return Bytes(flash_ + logic_test::kHeaderAddr, flash_ + logic_test::kAreaEnd);
    }
    Bytes header_bytes() const {
        return Bytes(flash_ + logic_test::kHeaderAddr, flash_ + logic_test::kHeaderAddr + 24);
    }
    uint32_t writes() { return flash_writes(); }
    // A file with the information frame first and some frames after it.
    static LogicFileBuilder good_file(const Info &info = Info{}) {
        // With the default information this gives three frames of 223, 122 and 51 bytes, 396 in
        // all. Each length is the payload plus the 11-byte shell.
        LogicFileBuilder b;
        b.info(info);
        b.device(Bytes(79 + 32, 0x11));
        b.frame(2, Bytes(40, 0x22));
        return b;
    }

    // Tests change flash through this pointer. Such changes do not go through the driver and so do
    // not show in writes().
    uint8_t *const flash_ = board.flash();
    size_t heap_free_ = 0;
};

// ---- header acceptance ----

TEST_F(LogicInfo, EmptyFileWithTheDigestOfNothingPassesButHoldsNoInformation) {
    LogicFileBuilder().load_into(flash_);  // size 0, MD5 of zero bytes
    LogicFile_Header hdr;
    EXPECT_EQ(LogicFile_Header_Check(&hdr, "File Md5:"), LOGIC_HEADER_OK);
    EXPECT_EQ(hdr.size, 0u);

    const Bytes before = area();
    // Selects 0 to 8 are the valid ones, so the refusal comes from the file having no first frame,
    // not from the select.
    for (uint8_t select = 0; select <= 8; ++select) {
        uint8_t buff[160];
        EXPECT_EQ(Read_LogicFile_Information(select, buff), 1) << int{select};
    }
    EXPECT_EQ(area(), before);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(LogicInfo, WrongFlagOrOversizeIsRefusedWithoutTouchingTheFlash) {
    struct Case {
        uint32_t flag, size;
        uint8_t code;
    } const cases[] = {
        {0x00000000, 0, LOGIC_HEADER_BAD_FLAG},
        {0xFFFFFFFF, 0, LOGIC_HEADER_BAD_FLAG},  // erased flash
        {0x010006CC, 0, LOGIC_HEADER_BAD_FLAG},  // the flag's bytes the wrong way round
        {logic_test::kFlag, 0x6FE01, LOGIC_HEADER_BAD_SIZE},  // one byte past the logic area
        {logic_test::kFlag, 0x70000, LOGIC_HEADER_BAD_SIZE},
        {logic_test::kFlag, 0x70001, LOGIC_HEADER_BAD_SIZE},
        {logic_test::kFlag, 0xFFFFFFFF, LOGIC_HEADER_BAD_SIZE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flag << " size " << c.size);
        // The frames stay good in each case and just the flag or size is replaced, so the expected
        // code can come from the header fields alone.
        LogicFileBuilder b = good_file();
        b.flag(c.flag).size(c.size).load_into(flash_);
        const Bytes before = area();
        const uint32_t reads = board.flash_stats().reads;

        LogicFile_Header hdr;
        EXPECT_EQ(LogicFile_Header_Check(&hdr, "UDP Md5:"), c.code);
        // The size has to be judged before the digest starts. Otherwise a size of 0xFFFFFFFF would
        // send the digest far past the logic area.
        EXPECT_EQ(board.flash_stats().reads, reads + 1) << "the header read only, no digest";
        uint8_t buff[32];
        EXPECT_EQ(Read_LogicFile_Information(1, buff), 1);
        EXPECT_EQ(area(), before);
        EXPECT_EQ(writes(), 0u);
    }
}

TEST_F(LogicInfo, AFileFillingTheWholeAreaPassesTheSizeStep) {
    LogicFileBuilder b;
    b.info();
    // The filler takes what the information frame leaves: 0x6FE00 is 458240 bytes, less 223 gives
    // 458017. It has no frame structure, which is no matter here because the header check covers
    // size and digest and does not walk frames.
    b.raw(Bytes(logic_test::kAreaEnd - logic_test::kDataAddr - (11 + Info::kPayloadLen), 0x5C));
    b.load_into(flash_);
    LogicFile_Header hdr;
    ASSERT_EQ(LogicFile_Header_Check(&hdr, "File Md5:"), LOGIC_HEADER_OK);
    EXPECT_EQ(hdr.size, 0x6FE00u);
}

// ---- the information fields ----

TEST_F(LogicInfo, EachSelectCopiesExactlyItsField) {
    Info info;
    info.author = std::string(32, 'A');  // full width: no terminator in the file
    info.hotel_name = "Grand";
    info.hotel_code = 0xA1B2C3D4;
    good_file(info).load_into(flash_);
    const Bytes payload = info.payload();

    // The fields lie end to end, so each offset is the one before plus its length: 36 + 7 = 43, 43
    // + 32 = 75, up to 143 + 3 = 146. Select 0 is the whole 146-byte block.
    struct Field {
        uint8_t select;
        size_t offset, len;
    } const fields[] = {
        {0, 0, 146}, {1, 0, 32}, {2, 32, 4}, {3, 36, 7}, {4, 43, 32},
        {5, 75, 4},  {6, 79, 32}, {7, 111, 32}, {8, 143, 3},
    };
    for (const auto &f : fields) {
        SCOPED_TRACE(int{f.select});
        EXPECT_EQ(LogicFile_Info_Field_Len(f.select), f.len);
        uint8_t buff[200];
        // The buffer is larger than the longest field and filled with 0xEE, so a write past the
        // field's end shows up in the loop below.
        memset(buff, 0xEE, sizeof buff);
        ASSERT_EQ(Read_LogicFile_Information(f.select, buff), 0);
        EXPECT_EQ(Bytes(buff, buff + f.len), Bytes(payload.begin() + f.offset, payload.begin() + f.offset + f.len));
        for (size_t i = f.len; i < sizeof buff; ++i) ASSERT_EQ(buff[i], 0xEE) << "written past the field at " << i;
    }

    uint8_t date[7];
    ASSERT_EQ(Read_LogicFile_Information(3, date), 0);
    const uint8_t want_date[7] = {0x07, 0xE8, 5, 17, 9, 30, 45};  // 2024 big-endian
    EXPECT_EQ(memcmp(date, want_date, 7), 0);
    uint8_t code[4];
    ASSERT_EQ(Read_LogicFile_Information(5, code), 0);
    EXPECT_EQ(LogicFile_Get_U32(code), 0xA1B2C3D4u);

    uint8_t buff[8];
    memset(buff, 0xEE, sizeof buff);
    // An unknown select is refused before the buffer is touched, and its field length is 0. A
    // caller must look at the return code, since the buffer then still holds its old content.
    EXPECT_EQ(Read_LogicFile_Information(9, buff), 1);
    EXPECT_EQ(buff[0], 0xEE);
    EXPECT_EQ(LogicFile_Info_Field_Len(9), 0);
    EXPECT_EQ(Read_LogicFile_Information(1, nullptr), 1);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(LogicInfo, ShortInformationFrameReadsZerosPastItsEnd) {
    const Bytes full = Info{}.payload();
    LogicFileBuilder b;
    // The payload now covers offsets 0 to 49. The date at 36 to 42 is whole, the project name
    // starting at 43 has 7 of its 32 bytes, and the version at 143 is missing altogether.
    b.info().payload.resize(50);  // ends inside the project name
    b.load_into(flash_);

    uint8_t date[7];
    ASSERT_EQ(Read_LogicFile_Information(3, date), 0);
    EXPECT_EQ(Bytes(date, date + 7), Bytes(full.begin() + 36, full.begin() + 43));

    uint8_t name[32];
    // Filled with 0xEE first, so the 25 zeros expected after the 7 real bytes must have been
    // written by the reader.
    memset(name, 0xEE, sizeof name);
    ASSERT_EQ(Read_LogicFile_Information(4, name), 0);
    Bytes want(full.begin() + 43, full.begin() + 50);
    want.resize(32, 0);
    EXPECT_EQ(Bytes(name, name + 32), want);

    uint8_t version[3] = {0xEE, 0xEE, 0xEE};
    ASSERT_EQ(Read_LogicFile_Information(8, version), 0);
    EXPECT_EQ(Bytes(version, version + 3), Bytes(3, 0));

    LogicFileBuilder bare;
    // An 11-byte frame without payload is still a sound information frame. The reader returns
    // success and a block of zeros, so success does not mean that the fields were present in the
    // file.
    bare.info().payload.clear();  // shell only
    bare.load_into(flash_);
    uint8_t block[146];
    memset(block, 0xEE, sizeof block);
    ASSERT_EQ(Read_LogicFile_Information(0, block), 0);
    EXPECT_EQ(Bytes(block, block + 146), Bytes(146, 0));
}

// ---- the first frame ----

TEST_F(LogicInfo, OnlyASoundInformationFrameAtTheStartIsServed) {
    // Each entry builds a file whose header and digest are good and whose start is not a usable
    // information frame. The reader looks at the first frame alone: it neither searches for a
    // later one nor skips garbage as the scan does.
    struct Case {
        const char *what;
        void (*build)(LogicFileBuilder &);
    } const cases[] = {
        {"information frame second",
         [](LogicFileBuilder &b) {
             b.device(Bytes(79, 0));
             b.info();
         }},
        {"bad CRC", [](LogicFileBuilder &b) { b.info().bad_crc = true; }},
        {"garbage before it",
         [](LogicFileBuilder &b) {
             b.raw({0x00});
             b.info();
         }},
        {"head bytes swapped", [](LogicFileBuilder &b) { b.raw({0xC0, 0xCC}).info(); }},
        {"first frame of another type", [](LogicFileBuilder &b) { b.frame(2, Info{}.payload()); }},
        {"Len 0", [](LogicFileBuilder &b) { b.info().len = 0; }},
        {"Len 10, below the shell", [](LogicFileBuilder &b) { b.info().len = 10; }},
        {"Len past the file", [](LogicFileBuilder &b) { b.info().len = 600; }},  // the file is 254 bytes
        {"Len above 1024", [](LogicFileBuilder &b) { b.info().payload.resize(1025 - 11); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LogicFileBuilder b;
        c.build(b);
        b.frame(5, Bytes(20, 0));  // something after it, so Len overruns stay in the file
        b.load_into(flash_);
        uint8_t buff[146];
        EXPECT_EQ(Read_LogicFile_Information(0, buff), 1);
        // The flag's first byte in flash is 0x01 and would be 0 after an erase. A bad frame under
        // a matching digest is refused without giving up the file.
        EXPECT_EQ(header_bytes()[0], 0x01) << "the header stays";
    }
    EXPECT_EQ(writes(), 0u);
}

TEST_F(LogicInfo, AFrameLongerThanTheHeapCanGiveFailsCleanly) {
    // The heap's largest block is 1020 bytes: 1020 fits, 1021..1024 do not.
    for (uint16_t len : {1020, 1021, 1024}) {
        SCOPED_TRACE(len);
        LogicFileBuilder b;
        // The shell takes 11 bytes, so the whole frame is exactly len bytes long.
        b.info().payload.resize(len - 11u);
        b.load_into(flash_);
        uint8_t buff[146];
        EXPECT_EQ(Read_LogicFile_Information(0, buff), len <= 1020 ? 0 : 1);
    }

    good_file().load_into(flash_);
    // Holding 900 bytes leaves no block large enough for the 223-byte frame, although the file
    // itself is good.
    void *hog = Heap_Malloc(900);
    ASSERT_NE(hog, nullptr);
    uint8_t buff[32];
    EXPECT_EQ(Read_LogicFile_Information(1, buff), 1) << "no room for a 223-byte frame";
    Heap_Free(hog);
    // The same call works once the memory is back, so a failed allocation leaves nothing behind
    // that blocks later reads.
    EXPECT_EQ(Read_LogicFile_Information(1, buff), 0);
}

// ---- digest mismatch ----

TEST_F(LogicInfo, DigestMismatchErasesTheHeaderAndTheFileIsGone) {
    good_file().load_into(flash_);
    // Offset 100 lies inside the 223-byte information frame. The flipped bit stays, so repeated
    // digests agree with each other and differ from the stored one, which is the condition for
    // erasing.
    flash_[logic_test::kDataAddr + 100] ^= 0x01;
    const Bytes before = area();

    uint8_t buff[32];
    // This variant reports the same failure but does not write. It has to run first, because the
    // erasing call below removes the header it is meant to leave alone.
    EXPECT_EQ(Read_LogicFile_Information_NoErase(1, buff), 1);
    EXPECT_EQ(area(), before) << "a peer's request leaves the header";

    EXPECT_EQ(Read_LogicFile_Information(1, buff), 1);
    EXPECT_EQ(header_bytes(), Bytes(24, 0));
    EXPECT_TRUE(std::equal(before.begin() + 24, before.end(), area().begin() + 24)) << "only the header";

    // From here the zeroed flag stops the check at its first step, so asking again costs no
    // further flash writes.
    const uint32_t w = writes();
    LogicFile_Header hdr;
    EXPECT_EQ(LogicFile_Header_Check(&hdr, "File Md5:"), LOGIC_HEADER_BAD_FLAG);
    EXPECT_EQ(hdr.flag, 0u);
    EXPECT_EQ(Read_LogicFile_Information(1, buff), 1);
    EXPECT_EQ(writes(), w);
}

// A read that goes wrong while a digest runs: the byte at g_at shows g_first
// until the reads pass g_switch_at, then g_then. Driven from the tick.
uint8_t *g_flash = nullptr;
// Points at the live counters, so the tick handler sees the read count move while a digest is
// running.
board::FlashStats *g_stats = nullptr;
uint32_t g_at = 0, g_switch_at = 0;
uint8_t g_then = 0;
// Makes the change happen once per arm() and lets a test confirm that it took place.
bool g_switched = false;

// Runs in place of the normal tick handler and calls it first, so the time base keeps counting.
// The comparison is "at least", because a tick need not fall on the exact read that reaches the
// threshold.
void tick_with_read_fault() {
    SysTick_Handler();
    if (!g_switched && g_stats->reads >= g_switch_at) {
        g_flash[g_at] = g_then;
        g_switched = true;
    }
}

class LogicInfoReadFault : public LogicInfo {
protected:
    void TearDown() override {
        // The handler goes first: it writes through pointers into this fixture's board, which must
        // not be used once the board is gone.
        board::chip::set_handler(IRQn_SysTick, nullptr);
        LogicInfo::TearDown();
    }

    // A file of some 4 KB whose last byte the first digest sees as `first`
    // and the second as `then`.
    void arm(uint8_t first_xor, uint8_t then_xor) {
        LogicFileBuilder b = good_file();
        for (int i = 0; i < 4; ++i) b.frame(5, Bytes(1000, static_cast<uint8_t>(i)));
        b.load_into(flash_);
        const uint32_t size = static_cast<uint32_t>(b.data().size());
        // The last byte belongs to the final filler frame, so changing it upsets the digest but
        // leaves the information frame and its CRC intact.
        g_at = logic_test::kDataAddr + size - 1;
        const uint8_t good = flash_[g_at];

        uint8_t d[16];
        // The number of flash reads in one digest is measured on the same range instead of being
        // assumed. If the counter stands at 100 and a digest takes 20 reads, the switch is due at
        // 100 + 1 + 20 = 121.
        const uint32_t r0 = board.flash_stats().reads;
        MD5Digest_FLASH(logic_test::kDataAddr, size, d);
        const uint32_t per_digest = board.flash_stats().reads - r0;

        g_flash = flash_;
        g_stats = &board.flash_stats();
        g_switch_at = board.flash_stats().reads + 1 + per_digest;  // header, then the first digest
        g_then = static_cast<uint8_t>(good ^ then_xor);
        // Cleared after the new threshold and value are set. On a second arm() the handler is
        // still installed, and the flag left true keeps it quiet during the load and the measuring
        // digest.
        g_switched = false;
        flash_[g_at] = static_cast<uint8_t>(good ^ first_xor);
        board::chip::set_handler(IRQn_SysTick, tick_with_read_fault);
    }
};

TEST_F(LogicInfoReadFault, OneBadDigestDoesNotCondemnAGoodFile) {
    // The first digest sees a flipped bit and the second sees the good byte. One match out of two
    // is enough to accept the file.
    arm(0x80, 0x00);
    const Bytes hdr = header_bytes();
    uint8_t buff[32];
    EXPECT_EQ(Read_LogicFile_Information(1, buff), 0);
    EXPECT_TRUE(g_switched);
    EXPECT_EQ(header_bytes(), hdr);
    EXPECT_EQ(writes(), 0u);
}

TEST_F(LogicInfoReadFault, TwoDigestsThatDisagreeEraseNothing) {
    // Both digests are wrong, but in different ways. The header is erased when two wrong digests
    // agree, so here the read fails and the file is kept.
    arm(0x80, 0x40);
    const Bytes hdr = header_bytes();
    uint8_t buff[32];
    EXPECT_EQ(Read_LogicFile_Information(1, buff), 1);
    EXPECT_TRUE(g_switched);
    EXPECT_EQ(header_bytes(), hdr);

    // The byte has settled on its second wrong value by now. Without loading and arming again, the
    // next two digests would agree and the header would be erased.
    arm(0x80, 0x40);
    LogicFile_Header h;
    EXPECT_EQ(LogicFile_Header_Check(&h, "File Md5:"), LOGIC_HEADER_MD5_UNSTABLE);
    EXPECT_EQ(writes(), 0u);
}

// ---- one frame, for the readers that walk the file ----

TEST_F(LogicInfo, FrameProbeAndLoadDescribeTheFrameInPlace) {
    LogicFileBuilder b = good_file();
    b.first_sn(7);
    b.load_into(flash_);
    const uint32_t size = static_cast<uint32_t>(b.data().size());
    const uint32_t at = b.frame_addr(1);  // the device frame
    // What the file holds from this frame on: 396 - 223 = 173 bytes. The probe judges Len against
    // this and against the caller's own limit.
    const uint32_t left = size - (at - logic_test::kDataAddr);

    LogicFile_Frame f;
    ASSERT_EQ(LogicFile_Frame_Probe(at, left, LOGIC_Frame_MaxLen, &f), LOGIC_FRAME_OK);
    const uint16_t len = 11 + 79 + 32;
    EXPECT_EQ(f.len, len);
    uint8_t buf[LOGIC_Frame_MaxLen];
    // Load takes the length found by the probe and refuses a buffer one byte too small, 121 for a
    // frame of 122. Probe must therefore come first with the same structure.
    EXPECT_EQ(LogicFile_Frame_Load(at, buf, len - 1, &f), LOGIC_FRAME_NO_ROOM);
    ASSERT_EQ(LogicFile_Frame_Load(at, buf, sizeof buf, &f), LOGIC_FRAME_OK);
    EXPECT_EQ(f.type, Logic_FrameType_DeviceExist);
    EXPECT_EQ(f.sn, 8);
    EXPECT_EQ(f.frame_num, 3);
    // The payload is not copied out. It points into the caller's buffer behind the 11 shell bytes
    // and lives only as long as that buffer.
    EXPECT_EQ(f.payload, buf + 11);
    EXPECT_EQ(f.payload_len, 79 + 32);
    EXPECT_EQ(f.crc_stored, f.crc_computed);

    EXPECT_EQ(LogicFile_Frame_Probe(at + 1, left - 1, LOGIC_Frame_MaxLen, &f), LOGIC_FRAME_NO_HEAD);
    // The frame needs 122 bytes. It is refused when 121 remain, and likewise when the caller's
    // limit is 100.
    EXPECT_EQ(LogicFile_Frame_Probe(at, len - 1u, LOGIC_Frame_MaxLen, &f), LOGIC_FRAME_BAD_LEN);
    EXPECT_EQ(LogicFile_Frame_Probe(at, left, 100, &f), LOGIC_FRAME_BAD_LEN);

    // A byte inside the payload. The probe still accepts the frame since it does not check the
    // CRC; Load does, and leaves the payload pointer null so that damaged data cannot be used by
    // mistake.
    flash_[at + 20] ^= 0xFF;
    ASSERT_EQ(LogicFile_Frame_Probe(at, left, LOGIC_Frame_MaxLen, &f), LOGIC_FRAME_OK);
    EXPECT_EQ(LogicFile_Frame_Load(at, buf, sizeof buf, &f), LOGIC_FRAME_BAD_CRC);
    EXPECT_NE(f.crc_stored, f.crc_computed);
    EXPECT_EQ(f.payload, nullptr);
}

}  // namespace
