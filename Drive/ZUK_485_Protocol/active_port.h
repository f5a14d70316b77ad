// The engine of the active port (UART2). Its devices may speak unasked, so
// the engine listens: every received frame is offered to the records of the
// active list, one after the other, until one takes it. Between frames each
// record gets a send turn, followed by its reply window (its wait_time when
// it sent, 5 ms when it did not). The engine never resends on its own.
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

constexpr uint32_t Act485_Port_Baud = 9600;
// Listening after a send turn in which nothing was sent, ms.
constexpr uint32_t Act485_Idle_Wait = 5;
// Frames at least this long are dropped without a log record.
constexpr uint16_t Act485_Log_Len_Limit = 1022;

struct ZUK_ACTIVE_Manage_G : ZUK_Port_Mode_G {
    uint8_t Act_Start;          // engine state (G_ZUK_BUS): B_IDLE, B_Send, Change_Dev or Read_Dev
    uint8_t device_num;         // records in the active list
    uint8_t process_num;        // records that refused the pending frame
    uint32_t list_read_addr;    // record to serve next; 0 = none
    uint32_t n_list_read_addr;  // record that had the last send turn
    uint32_t Last_list_addr;    // current record (its callbacks are loaded)
    uint32_t send_wait;         // listening window after the last send turn, ms
    uint8_t Send_Flag;          // 1: the last send turn sent and its reply is awaited
    uint8_t Retry_Flag;         // nonzero: a received frame is still pending
    uint32_t n_dev_waittime;    // wait_time of the current record, ms
    uint32_t n_polling_cf;      // polling_cf handle of the current record
    uint32_t n_processing_cf;   // processing_cf handle of the current record
};

extern ZUK_ACTIVE_Manage_G Act485_Info;

// The start-up set-up of the engine, once the active list (list_start up to
// list_end) is built with device_num records: the state is cleared, normal
// mode at 9600 baud, and the first record's callbacks are loaded so that a
// frame already waiting is offered to it. UART2 is opened by the caller.
void ZUK_Active_Port_Setup(uint32_t list_start, uint32_t list_end, uint8_t device_num);

// One step of the engine; ZUK_ActivePort_ModeTask (port_tasks.h) calls it.
void ZUK_ActivePort_Task(void);

// Serve the record at addr next (a staged control frame goes out at the
// next step instead of at the record's next turn). An address that is not
// a record of the active list is ignored.
void ZUK_Active_Set_List_Addr(uint32_t addr);
