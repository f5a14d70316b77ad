/*
 * Computes CRC-16 values and 8-bit sums over RAM, external flash and external SRAM, and steps
 * rolling sequence numbers. The CRC functions share one start value and one per-byte step, so the
 * same bytes give the same result from RAM or flash. Nothing is kept between calls; running values
 * are passed along as arguments.
 */
#include "Drive/CHECK/check.h"

#include "Drive/FLASH/flash.h"
#include "Drive/SPI_SRAM/spi_sram.h"

namespace {

constexpr uint16_t kCrcInit = 0xFFFF;
constexpr uint16_t kDevRecordMax = 512;  // largest device record
constexpr uint16_t kDevHeadLen = 50;     // a record's public head
constexpr uint16_t kSumChunk = 64;       // SRAM read size for streamed sums

uint16_t crc16_byte(uint16_t crc, uint8_t byte) {
    crc ^= byte;
    // The low bit shifted out decides whether the polynomial is applied: 0x0003 becomes 0x0001 ^
    // 0xA001 = 0xA000.
    for (uint8_t i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    return crc;
}

uint16_t crc16_run(uint16_t crc, const uint8_t *p, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) crc = crc16_byte(crc, p[i]);
    return crc;
}

uint8_t sum8(uint8_t sum, const uint8_t *p, uint16_t len) {
    for (uint16_t i = 0; i < len; ++i) sum = static_cast<uint8_t>(sum + p[i]);
    return sum;
}

}  // namespace

void NetCRC16(uint8_t *aStr, uint16_t len) {
    if (len < 2) return;  // no room for the CRC
    const uint16_t crc = crc16_run(kCrcInit, aStr, static_cast<uint16_t>(len - 2));
    aStr[len - 2] = static_cast<uint8_t>(crc & 0xFF);
    aStr[len - 1] = static_cast<uint8_t>(crc >> 8);
}

// Run over a block that NetCRC16 has completed, CRC bytes included, this returns 0.
uint16_t NetCRC16_2(const uint8_t *aStr, uint16_t len) { return crc16_run(kCrcInit, aStr, len); }

uint16_t NetCRC16_Data(const uint8_t *aStr, uint16_t len, uint16_t crc_id) {
    uint16_t crc = kCrcInit;
    for (uint16_t i = 0; i < len; ++i) {
        const bool is_crc = i == crc_id || i == static_cast<uint16_t>(crc_id + 1);
        // The CRC field is fed in as zeros rather than skipped, so the bytes after it keep their
        // positions in the calculation.
        crc = crc16_byte(crc, is_crc ? 0 : aStr[i]);
    }
    return crc;
}

uint16_t FlashData_NetCRC16(uint32_t FlashAddr, uint16_t len) {
    uint16_t crc = kCrcInit;
    for (uint16_t i = 0; i < len; ++i) {
        uint8_t b = 0;
        Flash_Read(&b, 1, FlashAddr + i);
        crc = crc16_byte(crc, b);
    }
    return crc;
}

uint8_t CheckSum(const uint8_t *data, uint16_t len) { return sum8(0, data, len) ^ 0xFF; }

// Storing the result at check_id makes CheckSum over the block return 0: if the other bytes sum to
// 0x30, the result is 0xCF and the total 0xFF, which complements to 0.
uint8_t CheckSum_Overlook_Check(const uint8_t *data, uint16_t len, uint16_t check_id) {
    uint8_t sum = 0;
    for (uint16_t i = 0; i < len; ++i)
        if (i != check_id) sum = static_cast<uint8_t>(sum + data[i]);
    return sum ^ 0xFF;
}

uint8_t DoubleData_CheckSum(const uint8_t *Data1, uint16_t Data1Len, const uint8_t *Data2,
                            uint16_t Data2Len) {
    return sum8(sum8(0, Data1, Data1Len), Data2, Data2Len) ^ 0xFF;
}

uint8_t Dev_CheckSum(uint32_t addr, uint16_t len) {
    // Streamed in small chunks: any length, and no record-sized stack buffer.
    uint8_t buf[kSumChunk];
    uint8_t sum = 0;
    while (len > 0) {
        // A length of 150 is read as 64, 64 and 22 bytes.
        const uint16_t n = len < kSumChunk ? len : kSumChunk;
        SRAM_Read_Buff(buf, n, addr);
        sum = sum8(sum, buf, n);
        addr += n;
        len = static_cast<uint16_t>(len - n);
    }
    return sum ^ 0xFF;
}

// Lengths outside 50 to 512 return 1 before any summing. A bad sum can also be 1, so callers can
// rely only on zero against nonzero.
uint8_t Device_Data_Check(uint32_t sram_addr) {
    const uint16_t len = SRAM_Read_Word(sram_addr + 8);
    if (len > kDevRecordMax) return 1;
    if (len < kDevHeadLen) return 1;  // shorter than its own head: no record
    return Dev_CheckSum(sram_addr, len);
}

uint8_t SOR_CRC(const uint8_t *Data, uint8_t DataLen) { return sum8(0, Data, DataLen); }

uint8_t ZUK_SN_Get(uint8_t *SnValue, uint8_t SnMin, uint8_t SnMax) {
    // The limit is tested before the increment, so SnMax 255 goes to SnMin instead of overflowing
    // to 0. A value outside the range also restarts at SnMin.
    if (*SnValue >= SnMax || *SnValue < SnMin)
        *SnValue = SnMin;
    else
        *SnValue = static_cast<uint8_t>(*SnValue + 1);
    return *SnValue;
}
