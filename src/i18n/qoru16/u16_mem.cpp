// 16-bit memory functions, the bounded copies and the native memory and
// allocation entry points.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "i18n/qoru16/u16_str.h"

namespace {

// Copies n units of unit bytes each into s1, which holds s1max units. When n is larger than s1max
// nothing is copied, all s1max units of s1 are zeroed and ERANGE is returned; n equal to s1max
// fits, and n = 0 copies nothing and returns 0.
int bounded_copy(void* s1, size_t s1max, const void* s2, size_t n, size_t unit, bool overlap) {
  if (n > s1max) {
    memset(s1, 0, s1max * unit);
    return ERANGE;
  }
  // memmove keeps overlapping ranges correct; the memcpy path serves the copy forms, whose ranges
  // must not overlap.
  if (overlap) memmove(s1, s2, n * unit);
  else memcpy(s1, s2, n * unit);
  return 0;
}

}  // namespace

extern "C" {

// Compares as ints unit by unit, so the sign follows the first differing pair; n = 0 gives 0.
int memcmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (s1[i] != s2[i]) return static_cast<int>(s1[i]) - static_cast<int>(s2[i]);
  return 0;
}

// c is converted to QOR_UTF16 once, so only its unit value is compared; null when none of the n
// units match.
QOR_UTF16* memchrU16(const QOR_UTF16* s, int c, size_t n) {
  const QOR_UTF16 u = static_cast<QOR_UTF16>(c);
  for (size_t i = 0; i < n; ++i)
    if (s[i] == u) return const_cast<QOR_UTF16*>(s + i);
  return nullptr;
}

QOR_UTF16* memsetU16(QOR_UTF16* s, int c, size_t n) {
  const QOR_UTF16 u = static_cast<QOR_UTF16>(c);
  for (size_t i = 0; i < n; ++i) s[i] = u;
  return s;
}

// The 16-bit forms count s1max and n in QOR_UTF16 units; the RFB forms count bytes.
int memcpy_sU16(QOR_UTF16* s1, size_t s1max, const QOR_UTF16* s2, size_t n) {
  return bounded_copy(s1, s1max, s2, n, sizeof(QOR_UTF16), false);
}
int memcpy_sRFB(void* s1, size_t s1max, const void* s2, size_t n) { return bounded_copy(s1, s1max, s2, n, 1, false); }
int memmove_sU16(QOR_UTF16* s1, size_t s1max, const QOR_UTF16* s2, size_t n) {
  return bounded_copy(s1, s1max, s2, n, sizeof(QOR_UTF16), true);
}
int memmove_sRFB(void* s1, size_t s1max, const void* s2, size_t n) { return bounded_copy(s1, s1max, s2, n, 1, true); }

int memcmpU(const void*, const void*, size_t) { return 0; }
void* memchrU(const void*, int, size_t) { return nullptr; }
void* memsetU(void*, int, size_t) { return nullptr; }
void* memcpyU(void* dest, const void* src, size_t n) { return memcpy(dest, src, n); }
void* memmoveU(void* dest, const void* src, size_t n) { return memmove(dest, src, n); }
void* mallocU(size_t size) { return malloc(size); }
void* callocU(size_t count, size_t size) { return calloc(count, size); }
void* reallocU(void* p, size_t size) { return realloc(p, size); }

}  // extern "C"
