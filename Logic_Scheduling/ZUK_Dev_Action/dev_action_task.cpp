#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_task.h"

// No scenes are stored in this build: nothing to evaluate or delay.
void ZUK_DevAction_Task(void) {}
void TempPrompt_Fun_Task(void) {}
