// PB11 shared by time: a status lamp output that blinks once a second, and,
// every 5 ms or so, one sample as an input with pull-up to see whether an
// outside circuit holds it low (an outside device's power has failed).
#pragma once
#include <stdint.h>

#include "Platform/gpio.h"

constexpr uint32_t MultIO_Pin1 = GPIO_Pin(11);  // port B
constexpr uint8_t MultIO_Input_DELAY_COUNT = 20;  // samples in a row to decide

enum MultIO_State_e : uint8_t {
    MultIO_IDLE = 0,         // output phase
    MultIO_Input_Mode = 1,   // take a sample
    MultIO_Output_Mode = 2,  // back to output
};

struct MultIO_State_t {
    uint8_t State;  // MultIO_State_e
    uint8_t reset_flag;
    uint8_t output_state[1];  // lamp level: 1 high, 0 low
    uint8_t input_state[1];
    uint8_t input_val[1];       // debounced: 1 held low (power failed), 0 held high
    uint8_t last_input_val[1];  // input_val when last reported
    uint8_t delayCnt[1];        // low samples in a row
    uint8_t delayOffCnt[1];     // high samples in a row
    uint16_t input_time[1];
    uint32_t wait_tick;  // SysTick_1ms at the last phase change
};

extern MultIO_State_t g_mult_io;

void Multipexing_IO_Init(void);
void Multipexing_IO_Task(void);
void Multipexing_IO_Scan_Task(void);
