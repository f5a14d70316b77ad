#include "tests/module/support/stand_in_prim_dly.h"

#include <string.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_prim.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace stand_in {
Log log;
void reset() { memset(&log, 0, sizeof log); }
namespace {
void record(Prim p, const DEV_ACTION_INFO *r, uint8_t mode) {
    if (log.prims < kMax) log.prim[log.prims++] = PrimCall{p, r->ActionNo, mode};
}
}  // namespace
}  // namespace stand_in

using namespace stand_in;

// Relay and dimmer loops by module address, first entry per address.
void Expand_And_Dimm_Action_Get(DEV_ACTION_INFO *r, EXPAND_TYPE_G *ex, DIMM_TYPE_G *dm, uint8_t on_off) {
    uint8_t ne = 0, nd = 0;
    const uint8_t n = r->DevCtrlNum < DevAction_Output_Max ? r->DevCtrlNum : DevAction_Output_Max;
    for (uint8_t k = 0; k < n; ++k) {
        const Dev_Action_Output o = r->DevActionOutput[k];
        if (o.DelayCont != 0 || o.DevOutputLoop >= DevAction_Module_Loops) continue;
        const uint16_t word = on_off == 1 ? o.DevCtrlState : on_off == 0 ? 2 : 0;
        if (o.DevType == 1) {
            uint8_t e = 0;
            while (e < ne && ex[e].Addr != o.DevAddr) ++e;
            if (e == ne && ne < DevAction_Module_Max) ex[ne++].Addr = o.DevAddr;
            if (e < ne) ex[e].ExpandReadFlag |= 1u << o.DevOutputLoop, ex[e].ExpandReadState[o.DevOutputLoop] = word;
        } else if (o.DevType == 24) {
            uint8_t e = 0;
            while (e < nd && dm[e].Addr != o.DevAddr) ++e;
            if (e == nd && nd < DevAction_Module_Max) dm[nd++].Addr = o.DevAddr;
            if (e < nd) dm[e].DimmReadFlag |= 1u << o.DevOutputLoop, dm[e].DimmReadState[o.DevOutputLoop] = word;
        }
    }
}
void Expand_And_Dimm_Action_Get2(DEV_ACTION_INFO *r, EXPAND_TYPE_G *ex, DIMM_TYPE_G *dm, uint8_t on_off) {
    Expand_And_Dimm_Action_Get(r, ex, dm, on_off);
}

void DevAction_ExpandCtrl(DEV_ACTION_INFO *r) { record(Open, r, 0); }
void DevAction_ExpandClose(DEV_ACTION_INFO *r, uint8_t ModeCtrl) { record(Close, r, ModeCtrl); }
void DevAction_ExpandLightOpen(DEV_ACTION_INFO *r) { record(LightOpen, r, 0); }
void DevAction_ExpandLightClose(DEV_ACTION_INFO *r) { record(LightClose, r, 0); }
void DevAction_RotaryCtrl(DEV_ACTION_INFO *r) { record(Rotary, r, 0); }
void DevAction_ExpandDlyClear(DEV_ACTION_INFO *r) { record(DlyClear, r, 0); }

void DevDly_InfoSet(uint32_t node, uint8_t flag, uint16_t word, Dev_Dly_Value t, uint8_t blink) {
    if (node == 0) return;
    if (log.dlys < kMax) log.dly[log.dlys++] = DlyCall{node, flag, word, t.DelayCont, t.DelayWeight, blink};
}
void ZUK_DevDly_Task(void) {}
void ZUK_DevDly_Process(uint32_t) {}
