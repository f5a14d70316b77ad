/*
 * Defines the shared scene state and resets it, setting both brightness copies after the memset
 * that zeroes them.
 */
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_global.h"

#include <string.h>

ZUK_DevAction_Manage_G DevActionGlobal = {};

void DevActionGlobal_Reset(void) {
    memset(&DevActionGlobal, 0, sizeof DevActionGlobal);
    DevActionGlobal.DimGlobalValue = DIM_GLOBAL_DEFAULT;
    DevActionGlobal.Last_DimGlobalValue = DIM_GLOBAL_DEFAULT;
}
