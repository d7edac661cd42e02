// UTF-8 <-> UTF-16 conversions, the 8-bit and 16-bit case functions and
// nlsui_ecvt.
#include "flat/nlsui1.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "flat/nlsui_utf8.h"
#include "i18n/qoru16/u16_cty.h"

using nlsui::utf8_decode;
using nlsui::utf8_put_unit;
using nlsui::utf8_unit_length;

namespace {

const size_t kUnlimited = static_cast<size_t>(-1);

inline const unsigned char* bytes(const char* s) { return reinterpret_cast<const unsigned char*>(s); }

const uint64_t kHighBits = 0x8080808080808080ull;

// Decodes valid UTF-8 from s[*i] into d[*k] while more than 8 input bytes
// and 8 output units remain, so that no end test is needed inside; stops
// early at what the careful loop must look at (four-byte forms, invalid
// sequences). Runs of ASCII bytes are widened eight at a time.
void utf8_to_u16_bulk(const unsigned char* s, size_t src_len, size_t* i, QOR_UTF16* d, size_t cap, size_t* k) {
  size_t p = *i, q = *k;
  while (src_len - p > 8 && cap - q > 8) {
    const unsigned b = s[p];
    if (b < 0x80) {
      // Widen eight bytes, keep those before the first non-ASCII one (the
      // rest is overwritten as the loop goes on). Little-endian byte order.
      uint64_t w;
      memcpy(&w, s + p, 8);
      for (int j = 0; j < 8; ++j) d[q + j] = s[p + j];
      const uint64_t high = w & kHighBits;
      const size_t ascii = high == 0 ? 8 : static_cast<size_t>(__builtin_ctzll(high)) / 8;
      p += ascii;
      q += ascii;
    } else if ((b & 0xE0) == 0xC0 && (s[p + 1] & 0xC0) == 0x80) {
      d[q++] = static_cast<QOR_UTF16>(((b & 0x1F) << 6) | (s[p + 1] & 0x3F));
      p += 2;
    } else if ((b & 0xF0) == 0xE0 && (s[p + 1] & 0xC0) == 0x80 && (s[p + 2] & 0xC0) == 0x80) {
      d[q++] = static_cast<QOR_UTF16>(((b & 0x0F) << 12) | ((s[p + 1] & 0x3F) << 6) | (s[p + 2] & 0x3F));
      p += 3;
    } else {
      break;  // four-byte forms and invalid bytes: the careful loop
    }
  }
  *i = p;
  *k = q;
}

// Encodes units from src[*i] into d[*k] while at least 4 units are left and
// room for 4 units of 3 bytes remains; four ASCII units at a time.
void u16_to_utf8_bulk(const QOR_UTF16* src, size_t src_len, size_t* i, char* d, size_t cap, size_t* k) {
  size_t p = *i, q = *k;
  while (src_len - p > 4 && cap - q > 12) {
    uint64_t w;
    memcpy(&w, src + p, 8);
    if ((w & 0xFF80FF80FF80FF80ull) == 0) {
      d[q] = static_cast<char>(src[p]);
      d[q + 1] = static_cast<char>(src[p + 1]);
      d[q + 2] = static_cast<char>(src[p + 2]);
      d[q + 3] = static_cast<char>(src[p + 3]);
      p += 4;
      q += 4;
      continue;
    }
    for (int j = 0; j < 4; ++j) q = static_cast<size_t>(utf8_put_unit(d + q, src[p++]) - d);
  }
  *i = p;
  *k = q;
}

}  // namespace

