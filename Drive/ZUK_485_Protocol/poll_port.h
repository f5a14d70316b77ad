// The engine of the polling port (UART0): a master that visits the records
// of the polling list in order, gives each a send turn, waits out its reply
// window, resends after a missed reply and reprograms UART0 for a record at
// another rate.
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

// The port's own rate, and the rate used for a record whose rate is unusable.
constexpr uint32_t ZUK_POLL485_Default_Baud = 9600;
// ms UART0 settles after a reprogramming; the send follows once more have passed.
constexpr uint32_t ZUK_POLL485_ChangeBaudWaitTime = 10;

struct ZUK_POLL_Manage_G : ZUK_Port_Mode_G {
    uint8_t POLL_Start;         // engine state (G_ZUK_BUS)
    uint8_t device_num;         // records in the polling list
    uint32_t n_list_read_addr;  // record being served
    uint32_t Last_list_addr;    // record the rotation is at
    uint32_t send_wait;         // bus engine only
    uint8_t Retry_Flag;         // 1 after a send, then the last processing_cf result
    uint32_t change_tick;       // SysTick_1ms when UART0 was last reprogrammed
    uint8_t n_dev_type;         // the record being served: type, address,
    uint8_t n_dev_addr;
    uint32_t n_dev_waittime;    // reply window (ms),
    uint8_t n_retry_num;        // resends left in this exchange,
    uint32_t n_polling_cf;      // transport callback handles
    uint32_t n_processing_cf;
};

extern ZUK_POLL_Manage_G Poll485_Info;

// Start-up of the engine: zeroed, normal mode, 9600 baud through
// UART0_ChangeBaud, the rotation at first_record (the first polling record:
// the end of the bus list). Called before the polling devices are created,
// since each counts itself in device_num. UART0 is opened by the caller.
void ZUK_Poll_Port_Setup(uint32_t first_record);

// One step of the engine; does nothing while the list is empty.
void ZUK_PollPort_Task(void);
