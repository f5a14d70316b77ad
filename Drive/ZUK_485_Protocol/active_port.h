// The engine of the active port (UART2).
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

struct ZUK_ACTIVE_Manage_G : ZUK_Port_Mode_G {};

extern ZUK_ACTIVE_Manage_G Act485_Info;
