#include "Drive/ZUK_485_Protocol/passthrough.h"

// Nothing is lent to the server yet: a port in passthrough stays silent.
void BUS485Port_Passthrough_Task(void) {}
void Poll485Port_Passthrough_Task(void) {}
void Act485Port_Passthrough_Task(void) {}
