// The event-log upload scheduler.
#pragma once

void ZUK_NETUpload_Logging_Task(void);
