// C library and compiler run-time functions the image takes in a smaller
// form than newlib-nano's and libgcc's.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

extern "C" {

// newlib's strstr is the two-way search, about 1 KB of flash; the firmware
// only looks for short needles in short texts, where the plain search is as
// good.
char *strstr(const char *haystack, const char *needle) {
    for (;; ++haystack) {
        const char *h = haystack;
        const char *n = needle;
        while (*n && *h == *n) {
            ++h;
            ++n;
        }
        if (!*n) return const_cast<char *>(haystack);
        if (!*h) return nullptr;
    }
}

// newlib-nano's memcpy, memset and strlen work a word at a time, about 400
// bytes of flash together; byte loops take some 40. The firmware's copies
// are short, and most wait on the SPI bus anyway. (This file is built
// without the pass that would turn these loops back into library calls.)
void *memcpy(void *dst, const void *src, size_t n) {
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *s = static_cast<const unsigned char *>(src);
    for (size_t i = 0; i < n; ++i) d[i] = s[i];
    return dst;
}

void *memset(void *dst, int c, size_t n) {
    unsigned char *d = static_cast<unsigned char *>(dst);
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<unsigned char>(c);
    return dst;
}

size_t strlen(const char *s) {
    const char *p = s;
    while (*p) ++p;
    return static_cast<size_t>(p - s);
}

// The M0 has no divide instruction. libgcc's division routines are unrolled
// for speed, about 730 bytes for the unsigned and the signed one; the
// firmware divides rarely, mostly by ten for printing, where a bit-at-a-time
// loop is fast enough. The quotient comes back in r0 and the remainder in
// r1, as the run-time ABI has it (a 64-bit value returns in r0:r1). A
// divisor of zero gives a quotient of 0 and the dividend as remainder, as
// libgcc's do.
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d) {
    uint32_t q = 0;
    uint32_t r = n;
    if (d != 0 && n >= d) {
        r = 0;
        int bit = 31;
        while (!(n >> bit)) --bit;  // from the dividend's highest set bit
        for (; bit >= 0; --bit) {
            // r < d before the shift, so one subtraction is enough; when the
            // shift carries out, the 33-bit value exceeds d and the
            // wrapping subtraction is still right.
            const bool carry = (r >> 31) != 0;
            r = (r << 1) | ((n >> bit) & 1);
            if (carry || r >= d) {
                r -= d;
                q |= 1u << bit;
            }
        }
    }
    return q | (uint64_t{r} << 32);
}

uint32_t __aeabi_uidiv(uint32_t n, uint32_t d) { return static_cast<uint32_t>(__aeabi_uidivmod(n, d)); }

// Truncating towards zero, the remainder with the dividend's sign;
// INT_MIN / -1 gives INT_MIN, as libgcc's.
uint64_t __aeabi_idivmod(int32_t n, int32_t d) {
    if (d == 0) return uint64_t{static_cast<uint32_t>(n)} << 32;
    const uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    const uint32_t ud = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
    const uint64_t qr = __aeabi_uidivmod(un, ud);
    uint32_t q = static_cast<uint32_t>(qr);
    uint32_t r = static_cast<uint32_t>(qr >> 32);
    if ((n < 0) != (d < 0)) q = 0u - q;
    if (n < 0) r = 0u - r;
    return q | (uint64_t{r} << 32);
}

int32_t __aeabi_idiv(int32_t n, int32_t d) {
    return static_cast<int32_t>(static_cast<uint32_t>(__aeabi_idivmod(n, d)));
}

}  // extern "C"
