// The event-log upload: the super-loop's scheduler, which applies the
// server's log gate, closes logging when its hours have run out and prepares
// the transfer record with the window of unread records; and the log branch
// of the TFTP task, which writes that window to the log server (RFC 1350
// with the blksize and tsize options) from the client socket.
#pragma once
#include <stdint.h>

#include "Platform/net.h"

constexpr uint16_t TFTP_LOG_Local_Port = 65500;
constexpr uint32_t TFTP_LOG_Exceed_Size = 4096;  // bytes waiting
constexpr uint32_t TFTP_LOG_Exceed_Time = 7200;  // s since the last upload
constexpr uint8_t TFTP_LOG_NOTHING = 240;

// Step of the log branch: 0 socket, 1 settle, 4 warm-up, 5 write request,
// 6 its answer awaited, 7 next block, 2 its acknowledgement awaited, 8
// resend, 9 close.
extern uint8_t TFTP_LOG_sta;

void ZUK_NETUpload_Logging_Task(void);
// One step of the log branch; does nothing unless a log upload runs.
void TFTP_LOG_Task(void);
uint8_t TFTP_LOG_Write_Requests(const uint8_t *to_ip, uint16_t to_port);
uint8_t IAP_tftp_write_LOG_Data(const uint8_t *to_ip, uint16_t to_port);
void TFTP_LOG_CallBack(SOCK_INF *socinf, uint32_t ipaddr, uint16_t port, uint8_t *buff, uint32_t len);
