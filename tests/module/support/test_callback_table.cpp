// The module tests' callback table: the system's entries, then test devices.
#include "Drive/ZUK_485_Protocol/dev_callback_list.h"
#include "Drive/ZUK_485_Protocol/dev_callbacks.h"

#define DEV_CB_TABLE_ROW(name, kind, fn) DEV_CB_ENTRY(kind, fn),
const Dev_Callback_Entry Dev_Callback_Table[] = {DEV_CALLBACK_LIST(DEV_CB_TABLE_ROW){Dev_Cb_Kind::Polling, nullptr}};
const uint32_t Dev_Callback_Count = sizeof Dev_Callback_Table / sizeof Dev_Callback_Table[0] - 1;
