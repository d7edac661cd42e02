// 16-bit string functions and the bounded string functions for 16-bit units
// and bytes.
#include "i18n/qoru16/u16_str.h"

#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

namespace {

// A 32-bit word that may alias the units, so scan can read two 16-bit units or four chars as one
// word.
typedef uint32_t __attribute__((may_alias)) aliased_word;

// Carry tests for a zero unit in a 32-bit word: never a false negative, the
// odd false positive is sorted out unit by unit.
template <typename Unit> struct ZeroTest;
template <> struct ZeroTest<QOR_UTF16> {
  static bool maybe(uint32_t w) { return (((~w) ^ (w + 0x7FFEFFFFu)) & 0x80010000u) != 0; }
};
template <> struct ZeroTest<char> {
  static bool maybe(uint32_t w) { return (((~w) ^ (w + 0x7EFEFEFFu)) & 0x81010100u) != 0; }
};

// Units before the terminator, at most max. Steps to a 4-byte boundary unit
// by unit, then reads whole aligned words that lie inside max; the word that
// holds the terminator may hold units after it, but never crosses a page,
// which is why the address sanitizer is told to let it be.
template <typename Unit>
__attribute__((no_sanitize_address)) size_t scan(const Unit* s, size_t max) {
  const Unit* p = s;
  // A terminator or max reaching 0 before the first aligned word ends the scan early.
  while (max != 0 && (reinterpret_cast<uintptr_t>(p) & 3) != 0) {
    if (*p == 0) return static_cast<size_t>(p - s);
    ++p;
    --max;
  }
  // 2 units per word for QOR_UTF16, 4 for char.
  constexpr size_t per_word = 4 / sizeof(Unit);
  // Only whole words inside max are read; a word with no possible zero is skipped in one step,
  // otherwise its units are checked in order so the first terminator wins.
  for (; max >= per_word; max -= per_word, p += per_word) {
    if (!ZeroTest<Unit>::maybe(*reinterpret_cast<const aliased_word*>(p))) continue;
    for (size_t i = 0; i < per_word; ++i)
      if (p[i] == 0) return static_cast<size_t>(p + i - s);
  }
  // The fewer than per_word units left, one by one; with no terminator the result is the max first
  // passed in.
  for (; max != 0; --max, ++p)
    if (*p == 0) break;
  return static_cast<size_t>(p - s);
}

template <typename Unit> size_t unit_len(const Unit* s) { return scan(s, SIZE_MAX); }

template <typename Unit> int strcpy_s_t(Unit* dst, size_t s1max, const Unit* src) {
  if (s1max == 0) return 0;
  size_t n = scan(src, s1max);
  // No terminator within s1max units: dst is emptied and ERANGE returned; s1max 4 with source
  // "abcd" gives n = 4.
  if (n == s1max) {
    dst[0] = 0;
    return ERANGE;
  }
  memcpy(dst, src, (n + 1) * sizeof(Unit));
  return 0;
}

template <typename Unit> int strncpy_s_t(Unit* dst, size_t s1max, const Unit* src, size_t n) {
  size_t limit = n + 1;  // 0 for n = SIZE_MAX: nothing is written
  if (limit > s1max) limit = s1max;
  if (limit == 0) return 0;
  // Takes at most n units, and at most s1max - 1 to leave room for the terminator; n 10, s1max 4,
  // source "abcdef" gives limit 4, len 4, so "abc" is written and 0 returned.
  size_t len = scan(src, limit);
  if (len < limit) {
    memcpy(dst, src, (len + 1) * sizeof(Unit));
  } else {
    memcpy(dst, src, (limit - 1) * sizeof(Unit));
    dst[limit - 1] = 0;
  }
  return 0;
}

template <typename Unit> int strcat_s_t(Unit* dest, size_t s1max, const Unit* src) {
  // No terminator within s1max units gives ERANGE with dest untouched.
  size_t used = scan(dest, s1max);
  if (used == s1max) return ERANGE;
  size_t room = s1max - used;  // units left, terminator included
  size_t n = scan(src, room);
  // The source does not fit with its terminator, so dest is emptied.
  if (n == room) {
    dest[0] = 0;
    return ERANGE;
  }
  memcpy(dest + used, src, (n + 1) * sizeof(Unit));
  return 0;
}

template <typename Unit> int strncat_s_t(Unit* dest, size_t s1max, const Unit* src, size_t n) {
  size_t used = scan(dest, s1max);
  if (used == s1max) return ERANGE;
  size_t r = s1max - used;
  // Example: s1max 6 and dest "ab" leave r = 4; source "wxyz" with n = 4 gives take 4 and ERANGE
  // with dest emptied, while n = 3 gives "abwxy".
  size_t take = scan(src, n < r ? n : r);
  if (n >= r && take >= r) {
    dest[0] = 0;
    return ERANGE;
  }
  memcpy(dest + used, src, take * sizeof(Unit));
  // The taken units may end without a terminator, so one is always written.
  dest[used + take] = 0;
  return 0;
}

// Counts leading units in set (in_set true) or not in it (false); an empty set gives 0 for the
// first and the full length for the second.
template <typename Unit> size_t span(const Unit* s, const Unit* set, bool in_set) {
  size_t i = 0;
  for (; s[i] != 0; ++i) {
    bool found = false;
    for (const Unit* a = set; *a != 0 && !found; ++a) found = *a == s[i];
    if (found != in_set) break;
  }
  return i;
}

// The tokenizer of both widths; at_end is what *save_ptr becomes when the
// token ends the string (null for the reentrant forms).
template <typename Unit> Unit* tokenize(Unit* s, const Unit* delim, Unit** save_ptr, bool keep_end) {
  if (!s) {
    s = *save_ptr;
    if (!s) {
      errno = EINVAL;
      return nullptr;
    }
  }
  s += span(s, delim, true);
  // Only delimiters were left. With keep_end the saved pointer rests on the terminator, so later
  // calls keep returning null; without it the next call with null s gives EINVAL.
  if (*s == 0) {
    *save_ptr = keep_end ? s : nullptr;
    return nullptr;
  }
  Unit* end = s + span(s, delim, false);
  // Example: "a,,b" with "," gives "a", with the comma after it overwritten and the save after it,
  // then "b", which ends the string and is left as is.
  if (*end == 0) {
    *save_ptr = keep_end ? end : nullptr;
  } else {
    *end = 0;
    *save_ptr = end + 1;
  }
  return s;
}

// The one saved position of strtokU16, shared by every caller in the process.
QOR_UTF16* strtok_saved = nullptr;

}  // namespace

