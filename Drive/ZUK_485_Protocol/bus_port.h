// The engine of the bus port (UART3): a master that visits the bus list in
// order, gives each record a send turn, waits for its reply, resends on a
// missed reply, keeps the bus idle briefly after a good one, runs a wake-up
// exchange after every baud change and holds the bus silent for a pause the
// bus IO module driver asks for.
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

// ms; each wait ends at the first step at which strictly more has passed.
constexpr uint32_t ZUK_BUS485_WaitLdle_Time = 20;           // idle after a good reply
constexpr uint32_t ZUK_BUS485_ChangeBaudSendWaitTime = 20;  // wake-up exchange to the real send
constexpr uint32_t ZUK_BUS485_ChangeBaudWaitTime = 10;      // settle after reprogramming
constexpr uint32_t ZUK_BUS485_StopTimeAdd = 400;            // added to a requested pause

constexpr uint32_t ZUK_BUS485_DefaultBaud = 115200;

struct ZUK_BUS_Manage_G : ZUK_Port_Mode_G {
    uint8_t BUS_Start;          // engine state (G_ZUK_BUS)
    uint8_t device_num;         // records in the bus list
    uint32_t n_list_read_addr;  // record being served
    uint32_t Last_list_addr;    // record the rotation is at
    uint32_t send_wait;         // SysTick_1ms when the last reply was taken
    uint8_t Retry_Flag;         // 1 after a send; then the last processing_cf result
    uint32_t change_tick;       // SysTick_1ms stamp of the baud-change states
    uint8_t n_dev_type;
    uint8_t n_dev_addr;
    uint32_t n_dev_waittime;    // ms
    uint8_t n_retry_num;        // resends left in this exchange
    uint32_t n_polling_cf;      // handles
    uint32_t n_processing_cf;
    uint8_t Bus_Stop_Flag;      // set by the bus IO module driver: pause after this reply
    uint32_t Bus_Stop_Time;     // ms of that pause
    // The rate UART3 is really programmed to. `baud` is also written by the
    // server's mode command for reporting, so the engine decides on this.
    uint32_t prog_baud;
};

extern ZUK_BUS_Manage_G BUS485_Info;

// The engine's state as start-up leaves it: zeroed, normal mode, 115200 baud
// through UART3_ChangeBaud, rotation at the first bus record, device_num
// records. The caller opens UART3 at 115200.
void ZUK_Bus_Port_Setup(uint8_t device_num);

// One step of the engine.
void ZUK_BUS_Polling_Task2(void);
