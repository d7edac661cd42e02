// UTF-8, UTF-16, UCS-4 and single-byte conversions of duz::UC.
//
// UTF-8 bit layout (x = payload; the five- and six-byte forms are the old
// ones that reach 0x7FFFFFFF):
//   0x00000000-0x0000007F  0xxxxxxx
//   0x00000080-0x000007FF  110xxxxx 10xxxxxx
//   0x00000800-0x0000FFFF  1110xxxx 10xxxxxx 10xxxxxx
//   0x00010000-0x001FFFFF  11110xxx 10xxxxxx 10xxxxxx 10xxxxxx
//   0x00200000-0x03FFFFFF  111110xx 10xxxxxx 10xxxxxx 10xxxxxx 10xxxxxx
//   0x04000000-0x7FFFFFFF  1111110x 10xxxxxx 10xxxxxx ... (six bytes)
//
// Every conversion runs in two gears. While the target has room for the
// largest output the remaining block of input can give, a block runs
// without target checks (and runs of 7-bit characters go sixteen or eight at
// a time). Near either end one character at a time goes through the careful
// step, which owns every result code; on TargetExhausted srcAt stays on the
// character that did not fit, so a caller continuing from srcAt loses nothing.

#include "duz/unicode"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace duz {
namespace UC {

const std::uint8_t UTF8_element_size[256] = {
    // 0x00-0x7F: one byte
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    // 0x80-0xBF: continuation bytes, no character starts here
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // 0xC0-0xDF: two, 0xE0-0xEF: three, 0xF0-0xF7: four,
    // 0xF8-0xFB: five, 0xFC-0xFF: six
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3,
    4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6};

// The marks of the lead byte and of each continuation byte, summed with the
// shifts the decoder applies: 0, 0xC0<<6 + 0x80, ...
const std::uint32_t UTF8_offsets[7] = {0x00000000u, 0x00000000u, 0x00003080u,
                                       0x000E2080u, 0x03C82080u, 0xFA082080u,
                                       0x82082080u};

const std::uint8_t UTF8_leading_byte_mark[7] = {0x00, 0x00, 0xC0, 0xE0,
                                                0xF0, 0xF8, 0xFC};

namespace {

const std::uint32_t kReplacement = 0xFFFDu;

// Below this many characters of guaranteed room the careful step is cheaper
// than setting up a block.
const std::ptrdiff_t kMinBlock = 16;

inline bool isHighSurrogate(std::uint32_t u) { return u - 0xD800u < 0x400u; }
inline bool isLowSurrogate(std::uint32_t u) { return u - 0xDC00u < 0x400u; }

inline std::ptrdiff_t roomOf(const void* at, const void* end, std::size_t unit) {
  const char* a = static_cast<const char*>(at);
  const char* e = static_cast<const char*>(end);
  return a < e ? (e - a) / static_cast<std::ptrdiff_t>(unit) : 0;
}

template <class T>
inline std::ptrdiff_t left(const T* at, const T* end) {
  return at < end ? end - at : 0;
}

// Shortest UTF-8 length of c (c <= 0x7FFFFFFF).
inline unsigned utf8Length(std::uint32_t c) {
  if (c < 0x80u) return 1;
  if (c < 0x800u) return 2;
  if (c < 0x10000u) return 3;
  if (c < 0x200000u) return 4;
  if (c < 0x4000000u) return 5;
  return 6;
}

// Writes c in len bytes, the last first.
inline utf8* putUTF8(utf8* dest, std::uint32_t c, unsigned len) {
  utf8* p = dest + len;
  switch (len) {
    case 6: *--p = static_cast<utf8>(0x80u | (c & 0x3Fu)); c >>= 6; [[fallthrough]];
    case 5: *--p = static_cast<utf8>(0x80u | (c & 0x3Fu)); c >>= 6; [[fallthrough]];
    case 4: *--p = static_cast<utf8>(0x80u | (c & 0x3Fu)); c >>= 6; [[fallthrough]];
    case 3: *--p = static_cast<utf8>(0x80u | (c & 0x3Fu)); c >>= 6; [[fallthrough]];
    case 2: *--p = static_cast<utf8>(0x80u | (c & 0x3Fu)); c >>= 6; [[fallthrough]];
    default: *--p = static_cast<utf8>(c | UTF8_leading_byte_mark[len]);
  }
  return dest + len;
}

// Sums a sequence of len bytes (1-6) without looking at the continuation
// marks; 32-bit wrap-around is part of the scheme for six-byte leads.
inline std::uint32_t getUTF8(const utf8* p, unsigned len) {
  std::uint32_t c = 0;
  switch (len) {
    case 6: c += *p++; c <<= 6; [[fallthrough]];
    case 5: c += *p++; c <<= 6; [[fallthrough]];
    case 4: c += *p++; c <<= 6; [[fallthrough]];
    case 3: c += *p++; c <<= 6; [[fallthrough]];
    case 2: c += *p++; c <<= 6; [[fallthrough]];
    default: c += *p;
  }
  return c - UTF8_offsets[len];
}

// UTF-16 unit layouts. bytesLE: the unit's bytes lie low byte first, which
// lets the SSE2 runs move them as 16-bit lanes.
struct NativeUnits {
  typedef utf16 Unit;
  static const bool bytesLE = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
  static std::uint32_t get(const Unit* p) { return *p; }
  static void put(Unit* p, std::uint32_t u) { *p = static_cast<utf16>(u); }
};

struct PairsBE {
  typedef usc2_bytes Unit;
  static const bool bytesLE = false;
  static std::uint32_t get(const Unit* p) {
    return static_cast<std::uint32_t>(p->bytes[0]) << 8 | p->bytes[1];
  }
  static void put(Unit* p, std::uint32_t u) {
    p->bytes[0] = static_cast<std::uint8_t>(u >> 8);
    p->bytes[1] = static_cast<std::uint8_t>(u);
  }
};

struct PairsLE {
  typedef usc2_bytes Unit;
  static const bool bytesLE = true;
  static std::uint32_t get(const Unit* p) {
    return static_cast<std::uint32_t>(p->bytes[1]) << 8 | p->bytes[0];
  }
  static void put(Unit* p, std::uint32_t u) {
    p->bytes[0] = static_cast<std::uint8_t>(u);
    p->bytes[1] = static_cast<std::uint8_t>(u >> 8);
  }
};

// ---- UTF-16 -> UTF-8 ----------------------------------------------------

// Copies a run of 7-bit units eight at a time; returns the units taken.
template <class L>
inline std::ptrdiff_t asciiRunFrom16(const typename L::Unit* src,
                                     std::ptrdiff_t n, utf8* dest) {
  std::ptrdiff_t i = 0;
#if defined(__SSE2__)
  // Lanes are read little-endian: a big-endian pair shows its high byte in
  // the lane's low half.
  const __m128i high = L::bytesLE ? _mm_set1_epi16(static_cast<short>(0xFF80))
                                  : _mm_set1_epi16(0x80FF);
  for (; n - i >= 8; i += 8) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(v, high),
                                         _mm_setzero_si128())) != 0xFFFF)
      break;
    if (!L::bytesLE) v = _mm_srli_epi16(v, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + i),
                     _mm_packus_epi16(v, v));
  }
