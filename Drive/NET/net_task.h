// The network's super-loop task.
#pragma once

void NetWork_Task(void);
