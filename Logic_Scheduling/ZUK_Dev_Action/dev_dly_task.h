// Delayed and blinking outputs: arming the shared delay nodes and the 10 ms
// task that carries them out when due. A blinking node re-arms itself after
// each run.
#pragma once
#include <stdint.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_list.h"

// Sets a node (address 0: nothing). DlyExcuteFlag 1 arms it, due
// DevDelayTime from now; 0 disarms it. DlyBlinkFlag 0 none, 1 blink (re-arm
// after each run), 2 finish a running blink: its due time is kept, the next
// run applies DevOutputType and the one after word 2. An invalid unit leaves
// the node as it was.
void DevDly_InfoSet(uint32_t DevDlyAddr, uint8_t DlyExcuteFlag, uint16_t DevOutputType,
                    Dev_Dly_Value DevDelayTime, uint8_t DlyBlinkFlag);
// The super-loop task, every 10 ms.
void ZUK_DevDly_Task(void);
// Runs the node at that address when it is armed and due.
void ZUK_DevDly_Process(uint32_t dly_processing_addr);

