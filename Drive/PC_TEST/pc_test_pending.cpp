// Calls into drivers that are not built yet: they report nothing until then.
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_data.h"

uint8_t ZUK_PC_Testing_DataDeal(uint32_t, uint16_t) { return 0; }
uint8_t ZUK_PC_Testing_Data_Reported(uint8_t, uint8_t, uint8_t, uint32_t, uint8_t) { return 0; }
uint8_t ZUK_PC_Testing_Data_Reported2(uint8_t, uint8_t, uint8_t, const uint8_t *, uint8_t) { return 0; }
uint8_t Udp_Internal_PC_Testing_Reported(const uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
