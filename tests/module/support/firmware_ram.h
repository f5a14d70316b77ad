// The firmware's RAM in the module-test process: its data and bss, kept
// apart by the link (firmware_ram.ld). The image at the start of main is
// the one a reset leaves; every test starts from it.
#pragma once
#include <stddef.h>

namespace test_ram {

// Takes the image; call once, before the first test.
void snapshot();
// Data back to the image, bss to zero, the test devices' callbacks unset.
void restore();

size_t data_bytes();
size_t bss_bytes();
bool in_data(const void *p);
bool in_bss(const void *p);

}  // namespace test_ram