extern "C" {

size_t Utf8sToU2s(QOR_UTF16* dest, const char* src, size_t len) {
  if (dest == nullptr) len = kUnlimited;
  else if (len == 0) return 0;
  const unsigned char* p = bytes(src);
  size_t count = 0;
  for (;;) {
    uint32_t v;
    if (*p < 0x80) {  // the common case, without the decoder
      v = *p++;
    } else {
      const unsigned n = utf8_decode(p, kUnlimited, &v);
      if (n == 0) {
        errno = EILSEQ;
        return kUnlimited;
      }
      p += n;
    }
    if (v == 0) {
      if (dest) dest[count] = 0;
      return count;
    }
    if (v < 0x10000) {
      if (dest) dest[count] = static_cast<QOR_UTF16>(v);
      ++count;
    } else {
      if (dest) dest[count] = static_cast<QOR_UTF16>(0xD800 + ((v - 0x10000) >> 10));
      ++count;
      if (count != len) {
        if (dest) dest[count] = static_cast<QOR_UTF16>(0xDC00 + (v & 0x3FF));
        ++count;
      }
    }
    if (count == len) return len;
  }
}

size_t Utf8snToU2n(QOR_UTF16* dest, size_t dest_len, const char* src, size_t src_len, int* repl_count,
                   QOR_UTF16 repl_char) {
  if (repl_count) *repl_count = 0;
  const bool writing = dest != nullptr && dest_len > 0;
  const size_t cap = writing ? dest_len : kUnlimited;
  if (src_len == 0) return 0;
  const unsigned char* s = bytes(src);
  size_t i = 0, count = 0;
  for (;;) {
    // With a known length a 0 byte is a character like any other, and the
    // bulk loop leaves every end test to the careful one below.
    if (writing && src_len != kUnlimited) utf8_to_u16_bulk(s, src_len, &i, dest, cap, &count);
    uint32_t v;
    const unsigned n = utf8_decode(s + i, src_len == kUnlimited ? kUnlimited : src_len - i, &v);
    if (n == 0) {
      if (repl_count == nullptr) {
        if (writing) dest[count] = 0;
        errno = EILSEQ;
        return 0;
      }
      ++*repl_count;
      v = repl_char;
      i += 1;
    } else {
      i += n;
    }
    if (v < 0x10000) {
      if (writing) dest[count] = static_cast<QOR_UTF16>(v);
      ++count;
    } else {
      if (writing) dest[count] = static_cast<QOR_UTF16>(0xD800 + ((v - 0x10000) >> 10));
      ++count;
      if (count != cap) {
        if (writing) dest[count] = static_cast<QOR_UTF16>(0xDC00 + (v & 0x3FF));
        ++count;
      }
    }
    if (v == 0 && src_len == kUnlimited) return count;
    if (i >= src_len) return count;
    if (count == cap) {
      errno = ERANGE;
      return 0;
    }
  }
}

size_t U2sToUtf8s(char* dest, const QOR_UTF16* ucs, size_t len) {
  size_t count = 0;
  if (dest == nullptr) {
    for (; *ucs; ++ucs) count += utf8_unit_length(*ucs);
    return count;
  }
  // No room even for the terminator: nothing may be written.
  if (len == 0) return 0;
  for (;; ++ucs) {
    const QOR_UTF16 u = *ucs;
    if (u == 0) {
      dest[count] = 0;
      return count;
    }
    const unsigned n = utf8_unit_length(u);
    if (count + n > len) {
      dest[count] = 0;
      return count;
    }
    utf8_put_unit(dest + count, u);
    count += n;
    if (count == len) return len;
  }
}

size_t U2snToUtf8n(char* dest, size_t dest_len, const QOR_UTF16* src, size_t src_len) {
  if (src_len == 0) return 0;
  const bool writing = dest != nullptr && dest_len > 0;
  const bool terminated = src_len == kUnlimited;
  if (!writing) {
    size_t count = 0;
    for (size_t i = 0; terminated ? true : i < src_len; ++i) {
      if (terminated && src[i] == 0) return count + 1;
      count += utf8_unit_length(src[i]);
    }
    return count;
  }
  if (terminated && src[0] == 0) {
    dest[0] = 0;
    return 1;
  }
  size_t count = 0;
  for (size_t i = 0;;) {
    if (!terminated) u16_to_utf8_bulk(src, src_len, &i, dest, dest_len, &count);
    const QOR_UTF16 u = src[i];
    const unsigned n = utf8_unit_length(u);
    if (count + n > dest_len) {
      errno = ERANGE;
      return 0;
    }
    utf8_put_unit(dest + count, u);
    count += n;
    ++i;
    if (!terminated && i == src_len) return count;
    if (count == dest_len) {
      errno = ERANGE;
      return 0;
    }
    if (terminated && src[i] == 0) {
      dest[count] = 0;
      return count + 1;
    }
  }
}

size_t U2nToUtf8(char* dest, const QOR_UTF16* ucs, size_t len) {
  if (dest == nullptr) return kUnlimited;
  char* d = dest;
  for (size_t i = 0; i < len; ++i) d = utf8_put_unit(d, ucs[i]);
  return static_cast<size_t>(d - dest);
}

}  // extern "C"

