// Stand-ins for the scene outputs the delay task calls, until the module
// tests link the real ones: they record their calls.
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

}  // namespace stand_in
