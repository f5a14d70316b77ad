#include "Board/chip/chip.h"
#include "Platform/spi.h"
namespace board::chip {
void spi_reset() {}
void spi_select_changed(bool) {}
}  // namespace board::chip
