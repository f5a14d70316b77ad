// Start-up of the scene engine and the device registry.
#pragma once
#include <stdint.h>

void ZUK_DevAction_AllData_Init(void);
uint8_t LOGIC_FILE_Check(void);
