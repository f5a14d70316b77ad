// Calls into device families that are not built yet. Each does nothing until
// its driver replaces it.
#pragma once
#include <stdint.h>

// The bus music module's output function, as its callback is called.
void Logic_Music_Ctrl(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr, uint16_t DevOutputLoop,
                      uint16_t DevOutputType);
