// A seam at the scene outputs the delay task calls: the module tests' link
// wraps DevAction_DevAddr_Ctrl (-Wl,--wrap). While a test intercepts, calls
// from other modules are recorded and run nothing; otherwise they reach the
// real function.
#pragma once
#include <stdint.h>

#include <vector>

namespace stand_in {

struct DevAddrCtrlCall {
    uint32_t scene;
    uint8_t mode;
    uint8_t scene_mode;
    uint16_t ctrl_state;
    bool operator==(const DevAddrCtrlCall &) const = default;
};
std::vector<DevAddrCtrlCall> &dev_addr_ctrl_calls();
extern bool intercept_dev_addr_ctrl;

}  // namespace stand_in
