// Parts of the server protocol that are not built yet: each name does
// nothing until its part replaces it (docs/architecture.md, "Calls that
// wait"). A handler takes nothing and answers nothing.
#include "Drive/NET/udp_handlers.h"
#include "Drive/NET_UPDATE/log_upload.h"

uint8_t Udp_Internal_IAP(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t UDP_CLOUD_IAP_Cmd(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_Subgroup(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAP(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAPCheck_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAPJUMP_Process(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }
uint8_t Udp_Internal_ZUKIAP_Logic(uint8_t *, uint16_t, const uint8_t *, uint16_t) { return 0; }

// Until the download branch is built the task runs the log branch only.
void Internal_TFTP_Task(void) { TFTP_LOG_Task(); }
uint8_t IAP_Transfer_Running(void) { return 0; }
uint8_t Udp_IAP_sta = 0;
uint16_t sever_port = 0;

