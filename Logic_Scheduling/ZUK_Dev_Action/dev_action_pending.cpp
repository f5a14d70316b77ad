#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_pending.h"

// No music module driver in this build.
void Logic_Music_Ctrl(uint32_t, uint16_t, uint32_t, uint16_t, uint16_t) {}
