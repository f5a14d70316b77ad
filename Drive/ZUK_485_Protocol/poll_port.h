// The engine of the polling port (UART0).
#pragma once
#include <stdint.h>

#include "Drive/ZUK_485_Protocol/zuk_485_manage.h"

struct ZUK_POLL_Manage_G : ZUK_Port_Mode_G {};

extern ZUK_POLL_Manage_G Poll485_Info;
