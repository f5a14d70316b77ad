// State of the link with the server.
#pragma once
#include <stdint.h>

struct NET_SERVER_INFO {
    // Time-sync marker: the clock task turns 1 into 2 once it has refreshed
    // the current date.
    uint8_t sync_tick : 2;
};

extern NET_SERVER_INFO server_info;
