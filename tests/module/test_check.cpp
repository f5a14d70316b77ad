// CRC-16/MODBUS, the 8-bit sums over RAM and the external memories, and the
// rolling sequence number.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "Board/chip/local_board.h"
#include "Drive/CHECK/check.h"
#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "tests/module/support/module_fixture.h"

namespace {

// The nine ASCII digits are the customary input for a CRC's check value, 0x4B37 for CRC-16/MODBUS.
// Listed as single characters they carry no terminating zero that could slip into the sum.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

TEST(Crc16, StandardCheckValueStoredLowByteFirst) {
    EXPECT_EQ(NetCRC16_2(kDigits, 9), 0x4B37);

    // NetCRC16 takes the length of the whole frame, CRC included: of 11 bytes it sums the first 9
    // and writes the result into the last two.
    uint8_t frame[11];
    memcpy(frame, kDigits, 9);
    NetCRC16(frame, sizeof frame);
    EXPECT_EQ(frame[9], 0x37);
    EXPECT_EQ(frame[10], 0x4B);
    EXPECT_EQ(memcmp(frame, kDigits, 9), 0) << "the data is left alone";
}

TEST(Crc16, FrameTooShortForItsCrcIsLeftAlone) {
    // len 0 or 1 once wrapped round to a write before the buffer.
    uint8_t buf[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    // Starting two bytes into the array keeps a write at length minus two inside it: length 0
    // would hit buf[0] and buf[1], length 1 buf[1] and buf[2], and the comparison would show
    // either.
    NetCRC16(buf + 2, 0);
    NetCRC16(buf + 2, 1);
    const uint8_t same[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
    EXPECT_EQ(memcmp(buf, same, 6), 0);

    uint8_t two[2] = {0, 0};
    NetCRC16(two, 2);  // CRC of nothing: the initial value
    EXPECT_EQ(two[0], 0xFF);
    EXPECT_EQ(two[1], 0xFF);
}

TEST(Crc16, DataCrcIgnoresTheBytesOfItsOwnCrc) {
    uint8_t frame[16];
    for (int i = 0; i < 16; ++i) frame[i] = static_cast<uint8_t>(i * 37 + 1);
    uint8_t zeroed[16];
    memcpy(zeroed, frame, 16);
    // The reference has zeros in the CRC field but still runs over all 16 bytes, so the field
    // counts as two zero bytes and is not skipped.
    zeroed[4] = zeroed[5] = 0;
    const uint16_t want = NetCRC16_2(zeroed, 16);
    for (uint16_t v : {0x0000, 0xFFFF, 0x1234, 0xABCD}) {
        frame[4] = static_cast<uint8_t>(v);
        frame[5] = static_cast<uint8_t>(v >> 8);
        EXPECT_EQ(NetCRC16_Data(frame, 16, 4), want) << v;
    }
    frame[6] ^= 1;
    EXPECT_NE(NetCRC16_Data(frame, 16, 4), want) << "the other bytes still count";
}

TEST(Sums, ComplementedAndPlainSums) {
    const uint8_t abc[] = {0x01, 0x02, 0x03};
    // 1 + 2 + 3 = 6, complemented 0xF9. With that byte appended the sum is 0xFF and its complement
    // 0, which is how an intact block is recognised.
    EXPECT_EQ(CheckSum(abc, 3), 0xF9);
    const uint8_t block[] = {0x01, 0x02, 0x03, 0xF9};
    EXPECT_EQ(CheckSum(block, 4), 0);
    EXPECT_EQ(CheckSum(block, 0), 0xFF);

    // The bus packet's sum byte sits inside the packet and is left out.
    const uint8_t packet[] = {0x10, 0x20, 0x77, 0x30};
    EXPECT_EQ(CheckSum_Overlook_Check(packet, 4, 2), static_cast<uint8_t>((0x10 + 0x20 + 0x30) ^ 0xFF));

    const uint8_t head[] = {0xFE, 0x80, 0x90};
    const uint8_t priv[] = {0x05, 0x7F};
    const uint8_t both[] = {0xFE, 0x80, 0x90, 0x05, 0x7F};
    // Two separate pieces must sum as if they lay end to end, and an empty second piece must
    // change nothing.
    EXPECT_EQ(DoubleData_CheckSum(head, 3, priv, 2), CheckSum(both, 5));
    EXPECT_EQ(DoubleData_CheckSum(head, 3, priv, 0), CheckSum(head, 3));

    const uint8_t sor[] = {0x80, 0x80, 0x01};
    // No complement here: 0x80 + 0x80 + 0x01 = 0x101, and the low byte 0x01 is the result.
    EXPECT_EQ(SOR_CRC(sor, 3), 0x01);
}

TEST(SequenceNumber, StepsAndRestartsAtTheMinimum) {
    struct {
        uint8_t value, min, max, next;
    } const cases[] = {
        {15, 0, 15, 0}, {3, 0, 15, 4}, {20, 0, 15, 0}, {14, 0, 15, 15},
        {2, 5, 10, 5},  {9, 5, 10, 10}, {10, 5, 10, 5}, {5, 5, 10, 6},
    };
    for (auto c : cases) {
        uint8_t v = c.value;
        // The maximum itself is still handed out (14 gives 15). From there, or from a value
        // outside the range on either side (20 in 0..15, 2 in 5..10), the number restarts at the
        // minimum, and the caller's variable is updated too.
        EXPECT_EQ(ZUK_SN_Get(&v, c.min, c.max), c.next) << int{c.value};
        EXPECT_EQ(v, c.next);
    }
}

class MemorySums : public test_module::BoardTest {
protected:
    void SetUp() override {
        start_sram();
        start_flash();
    }

    // A device record in the SRAM: data length at 8, check byte at 0 set
    // so the whole record is intact.
    std::vector<uint8_t> put_record(uint32_t addr, uint16_t len) {
        // At least ten bytes, so that the length field at 8 and 9 fits even when len is smaller.
        std::vector<uint8_t> rec(len < 10 ? 10 : len);
        for (size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<uint8_t>(i * 13 + 7);
        rec[8] = static_cast<uint8_t>(len);
        rec[9] = static_cast<uint8_t>(len >> 8);
        // The check byte lies inside the summed range, so it must be 0 while its own value is
        // worked out.
        rec[0] = 0;
        rec[0] = CheckSum(rec.data(), len);
        memcpy(board.sram() + addr, rec.data(), rec.size());
        return rec;
    }
};

TEST_F(MemorySums, DevCheckSumOverSramAnyLength) {
    const uint32_t addr = 0x100 + 512 * 3 + 5;
    std::vector<uint8_t> data(1500);
    // i * 7 alone repeats every 256 bytes; the added block number makes the blocks differ.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    memcpy(board.sram() + addr, data.data(), data.size());
    // Above 512 the sum is streamed in pieces rather than through a
    // record-sized buffer.
    for (uint16_t len : {1, 63, 64, 65, 511, 512, 513, 1500}) {
        EXPECT_EQ(Dev_CheckSum(addr, len), CheckSum(data.data(), len)) << len;
    }
}

TEST_F(MemorySums, DeviceRecordValidity) {
    const uint32_t addr = 0x100 + 512 * 2;
    put_record(addr, 50);
    EXPECT_EQ(Device_Data_Check(addr), 0);
    board.sram()[addr + 30] ^= 0x40;
    EXPECT_NE(Device_Data_Check(addr), 0);

    put_record(addr, 512);
    EXPECT_EQ(Device_Data_Check(addr), 0) << "512 is the largest record";

    // Intact by its sum, but longer than a record slot.
    put_record(addr, 0x0201);
    // 0x0201 is 513, one over the limit. The sum is shown to be right first, so the refusal below
    // can only come from the length.
    EXPECT_EQ(Dev_CheckSum(addr, 0x0201), 0);
    EXPECT_EQ(Device_Data_Check(addr), 1);
}

TEST_F(MemorySums, FlashCrcReadsTheFlash) {
    const uint32_t addr = 0x5000 + 3;
    memcpy(board.flash() + addr, kDigits, 9);
    EXPECT_EQ(FlashData_NetCRC16(addr, 9), 0x4B37);

    std::vector<uint8_t> chunk(2048);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i ^ (i >> 3));
    memcpy(board.flash() + 0x8000, chunk.data(), chunk.size());
    // The RAM routine, already held to the check value above, serves as reference for a long
    // block.
    EXPECT_EQ(FlashData_NetCRC16(0x8000, 2048), NetCRC16_2(chunk.data(), 2048));
}

}  // namespace
