// C library functions the image takes in a smaller form than newlib-nano's.
#include <stddef.h>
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

}  // extern "C"
