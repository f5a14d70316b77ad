#include "Drive/NET/server_info.h"

NET_SERVER_INFO server_info = {};