extern "C" {

size_t strlenU16(const QOR_UTF16* s) { return unit_len(s); }
size_t strnlenU16(const QOR_UTF16* s, size_t maxsize) { return scan(s, maxsize); }
size_t strnlenRFB(const char* s, size_t maxsize) { return scan(s, maxsize); }

QOR_UTF16* strcpyU16(QOR_UTF16* dest, const QOR_UTF16* src) {
  memcpy(dest, src, (unit_len(src) + 1) * sizeof(QOR_UTF16));
  return dest;
}

QOR_UTF16* strncpyU16(QOR_UTF16* dest, const QOR_UTF16* src, size_t n) {
  // Copies up to n units and zero-fills the rest of the n; a source of n or more units leaves dest
  // without a terminator.
  size_t len = scan(src, n);
  memcpy(dest, src, len * sizeof(QOR_UTF16));
  for (size_t i = len; i < n; ++i) dest[i] = 0;
  return dest;
}

QOR_UTF16* strcatU16(QOR_UTF16* dest, const QOR_UTF16* src) {
  strcpyU16(dest + unit_len(dest), src);
  return dest;
}

QOR_UTF16* strncatU16(QOR_UTF16* dest, const QOR_UTF16* src, size_t n) {
  QOR_UTF16* end = dest + unit_len(dest);
  size_t len = scan(src, n);
  memcpy(end, src, len * sizeof(QOR_UTF16));
  end[len] = 0;
  return dest;
}

int strcmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2) {
  // Stops at the first difference or a shared terminator and returns the difference of those units
  // as ints.
  for (; *s1 == *s2; ++s1, ++s2)
    if (*s1 == 0) return 0;
  return static_cast<int>(*s1) - static_cast<int>(*s2);
}

int strncmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n) {
  for (; n != 0; --n, ++s1, ++s2) {
    if (*s1 != *s2) return static_cast<int>(*s1) - static_cast<int>(*s2);
    if (*s1 == 0) break;
  }
  return 0;
}

QOR_UTF16* strchrU16(const QOR_UTF16* s, int c) {
  const QOR_UTF16 u = static_cast<QOR_UTF16>(c);
  for (;; ++s) {
    // Tested before the terminator check, so c = 0 finds the terminator.
    if (*s == u) return const_cast<QOR_UTF16*>(s);
    if (*s == 0) return nullptr;
  }
}

QOR_UTF16* strrchrU16(const QOR_UTF16* s, int c) {
  const QOR_UTF16 u = static_cast<QOR_UTF16>(c);
  const QOR_UTF16* found = nullptr;
  for (;; ++s) {
    // Keeps the last match; for c = 0 that is the terminator.
    if (*s == u) found = s;
    if (*s == 0) return const_cast<QOR_UTF16*>(found);
  }
}

size_t strspnU16(const QOR_UTF16* s, const QOR_UTF16* accept) { return span(s, accept, true); }
size_t strcspnU16(const QOR_UTF16* s, const QOR_UTF16* reject) { return span(s, reject, false); }

QOR_UTF16* strpbrkU16(const QOR_UTF16* s, const QOR_UTF16* accept) {
  s += span(s, accept, false);
  return *s ? const_cast<QOR_UTF16*>(s) : nullptr;
}

