// Calls from the music driver into the bus IO module's driver, which is not
// built yet: they do nothing until then.
#include "Drive/ZUK_485_Protocol/bus_music.h"

void BUS_N4IO_Music_Close_Control(uint32_t) {}
