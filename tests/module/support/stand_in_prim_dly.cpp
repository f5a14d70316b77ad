/*
 * Diverts the scene engine's calls to the output primitives and the delay setter into one global
 * log. Each wrapper tests the recording flag on entry, then either stores its arguments or
 * forwards them. A test calls reset(), runs the engine, reads the log, and calls stop() to let
 * calls through again.
 */
#include "tests/module/support/stand_in_prim_dly.h"

#include <string.h>

#include "Logic_Scheduling/ZUK_Dev_Action/dev_action_prim.h"
#include "Logic_Scheduling/ZUK_Dev_Action/dev_dly_task.h"

namespace stand_in {
// Zero-initialised as a global, so recording starts false and calls go to the real functions until
// the first reset().
Log log;
void reset() {
    // Clears the recording flag too, so the flag has to be set after this line.
    memset(&log, 0, sizeof log);
    log.recording = true;
}
void stop() { log.recording = false; }
namespace {
void record(Prim p, const DEV_ACTION_INFO *r, uint8_t mode) {
    // Copies ActionNo at the time of the call, so later changes to the record don't show in the
    // log. Once 16 entries are stored, further calls are dropped and prims stays at 16.
    if (log.prims < kMax) log.prim[log.prims++] = PrimCall{p, r->ActionNo, mode};
}
void record_dly(uint32_t node, uint8_t flag, uint16_t word, Dev_Dly_Value t, uint8_t blink) {
    // Calls with node 0 are neither logged nor forwarded while recording.
    if (node != 0 && log.dlys < kMax) log.dly[log.dlys++] = DlyCall{node, flag, word, t.DelayCont, t.DelayWeight, blink};
}
}  // namespace
}  // namespace stand_in

using namespace stand_in;

// The module tests' link wraps these (-Wl,--wrap on their mangled names):
// a call from another module comes here, is recorded while a test records,
// and otherwise goes on to the real function.
#define STAND_IN(mangled, ret, name, params, args, on_record)                 \
    ret real_##name params __asm__("__real_" mangled);                        \
    ret wrap_##name params __asm__("__wrap_" mangled);                        \
    ret wrap_##name params {                                                  \
        if (!stand_in::log.recording) return real_##name args;                \
        on_record;                                                            \
    }

// The string must match the function's mangled signature, since the linker binds by that name
// alone. The macro fits void functions: its recording path ends without returning a value.
STAND_IN("_Z20DevAction_ExpandCtrlP14CFG_Action_Add", void, DevAction_ExpandCtrl, (DEV_ACTION_INFO * r), (r),
         record(Open, r, 0))
STAND_IN("_Z21DevAction_ExpandCloseP14CFG_Action_Addh", void, DevAction_ExpandClose,
         (DEV_ACTION_INFO * r, uint8_t ModeCtrl), (r, ModeCtrl), record(Close, r, ModeCtrl))
STAND_IN("_Z25DevAction_ExpandLightOpenP14CFG_Action_Add", void, DevAction_ExpandLightOpen, (DEV_ACTION_INFO * r),
         (r), record(LightOpen, r, 0))
STAND_IN("_Z26DevAction_ExpandLightCloseP14CFG_Action_Add", void, DevAction_ExpandLightClose, (DEV_ACTION_INFO * r),
         (r), record(LightClose, r, 0))
STAND_IN("_Z20DevAction_RotaryCtrlP14CFG_Action_Add", void, DevAction_RotaryCtrl, (DEV_ACTION_INFO * r), (r),
         record(Rotary, r, 0))
STAND_IN("_Z24DevAction_ExpandDlyClearP14CFG_Action_Add", void, DevAction_ExpandDlyClear, (DEV_ACTION_INFO * r), (r),
         record(DlyClear, r, 0))
STAND_IN("_Z14DevDly_InfoSetjht13Dev_Dly_Valueh", void, DevDly_InfoSet,
         (uint32_t node, uint8_t flag, uint16_t word, Dev_Dly_Value t, uint8_t blink), (node, flag, word, t, blink),
         record_dly(node, flag, word, t, blink))