QOR_UTF16* strstrU16(const QOR_UTF16* haystack, const QOR_UTF16* needle) {
  const size_t n = unit_len(needle);
  for (const QOR_UTF16* h = haystack;; ++h) {
    // An empty needle has n = 0 and matches at once, returning haystack; the terminator test
    // follows the compare, so every position up to the end is tried.
    if (strncmpU16(h, needle, n) == 0) return const_cast<QOR_UTF16*>(h);
    if (*h == 0) return nullptr;
  }
}

QOR_UTF16* strdupU16(const QOR_UTF16* s) {
  const size_t bytes = (unit_len(s) + 1) * sizeof(QOR_UTF16);
  // Null when malloc fails; the copy includes the terminator.
  QOR_UTF16* d = static_cast<QOR_UTF16*>(malloc(bytes));
  if (d) memcpy(d, s, bytes);
  return d;
}

QOR_UTF16* strtok_rU16(QOR_UTF16* s, const QOR_UTF16* delim, QOR_UTF16** save_ptr) {
  return tokenize(s, delim, save_ptr, false);
}

char* strtok_rRFB(char* s, const char* delim, char** save_ptr) {
  if (!s) {
    s = *save_ptr;
    if (!s) {
      errno = EINVAL;
      return nullptr;
    }
  }
  s += strspn(s, delim);
  if (*s == 0) {
    *save_ptr = nullptr;
    return nullptr;
  }
  // The same rules as strtok_rU16, over the standard byte functions: the saved pointer becomes
  // null at the string's end.
  char* end = strpbrk(s, delim);
  if (end) {
    *end = 0;
    *save_ptr = end + 1;
  } else {
    *save_ptr = nullptr;
  }
  return s;
}

// After the last token, each call with null s returns null without setting EINVAL.
QOR_UTF16* strtokU16(QOR_UTF16* s, const QOR_UTF16* delim) { return tokenize(s, delim, &strtok_saved, true); }

size_t ascii7bitToU16(QOR_UTF16* dest, const char* src, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    // Each byte is widened as an unsigned value; a zero byte is copied, ends the loop and gives
    // its index; with no zero in len bytes, len is returned and no terminator is added.
    dest[i] = static_cast<unsigned char>(src[i]);
    if (dest[i] == 0) return i;
  }
  return len;
}

int strcpy_sU16(QOR_UTF16* dst, size_t s1max, const QOR_UTF16* src) { return strcpy_s_t(dst, s1max, src); }
int strcpy_sRFB(char* dst, size_t s1max, const char* src) { return strcpy_s_t(dst, s1max, src); }
int strncpy_sU16(QOR_UTF16* dst, size_t s1max, const QOR_UTF16* src, size_t n) {
  return strncpy_s_t(dst, s1max, src, n);
}
int strncpy_sRFB(char* dst, size_t s1max, const char* src, size_t n) { return strncpy_s_t(dst, s1max, src, n); }
int strcat_sU16(QOR_UTF16* dest, size_t s1max, const QOR_UTF16* src) { return strcat_s_t(dest, s1max, src); }
int strcat_sRFB(char* dest, size_t s1max, const char* src) { return strcat_s_t(dest, s1max, src); }
int strncat_sU16(QOR_UTF16* dest, size_t s1max, const QOR_UTF16* src, size_t n) {
  return strncat_s_t(dest, s1max, src, n);
}
int strncat_sRFB(char* dest, size_t s1max, const char* src, size_t n) { return strncat_s_t(dest, s1max, src, n); }

// Native-character interface: inert with the 8-bit native character.
size_t strlenU(const QOR_UC*) { return 0; }
QOR_UC* strcatU(QOR_UC*, const QOR_UC*) { return nullptr; }
QOR_UC* strchrU(const QOR_UC*, int) { return nullptr; }
int strcmpU(const QOR_UC*, const QOR_UC*) { return 0; }
QOR_UC* strcpyU(QOR_UC*, const QOR_UC*) { return nullptr; }
size_t strcspnU(const QOR_UC*, const QOR_UC*) { return 0; }
QOR_UC* strdupU(const QOR_UC*) { return nullptr; }
QOR_UC* strncatU(QOR_UC*, const QOR_UC*, size_t) { return nullptr; }
int strncmpU(const QOR_UC*, const QOR_UC*, size_t) { return 0; }
QOR_UC* strncpyU(QOR_UC*, const QOR_UC*, size_t) { return nullptr; }
QOR_UC* strpbrkU(const QOR_UC*, const QOR_UC*) { return nullptr; }
QOR_UC* strrchrU(const QOR_UC*, int) { return nullptr; }
size_t strspnU(const QOR_UC*, const QOR_UC*) { return 0; }
QOR_UC* strstrU(const QOR_UC*, const QOR_UC*) { return nullptr; }
QOR_UC* strtokU(QOR_UC*, const QOR_UC*) { return nullptr; }
QOR_UC* strtok_rU(QOR_UC*, const QOR_UC*, QOR_UC**) { return nullptr; }

}  // extern "C"
