// Calls into parts of the network that are not built yet.
#include "Drive/NET_UPDATE/tftp_iap.h"

void TFTP_CMD_Analysis(uint8_t *, uint32_t, const uint8_t *, uint16_t) {}
void TFTP_FILE_Analysis(uint8_t *, uint32_t, const uint8_t *, uint16_t) {}
uint8_t TFTP_Transfer_Release(void) { return 0; }
IAPVarTypeStruct *IAPVarTypeStruct_Ptr = nullptr;
tftp_connection_args *tftp_args = nullptr;
