#include <string.h>

#include "Drive/MAIN/shared_buffers.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"

uint8_t ZUK_PC_TEST_Send(const uint8_t *frame, uint16_t len) {
    switch (g_pc_test.link_port) {
    case PC_TEST_Link_UART1: MCU485_SendString_1(frame, len); return 0;
    case PC_TEST_Link_UART2: MCU485_SendString_2(frame, len); return 0;
    default: return 0xF0;
    }
}

uint8_t ZUK_PC_TEST_Reply(uint8_t code, const uint8_t *data, uint16_t len, bool keep_sn) {
    if (g_pc_test.link_port != PC_TEST_Link_UART1 && g_pc_test.link_port != PC_TEST_Link_UART2) return 0xF0;
    if (!keep_sn) g_pc_test.DevSendSN = static_cast<uint8_t>(g_pc_test.DevSendSN + 1);
    // The memory read's 530 bytes do not fit the heap beside its own data
    // buffer; the reply is built and sent before the scratch buffer is free
    // for anyone else.
    const uint16_t n = BUS_Pkt2_Build(Global_Large_Buff, GLOBAL_LARGE_BUFF_SIZE, BUS_Host_Addr, g_pc_test.DevSendSN,
                                      BUS_PCTEST_DevType, BUS_Host_Addr, code, data, len);
    if (n == 0) return 0xF0;
    return ZUK_PC_TEST_Send(Global_Large_Buff, n);
}
