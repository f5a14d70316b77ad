// The server link: registration, heartbeat, search and the report scheduler.
#pragma once
#include <stdint.h>

// Run by the bring-up on every pass while the network stands.
void Udp_Internal_Task(void);
