// The firmware's own printf engine against the host C library, plus the
// bounded-buffer rules and the cases the C library cannot check.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "Drive/USART/fmt.h"


namespace {

// Formats the same arguments with Fmt_Snprintf and with the host's snprintf and expects equal text
// and equal return values; both results travel in this pair. Where the C library leaves the
// outcome open or the engine has its own rule, the expected text is written out instead. The last
// test feeds Fmt_Vprint through a character callback, which has no buffer to fill.
struct Result {
    std::string text;
    int ret;
};

template <typename... A>
Result ours(const char *f, A... a) {
    char buf[256];
    // Filling with a non-zero byte keeps a missing terminator from going unnoticed.
    memset(buf, 0x55, sizeof buf);
    const int n = Fmt_Snprintf(buf, sizeof buf, f, a...);
    return {buf, n};
}

template <typename... A>
Result host(const char *f, A... a) {
    char buf[256];
    const int n = snprintf(buf, sizeof buf, f, a...);
    return {buf, n};
}

// Each case formats with both and compares text and return value.
#define SAME(...)                                                         \
    do {                                                                  \
        const Result o = ours(__VA_ARGS__), h = host(__VA_ARGS__);        \
        EXPECT_EQ(o.text, h.text) << "format " << #__VA_ARGS__;           \
        EXPECT_EQ(o.ret, h.ret) << "format " << #__VA_ARGS__;             \
    } while (0)

TEST(Fmt, SignedIntegersFlagsWidthPrecision) {
    // INT_MIN has no positive counterpart in int, so negating it as an int to print its digits
    // would overflow.
    for (int v : {0, 1, -1, 42, -42, 123456, INT_MAX, INT_MIN}) {
        SAME("%d|%i", v, v);
        SAME("[%5d][%-5d][%05d]", v, v, v);
        SAME("[%+d][% d][%+05d][% -6d]", v, v, v, v);
        // With a precision given, the 0 flag has no effect: 42 in %08.3d is padded with blanks to
        // "     042".
        SAME("[%.3d][%8.3d][%-8.3d][%08.3d]", v, v, v, v);
        // Precision 0 prints no digits for the value 0, leaving five blanks or a lone plus sign.
        SAME("[%.0d][%5.0d][%+.0d]", v, v, v);
        SAME("[%*d][%-*d][%.*d][%*.*d]", 7, v, 7, v, 4, v, 9, 5, v);
        SAME("[%*d][%.*d]", -6, v, -1, v);  // negative width: left; negative precision: none
    }
}

TEST(Fmt, UnsignedHexOctalAndAlternateForm) {
    for (unsigned v : {0u, 1u, 7u, 8u, 255u, 0xDEADBEEFu, UINT_MAX}) {
        SAME("%u %x %X %o", v, v, v, v);
        SAME("[%#x][%#X][%#o][%#10x][%#-10x][%#010x]", v, v, v, v, v, v);
        // Zero is the special case: %#.0x prints nothing, while %#.0o still prints one 0.
        SAME("[%.0x][%#.0x][%#.0o][%.5o][%#.5o][%#.3x]", v, v, v, v, v, v);
        SAME("[%08X][%-8o][%8.4u]", v, v, v);
    }
}

TEST(Fmt, LengthModifiers) {
    // The value is cut to the named size first: 300 as a char is 44, and 70000 as a short is 4464.
    SAME("%hhd %hhu %hhx", 300, 300, -1);
    SAME("%hd %hu %hx", 70000, 70000, -1);
    // These values fit in 32 bits, so the line holds whether long has 32 or 64.
    SAME("%ld %lu %lx", -123456789L, 4000000000UL, 0xFFFFFFFFUL);
    // 4294967296 has a low word of 0, so an engine that dropped the high word would print 0.
    for (long long v : {0LL, -1LL, LLONG_MIN, LLONG_MAX, 4294967296LL, -4294967297LL, 1234567890123LL})
        SAME("[%lld][%20lld][%-+22lld][%.25lld]", v, v, v, v);
    for (unsigned long long v : {0ULL, ULLONG_MAX, 0x8000000000000000ULL, 10000000000000000000ULL})
        SAME("[%llu][%llx][%llX][%llo][%#llo]", v, v, v, v, v);
    SAME("%zu %zx %zd", sizeof(Result), static_cast<size_t>(-1), static_cast<ptrdiff_t>(-5));
    SAME("%jd %td", static_cast<intmax_t>(-9), static_cast<ptrdiff_t>(77));
}

TEST(Fmt, DebugPrefixPrintsBlanksForZero) {
    // The debug line prefix relies on precision 0: a zero stamp is blanks.
    SAME("%8.lld [%6.lld]: ", 0LL, 0LL);
    SAME("%8.lld [%6.lld]: ", 1234LL, 66LL);
    SAME("%8.lld [%6.lld]: ", 4294967295LL, 123456789LL);
    // Spelled out as well, so the layout is fixed without relying on the host.
    EXPECT_EQ(ours("%8.lld [%6.lld]: ", 0LL, 0LL).text, "         [      ]: ");
}

TEST(Fmt, CharsStringsPointersPercent) {
    SAME("[%c][%3c][%-3c]", 'a', 'b', 'c');
    SAME("[%s][%10s][%-10s][%.3s][%8.2s][%.0s]", "hello", "hello", "hello", "hello", "hello", "hello");
    SAME("[%s][%5s]", "", "");
    SAME("100%% [%5s%%]", "x");
    int x = 0;
    SAME("%p [%20p] [%-20p]", static_cast<void *>(&x), static_cast<void *>(&x), static_cast<void *>(&x));
}

TEST(Fmt, FixedPointDoubles) {
    for (double v : {0.0, 1.0, -1.0, 0.5, 1.5, 2.5, 0.125, 0.375, 2.675, 3.14159265, -0.004, 99.995,
                     0.9999999, 123456.789, 1e15, 4294967296.5, -17.25})
        SAME("[%f][%.0f][%.1f][%.02f][%.3f][%10.2f][%-10.2f][%+.2f][%010.2f][%#.0f]", v, v, v, v, v, v, v,
             v, v, v);
    SAME("%.2f %.2f %F", 1.0 / 0.0, -1.0 / 0.0, 1.0 / 0.0);
    SAME("%.2f", -0.0);
    SAME("%.9f", 0.123456789);
    // Digits are exact up to 20 places, also for values built of many bits.
    for (double v : {0.1, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308, 1e-5, 9.5e-21, 0.30000000000000004,
                     18446744073709549568.0, 12345678901234567890.0, 9007199254740993.0, 0.5, 1e-20})
        SAME("[%.0f][%.5f][%.15f][%.20f][%.3f]", v, v, v, v, -v);
}

TEST(Fmt, DoublesBeyond64BitsKeepTheirLeadingDigits) {
    const std::string o = ours("%.1f", 1e20).text;
    EXPECT_EQ(o.size(), strlen("100000000000000000000.0"));
    // Only the length, the first 16 digits and the ending are fixed; the digits between may differ
    // from the host's.
    EXPECT_EQ(o.substr(0, 16), "1000000000000000") << o;
    EXPECT_EQ(o.substr(o.size() - 2), ".0");
    EXPECT_EQ(ours("%.0f", -1.7976931348623157e308).ret, 310) << "sign and 309 digits";
}

TEST(Fmt, TruncatesNulTerminatesAndReturnsFullLength) {
    char buf[8];
    memset(buf, 'z', sizeof buf);
    // The full text "12345-abc" has 9 characters; size 5 leaves room for 4 and the terminator.
    EXPECT_EQ(Fmt_Snprintf(buf, 5, "%d-%s", 12345, "abc"), 9);
    EXPECT_STREQ(buf, "1234");
    EXPECT_EQ(buf[5], 'z') << "nothing written past size";

    EXPECT_EQ(Fmt_Snprintf(buf, 1, "abc"), 3);
    EXPECT_EQ(buf[0], '\0');
    buf[0] = 'q';
    EXPECT_EQ(Fmt_Snprintf(buf, 0, "abc"), 3);
    EXPECT_EQ(buf[0], 'q') << "size 0 writes nothing";
    // A null buffer with size 0 just measures the text.
    EXPECT_EQ(Fmt_Snprintf(nullptr, 0, "%lld", 1234567LL), 7);

    // Arguments after a truncation point are still consumed in order.
    char small[4];
    // 8 counts "abcdef", 5 and 6, although the buffer holds three characters.
    EXPECT_EQ(Fmt_Snprintf(small, sizeof small, "%s%lld%d", "abcdef", 5LL, 6), 8);
    EXPECT_STREQ(small, "abc");
}

TEST(Fmt, PrecisionBoundsAnUnterminatedText) {
    // Exactly 4 bytes, no NUL: the sanitizer catches any read past them.
    std::vector<char> raw{'A', 'B', 'C', 'D'};
    char buf[32];
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "[%.4s]", raw.data()), 6);
    EXPECT_STREQ(buf, "[ABCD]");
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "[%.*s]", 2, raw.data()), 4);
    EXPECT_STREQ(buf, "[AB]");
}

