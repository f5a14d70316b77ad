// Compiled by CTest only, never linked. A callback-table row must have its
// kind's function type: without a TESSEL_BAD_* macro the rows are right and
// the file compiles; each macro adds one wrong row, which must not.
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"

namespace {

uint8_t polling(uint32_t) { return 0; }
uint8_t processing(uint32_t, uint32_t, uint16_t) { return 1; }
uint8_t polling_of_two(uint32_t, uint32_t) { return 0; }

}  // namespace

constinit const Dev_Callback_Entry rows[] = {
    Dev_Cb_Row<Dev_Cb_Kind::Polling>(polling),
    Dev_Cb_Row<Dev_Cb_Kind::Processing>(processing),
    Dev_Cb_Row<Dev_Cb_Kind::DataProcess>(nullptr),
#if defined(TESSEL_BAD_KindMismatch)
    Dev_Cb_Row<Dev_Cb_Kind::Polling>(processing),  // BAD ROW: another kind's function
#elif defined(TESSEL_BAD_ArgumentMismatch)
    Dev_Cb_Row<Dev_Cb_Kind::Polling>(polling_of_two),  // BAD ROW: the kind's result, other arguments
#elif defined(TESSEL_BAD_UncheckedRow)
    Dev_Callback_Entry{Dev_Cb_Kind::Polling, Dev_Cb_Fn{.processing = processing}},  // BAD ROW: made without Dev_Cb_Row
#endif
};
