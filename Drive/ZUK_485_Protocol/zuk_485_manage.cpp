#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

ZUK_BUS_Manage_G BUS485_Info = {};
ZUK_POLL_Manage_G Poll485_Info = {};
ZUK_ACTIVE_Manage_G Act485_Info = {};