TEST(Fmt, Utf8BytesPassThrough) {
    const char *t = "检测到设备 电源已断电";
    char buf[64];
    // The length is in bytes: the bar is 1 and the two characters after it take 3 each, which
    // makes 7.
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "%s|检测", t), static_cast<int>(strlen(t) + 7));
    EXPECT_EQ(std::string(buf), std::string(t) + "|检测");
}

TEST(Fmt, OddFormatsAreHarmless) {
    char buf[32];
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "ab%"), 3);
    EXPECT_STREQ(buf, "ab%");
    // An unknown conversion is copied out with its percent sign.
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "[%q]"), 4);
    EXPECT_STREQ(buf, "[%q]");
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, "[%s]", static_cast<const char *>(nullptr)), 8);
    EXPECT_STREQ(buf, "[(null)]");
    EXPECT_EQ(Fmt_Snprintf(buf, sizeof buf, nullptr), 0);
    EXPECT_STREQ(buf, "");
}

// The callback receives nothing but a character, so the collected text has to be global; the test
// clears it first.
std::string g_stream;
void collect(char c) { g_stream.push_back(c); }

void stream(const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    Fmt_Vprint(collect, f, ap);
    va_end(ap);
}

TEST(Fmt, StreamingHasNoLengthLimit) {
    g_stream.clear();
    // 300 + 1 + 1 + 1 characters, more than the 256-byte buffers above could hold. The 7 is the
    // last of the padded field, at index 299.
    stream("%300d|%c%c", 7, 0, 'x');
    ASSERT_EQ(g_stream.size(), 303u);
    EXPECT_EQ(g_stream.substr(299), std::string("7|") + '\0' + "x") << "a NUL from %c is sent too";
}

}  // namespace
