// Calls into drivers that are not built yet: they report nothing until then.
#include "Drive/PC_TEST/pc_test.h"
#include "Drive/PC_TEST/pc_test_data.h"

void BUS_VRIO_Set_RTC_Time(uint32_t) {}
uint8_t Get_Bus_VRIO_COMM_Info(uint32_t, uint8_t) { return 0; }
uint8_t ZUK_PC_Testing_DataDeal(uint32_t, uint16_t) { return 0; }
