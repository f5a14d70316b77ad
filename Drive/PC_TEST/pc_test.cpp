#include "Drive/PC_TEST/pc_test.h"

#include "Drive/SPI_SRAM/spi_sram.h"

void ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t, uint32_t, uint16_t) {}

uint8_t ZUK_PC_TEST_TOUR_DATACheck(uint32_t data_addr, uint16_t len) {
    if (len < ZUK_PC_TEST_TOUR_DataLen) return 0xF0;
    uint8_t buf[ZUK_PC_TEST_TOUR_DataLen];
    SRAM_Read_Buff(buf, ZUK_PC_TEST_TOUR_DataLen, data_addr);
    for (uint8_t i = 0; i < ZUK_PC_TEST_TOUR_DataLen; ++i)
        if (buf[i] != i) return 0xF0;
    return 0;
}
