// Firmware and logic-file downloads over TFTP: the server side on the
// control socket, the data socket, and the transfer record.
#pragma once
#include <stdint.h>

// A datagram of the TFTP control socket (port 69) or the data socket; ip:
// the sender, 4 bytes.
void TFTP_CMD_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
void TFTP_FILE_Analysis(uint8_t *buff, uint32_t len, const uint8_t *ip, uint16_t port);
// The network restarts: a running transfer is marked finished and its
// record freed. 1 when there was one (its sockets are the caller's to close).
uint8_t TFTP_Transfer_Release(void);
