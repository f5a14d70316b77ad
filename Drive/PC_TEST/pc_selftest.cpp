#include "Drive/PC_TEST/pc_selftest.h"

#include "Drive/CHECK/check.h"
#include "Drive/DWG/dwg.h"
#include "Drive/MAIN/sys_tick.h"
#include "Drive/PC_TEST/pc_test_data.h"
#include "Drive/PC_TEST/pc_test_flag.h"
#include "Drive/PC_TEST/pc_test_protocol.h"
#include "Drive/RTC/rtc.h"
#include "Drive/SPI_SRAM/spi_sram.h"
#include "Drive/USART/dbg.h"
#include "Drive/USART/fmt.h"
#include "Drive/USART/usart.h"
#include "Drive/ZUK_485_Protocol/bus_packet.h"
#include "Platform/gpio.h"
#include "Platform/sys.h"

namespace {

constexpr uint8_t CORE_TEST_Reply_Gpio = 0x1A;
constexpr uint8_t CORE_TEST_Reply_Core = 0x1F;

// Fixture pin -> port bit. Pins 3 and 24 both name PB22, as the fixture does.
struct TestPin {
    uint8_t pin;
    uint8_t port;  // 0 A, 1 B
    uint8_t bit;
};
// Searched by pin number, so the order of rows does not matter. {15, 1, 7} makes fixture pin 15
// port B bit 7.
constexpr TestPin kTestPins[] = {
    {1, 0, 5},   {2, 0, 4},   {3, 1, 22},  {4, 1, 11},  {5, 0, 11},  {15, 1, 7},
    {17, 1, 4},  {18, 0, 7},  {22, 0, 10}, {24, 1, 22}, {31, 1, 5},  {32, 0, 8},
    {33, 0, 9},  {34, 1, 6},  {37, 1, 13}, {38, 1, 12}, {39, 1, 15}, {40, 1, 14},
};

uint8_t send_reply(uint8_t code, uint8_t result) {
    uint8_t buf[CORE_TEST_Reply_Len] = {BUS_Host_Addr, g_pc_test.DevSendSN, BUS_PCTEST_DevType, BUS_Host_Addr,
                                        CORE_TEST_Reply_Len, 0, 0, code, result};
    // Summed while the sum's own byte is still 0, then stored into it.
    buf[PKT2_CHKSUM] = CheckSum(buf, CORE_TEST_Reply_Len);
    return ZUK_PC_TEST_Send(buf, CORE_TEST_Reply_Len);
}

// The new mask is the command's answer: printed whatever the mask.
void print_mask(void) {
    // 11 characters of label, 8 digits, CR, LF and the ending zero take 22 bytes.
    char text[24];
    const int n = Fmt_Snprintf(text, sizeof text, "Dbg_Switch:%08X\r\n", static_cast<unsigned>(Dbg_Switch));
    for (int i = 0; i < n && text[i] != 0; ++i) Platform_PutChar(static_cast<uint8_t>(text[i]));
}

}  // namespace

// A return of 0 means that the number is in range. One in no table row, such as 6, also gives 0
// and changes no pin.
uint8_t H7R_Test_Gpio_Control(uint8_t pin, uint8_t status) {
    if (pin == 0 || pin > H7R_Test_Pin_Max) return 0xF0;
    for (const TestPin &p : kTestPins) {
        if (p.pin != pin) continue;
        const uint32_t bits = GPIO_Pin(p.bit);
        if (p.port == 0) {
            GPIOA_ModeCfg(bits, GPIO_ModeOut_PP_20mA);
            // Any status other than 1 drives the pin low.
            if (status == 1) GPIOA_SetBits(bits);
            else GPIOA_ResetBits(bits);
        } else {
            GPIOB_ModeCfg(bits, GPIO_ModeOut_PP_20mA);
            if (status == 1) GPIOB_SetBits(bits);
            else GPIOB_ResetBits(bits);
        }
        break;
    }
    return 0;
}

uint8_t TEST_GPIO_DATA_Processing(const uint8_t *frame, uint16_t len) {
    // An invalid pin, or a frame without pin and level, is answered as failed.
    uint8_t result = 0;
    // The length is tested first, so the pin and level are read only when the frame holds them.
    if (len >= PKT2_PARA + 2u && H7R_Test_Gpio_Control(frame[PKT2_PARA], frame[PKT2_PARA + 1]) == 0) result = 1;
    return send_reply(CORE_TEST_Reply_Gpio, result);
}

