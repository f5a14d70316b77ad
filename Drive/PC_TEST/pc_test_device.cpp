/*
 * Puts the PC test on the active list as a pseudo-device: fills a record head with line settings
 * and callbacks, clears the reply line, then adds head and private part in one call.
 */
#include "Drive/PC_TEST/pc_test_device.h"

#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"
#include "Drive/ZUK_485_Protocol/dev_registry.h"

uint8_t ZUK_PC_DEVICE_TEST_Init(void) {
    // Zeroed first, so head fields not set below reach the list as 0.
    Device_Public_Information_G head = {};
    head.type = DEV_PCTEST_TYPE;
    head.addr = DEV_PCTEST_Addr;
    head.port = Active_Port;
    head.baud = PC_TEST_DEV_Baud;
    head.retry_num = PC_TEST_DEV_Retry;
    head.wait_time = PC_TEST_DEV_WaitTime;
    head.Protocol = 0;
    head.polling_cf = DEV_CB_ZUK_PC_DEVICE_TEST_Cycle_Call;
    head.processing_cf = DEV_CB_ZUK_PC_DEVICE_TEST_Data_Processing;

    const PC_TEST_DEVICE_INFO info = {};
    g_pc_test.link_port = PC_TEST_Link_None;
    return Add_ACT_Device_To_List2(&head, reinterpret_cast<const uint8_t *>(&info), sizeof info);
}
