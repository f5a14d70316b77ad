// The engine of the bus port (UART3).
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

struct ZUK_BUS_Manage_G : ZUK_Port_Mode_G {};

extern ZUK_BUS_Manage_G BUS485_Info;
