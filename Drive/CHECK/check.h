// Checks: CRC-16/MODBUS (init 0xFFFF, reflected poly 0xA001, no final XOR,
// stored low byte first), 8-bit sums and rolling sequence numbers.
#pragma once
#include <stdint.h>

// Computes the CRC of the first len - 2 bytes and stores it in the last two,
// low byte first. Does nothing when len < 2.
void NetCRC16(uint8_t *aStr, uint16_t len);
// CRC of the len bytes.
uint16_t NetCRC16_2(const uint8_t *aStr, uint16_t len);
// CRC of the len bytes with the bytes at crc_id and crc_id + 1 taken as zero.
uint16_t NetCRC16_Data(const uint8_t *aStr, uint16_t len, uint16_t crc_id);
// CRC of len bytes of the external flash, read one byte at a time.
uint16_t FlashData_NetCRC16(uint32_t FlashAddr, uint16_t len);

// Complemented 8-bit sums: 0 when a block holding its own check byte is intact.
uint8_t CheckSum(const uint8_t *data, uint16_t len);
uint8_t CheckSum_Overlook_Check(const uint8_t *data, uint16_t len, uint16_t check_id);
uint8_t DoubleData_CheckSum(const uint8_t *Data1, uint16_t Data1Len, const uint8_t *Data2,
                            uint16_t Data2Len);
// Over len bytes of the external SRAM at addr.
uint8_t Dev_CheckSum(uint32_t addr, uint16_t len);
// The device record at sram_addr: 1 when its data length (u16 at offset 8)
// is above 512, else its complemented sum over that length (0: valid).
uint8_t Device_Data_Check(uint32_t sram_addr);
// Plain 8-bit sum.
uint8_t SOR_CRC(const uint8_t *Data, uint8_t DataLen);

// Next sequence number in SnMin..SnMax, restarting at SnMin.
uint8_t ZUK_SN_Get(uint8_t *SnValue, uint8_t SnMin, uint8_t SnMax);
