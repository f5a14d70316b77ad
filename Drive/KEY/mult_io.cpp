/*
 * Shares one pin between a blinking output and a debounced input. Each call of Multipexing_IO_Task
 * runs one phase: wait at least 5 ms as output, switch to input and sample at once, then on the
 * next call drive the output level again. A change of the debounced value is logged once.
 * Multipexing_IO_Init must come first, and the task has to be called often, since the pin stays an
 * input until the next call.
 */
#include "Drive/KEY/mult_io.h"

#include <string.h>

#include "Drive/MAIN/sys_tick.h"
#include "Drive/USART/dbg.h"

MultIO_State_t g_mult_io;

namespace {
uint32_t Multipexing_test_tick = 0;  // last lamp toggle, SysTick_1ms
}

void Multipexing_IO_Init(void)
{
    memset(&g_mult_io, 0, sizeof g_mult_io);
    Multipexing_test_tick = SysTick_1ms;
    GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeIN_PU);
    GPIOB_SetBits(MultIO_Pin1);
}

void Multipexing_IO_Scan_Task(void)
{
    // A sample of one level clears the other level's count, so the value changes only after 20
    // equal samples in a row, which takes about 100 ms or longer.
    if (GPIOB_ReadPortPin(MultIO_Pin1)) {
        g_mult_io.delayCnt[0] = 0;
        if (++g_mult_io.delayOffCnt[0] >= MultIO_Input_DELAY_COUNT) {
            g_mult_io.delayOffCnt[0] = 0;
            g_mult_io.input_val[0] = 0;
        }
    } else {
        g_mult_io.delayOffCnt[0] = 0;
        if (++g_mult_io.delayCnt[0] >= MultIO_Input_DELAY_COUNT) {
            g_mult_io.delayCnt[0] = 0;
            g_mult_io.input_val[0] = 1;
        }
    }
}

void Multipexing_IO_Task(void)
{
    const uint32_t now = SysTick_1ms;
    switch (g_mult_io.State) {
    case MultIO_IDLE:
        if (now - g_mult_io.wait_tick > 4) g_mult_io.State = MultIO_Input_Mode;
        break;
    case MultIO_Input_Mode:
        GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeIN_PU);
        Multipexing_IO_Scan_Task();
        g_mult_io.State = MultIO_Output_Mode;
        g_mult_io.wait_tick = now;
        break;
    case MultIO_Output_Mode:
    default:
        g_mult_io.State = MultIO_IDLE;
        g_mult_io.wait_tick = now;
        // Latch first, so the pin never shows a stale level as it turns output.
        if (g_mult_io.output_state[0] == 1) GPIOB_SetBits(MultIO_Pin1);
        else GPIOB_ResetBits(MultIO_Pin1);
        GPIOB_ModeCfg(MultIO_Pin1, GPIO_ModeOut_PP_20mA);
        break;
    }

    if (now - Multipexing_test_tick > 999) {
        Multipexing_test_tick = now;
        g_mult_io.output_state[0] = g_mult_io.output_state[0] == 1 ? 0 : 1;
    }

    if (g_mult_io.input_val[0] != g_mult_io.last_input_val[0]) {
        g_mult_io.last_input_val[0] = g_mult_io.input_val[0];
        Dbg_Println(DBG_BIT_SYS_STATUS,
                    g_mult_io.input_val[0] == 1 ? "检测到设备 电源已断电" : "检测到设备 电源已恢复");
    }
}
