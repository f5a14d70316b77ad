#include "Drive/ZUK_485_Protocol/port_tasks.h"

// No device lists exist in this build: the engines have no one to serve.
