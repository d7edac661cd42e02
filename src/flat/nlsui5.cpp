// Bounded formatted output for 16-bit and byte strings.
#include "flat/nlsui5.h"

#include <stdio.h>

#include "i18n/qoru16/u16_prnt.h"

extern "C" {

int vsnprintf_sU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, va_list args) {
  // With n 0 this returns before the engine runs, so nothing is read from or written to s.
  if (n == 0) return 0;
  const int r = vsnprintfU16(s, n, format, args);
  // Termination is forced on error or truncation so s always holds a string. r passes through
  // unchanged, so callers detect truncation by r >= n.
  if (r < 0 || static_cast<size_t>(r) >= n) s[n - 1] = 0;
  return r;
}

int snprintf_sU16(QOR_UTF16* s, size_t n, const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsnprintf_sU16(s, n, format, ap);
  va_end(ap);
  return r;
}

int vsprintf_sU16(QOR_UTF16* s, size_t s1max, const QOR_UTF16* format, va_list args) {
  if (s1max == 0) return -1;
  const int r = vsnprintfU16(s, s1max, format, args);
  // With s1max 5, a 5-unit result gives r 5, which is not below 5, so the result is -1.
  return r >= 0 && static_cast<size_t>(r) < s1max ? r : -1;
}

int sprintf_sU16(QOR_UTF16* s, size_t s1max, const QOR_UTF16* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsprintf_sU16(s, s1max, format, ap);
  va_end(ap);
  return r;
}

int vsnprintf_sRFB(char* s, size_t n, const char* format, va_list args) {
  if (n == 0) return 0;
  const int r = vsnprintf(s, n, format, args);
  if (r >= 0 && static_cast<size_t>(r) < n) return r;
  s[n - 1] = 0;
  // Returning n rather than the length vsnprintf wanted marks a cut text: n 8 and a 12-byte text
  // give 8.
  return static_cast<int>(n);
}

int snprintf_sRFB(char* s, size_t n, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsnprintf_sRFB(s, n, format, ap);
  va_end(ap);
  return r;
}

int vsprintf_sRFB(char* s, size_t s1max, const char* format, va_list args) {
  if (s1max == 0) return -1;
  const int r = vsnprintf(s, s1max, format, args);
  // A result counts as fitting only when the terminator sits at s[r] as well.
  if (r >= 0 && static_cast<size_t>(r) < s1max && s[r] == 0) return r;
  s[s1max - 1] = 0;
  return -1;
}

int sprintf_sRFB(char* s, size_t s1max, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int r = vsprintf_sRFB(s, s1max, format, ap);
  va_end(ap);
  return r;
}

}  // extern "C"
