/*
 * Defines the shared scratch buffer, aligned to 4 bytes for word access.
 */
#include "Drive/MAIN/shared_buffers.h"

alignas(4) uint8_t Global_Large_Buff[GLOBAL_LARGE_BUFF_SIZE];
