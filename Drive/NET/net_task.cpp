#include "Drive/NET/net_task.h"

// The unit has no network bring-up in this build: nothing to do.
void NetWork_Task(void) {}
