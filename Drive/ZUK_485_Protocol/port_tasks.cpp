#include "Drive/ZUK_485_Protocol/port_tasks.h"

// No device lists exist in this build: the engines have no one to serve.
void ZUK_BUS485Port_ModeTask(void) {}
void ZUK_PollPort_ModeTask(void) {}
void ZUK_ActivePort_ModeTask(void) {}
