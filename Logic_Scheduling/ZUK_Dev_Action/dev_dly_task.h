// Delayed and blinking outputs: setting a delay node and the 10 ms task that
// carries the nodes out when due.
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"

// Sets the node at DevDlyAddr (0: nothing). Arming is (node, 1, word, delay,
// 0), disarming (node, 0, word, delay, 0); DlyBlinkFlag 1 blinks, 2 finishes
// a running blink at its next run.
void DevDly_InfoSet(uint32_t DevDlyAddr, uint8_t DlyExcuteFlag, uint16_t DevOutputType, Dev_Dly_Value DevDelayTime,
                    uint8_t DlyBlinkFlag);
void ZUK_DevDly_Task(void);
// Runs the node at dly_processing_addr when it is due.
void ZUK_DevDly_Process(uint32_t dly_processing_addr);
