#include "Drive/ZUK_485_Protocol/active_port.h"

ZUK_ACTIVE_Manage_G Act485_Info = {};
