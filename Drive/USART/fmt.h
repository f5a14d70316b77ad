// Small bounded printf engine. The C library's is not usable here: the
// embedded one lacks long long, and we want output routed to our own sinks.
// Supports d i u x X o c s p %, flags - 0 + space #, width/precision (and *),
// length hh h l ll z, and %.Nf for small N.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// C99 semantics: returns the full length the output would have, and always
// NUL-terminates when size > 0.
int Fmt_Vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
int Fmt_Snprintf(char *buf, size_t size, const char *fmt, ...);
// Streaming form: every produced character goes to out().
void Fmt_Vprint(void (*out)(char c), const char *fmt, va_list ap);
