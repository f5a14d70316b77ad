/*
 * Turns the handle stored in a device record into a checked call through the constant callback
 * table. Each Dev_Call_* wrapper asks Dev_Cb_Lookup for a row of its own kind, fetches the
 * matching pointer with typed and passes its arguments on unchanged. A false return means that no
 * callback ran and that *out, where there is one, still holds its old value. The callback's own
 * result travels only through *out, so a callback returning 0 is not mistaken for a refused
 * handle.
 */
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"

namespace {

// The entry's own kind names its active member.
bool present(const Dev_Callback_Entry &e) {
    // Only the member that was stored may be read from the union, so the test for nullptr has to
    // branch on kind first.
    switch (e.kind) {
// For Polling this expands to a case Dev_Cb_Kind::Polling that returns e.fn.polling != nullptr.
#define DEV_CB_PRESENT(kind, type, member) \
    case Dev_Cb_Kind::kind:                \
        return e.fn.member != nullptr;
        // The cases come from the same list that builds the union and the traits, so a kind added
        // there is covered here without an edit.
        DEV_CB_KINDS(DEV_CB_PRESENT)
#undef DEV_CB_PRESENT
    }
    // Reached only when kind holds none of the listed values; such a row counts as empty.
    return false;
}

// K fixes the returned function type at compile time, so the compiler checks the arguments at each
// call.
template <Dev_Cb_Kind K>
typename Dev_Cb_Traits<K>::Fn typed(const Dev_Callback_Entry *e) {
    // Nothing is checked here: e must be non-null and of kind K, which holds because each wrapper
    // looks up and fetches with the same kind.
    return Dev_Cb_Traits<K>::get(e->fn);
}

}  // namespace

// A non-null result is ready to call: handle in range, kind as asked and function pointer set.
const Dev_Callback_Entry *Dev_Cb_Lookup(uint32_t handle, Dev_Cb_Kind kind) {
    // This must come before the indexing: handle 0 would wrap to index 0xFFFFFFFF. Handle
    // Dev_Callback_Count is the last one accepted, as the empty row behind it is not counted.
    if (handle == DEV_CB_EMPTY || handle == DEV_CB_ERASED || handle > Dev_Callback_Count) return nullptr;
    const Dev_Callback_Entry *e = &Dev_Callback_Table[handle - 1];
    // The kind test keeps a valid handle stored in the wrong slot from being called with another
    // kind's arguments. A row made with nullptr is refused here too, so the wrappers need no check
    // of their own.
    return (e->kind == kind && present(*e)) ? e : nullptr;
}

// out must point to a writable byte; it is written only once the callback has returned.
bool Dev_Call_Polling(uint32_t handle, uint32_t dev_addr, uint8_t *out) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::Polling);
    if (!e) return false;
    *out = typed<Dev_Cb_Kind::Polling>(e)(dev_addr);
    return true;
}

bool Dev_Call_Processing(uint32_t handle, uint32_t dev_addr, uint32_t data_addr, uint16_t len, uint8_t *out) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::Processing);
    if (!e) return false;
    *out = typed<Dev_Cb_Kind::Processing>(e)(dev_addr, data_addr, len);
    return true;
}

// The callback returns nothing, so true says that it ran, not that it achieved anything.
bool Dev_Call_DataProcess(uint32_t handle, uint32_t DevAddr) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::DataProcess);
    if (!e) return false;
    typed<Dev_Cb_Kind::DataProcess>(e)(DevAddr);
    return true;
}

bool Dev_Call_InputTypeGet(uint32_t handle, uint32_t DevAddr, uint16_t loop, uint16_t type, uint8_t *out) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::InputTypeGet);
    if (!e) return false;
    *out = typed<Dev_Cb_Kind::InputTypeGet>(e)(DevAddr, loop, type);
    return true;
}

bool Dev_Call_OutputCtrl(uint32_t handle, uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                         uint16_t loop, uint16_t type) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::OutputCtrl);
    if (!e) return false;
    typed<Dev_Cb_Kind::OutputCtrl>(e)(CfgDevAddIn, DevInputAddr, DevAddr, loop, type);
    return true;
}

bool Dev_Call_OutputLoopStateGet(uint32_t handle, uint32_t DevAddr, uint16_t loop, uint16_t *out) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::OutputLoopStateGet);
    if (!e) return false;
    *out = typed<Dev_Cb_Kind::OutputLoopStateGet>(e)(DevAddr, loop);
    return true;
}

// start goes to the callback as it is, without a check or a read here.
bool Dev_Call_OutputGroupCtrl(uint32_t handle, uint32_t CfgDevAddIn, uint16_t DevInputAddr, uint32_t DevAddr,
                              uint32_t CtrlFlag, uint8_t CtrlNum, uint16_t *start) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::OutputGroupCtrl);
    if (!e) return false;
    typed<Dev_Cb_Kind::OutputGroupCtrl>(e)(CfgDevAddIn, DevInputAddr, DevAddr, CtrlFlag, CtrlNum, start);
    return true;
}

// Two pointers with different roles: start is handed on to the callback, while out receives the
// callback's return value.
bool Dev_Call_OutputLoopGroupStateGet(uint32_t handle, uint32_t DevAddr, uint8_t SceneType, uint32_t ReadFlag,
                                      uint8_t ReadNum, uint16_t *start, uint16_t *out) {
    const Dev_Callback_Entry *e = Dev_Cb_Lookup(handle, Dev_Cb_Kind::OutputLoopGroupStateGet);
    if (!e) return false;
    *out = typed<Dev_Cb_Kind::OutputLoopGroupStateGet>(e)(DevAddr, SceneType, ReadFlag, ReadNum, start);
    return true;
}
