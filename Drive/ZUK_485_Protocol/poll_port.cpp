#include "Drive/ZUK_485_Protocol/poll_port.h"

ZUK_POLL_Manage_G Poll485_Info = {};
