#include "Drive/ZUK_485_Protocol/bus_port.h"

ZUK_BUS_Manage_G BUS485_Info = {};