#endif
  for (; i < n; ++i) {
    std::uint32_t u = L::get(src + i);
    if (u >= 0x80u) break;
    dest[i] = static_cast<utf8>(u);
  }
  return i;
}

// Converts [src, blockEnd) where the target holds 3 bytes per unit. A high
// surrogate as the block's last unit is left for the careful step.
template <class L>
void blockFrom16(const typename L::Unit*& src, const typename L::Unit* blockEnd,
                 utf8*& dest) {
  const typename L::Unit* s = src;
  utf8* d = dest;
  while (s < blockEnd) {
    std::uint32_t u = L::get(s);
    if (u < 0x80u) {
      std::ptrdiff_t n = asciiRunFrom16<L>(s, blockEnd - s, d);
      s += n;
      d += n;
      continue;
    }
    if (u < 0x800u) {
      d[0] = static_cast<utf8>(0xC0u | (u >> 6));
      d[1] = static_cast<utf8>(0x80u | (u & 0x3Fu));
      d += 2;
      ++s;
      continue;
    }
    if (isHighSurrogate(u)) {
      if (blockEnd - s < 2) break;
      std::uint32_t low = L::get(s + 1);
      if (isLowSurrogate(low)) {
        std::uint32_t c = ((u - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
        d = putUTF8(d, c, 4);
        s += 2;
        continue;
      }
    }
    d = putUTF8(d, u, 3);
    ++s;
  }
  src = s;
  dest = d;
}

template <class L>
ConversionResult from16(const typename L::Unit* src,
                        const typename L::Unit* srcEnd,
                        const typename L::Unit*& srcAt, utf8* dest,
                        const utf8* destEnd, utf8*& destAt) {
  ConversionResult result = Success;
  while (src < srcEnd) {
    std::ptrdiff_t block = left(src, srcEnd);
    std::ptrdiff_t fits = left<utf8>(dest, destEnd) / 3;
    if (fits < block) block = fits;
    if (block >= kMinBlock) {
      blockFrom16<L>(src, src + block, dest);
      continue;
    }
    std::uint32_t c = L::get(src);
    unsigned units = 1;
    if (isHighSurrogate(c)) {
      if (srcEnd - src < 2) {
        result = SourceExhausted;
        break;
      }
      std::uint32_t low = L::get(src + 1);
      if (isLowSurrogate(low)) {
        c = ((c - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u;
        units = 2;
      }
    }
    unsigned len = utf8Length(c);
    if (left<utf8>(dest, destEnd) < static_cast<std::ptrdiff_t>(len)) {
      result = TargetExhausted;
      break;
    }
    dest = putUTF8(dest, c, len);
    src += units;
  }
  srcAt = src;
  destAt = dest;
  return result;
}

// ---- UTF-8 -> UTF-16 ----------------------------------------------------

// Widens a run of 7-bit bytes; returns the bytes taken. The target holds at
// least n units.
template <class L>
inline std::ptrdiff_t asciiRunTo16(const utf8* src, std::ptrdiff_t n,
                                   typename L::Unit* dest) {
  std::ptrdiff_t i = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    if (_mm_movemask_epi8(v) != 0) break;
    __m128i lo = L::bytesLE ? _mm_unpacklo_epi8(v, zero) : _mm_unpacklo_epi8(zero, v);
    __m128i hi = L::bytesLE ? _mm_unpackhi_epi8(v, zero) : _mm_unpackhi_epi8(zero, v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i), lo);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + i + 8), hi);
  }
#endif
  for (; i < n && src[i] < 0x80u; ++i) L::put(dest + i, src[i]);
  return i;
}

