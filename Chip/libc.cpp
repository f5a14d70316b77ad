// C library functions the image takes in a smaller form than newlib-nano's.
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

}  // extern "C"
