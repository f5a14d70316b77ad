// State of the PC test shared with the drivers and the polling port: which
// test runs, where replies go, and the loop-back counters.
#pragma once
#include <stdint.h>

// test_flag values; the second set is the same test started over UDP.
constexpr uint8_t PC_TEST_None = 0;
constexpr uint8_t PC_TEST_Input = 1;
constexpr uint8_t PC_TEST_Control = 2;
constexpr uint8_t PC_TEST_Tour = 3;
constexpr uint8_t PC_TEST_UDP_Input = 0x11;
constexpr uint8_t PC_TEST_UDP_Control = 0x12;
constexpr uint8_t PC_TEST_UDP_Tour = 0x13;

// link_port values.
constexpr uint8_t PC_TEST_Link_UART1 = 1;
constexpr uint8_t PC_TEST_Link_UART2 = 2;
constexpr uint8_t PC_TEST_Link_None = 0xFF;

struct PC_TEST_FLAG_G {
    uint8_t DevSendSN;  // sequence byte of the unit's replies and reports
    uint8_t link_port;  // line replies go to; PC_TEST_Link_None until a test frame came
    uint8_t test_flag;  // test running (values above)
    uint8_t test_dev;   // device type and address named by the last test start
    uint8_t test_addr;
    uint8_t tour_num;   // loop-back patterns sent
    uint8_t tour_succ;  // loop-back patterns received back
    uint8_t pc_ip[4];   // the PC that started a test over UDP
    uint16_t pc_port;
    uint32_t tour_tick;  // SysTick_1ms of the last loop-back pattern
    uint32_t core_tick;  // production self-test stamp
};

extern PC_TEST_FLAG_G g_pc_test;

// True while the loop-back test owns the polling port.
inline bool PC_Test_Tour_Running(void) {
    return g_pc_test.test_flag == PC_TEST_Tour || g_pc_test.test_flag == PC_TEST_UDP_Tour;
}