// ---- 8-bit case functions --------------------------------------------------

namespace {

enum class Towards { lower, upper };

// True when the byte at p, not ASCII, starts a 2-byte character of the
// current multi-byte locale; `room` is how many bytes may be looked at.
bool starts_double_byte(const char* p, size_t room) {
  if (room < 2 || p[1] == 0) return false;
  mbstate_t st;
  memset(&st, 0, sizeof st);
  return mbrlen(p, 2, &st) == 2;
}

inline char map_byte(unsigned char b, Towards to) {
  if (to == Towards::lower) {
    if (b >= 'A' && b <= 'Z') return static_cast<char>(b + 32);
    if (b >= 0x80) return static_cast<char>(tolower(b));
  } else {
    if (b >= 'a' && b <= 'z') return static_cast<char>(b - 32);
    if (b >= 0x80) return static_cast<char>(toupper(b));
  }
  return static_cast<char>(b);
}

// Maps src into dst (the same string for the in-place forms) over at most
// len bytes, stopping after the terminator, which is copied.
void map_string(char* dst, const char* src, size_t len, Towards to) {
  const bool multibyte = MB_CUR_MAX > 1;
  size_t i = 0;
  while (i < len && src[i] != 0) {
    const unsigned char b = static_cast<unsigned char>(src[i]);
    if (multibyte && b >= 0x80 && starts_double_byte(src + i, len - i)) {
      dst[i] = src[i];
      dst[i + 1] = src[i + 1];
      i += 2;
      continue;
    }
    dst[i] = map_byte(b, to);
    ++i;
  }
  if (i < len) dst[i] = 0;
}

// One string's side of a case-blind comparison: yields each byte mapped
// through tolower, except the two bytes of a double-byte character.
struct CaseBlindReader {
  const unsigned char* p;
  bool multibyte;
  int raw_left = 0;

  unsigned next() {
    const unsigned char b = *p;
    if (raw_left > 0) {
      --raw_left;
    } else if (multibyte && b >= 0x80 && starts_double_byte(reinterpret_cast<const char*>(p), 2)) {
      raw_left = 1;
    } else {
      ++p;
      return static_cast<unsigned char>(tolower(b));
    }
    ++p;
    return b;
  }
};

int case_blind_compare(const char* s1, const char* s2, size_t n) {
  if (s1 == s2) return 0;
  const bool multibyte = MB_CUR_MAX > 1;
  CaseBlindReader a{bytes(s1), multibyte}, b{bytes(s2), multibyte};
  for (size_t i = 0; i < n; ++i) {
    const unsigned c1 = a.next(), c2 = b.next();
    if (c1 != c2 || c1 == 0) return static_cast<int>(c1) - static_cast<int>(c2);
  }
  return 0;
}

}  // namespace

extern "C" {

char* strtolowerR(char* s1) {
  map_string(s1, s1, kUnlimited, Towards::lower);
  return s1;
}
char* strntolowerR(char* s1, size_t len) {
  map_string(s1, s1, len, Towards::lower);
  return s1;
}
char* strcpytolowerR(char* dst, const char* src) {
  map_string(dst, src, kUnlimited, Towards::lower);
  return dst;
}
char* strtoupperR(char* s1) {
  map_string(s1, s1, kUnlimited, Towards::upper);
  return s1;
}
char* strntoupperR(char* s1, size_t len) {
  map_string(s1, s1, len, Towards::upper);
  return s1;
}
char* strcpytoupperR(char* dst, const char* src) {
  map_string(dst, src, kUnlimited, Towards::upper);
  return dst;
}
int strcasecmpR(const char* s1, const char* s2) { return case_blind_compare(s1, s2, kUnlimited); }
int strncasecmpR(const char* s1, const char* s2, size_t n) { return case_blind_compare(s1, s2, n); }

}  // extern "C"

