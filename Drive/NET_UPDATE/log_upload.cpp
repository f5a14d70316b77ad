#include "Drive/NET_UPDATE/log_upload.h"

// No log server is configured in this build: nothing to schedule.
void ZUK_NETUpload_Logging_Task(void) {}
