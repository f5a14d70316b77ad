/*
 * Defines the shared network and server-link state, constant-initialised before any constructor
 * runs.
 */
#include "Drive/NET/server_info.h"

NET_INFO net_info = {};
constinit NET_SERVER_INFO server_info{};
