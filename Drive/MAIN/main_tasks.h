// The debug-port dispatcher: one frame from UART1's receive ring per pass,
// handed to the PC test.
#pragma once

void Data_Receiving_Process(void);