// Converts the sequences that lie wholly in [src, blockEnd) where the target
// holds one unit per byte (no sequence gives more units than it has bytes).
// Stops at a byte that starts no character or a sequence cut by blockEnd.
template <class L>
void blockTo16(const utf8*& src, const utf8* blockEnd,
               typename L::Unit*& dest) {
  const utf8* s = src;
  typename L::Unit* d = dest;
  while (s < blockEnd) {
    utf8 b = *s;
    if (b < 0x80u) {
      std::ptrdiff_t n = asciiRunTo16<L>(s, blockEnd - s, d);
      s += n;
      d += n;
      continue;
    }
    unsigned len = UTF8_element_size[b];
    if (len == 0 || blockEnd - s < static_cast<std::ptrdiff_t>(len)) break;
    std::uint32_t c = getUTF8(s, len);
    s += len;
    if (c < 0x10000u) {
      L::put(d++, c);
    } else if (c <= 0x10FFFFu) {
      c -= 0x10000u;
      L::put(d++, 0xD800u + (c >> 10));
      L::put(d++, 0xDC00u + (c & 0x3FFu));
    } else {
      L::put(d++, kReplacement);
    }
  }
  src = s;
  dest = d;
}

template <class L>
ConversionResult to16(const utf8* src, const utf8* srcEnd, const utf8*& srcAt,
                      typename L::Unit* dest, const typename L::Unit* destEnd,
                      typename L::Unit*& destAt) {
  ConversionResult result = Success;
  while (src < srcEnd) {
    std::ptrdiff_t block = left(src, srcEnd);
    std::ptrdiff_t fits = left<typename L::Unit>(dest, destEnd);
    if (fits < block) block = fits;
    if (block >= kMinBlock) {
      const utf8* before = src;
      blockTo16<L>(src, src + block, dest);
      if (src != before) continue;
    }
    unsigned len = UTF8_element_size[*src];
    if (len == 0) {
      result = SourceCorrupted;
      break;
    }
    if (srcEnd - src < static_cast<std::ptrdiff_t>(len)) {
      result = SourceExhausted;
      break;
    }
    std::uint32_t c = getUTF8(src, len);
    std::ptrdiff_t units = (c >= 0x10000u && c <= 0x10FFFFu) ? 2 : 1;
    if (left<typename L::Unit>(dest, destEnd) < units) {
      result = TargetExhausted;
      break;
    }
    if (units == 2) {
      c -= 0x10000u;
      L::put(dest++, 0xD800u + (c >> 10));
      L::put(dest++, 0xDC00u + (c & 0x3FFu));
    } else {
      L::put(dest++, c < 0x10000u ? c : kReplacement);
    }
    src += len;
  }
  srcAt = src;
  destAt = dest;
  return result;
}

}  // namespace

