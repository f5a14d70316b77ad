// What the server's reports and device control need of the thermostat's
// record, which is not built yet (docs/architecture.md, "Calls that wait"):
// the periodic report carries no thermostat block, and a server command for
// a thermostat leaves no mark on its record.
#include "Drive/NET/udp_devctrl.h"
#include "Drive/NET/udp_reports.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_list.h"

uint32_t Find_TempDevice_List_Information(uint8_t *, uint8_t) { return 0; }

uint32_t Find_TempDevice_Set_NetCtrlFlag(const uint8_t *buff) {
    return Find_AllDevice_List_Information(buff[0], buff[1]) == 0 ? 1 : 0;
}
