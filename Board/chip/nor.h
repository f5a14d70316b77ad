// The NOR flash model on SPI0, for the port model in spi.cpp. Host only.
#pragma once
#include <stdint.h>

namespace board::chip {

void nor_reset();            // a boot: no transaction; the part's own state stays
void nor_select();           // PA12 went low: a transaction begins
void nor_deselect();         // PA12 went high: the transaction's command takes effect
uint8_t nor_byte(uint8_t in);  // one byte clocked while selected; returns MISO

}  // namespace board::chip
