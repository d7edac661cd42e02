// Bounded string functions and the list matcher.
#include "BasisClient/BasisString.hpp"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "duz/import"

namespace Basis {

// Bounded string helpers that always leave a terminated buffer and return what was stored, rather
// than what would have been needed, plus listscan, which matches a value against a comma-separated
// list. strcasecmp counts two bytes as equal when they differ only in the 0x20 bit and are ASCII
// letters; otherwise it returns the difference of the case-folded bytes.
int strcasecmp(const char* s1, const char* s2) {
  const unsigned char* a = reinterpret_cast<const unsigned char*>(s1);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(s2);
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (*a == 0) return 0;
      continue;
    }
    const unsigned lower = *b | 0x20u;
    if ((*a ^ *b) == 0x20u && lower >= 'a' && lower <= 'z') continue;
    auto fold = [](unsigned c) -> unsigned {
      if (c >= 'A' && c <= 'Z') c |= 0x20u;
      return (c - 65u) & 0xFFu;
    };
    return int(fold(*a)) - int(fold(*b));
  }
}

int strncasecmp(const char* s1, const char* s2, size_t maxCount) {
  return ::strncasecmp(s1, s2, maxCount);
}
int strcmp(const char* s1, const char* s2) { return ::strcmp(s1, s2); }
int strncmp(const char* s1, const char* s2, size_t maxCount) {
  return ::strncmp(s1, s2, maxCount);
}

// Copies at most destSize - 1 bytes and returns the count, so a src of "hello" with destSize 4
// gives "hel" and 3. A null src gives an empty string; destSize 0 writes nothing.
size_t strncpy(char* dest, const char* src, size_t destSize) {
  if (destSize == 0) return 0;
  size_t n = src != nullptr ? ::strnlen(src, destSize - 1) : 0;
  if (n != 0) ::memcpy(dest, src, n);
  dest[n] = '\0';
  return n;
}

void strncat(char* dest, const char* src, size_t destSize) {
  // If dest has no terminator within destSize, the call aborts; otherwise only the room left after
  // the existing text is appended.
  const size_t used = ::strnlen(dest, destSize);
  if (used >= destSize)
    duz_extern::import::abort(__FILE__, __LINE__, "Basis::strncat: invalid destSize");
  ::strncat(dest, src, destSize - used - 1);
  dest[destSize - 1] = '\0';
}

size_t vsnprintf(char* buffer, size_t bufSize, const char* format, va_list args) {
  if (buffer == nullptr)
    duz_extern::import::abort(__FILE__, __LINE__, "Basis::vsnprintf: invalid buffer");
  if (bufSize == 0)
    duz_extern::import::abort(__FILE__, __LINE__, "Basis::vsnprintf: invalid buffer size");
  if (format == nullptr)
    duz_extern::import::abort(__FILE__, __LINE__, "Basis::vsnprintf: invalid format");
  const int r = ::vsnprintf(buffer, bufSize, format, args);
  if (r < 0) {
    buffer[0] = '\0';
    return 0;
  }
  // Returns the characters stored, not the length needed. With bufSize 8 and "123456789", the
  // buffer holds 7 characters and 7 is returned. An output error leaves an empty string and 0.
  if (size_t(r) < bufSize) return size_t(r);
  buffer[bufSize - 1] = '\0';
  return bufSize - 1;
}

size_t snprintf(char* buffer, size_t bufSize, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t r = vsnprintf(buffer, bufSize, format, args);
  va_end(args);
  return r;
}

bool listscan(const char* list, const char* value, int flags) {
  if (list == nullptr) return false;
  const bool wildcard = (flags & LSFLAG_WILDCARD) != 0;
  auto same = [flags](const char* a, const char* b, size_t n) {
    return ((flags & LSFLAG_IGNORECASE) ? ::strncasecmp(a, b, n) : ::strncmp(a, b, n)) == 0;
  };
  const size_t valueLen = ::strlen(value);
  bool result = false;
  // An exact entry decides at once. A prefix entry only records a match, so a later entry can
  // still decide: "a*,!abc" refuses "abc" but accepts "abd". Without LSFLAG_WILDCARD, '!' and '*'
  // are ordinary characters.
  for (const char* entry = list;;) {
    const char* comma = ::strchr(entry, ',');
    const char* end = comma != nullptr ? comma : entry + ::strlen(entry);
    const char* start = entry;
    bool negative = false;
    if (wildcard && start < end && *start == '!') {
      negative = true;
      ++start;
    }
    const size_t len = size_t(end - start);
    if (wildcard && len != 0 && end[-1] == '*') {
      // A prefix entry: it may only set the result, or refuse at once.
      const size_t prefix = len - 1;
      if (valueLen >= prefix && same(start, value, prefix)) {
        if (negative) return false;
        result = true;
      }
    } else if (len == valueLen && same(start, value, len)) {
      return !negative;
    }
    if (comma == nullptr) return result;
    entry = comma + 1;
  }
}

}  // namespace Basis
