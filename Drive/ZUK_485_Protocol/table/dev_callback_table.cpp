// The firmware's callback table. Module tests link a table of their own that
// begins with the same entries (tests/module/support/test_callback_table.cpp).
#include "Drive/ZUK_485_Protocol/dev_callback_list.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"

constinit const Dev_Callback_Entry Dev_Callback_Table[] = {DEV_CB_TABLE_ROWS Dev_Cb_Row<Dev_Cb_Kind::Polling>(nullptr)};
// The last row only keeps the array from being empty; it is never counted.
constinit const uint32_t Dev_Callback_Count = sizeof Dev_Callback_Table / sizeof Dev_Callback_Table[0] - 1;