uint8_t ZUK_PC_CORE_TEST_Only_Relay(void) {
    Dbg_Println_Sys("ZUK_PC_CORE_TEST_Only_Relay");
    g_pc_test.DevSendSN = static_cast<uint8_t>(g_pc_test.DevSendSN + 1);
    return send_reply(CORE_TEST_Reply_Core, 1);
}

uint8_t TEST_GPIO_Relay_Fail(void) { return send_reply(CORE_TEST_Reply_Gpio, 0); }

uint8_t ZUK_H7_TEST_DATA_Processing(const uint8_t *frame, uint16_t len) {
    // A frame shorter than header and command would run a command left over
    // in the ring slot.
    if (len < BUS_PKT2_Min_Len || len > CORE_TEST_Frame_Max) {
        Dbg_Println_Sys("PC PKT_LEN Fail!");
        return 1;
    }
    if (!BUS_Pkt_Sum_OK(frame, len)) {
        Dbg_Println_Sys("PC Check Fail!");
        return 1;
    }
    if (frame[PKT2_ADD_FM] != BUS_Host_Addr) {
        Dbg_Println_Sys("PC PKT_ADD_FM Fail!");
        return 1;
    }
    if (frame[PKT2_DevType] != BUS_PCTEST_DevType) {
        Dbg_Println_Sys("PC PKT_DevType Fail!");
        return 1;
    }
    if (frame[PKT2_ADD_TO] != BUS_Host_Addr) {
        Dbg_Println_Sys("PC PKT_ADD_TO Fail!");
        return 1;
    }
    if (!BUS_Pkt2_Len_OK(frame, len)) {
        Dbg_Println_Sys("PC PKT_LEN Fail!");
        return 1;
    }
    Dbg_Println_Sys("PC Test Data Len:%d", len);
    g_pc_test.DevSendSN = frame[PKT2_TYPE] & BUS_SN_Mask;
    g_pc_test.link_port = PC_TEST_Link_UART1;

    switch (frame[PKT2_CMD]) {
    case 0x02: SyncTime_DATA_Processing(frame, len); break;
    case 0x03: QueryTime_Relay_DATA_Packaging(frame, len); break;
    case 0x09:
        if (len > PKT2_PARA) {
            Dbg_Switch = frame[PKT2_PARA];
            print_mask();
        }
        break;
    case 0x0A:
        Dbg_Println_Sys("ZUK_PC_TEST_GPIO_CMD");
        TEST_GPIO_DATA_Processing(frame, len);
        break;
    case 0x0B: ZUK_PC_SET_MCU_Revision_Data_Reported(frame, len); break;
    case 0x0C: ZUK_PC_READ_MCU_Revision_Data_Reported(frame, len); break;
    case 0x0F: ZUK_PC_CORE_TEST_Only_Relay(); break;
    case 0x22: ZUK_PC_READ_RCU_VERSION_Reported(frame, len); break;
    default: break;
    }
    return 0;
}

uint8_t ZUK_H7R_TestData_Process(void) {
    UART_t &u = g_Uart[1];
    if (u.RX_Buffer_WriteAddr == u.RX_Buffer_ReadAddr) return 0;
    const uint32_t slot = u.RX_Buffer_ReadAddr;
    const uint16_t len = SRAM_Read_Word(slot);
    Dbg_Println_Sys("USART_1 Revice Len:%d", len);
    uint8_t frame[CORE_TEST_Frame_Max];
    if (len >= BUS_PKT2_Min_Len && len <= CORE_TEST_Frame_Max) {
        SRAM_Read_Buff(frame, len, slot + 2);
        ZUK_H7_TEST_DATA_Processing(frame, len);
    } else {
        Dbg_Println_Sys("PC PKT_LEN Fail!");
    }
    u.RX_Buffer_ReadAddr = Uart_Ring_Next(slot);
    return 1;
}

void ZUK_CORE_TEST_Process(void) {
    g_pc_test.core_tick = SysTick_1ms;
    Dbg_Println_Sys("ZUK_CORE_TEST_Process");
    for (;;) {
        if (SysTick_1ms - g_pc_test.core_tick > CORE_TEST_Timeout_ms) {
            Dbg_Println_Sys("JOQ_H7_TEST END!!!");
            for (;;) mDelayuS(100);  // unfed: the watchdog resets the unit
        }
        WDT_Feed();
        RTC_TASK();
        UART1_RECEIVE();
        // Every frame taken restarts the count, a refused one too.
        if (ZUK_H7R_TestData_Process()) {
            Dbg_Println_Sys("JOQ_H7R_TEST 时间刷新....");
            g_pc_test.core_tick = SysTick_1ms;
        }
        Platform_LoopPass();
    }
}