ConversionResult convertFromUTF16(utf16 const* srcBeg, utf16 const* srcEnd,
                                  utf16 const*& srcAt, utf8* destBeg,
                                  utf8 const* destEnd, utf8*& destAt) {
  return from16<NativeUnits>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
}

ConversionResult kernelConvertFromUTF16(usc2_bytes const* srcBeg,
                                        usc2_bytes const* srcEnd,
                                        usc2_bytes const*& srcAt,
                                        bool srcSwapped, utf8* destBeg,
                                        utf8 const* destEnd, utf8*& destAt) {
  if (srcSwapped)
    return from16<PairsLE>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
  return from16<PairsBE>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
}

ConversionResult convertToUTF16(utf8 const* srcBeg, utf8 const* srcEnd,
                                utf8 const*& srcAt, utf16* destBeg,
                                utf16 const* destEnd, utf16*& destAt) {
  return to16<NativeUnits>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
}

ConversionResult kernelConvertToUTF16(utf8 const* srcBeg, utf8 const* srcEnd,
                                      utf8 const*& srcAt, usc2_bytes* destBeg,
                                      usc2_bytes* destEnd,
                                      usc2_bytes*& destAt, bool destSwapped) {
  if (destSwapped)
    return to16<PairsLE>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
  return to16<PairsBE>(srcBeg, srcEnd, srcAt, destBeg, destEnd, destAt);
}

ConversionResult convertFromUCS4(ucs4 const* srcBeg, ucs4 const* srcEnd,
                                 ucs4 const*& srcAt, utf8* destBeg,
                                 utf8 const* destEnd, utf8*& destAt) {
  ConversionResult result = Success;
  const ucs4* src = srcBeg;
  utf8* dest = destBeg;
  for (; src < srcEnd; ++src) {
    std::uint32_t c = *src;
    if (c & 0x80000000u) c = kReplacement;
    unsigned len = utf8Length(c);
    if (left<utf8>(dest, destEnd) < static_cast<std::ptrdiff_t>(len)) {
      result = TargetExhausted;
      break;
    }
    dest = putUTF8(dest, c, len);
  }
  srcAt = src;
  destAt = dest;
  return result;
}

ConversionResult convertToUCS4(utf8 const* srcBeg, utf8 const* srcEnd,
                               utf8 const*& srcAt, ucs4* destBeg,
                               ucs4 const* destEnd, ucs4*& destAt) {
  ConversionResult result = Success;
  const utf8* src = srcBeg;
  ucs4* dest = destBeg;
  while (src < srcEnd) {
    unsigned len = UTF8_element_size[*src];
    if (len == 0) {
      result = SourceCorrupted;
      break;
    }
    if (srcEnd - src < static_cast<std::ptrdiff_t>(len)) {
      result = SourceExhausted;
      break;
    }
    if (dest >= destEnd) {
      result = TargetExhausted;
      break;
    }
    std::uint32_t c = getUTF8(src, len);
    *dest++ = (c & 0x80000000u) ? kReplacement : c;
    src += len;
  }
  srcAt = src;
  destAt = dest;
  return result;
}

