#include "Drive/ZUK_Nor_Dev/nor_dev_fun.h"

void ZUK_Nor_Dev_ModeTask(void) {}
