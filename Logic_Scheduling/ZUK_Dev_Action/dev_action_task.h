// The scene task, the delay task and the thermostat voice prompts.
#pragma once

void ZUK_DevAction_Task(void);
void ZUK_DevDly_Task(void);
void TempPrompt_Fun_Task(void);