// ---- 16-bit case functions -------------------------------------------------

namespace {

inline QOR_UTF16 lower_unit(QOR_UTF16 u) {
  if (u >= 'A' && u <= 'Z') return static_cast<QOR_UTF16>(u + 32);
  return u >= 0x80 ? static_cast<QOR_UTF16>(tolowerU16(u)) : u;
}
inline QOR_UTF16 upper_unit(QOR_UTF16 u) {
  if (u >= 'a' && u <= 'z') return static_cast<QOR_UTF16>(u - 32);
  return u >= 0x80 ? static_cast<QOR_UTF16>(toupperU16(u)) : u;
}

template <QOR_UTF16 (*Map)(QOR_UTF16)>
void map_units(QOR_UTF16* dst, const QOR_UTF16* src, size_t len) {
  size_t i = 0;
  for (; i < len && src[i] != 0; ++i) dst[i] = Map(src[i]);
  if (i < len) dst[i] = 0;
}

int case_blind_compare(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n) {
  if (s1 == s2) return 0;
  for (size_t i = 0; i < n; ++i) {
    const QOR_UTF16 c1 = static_cast<QOR_UTF16>(tolowerU16(s1[i]));
    const QOR_UTF16 c2 = static_cast<QOR_UTF16>(tolowerU16(s2[i]));
    if (c1 != c2 || c1 == 0) return static_cast<int>(c1) - static_cast<int>(c2);
  }
  return 0;
}

}  // namespace

extern "C" {

QOR_UTF16* strtolowerU16(QOR_UTF16* s1) {
  map_units<lower_unit>(s1, s1, kUnlimited);
  return s1;
}
QOR_UTF16* strntolowerU16(QOR_UTF16* s1, size_t len) {
  map_units<lower_unit>(s1, s1, len);
  return s1;
}
QOR_UTF16* strcpytolowerU16(QOR_UTF16* dst, const QOR_UTF16* src) {
  map_units<lower_unit>(dst, src, kUnlimited);
  return dst;
}
QOR_UTF16* strtoupperU16(QOR_UTF16* s1) {
  map_units<upper_unit>(s1, s1, kUnlimited);
  return s1;
}
QOR_UTF16* strntoupperU16(QOR_UTF16* s1, size_t len) {
  map_units<upper_unit>(s1, s1, len);
  return s1;
}
QOR_UTF16* strcpytoupperU16(QOR_UTF16* dst, const QOR_UTF16* src) {
  map_units<upper_unit>(dst, src, kUnlimited);
  return dst;
}
int strcasecmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2) { return case_blind_compare(s1, s2, kUnlimited); }
int strncasecmpU16(const QOR_UTF16* s1, const QOR_UTF16* s2, size_t n) { return case_blind_compare(s1, s2, n); }

// ---- nlsui_ecvt ------------------------------------------------------------

char* nlsui_ecvt(double value, int ndigit, int* decpt, int* sign) {
  // Sign, digit, point, 501 digits, 'e', sign and exponent: 510 with the NUL.
  static char buf[510];
  const int n = ndigit <= 0 ? 0 : ndigit > 502 ? 502 : ndigit;
  snprintf(buf, sizeof buf, "%-+#*.*e", n == 0 ? 8 : n + 7, n == 0 ? 0 : n - 1, value);
  *sign = buf[0] == '-';
  const char* e = strchr(buf, 'e');
  const int exponent = e ? atoi(e + 1) : 0;
  int k = 0;
  for (const char* p = buf + 1; *p && p != e && k < n; ++p)
    if (*p != '.' && *p != ' ') buf[k++] = *p;
  buf[k] = 0;
  *decpt = value != 0.0 && e ? exponent + 1 : 0;
  return buf;
}

}  // extern "C"
