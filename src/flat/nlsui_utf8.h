// One UTF-8 sequence decoder for the 16-bit character library's converters
// and its diagnostics: both must agree on where a text turns invalid.
#ifndef FLAT_NLSUI_UTF8_H
#define FLAT_NLSUI_UTF8_H

#include <stddef.h>
#include <stdint.h>

namespace nlsui {

// Bytes that the lead byte announces (1 to 4), 0 for a byte that cannot lead.
inline unsigned utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC0) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 0;
}

// Decodes the sequence at p, of which at most avail bytes may be read
// ((size_t)-1: until a byte that ends it). Returns its length and the value
// in *v, or 0 when it is invalid: a byte that cannot lead, a continuation
// byte not of the form 10xxxxxx (NUL included), a sequence cut by avail, or
// a value above 0x10FFFF. Overlong forms and surrogates decode as they are.
inline unsigned utf8_decode(const unsigned char* p, size_t avail, uint32_t* v) {
  const unsigned n = utf8_sequence_length(p[0]);
  if (n == 0 || n > avail) return 0;
  if (n == 1) {
    *v = p[0];
    return 1;
  }
  uint32_t value = p[0] & (0x7Fu >> n);
  for (unsigned i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  if (value > 0x10FFFF) return 0;
  *v = value;
  return n;
}

// Bytes of the 1- to 3-byte encoding of one unit.
inline unsigned utf8_unit_length(uint16_t u) { return u < 0x80 ? 1 : u < 0x800 ? 2 : 3; }

inline char* utf8_put_unit(char* d, uint16_t u) {
  if (u < 0x80) {
    *d++ = static_cast<char>(u);
  } else if (u < 0x800) {
    *d++ = static_cast<char>(0xC0 | (u >> 6));
    *d++ = static_cast<char>(0x80 | (u & 0x3F));
  } else {
    *d++ = static_cast<char>(0xE0 | (u >> 12));
    *d++ = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    *d++ = static_cast<char>(0x80 | (u & 0x3F));
  }
  return d;
}

}  // namespace nlsui

#endif
