#include "tests/module/support/stand_in_output.h"

#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace stand_in {
std::vector<DevAddrCtrlCall> &dev_addr_ctrl_calls() {
    static std::vector<DevAddrCtrlCall> calls;
    return calls;
}
}  // namespace stand_in

void DevAction_DevAddr_Ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    stand_in::dev_addr_ctrl_calls().push_back({DevActionAddr, Mode, SceneMode, CtrlState});
}
