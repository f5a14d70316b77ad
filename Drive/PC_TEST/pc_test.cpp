#include "Drive/PC_TEST/pc_test.h"

void ZUK_PC_DEVICE_TEST_Data_Processing(uint32_t, uint32_t, uint16_t) {}
