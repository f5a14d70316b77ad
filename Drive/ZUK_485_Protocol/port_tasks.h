// The three RS-485 port engines' super-loop tasks.
#pragma once

void ZUK_BUS485Port_ModeTask(void);
void ZUK_PollPort_ModeTask(void);
void ZUK_ActivePort_ModeTask(void);
