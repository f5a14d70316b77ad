// Bounded printf engine: one pass over the format, no heap, no recursion.
// Integers are converted into a 24-byte buffer (enough for 64-bit octal);
// precision and width are emitted as counts, so they cost no buffer.
#include "Drive/USART/fmt.h"

namespace {

// Where the characters go: a callback, or a bounded buffer. n counts every
// character produced, stored or not, for the C99 return value.
struct Sink {
    void (*out)(char c);
    char *buf;
    size_t size;
    size_t n;
};

void put(Sink &s, char c)
{
    if (s.out) {
        s.out(c);
    } else if (s.n + 1 < s.size) {
        s.buf[s.n] = c;
    }
    s.n++;
}

void repeat(Sink &s, char c, int count)
{
    for (; count > 0; --count) put(s, c);
}

enum : uint8_t {
    F_LEFT = 0x01,
    F_ZERO = 0x02,
    F_PLUS = 0x04,
    F_SPACE = 0x08,
    F_ALT = 0x10,
    F_UPPER = 0x20,
};

struct Conv {
    uint8_t flags;
    int width;
    int prec;  // < 0: none given
};

// prefix (sign or 0x), zeros up to the precision, the digits; padded to width.
void emit_number(Sink &s, const Conv &sp, const char *prefix, int plen, const char *digits,
                 int ndig, int zeros)
{
    int body = plen + zeros + ndig;
    int pad = sp.width > body ? sp.width - body : 0;
    if (!(sp.flags & F_LEFT) && !(sp.flags & F_ZERO)) repeat(s, ' ', pad);
    for (int i = 0; i < plen; ++i) put(s, prefix[i]);
    if (!(sp.flags & F_LEFT) && (sp.flags & F_ZERO)) repeat(s, '0', pad);
    repeat(s, '0', zeros);
    for (int i = 0; i < ndig; ++i) put(s, digits[i]);
    if (sp.flags & F_LEFT) repeat(s, ' ', pad);
}

// Divides the 64-bit hi:lo by 10 in place and returns the remainder. 32-bit
// division in 16-bit steps (each partial dividend stays below 2^20): the
// 64-bit division is a large library routine on the M0.
uint32_t div10(uint32_t &hi, uint32_t &lo)
{
    uint32_t r = hi % 10;
    hi /= 10;
    uint32_t t = (r << 16) | (lo >> 16);
    const uint32_t q = t / 10;
    t = ((t % 10) << 16) | (lo & 0xFFFF);
    lo = (q << 16) | (t / 10);
    return t % 10;
}

// Digits of v in base 8, 10 or 16, most significant first, at the end of
// buf; returns their count.
int to_digits(char *end, unsigned long long v, unsigned base, bool upper)
{
    const char *hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    if (base == 10) {
        uint32_t hi = static_cast<uint32_t>(v >> 32);
        uint32_t lo = static_cast<uint32_t>(v);
        while (hi != 0) {
            *--end = static_cast<char>('0' + div10(hi, lo));
            ++n;
        }
        for (; lo != 0; lo /= 10) {
            *--end = static_cast<char>('0' + lo % 10);
            ++n;
        }
    } else {
        const unsigned shift = base == 16 ? 4 : 3;
        for (; v != 0; v >>= shift) {
            *--end = hex[v & (base - 1)];
            ++n;
        }
    }
    return n;
}

void emit_int(Sink &s, Conv sp, unsigned long long mag, bool neg, bool is_signed, unsigned base,
              bool is_ptr)
{
    char buf[24];
    char *end = buf + sizeof buf;
    int ndig = to_digits(end, mag, base, (sp.flags & F_UPPER) != 0);
    // Without a precision one digit is the minimum; precision 0 and value 0
    // print no digits at all.
    int want = sp.prec < 0 ? 1 : sp.prec;
    if (sp.prec >= 0) sp.flags &= static_cast<uint8_t>(~F_ZERO);

    char prefix[2];
    int plen = 0;
    if (is_signed) {
        if (neg) prefix[plen++] = '-';
        else if (sp.flags & F_PLUS) prefix[plen++] = '+';
        else if (sp.flags & F_SPACE) prefix[plen++] = ' ';
    }
    if ((sp.flags & F_ALT) || is_ptr) {
        if (base == 16 && (mag != 0 || is_ptr)) {
            prefix[plen++] = '0';
            prefix[plen++] = (sp.flags & F_UPPER) ? 'X' : 'x';
        } else if (base == 8 && want <= ndig) {
            // "#o": the first digit must be a zero.
            want = ndig + 1;
        }
    }
    if (is_ptr && ndig == 0) want = 1;
    int zeros = want > ndig ? want - ndig : 0;
    emit_number(s, sp, prefix, plen, end - ndig, ndig, zeros);
}

void emit_text(Sink &s, const Conv &sp, const char *text, int len)
{
    int pad = sp.width > len ? sp.width - len : 0;
    if (!(sp.flags & F_LEFT)) repeat(s, ' ', pad);
    for (int i = 0; i < len; ++i) put(s, text[i]);
    if (sp.flags & F_LEFT) repeat(s, ' ', pad);
}

// Fixed-point doubles, worked out from the bits with 32-bit integer
// arithmetic only (no soft-float or 64-bit division library): the fraction
// is a 128-bit binary fixed-point number, and multiplying it by 10 yields
// each decimal digit exactly. Up to FRAC_DIGITS digits after the point are
// exact and rounded half-to-even like the C library; more precision is
// filled with zeros. Values of 2^64 and beyond keep about 17 leading digits.
constexpr int FRAC_DIGITS = 20;

// A finite double as integer part, zeros after it and rounded fraction digits.
struct Fixed {
    uint64_t ip;
    int tens;
    char fd[FRAC_DIGITS];
};

// Kept apart from the printing so that neither frame grows large.
__attribute__((noinline)) void to_fixed(uint64_t bits, int prec, Fixed &f)
{
    const int bexp = static_cast<int>((bits >> 52) & 0x7FF);
    uint64_t man = bits & ((1ull << 52) - 1);
    int e;  // value = man * 2^e
    if (bexp == 0) {
        e = -1074;
    } else {
        man |= 1ull << 52;
        e = bexp - 1075;
    }
    f.ip = 0;
    f.tens = 0;
    uint32_t w[4] = {0, 0, 0, 0};  // fraction in units of 2^-128, w[3] highest
    if (e >= 0) {
        if (e <= 11) {
            f.ip = man << e;
        } else {
            // man * 2^e >= 2^64: divide by 10 until it fits, keeping the
            // mantissa normalised.
            uint64_t m = man << 11;
            int ex = e - 11;
            while (ex > 0) {
                uint32_t hi = static_cast<uint32_t>(m >> 32);
                uint32_t lo = static_cast<uint32_t>(m);
                div10(hi, lo);
                m = (uint64_t{hi} << 32) | lo;
                ++f.tens;
                while (!(m >> 63) && ex > 0) {
                    m <<= 1;
                    --ex;
                }
            }
            f.ip = m;
        }
    } else if (-e < 128) {
        // Below 2^-75 the value cannot reach the 20th digit: it stays zero.
        const int sh = -e;
        const int up = 128 - sh;
        uint64_t hi, lo;
        if (up >= 64) {
            hi = man << (up - 64);
            lo = 0;
        } else {
            hi = man >> (64 - up);
            lo = man << up;
        }
        if (sh < 64) f.ip = man >> sh;
        w[0] = static_cast<uint32_t>(lo);
        w[1] = static_cast<uint32_t>(lo >> 32);
        w[2] = static_cast<uint32_t>(hi);
        w[3] = static_cast<uint32_t>(hi >> 32);
    }

    for (int i = 0; i < prec; ++i) {
        uint32_t carry = 0;
        for (uint32_t &limb : w) {
            // limb * 10 + carry in 16-bit halves: no 64-bit product.
            const uint32_t low = (limb & 0xFFFF) * 10 + carry;
            const uint32_t high = (limb >> 16) * 10 + (low >> 16);
            limb = (high << 16) | (low & 0xFFFF);
            carry = high >> 16;
        }
        f.fd[i] = static_cast<char>('0' + carry);
    }
    // Round half to even on what is left.
    const bool rest = (w[2] | w[1] | w[0]) != 0;
    const bool above = w[3] > 0x80000000u || (w[3] == 0x80000000u && rest);
    const bool tie = w[3] == 0x80000000u && !rest;
    const bool odd = prec ? (f.fd[prec - 1] & 1) : (f.ip & 1);
    if (above || (tie && odd)) {
        int i = prec - 1;
        for (; i >= 0 && f.fd[i] == '9'; --i) f.fd[i] = '0';
        if (i >= 0) ++f.fd[i];
        else ++f.ip;
    }
}

__attribute__((noinline)) void emit_double(Sink &s, Conv sp, double v)
{
    uint64_t bits;
    __builtin_memcpy(&bits, &v, sizeof bits);
    char prefix[1];
    int plen = 0;
    if (bits >> 63) prefix[plen++] = '-';
    else if (sp.flags & F_PLUS) prefix[plen++] = '+';
    else if (sp.flags & F_SPACE) prefix[plen++] = ' ';

    if (((bits >> 52) & 0x7FF) == 0x7FF) {
        const bool nan = (bits & ((1ull << 52) - 1)) != 0;
        const bool upper = (sp.flags & F_UPPER) != 0;
        const char *t = nan ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        sp.flags &= static_cast<uint8_t>(~F_ZERO);
        emit_number(s, sp, prefix, plen, t, 3, 0);
        return;
    }
    int prec = sp.prec < 0 ? 6 : sp.prec;
    const int extra = prec > FRAC_DIGITS ? prec - FRAC_DIGITS : 0;
    prec -= extra;
    Fixed f;
    to_fixed(bits, prec, f);

    char buf[20];  // 2^64 has 20 digits
    char *end = buf + sizeof buf;
    int ndig = to_digits(end, f.ip, 10, false);
    if (ndig == 0) {
        end[-1] = '0';
        ndig = 1;
    }
    const bool point = prec + extra > 0 || (sp.flags & F_ALT);
    const int body = plen + ndig + f.tens + (point ? 1 : 0) + prec + extra;
    const int pad = sp.width > body ? sp.width - body : 0;
    if (!(sp.flags & F_LEFT) && !(sp.flags & F_ZERO)) repeat(s, ' ', pad);
    for (int i = 0; i < plen; ++i) put(s, prefix[i]);
    if (!(sp.flags & F_LEFT) && (sp.flags & F_ZERO)) repeat(s, '0', pad);
    for (int i = 0; i < ndig; ++i) put(s, end[i - ndig]);
    repeat(s, '0', f.tens);
    if (point) put(s, '.');
    for (int i = 0; i < prec; ++i) put(s, f.fd[i]);
    repeat(s, '0', extra);
    if (sp.flags & F_LEFT) repeat(s, ' ', pad);
}

enum Length : uint8_t { L_INT, L_CHAR, L_SHORT, L_LONG, L_LLONG, L_SIZE };

// ap is a pointer to a local copy: va_list may be an array type, which
// cannot be passed on by address as a parameter.
void format(Sink &s, const char *f, va_list *ap)
{
    if (!f) return;
    while (*f) {
        if (*f != '%') {
            put(s, *f++);
            continue;
        }
        const char *start = f++;
        Conv sp{0, 0, -1};
        for (;; ++f) {
            if (*f == '-') sp.flags |= F_LEFT;
            else if (*f == '0') sp.flags |= F_ZERO;
            else if (*f == '+') sp.flags |= F_PLUS;
            else if (*f == ' ') sp.flags |= F_SPACE;
            else if (*f == '#') sp.flags |= F_ALT;
            else break;
        }
        if (*f == '*') {
            int w = va_arg(*ap, int);
            if (w < 0) {
                sp.flags |= F_LEFT;
                w = w == -2147483647 - 1 ? 2147483647 : -w;
            }
            sp.width = w;
            ++f;
        } else {
            for (; *f >= '0' && *f <= '9'; ++f)
                sp.width = sp.width < 100000 ? sp.width * 10 + (*f - '0') : sp.width;
        }
        if (*f == '.') {
            ++f;
            sp.prec = 0;
            if (*f == '*') {
                sp.prec = va_arg(*ap, int);  // negative: as if none was given
                ++f;
            } else {
                for (; *f >= '0' && *f <= '9'; ++f)
                    sp.prec = sp.prec < 100000 ? sp.prec * 10 + (*f - '0') : sp.prec;
            }
        }
        Length len = L_INT;
        if (*f == 'h') {
            ++f;
            len = L_SHORT;
            if (*f == 'h') {
                ++f;
                len = L_CHAR;
            }
        } else if (*f == 'l') {
            ++f;
            len = L_LONG;
            if (*f == 'l') {
                ++f;
                len = L_LLONG;
            }
        } else if (*f == 'j') {
            ++f;
            len = L_LLONG;
        } else if (*f == 'z' || *f == 't') {
            ++f;
            len = L_SIZE;
        }
        const char conv = *f;
        if (conv == '\0') {
            // A lone '%' at the end: print what was there.
            for (; start < f; ++start) put(s, *start);
            break;
        }
        ++f;
        switch (conv) {
        case 'd':
        case 'i': {
            long long v;
            switch (len) {
            case L_CHAR: v = static_cast<signed char>(va_arg(*ap, int)); break;
            case L_SHORT: v = static_cast<short>(va_arg(*ap, int)); break;
            case L_LONG: v = va_arg(*ap, long); break;
            case L_LLONG: v = va_arg(*ap, long long); break;
            case L_SIZE: v = static_cast<long long>(va_arg(*ap, ptrdiff_t)); break;
            default: v = va_arg(*ap, int); break;
            }
            const bool neg = v < 0;
            const unsigned long long mag =
                neg ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
            emit_int(s, sp, mag, neg, true, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            unsigned long long v;
            switch (len) {
            case L_CHAR: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
            case L_SHORT: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
            case L_LONG: v = va_arg(*ap, unsigned long); break;
            case L_LLONG: v = va_arg(*ap, unsigned long long); break;
            case L_SIZE: v = va_arg(*ap, size_t); break;
            default: v = va_arg(*ap, unsigned); break;
            }
            if (conv == 'X') sp.flags |= F_UPPER;
            const unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
            emit_int(s, sp, v, false, false, base, false);
            break;
        }
        case 'p': {
            const uintptr_t v = reinterpret_cast<uintptr_t>(va_arg(*ap, void *));
            sp.flags &= static_cast<uint8_t>(~(F_PLUS | F_SPACE | F_UPPER));
            emit_int(s, sp, v, false, false, 16, true);
            break;
        }
        case 'c': {
            const char c = static_cast<char>(va_arg(*ap, int));
            emit_text(s, sp, &c, 1);
            break;
        }
        case 's': {
            const char *t = va_arg(*ap, const char *);
            if (!t) t = "(null)";
            // With a precision, read no further than that many bytes: the
            // text need not be terminated.
            int n = 0;
            if (sp.prec >= 0) {
                while (n < sp.prec && t[n]) ++n;
            } else {
                while (t[n] && n < 0x7FFFFFFF) ++n;
            }
            emit_text(s, sp, t, n);
            break;
        }
        case 'f':
        case 'F':
            if (conv == 'F') sp.flags |= F_UPPER;
            emit_double(s, sp, va_arg(*ap, double));
            break;
        case '%': put(s, '%'); break;
        default:
            // Unknown conversion: show it as written.
            for (; start < f; ++start) put(s, *start);
            break;
        }
    }
}

}  // namespace

int Fmt_Vsnprintf(char *buf, size_t size, const char *fmt, va_list ap)
{
    Sink s{nullptr, buf, buf ? size : 0, 0};
    va_list copy;
    va_copy(copy, ap);
    format(s, fmt, &copy);
    va_end(copy);
    if (s.size > 0) s.buf[s.n < s.size ? s.n : s.size - 1] = '\0';
    return s.n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(s.n);
}

int Fmt_Snprintf(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    const int n = Fmt_Vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

void Fmt_Vprint(void (*out)(char c), const char *fmt, va_list ap)
{
    if (!out) return;
    Sink s{out, nullptr, 0, 0};
    va_list copy;
    va_copy(copy, ap);
    format(s, fmt, &copy);
    va_end(copy);
}
