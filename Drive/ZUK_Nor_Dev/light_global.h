// The global-settings device (type 56): scenes set the room's global
// brightness, within its limits, and leave sleep mode through an ordinary
// output. No periodic work, no inputs.
#pragma once
#include <stdint.h>

#include "Project_APP/ZUK_LOGIC_EDIT/logic_file_format.h"

constexpr uint8_t GlobalSet_Loop_Max = 15;
constexpr uint8_t GLOBALSET_MODE_BRIGHT = 1;
constexpr uint8_t GLOBALSET_MODE_SLEEP = 5;

// The private part (record offset 50); kept as stored, not otherwise used.
struct NOR_GlobalSet_INFO {
    uint8_t global_light;
    uint8_t global_light_last;
};
static_assert(sizeof(NOR_GlobalSet_INFO) == 2);

// Creates the device from its logic-file entry (host list).
void ZUK_Nor_Dev_GlobalSet_For_Logic_Init(const LOGICFILE_DEVICE_INFO *dev_info, const uint8_t *data,
                                          uint16_t data_len);
// Dev_Data_Process: nothing to do.
void Dev_GlobalSet_Dis(uint32_t DevAddr);
// Dev_Output_Ctrl: mode 1 brightness (the value limited to the global
// limits), mode 5 with value 1 leaves sleep; both reported to the server.
void ZUK_GlobalSet_Control_State(uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t devaddr,
                                 uint16_t DevOutputLoop, uint16_t start);
// Leaves sleep mode: the sleep light on, a night light off.
void Dev_SleepState_Set(void);