ConversionResult bytelen(utf8 const* srcBeg, utf8 const* srcEnd,
                         utf8 const*& srcAt, unsigned int& charCountUTF8,
                         unsigned int& byteLength) {
  ConversionResult result = Success;
  const utf8* src = srcBeg;
  unsigned int chars = 0;
  while (src < srcEnd && *src != 0) {
    unsigned len = UTF8_element_size[*src];
    if (len == 0) {
      result = SourceCorrupted;
      break;
    }
    if (srcEnd - src < static_cast<std::ptrdiff_t>(len)) {
      result = SourceExhausted;
      break;
    }
    ++chars;
    src += len;
  }
  srcAt = src;
  charCountUTF8 = chars;
  byteLength = static_cast<unsigned int>(src - srcBeg);
  return result;
}

ConversionResult convertFromASCII(std::int8_t const* srcBeg,
                                  std::int8_t const* srcEnd,
                                  std::int8_t const*& srcAt, utf8* destBeg,
                                  utf8 const* destEnd, utf8*& destAt) {
  ConversionResult result = Success;
  const std::int8_t* src = srcBeg;
  utf8* dest = destBeg;
  for (; src < srcEnd; ++src) {
    // The source type is signed; the byte is the code point 0-255.
    std::uint32_t b = static_cast<std::uint8_t>(*src);
    std::ptrdiff_t room = left<utf8>(dest, destEnd);
    if (b < 0x80u) {
      if (room < 1) {
        result = TargetExhausted;
        break;
      }
      *dest++ = static_cast<utf8>(b);
    } else {
      if (room < 2) {
        result = TargetExhausted;
        break;
      }
      *dest++ = static_cast<utf8>(0xC0u | (b >> 6));
      *dest++ = static_cast<utf8>(0x80u | (b & 0x3Fu));
    }
  }
  srcAt = src;
  destAt = dest;
  return result;
}

ConversionResult convertToASCII(utf8 const* srcBeg, utf8 const* srcEnd,
                                utf8 const*& srcAt, std::int8_t* destBeg,
                                std::int8_t const* destEnd,
                                std::int8_t*& destAt, char replaceChar,
                                unsigned int& replaceCount) {
  ConversionResult result = Success;
  const utf8* src = srcBeg;
  std::int8_t* dest = destBeg;
  unsigned int replaced = 0;
  while (src < srcEnd) {
    if (dest >= destEnd) {
      result = TargetExhausted;
      break;
    }
    utf8 b = *src;
    unsigned len = UTF8_element_size[b];
    if (len == 0 || srcEnd - src < static_cast<std::ptrdiff_t>(len)) {
      result = SourceCorrupted;
      break;
    }
    if (len == 1) {
      *dest++ = static_cast<std::int8_t>(b);
      ++src;
      continue;
    }
    if (b > 0xC3u) {
      // Above U+00FF: no single byte holds it.
      if (replaceChar == 0) {
        result = SourceCorrupted;
        break;
      }
      *dest++ = static_cast<std::int8_t>(replaceChar);
      ++replaced;
      src += len;
      continue;
    }
    if (b == 0xC0u) {
      // C0 xx is an overlong form of U+0000-U+003F (NUL and '/' among them).
      result = SourceCorrupted;
      break;
    }
    utf8 second = src[1];
    if ((second & 0xC0u) != 0x80u) {
      result = SourceCorrupted;
      ++src;
      break;
    }
    *dest++ = static_cast<std::int8_t>(
        static_cast<std::uint8_t>((b << 6) | (second & 0x3Fu)));
    src += 2;
  }
  srcAt = src;
  destAt = dest;
  replaceCount = replaced;
  return result;
}

}  // namespace UC
}  // namespace duz
