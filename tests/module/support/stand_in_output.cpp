/*
 * Tests reach this code through the linker, which redirects calls from other objects to the
 * wrapper. With the flag off it forwards all four arguments unchanged; with it on it appends them
 * to one shared list.
 */
#include "tests/module/support/stand_in_output.h"

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_output.h"

namespace stand_in {
// Calls pile up in order until a test clears the list.
std::vector<DevAddrCtrlCall> &dev_addr_ctrl_calls() {
    static std::vector<DevAddrCtrlCall> calls;
    return calls;
}
bool intercept_dev_addr_ctrl = false;
}  // namespace stand_in

// Wrapped by the module tests' link (-Wl,--wrap on the mangled name).
void real_dev_addr_ctrl(uint32_t, uint8_t, uint8_t, uint16_t) __asm__("__real__Z22DevAction_DevAddr_Ctrljhht");
void wrap_dev_addr_ctrl(uint32_t, uint8_t, uint8_t, uint16_t) __asm__("__wrap__Z22DevAction_DevAddr_Ctrljhht");
void wrap_dev_addr_ctrl(uint32_t DevActionAddr, uint8_t Mode, uint8_t SceneMode, uint16_t CtrlState) {
    if (!stand_in::intercept_dev_addr_ctrl) return real_dev_addr_ctrl(DevActionAddr, Mode, SceneMode, CtrlState);
    stand_in::dev_addr_ctrl_calls().push_back({DevActionAddr, Mode, SceneMode, CtrlState});
}
