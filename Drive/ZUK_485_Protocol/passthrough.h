// Passthrough mode of the three RS-485 ports: while a port's port_mode is 2
// its mode task runs this instead of its engine, one step per call.
#pragma once

void BUS485Port_Passthrough_Task(void);
void Poll485Port_Passthrough_Task(void);
void Act485Port_Passthrough_Task(void);
