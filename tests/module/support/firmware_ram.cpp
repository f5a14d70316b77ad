#include "tests/module/support/firmware_ram.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "tests/module/support/test_devices.h"

extern "C" {
extern uint8_t __tessel_fw_data_start[], __tessel_fw_data_end[];
extern uint8_t __tessel_fw_bss_start[], __tessel_fw_bss_end[];
}

namespace test_ram {
namespace {

std::vector<uint64_t> g_image;  // the data section at the start, word by word
bool g_taken = false;

// The sections hold the globals' address-sanitizer redzones too: copied
// word by word, volatile so that the loops stay loops and never become an
// (intercepted, checking) memcpy.
__attribute__((no_sanitize("address", "undefined"))) void copy_words(volatile uint64_t *to,
                                                                     const volatile uint64_t *from, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
}
__attribute__((no_sanitize("address", "undefined"))) void zero_words(volatile uint64_t *to, size_t n) {
    for (size_t i = 0; i < n; ++i) to[i] = 0;
}

size_t words(const uint8_t *from, const uint8_t *to) { return static_cast<size_t>(to - from) / sizeof(uint64_t); }

}  // namespace

size_t data_bytes() { return static_cast<size_t>(__tessel_fw_data_end - __tessel_fw_data_start); }
size_t bss_bytes() { return static_cast<size_t>(__tessel_fw_bss_end - __tessel_fw_bss_start); }

bool in_data(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return b >= __tessel_fw_data_start && b < __tessel_fw_data_end;
}
bool in_bss(const void *p) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return b >= __tessel_fw_bss_start && b < __tessel_fw_bss_end;
}

void snapshot() {
    // The link aligns both ends to 64 bytes.
    if (data_bytes() % sizeof(uint64_t) || bss_bytes() % sizeof(uint64_t) || data_bytes() == 0 || bss_bytes() == 0) {
        fprintf(stderr, "module_tests: the firmware's RAM sections are missing or unaligned (data %zu, bss %zu)\n",
                data_bytes(), bss_bytes());
        abort();
    }
    g_image.resize(words(__tessel_fw_data_start, __tessel_fw_data_end));
    copy_words(g_image.data(), reinterpret_cast<volatile uint64_t *>(__tessel_fw_data_start), g_image.size());
    g_taken = true;
}

void restore() {
    if (!g_taken) abort();
    copy_words(reinterpret_cast<volatile uint64_t *>(__tessel_fw_data_start), g_image.data(), g_image.size());
    zero_words(reinterpret_cast<volatile uint64_t *>(__tessel_fw_bss_start),
               words(__tessel_fw_bss_start, __tessel_fw_bss_end));
    // The callback table's fakes hold test closures (heap objects): unset
    // them as objects, not as bytes.
    test_dev::reset_all();
}

}  // namespace test_ram
