// Bounded formatted output: over the 16-bit engine (_sU16) and over the
// platform's vsnprintf for byte strings (_sRFB). A result that does not fit
// is always terminated inside the buffer.
#ifndef FLAT_NLSUI5_H
#define FLAT_NLSUI5_H

#include <stdarg.h>
#include <stddef.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// n = 0: 0, nothing written. Otherwise the engine's result r on n units;
// when r is negative or not below n, s[n - 1] is set to 0. Returns r.
int vsnprintf_sU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, va_list args);
int snprintf_sU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, ...);
// The engine's result when it fits (0 <= r < s1max), else -1; s1max 0: -1.
int vsprintf_sU16(QOR_UTF16* s, size_t s1max, const QOR_UTF16* format, va_list args);
int sprintf_sU16(QOR_UTF16* s, size_t s1max, const QOR_UTF16* format, ...);

// n = 0: 0. The length when it fits; else the text is cut, terminated at
// s[n - 1], and n returned.
int vsnprintf_sRFB(char* s, size_t n, const char* format, va_list args);
int snprintf_sRFB(char* s, size_t n, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The length when it fits; else cut, terminated and -1. s1max 0: -1.
int vsprintf_sRFB(char* s, size_t s1max, const char* format, va_list args);
int sprintf_sRFB(char* s, size_t s1max, const char* format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
