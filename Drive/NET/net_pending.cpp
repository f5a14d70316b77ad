// Calls into parts of the network that are not built yet.
#include "Drive/NET_UPDATE/tftp_iap.h"

void TFTP_LOG_Branch(void) {}
