// Polling of the host devices.
#pragma once

void ZUK_Nor_Dev_ModeTask(void);
