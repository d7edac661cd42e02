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
// without target checks; between UTF-8 and UTF-16 it goes sixteen bytes or
// units at a time with SSE2 where the text is plain enough (anything odd,
// such as a lone surrogate or a lenient UTF-8 form, is stepped through one
// character at a time). Near either end one character at a time goes
// through the careful step, which owns every result code; on
// TargetExhausted srcAt stays on the character that did not fit, so a
// caller continuing from srcAt loses nothing.

#include "duz/unicode"

#include <cstddef>
#include <cstring>

// DUZ_UNICODE_PORTABLE leaves out the SSE2 paths (the fuzz preset builds
// that variant too, so the portable code stays tested on x86).
#if defined(__SSE2__) && !defined(DUZ_UNICODE_PORTABLE)
#define DUZ_UNICODE_SSE2 1
#include <emmintrin.h>
#include <tmmintrin.h>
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

}  // namespace

namespace impl {
// Read by the blocks between UTF-16 and UTF-8: pack the output with the
// SSSE3 shuffle (the processor has it) or store it unit by unit (SSE2).
// Tests switch it to reach both.
bool g_shuffle =
#if defined(DUZ_UNICODE_SSE2)
    __builtin_cpu_supports("ssse3");
#else
    false;
#endif
}  // namespace impl

namespace {
using impl::g_shuffle;

inline bool isHighSurrogate(std::uint32_t u) { return u - 0xD800u < 0x400u; }
inline bool isLowSurrogate(std::uint32_t u) { return u - 0xDC00u < 0x400u; }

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

// Length of the UTF-8 sequence starting at src (src < srcEnd): SourceCorrupted
// for a byte that starts none, SourceExhausted when srcEnd cuts it.
inline ConversionResult sequenceAt(const utf8* src, const utf8* srcEnd,
                                   unsigned& len) {
  len = UTF8_element_size[*src];
  if (len == 0) return SourceCorrupted;
  if (srcEnd - src < static_cast<std::ptrdiff_t>(len)) return SourceExhausted;
  return Success;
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

// Writes a unit outside the surrogate range in one, two or three bytes
// without branching on its class (mixed text defeats branch prediction).
// Always stores three bytes: the caller has room for them.
inline utf8* putBmpUnit(utf8* d, std::uint32_t u) {
  std::uint32_t one = u >= 0x80u, three = u >= 0x800u;
  std::uint32_t b0 = three ? (0xE0u | (u >> 12)) : one ? (0xC0u | (u >> 6)) : u;
  std::uint32_t b1 = 0x80u | ((three ? u >> 6 : u) & 0x3Fu);
  d[0] = static_cast<utf8>(b0);
  d[1] = static_cast<utf8>(b1);
  d[2] = static_cast<utf8>(0x80u | (u & 0x3Fu));
  return d + 1 + one + three;
}

#if defined(DUZ_UNICODE_SSE2)
// Eight units as native 16-bit lanes.
template <class L>
inline __m128i loadEight(const typename L::Unit* src) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  if (!L::bytesLE) v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
  return v;
}

// The UTF-8 bytes of four units, each in the low bytes of its 32-bit lane,
// and their lengths. With Pairs, a high surrogate (lanes in high) takes the
// low one in the next lane (next, lanes in low) into a four-byte sequence;
// the low one then gives no bytes.
template <bool Pairs>
inline __m128i encodeFour(__m128i u, __m128i next, __m128i high, __m128i low, __m128i& len) {
  const __m128i m3F = _mm_set1_epi32(0x3F), m80 = _mm_set1_epi32(0x80);
  __m128i low6 = _mm_or_si128(m80, _mm_and_si128(u, m3F));
  __m128i mid6 = _mm_or_si128(m80, _mm_and_si128(_mm_srli_epi32(u, 6), m3F));
  __m128i two = _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xC0), _mm_srli_epi32(u, 6)),
                             _mm_slli_epi32(low6, 8));
  __m128i three = _mm_or_si128(
      _mm_or_si128(_mm_set1_epi32(0xE0), _mm_srli_epi32(u, 12)),
      _mm_or_si128(_mm_slli_epi32(mid6, 8), _mm_slli_epi32(low6, 16)));
  __m128i lt80 = _mm_cmplt_epi32(u, m80);
  __m128i lt800 = _mm_cmplt_epi32(u, _mm_set1_epi32(0x800));
  __m128i w = _mm_or_si128(_mm_and_si128(lt80, u),
                           _mm_or_si128(_mm_and_si128(_mm_andnot_si128(lt80, lt800), two),
                                        _mm_andnot_si128(lt800, three)));
  // 3 + (-1 when below 0x80) + (-1 when below 0x800)
  len = _mm_add_epi32(_mm_set1_epi32(3), _mm_add_epi32(lt80, lt800));
  if (Pairs) {
    const __m128i m3FF = _mm_set1_epi32(0x3FF);
    __m128i c = _mm_add_epi32(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(u, m3FF), 10),
                                           _mm_and_si128(next, m3FF)),
                              _mm_set1_epi32(0x10000));
    __m128i four = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_set1_epi32(0xF0), _mm_srli_epi32(c, 18)),
                     _mm_slli_epi32(_mm_or_si128(m80, _mm_and_si128(_mm_srli_epi32(c, 12), m3F)), 8)),
        _mm_or_si128(_mm_slli_epi32(_mm_or_si128(m80, _mm_and_si128(_mm_srli_epi32(c, 6), m3F)), 16),
                     _mm_slli_epi32(_mm_or_si128(m80, _mm_and_si128(c, m3F)), 24)));
    w = _mm_or_si128(_mm_andnot_si128(high, w), _mm_and_si128(high, four));
    // +1 for a high surrogate, -3 for a low one
    len = _mm_sub_epi32(_mm_sub_epi32(len, high), _mm_and_si128(low, _mm_set1_epi32(3)));
  }
  return w;
}

// Encodes eight units (see encodeFour) and stores each lane's bytes at its
// offset: a lane of no bytes shares its offset with the next lane, which
// overwrites it, so the stores are independent. Returns the bytes written;
// stores up to one byte past them.
template <bool Pairs>
inline std::ptrdiff_t encodeEight(__m128i u, __m128i high, __m128i low, bool lastWaits, utf8* dest) {
  const __m128i zero = _mm_setzero_si128();
  __m128i next = _mm_srli_si128(u, 2);
  __m128i len0, len1;
  alignas(16) std::uint32_t words[8], offset[8];
  _mm_store_si128(reinterpret_cast<__m128i*>(words),
                  encodeFour<Pairs>(_mm_unpacklo_epi16(u, zero), _mm_unpacklo_epi16(next, zero),
                                    _mm_unpacklo_epi16(high, high), _mm_unpacklo_epi16(low, low), len0));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 4),
                  encodeFour<Pairs>(_mm_unpackhi_epi16(u, zero), _mm_unpackhi_epi16(next, zero),
                                    _mm_unpackhi_epi16(high, high), _mm_unpackhi_epi16(low, low), len1));
  if (lastWaits) len1 = _mm_and_si128(len1, _mm_set_epi32(0, -1, -1, -1));
  // Inclusive sums within each half, then the first half's total on the second.
  __m128i sum0 = _mm_add_epi32(len0, _mm_slli_si128(len0, 4));
  sum0 = _mm_add_epi32(sum0, _mm_slli_si128(sum0, 8));
  __m128i sum1 = _mm_add_epi32(len1, _mm_slli_si128(len1, 4));
  sum1 = _mm_add_epi32(sum1, _mm_slli_si128(sum1, 8));
  sum1 = _mm_add_epi32(sum1, _mm_shuffle_epi32(sum0, 0xFF));
  _mm_store_si128(reinterpret_cast<__m128i*>(offset), _mm_sub_epi32(sum0, len0));
  _mm_store_si128(reinterpret_cast<__m128i*>(offset + 4), _mm_sub_epi32(sum1, len1));
  for (int i = 0; i < 8; ++i) std::memcpy(dest + offset[i], &words[i], 4);
  return static_cast<std::ptrdiff_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(sum1, 0xFF)));
}
#endif

#if defined(DUZ_UNICODE_SSE2)
// The UTF-8 bytes of eight units in 16-bit lanes: lead, second and third
// byte, and the length (1-3). With Pairs, the four bytes of a surrogate
// pair are split two and two over its lanes (high and low mark them, prev
// holds the unit before each lane): the high lane's bytes depend on it
// alone, the low lane's on its own bits and the high unit's lowest two.
template <bool Pairs>
inline void bytesOfEight(__m128i u, __m128i prev, __m128i high, __m128i low, __m128i& b0,
                         __m128i& b1, __m128i& b2, __m128i& len) {
  const __m128i zero = _mm_setzero_si128(), m3F = _mm_set1_epi16(0x3F), m80 = _mm_set1_epi16(0x80);
  __m128i lt80 = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(-128)), zero);
  __m128i lt800 = _mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(static_cast<short>(0xF800))), zero);
  __m128i lead2 = _mm_or_si128(_mm_set1_epi16(0xC0), _mm_srli_epi16(u, 6));
  __m128i lead3 = _mm_or_si128(_mm_set1_epi16(0xE0), _mm_srli_epi16(u, 12));
  __m128i low6 = _mm_or_si128(m80, _mm_and_si128(u, m3F));
  __m128i mid6 = _mm_or_si128(m80, _mm_and_si128(_mm_srli_epi16(u, 6), m3F));
  b0 = _mm_or_si128(_mm_and_si128(lt80, u),
                    _mm_or_si128(_mm_and_si128(_mm_andnot_si128(lt80, lt800), lead2),
                                 _mm_andnot_si128(lt800, lead3)));
  b1 = _mm_or_si128(_mm_and_si128(lt800, low6), _mm_andnot_si128(lt800, mid6));
  b2 = low6;
  len = _mm_add_epi16(_mm_set1_epi16(3), _mm_add_epi16(lt80, lt800));
  if (Pairs) {
    // w: the value's bits 10-20 (plane and top bits), from the high unit.
    __m128i w = _mm_add_epi16(_mm_and_si128(u, _mm_set1_epi16(0x3FF)), _mm_set1_epi16(0x40));
    __m128i high0 = _mm_or_si128(_mm_set1_epi16(0xF0), _mm_srli_epi16(w, 8));
    __m128i high1 = _mm_or_si128(m80, _mm_and_si128(_mm_srli_epi16(w, 2), m3F));
    __m128i low0 = _mm_or_si128(
        m80, _mm_or_si128(_mm_slli_epi16(_mm_and_si128(prev, _mm_set1_epi16(0x03)), 4),
                          _mm_and_si128(_mm_srli_epi16(u, 6), _mm_set1_epi16(0x0F))));
    __m128i pair = _mm_or_si128(high, low);
    b0 = _mm_or_si128(_mm_andnot_si128(pair, b0),
                      _mm_or_si128(_mm_and_si128(high, high0), _mm_and_si128(low, low0)));
    b1 = _mm_or_si128(_mm_andnot_si128(pair, b1),
                      _mm_or_si128(_mm_and_si128(high, high1), _mm_and_si128(low, low6)));
    len = _mm_add_epi16(len, pair);  // 3 - 1 for either half
  }
}

// Where the processor has SSSE3 (asked once), the sixteen units' bytes are
// packed four units at a time with a byte shuffle instead of sixteen
// stores. A table row per four lengths (0-3, two bits each) lists the bytes
// to keep from the four 32-bit words.
struct CompactTable {
  std::uint8_t row[256][16];
};
constexpr CompactTable makeCompactTable() {
  CompactTable t{};
  for (int i = 0; i < 256; ++i) {
    int k = 0;
    for (int unit = 0; unit < 4; ++unit)
      for (int b = 0; b < ((i >> (2 * unit)) & 3); ++b) t.row[i][k++] = static_cast<std::uint8_t>(4 * unit + b);
    for (; k < 16; ++k) t.row[i][k] = 0x80;  // a zero byte
  }
  return t;
}
alignas(16) constexpr CompactTable kCompact = makeCompactTable();

// Stores the bytes of the four word vectors (four units each, text order)
// at dest; len holds each unit's length, sum the running totals. Stores up
// to sixteen bytes past the start of the last group's bytes.
__attribute__((target("ssse3"))) void storeCompact(const __m128i* words, __m128i len, __m128i sum,
                                                  utf8* dest) {
  // Per group: len0 + 4 len1 + 16 len2 + 64 len3.
  __m128i idx = _mm_madd_epi16(_mm_maddubs_epi16(len, _mm_set1_epi16(0x0401)),
                               _mm_set1_epi32(0x00100001));
  alignas(16) std::uint32_t row[4];
  alignas(16) std::uint8_t at[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(row), idx);
  _mm_store_si128(reinterpret_cast<__m128i*>(at), sum);
  const std::uint8_t start[4] = {0, at[3], at[7], at[11]};
  for (int g = 0; g < 4; ++g)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + start[g]),
                     _mm_shuffle_epi8(words[g], _mm_load_si128(reinterpret_cast<const __m128i*>(
                                                    kCompact.row[row[g]]))));
}

// The other way, a table row per eight lanes of 16-bit units: the bytes of
// the lanes whose bit is set, in order.
struct SelectTable {
  std::uint8_t row[256][16];
};
constexpr SelectTable makeSelectTable() {
  SelectTable t{};
  for (int i = 0; i < 256; ++i) {
    int k = 0;
    for (int lane = 0; lane < 8; ++lane)
      if ((i >> lane) & 1) {
        t.row[i][k++] = static_cast<std::uint8_t>(2 * lane);
        t.row[i][k++] = static_cast<std::uint8_t>(2 * lane + 1);
      }
    for (; k < 16; ++k) t.row[i][k] = 0x80;
  }
  return t;
}
alignas(16) constexpr SelectTable kSelect = makeSelectTable();

// Four lanes of two units each (32 bits): a row per four counts (0-2 units,
// two bits each) lists the bytes of the units to keep.
struct PairTable {
  std::uint8_t row[256][16];
};
constexpr PairTable makePairTable() {
  PairTable t{};
  for (int i = 0; i < 256; ++i) {
    int k = 0;
    for (int lane = 0; lane < 4; ++lane) {
      int const units = (i >> (2 * lane)) & 3;
      for (int b = 0; b < 2 * units && b < 4; ++b) t.row[i][k++] = static_cast<std::uint8_t>(4 * lane + b);
    }
    for (; k < 16; ++k) t.row[i][k] = 0x80;
  }
  return t;
}
alignas(16) constexpr PairTable kPairs = makePairTable();

// Stores the kept units of sixteen lanes of two units each (four vectors of
// four lanes): count holds each lane's units (0-2) as bytes, sum their
// running totals. Stores eight units from the start of the last group's
// units at most.
__attribute__((target("ssse3"))) void storePairs(const __m128i* both, __m128i count, __m128i sum,
                                                unsigned char* dest) {
  __m128i idx = _mm_madd_epi16(_mm_maddubs_epi16(count, _mm_set1_epi16(0x0401)),
                               _mm_set1_epi32(0x00100001));
  alignas(16) std::uint32_t row[4];
  alignas(16) std::uint8_t at[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(row), idx);
  _mm_store_si128(reinterpret_cast<__m128i*>(at), sum);
  const unsigned start[4] = {0, at[3], at[7], at[11]};
  for (int g = 0; g < 4; ++g)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * start[g]),
                     _mm_shuffle_epi8(both[g], _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.row[row[g]]))));
}

// Stores the units of the lanes whose bit of keep is set, in order: lanes
// 0-7 from lo, 8-15 from hi; n0 is the count of the first eight. Stores
// sixteen units from dest at most.
__attribute__((target("ssse3"))) void storeSelected(__m128i lo, __m128i hi, unsigned keep, unsigned n0,
                                                   unsigned char* dest) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest),
                   _mm_shuffle_epi8(lo, _mm_load_si128(reinterpret_cast<const __m128i*>(kSelect.row[keep & 0xFF]))));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 2 * n0),
                   _mm_shuffle_epi8(hi, _mm_load_si128(reinterpret_cast<const __m128i*>(kSelect.row[keep >> 8]))));
}

// Converts sixteen units (see bytesOfEight) and stores each unit's bytes
// at its offset; a later store overwrites what an earlier one left past
// its own bytes, so the stores are independent. lastWaits: the last unit is
// a high surrogate that is left out. Returns the bytes written; stores up
// to three bytes past them.
template <bool Pairs, bool Shuffle>
inline std::ptrdiff_t encodeSixteen(__m128i u0, __m128i u1, __m128i high0, __m128i high1,
                                    __m128i low0, __m128i low1, bool lastWaits, utf8* dest) {
  const __m128i zero = _mm_setzero_si128();
  __m128i a0, a1, a2, alen, c0, c1, c2, clen;
  bytesOfEight<Pairs>(u0, _mm_slli_si128(u0, 2), high0, low0, a0, a1, a2, alen);
  bytesOfEight<Pairs>(u1, _mm_or_si128(_mm_slli_si128(u1, 2), _mm_srli_si128(u0, 14)), high1, low1, c0, c1,
                      c2, clen);
  __m128i first = _mm_packus_epi16(a0, c0), second = _mm_packus_epi16(a1, c1);
  __m128i third = _mm_packus_epi16(a2, c2), len = _mm_packus_epi16(alen, clen);
  if (lastWaits) len = _mm_srli_si128(_mm_slli_si128(len, 1), 1);
  // Each unit's bytes in one 32-bit word, in text order.
  __m128i lo12 = _mm_unpacklo_epi8(first, second), hi12 = _mm_unpackhi_epi8(first, second);
  __m128i lo3 = _mm_unpacklo_epi8(third, zero), hi3 = _mm_unpackhi_epi8(third, zero);
  alignas(16) std::uint32_t words[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), _mm_unpacklo_epi16(lo12, lo3));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 4), _mm_unpackhi_epi16(lo12, lo3));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 8), _mm_unpacklo_epi16(hi12, hi3));
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 12), _mm_unpackhi_epi16(hi12, hi3));
  // Offsets: the lengths summed over the lanes before each.
  __m128i sum = _mm_add_epi8(len, _mm_slli_si128(len, 1));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
  if (Shuffle) {
    storeCompact(reinterpret_cast<const __m128i*>(words), len, sum, dest);
    return static_cast<std::ptrdiff_t>(static_cast<unsigned>(_mm_extract_epi16(sum, 7)) >> 8);
  }
  alignas(16) std::uint8_t offset[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(offset), _mm_sub_epi8(sum, len));
  for (int i = 0; i < 16; ++i) std::memcpy(dest + offset[i], &words[i], 4);
  return static_cast<std::ptrdiff_t>(static_cast<unsigned>(_mm_extract_epi16(sum, 7)) >> 8);
}
#endif

// Converts the sixteen units at src, or the first fifteen when the last is
// a high surrogate, when every surrogate among them is half of a pair; sets
// taken to the units converted and returns the bytes written, or returns 0
// (the caller then takes eight at a time). May store up to three bytes past
// the text written: the caller has room.
template <class L, bool Shuffle>
inline std::ptrdiff_t sixteenFrom16(const typename L::Unit* src, utf8* dest, int& taken) {
  taken = 16;
#if defined(DUZ_UNICODE_SSE2)
  __m128i u0 = loadEight<L>(src), u1 = loadEight<L>(src + 8);
  const __m128i zero = _mm_setzero_si128();
  __m128i any = _mm_or_si128(u0, u1);
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(any, _mm_set1_epi16(-128)), zero)) == 0xFFFF) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_packus_epi16(u0, u1));
    return 16;
  }
  const __m128i tenBits = _mm_set1_epi16(static_cast<short>(0xFC00));
  const __m128i d800 = _mm_set1_epi16(static_cast<short>(0xD800)), dc00 = _mm_set1_epi16(static_cast<short>(0xDC00));
  __m128i high0 = _mm_cmpeq_epi16(_mm_and_si128(u0, tenBits), d800);
  __m128i high1 = _mm_cmpeq_epi16(_mm_and_si128(u1, tenBits), d800);
  __m128i low0 = _mm_cmpeq_epi16(_mm_and_si128(u0, tenBits), dc00);
  __m128i low1 = _mm_cmpeq_epi16(_mm_and_si128(u1, tenBits), dc00);
  // One mask byte per unit.
  __m128i high = _mm_packs_epi16(high0, high1), low = _mm_packs_epi16(low0, low1);
  unsigned highBits = static_cast<unsigned>(_mm_movemask_epi8(high));
  if ((highBits | static_cast<unsigned>(_mm_movemask_epi8(low))) == 0)
    return encodeSixteen<false, Shuffle>(u0, u1, zero, zero, zero, zero, false, dest);
  // Unit i is a low surrogate exactly when unit i-1 is a high one; a high
  // last unit waits for its partner.
  bool lastWaits = (highBits & 0x8000u) != 0;
  if (lastWaits) {
    // Its bytes are worked out but count for nothing (encodeSixteen).
    taken = 15;
    high = _mm_srli_si128(_mm_slli_si128(high, 1), 1);
  }
  if (_mm_movemask_epi8(_mm_xor_si128(low, _mm_slli_si128(high, 1))) != 0) return 0;
  return encodeSixteen<true, Shuffle>(u0, u1, high0, high1, low0, low1, lastWaits, dest);
#else
  (void)src;
  (void)dest;
  return 0;
#endif
}

// Converts the eight units at src, or the first seven when the eighth is a
// high surrogate, when every surrogate among them is half of a pair; sets
// taken to the units converted and returns the bytes written, or returns 0
// (the caller then steps). May store one byte past the text written: the
// caller has room for it.
template <class L>
inline std::ptrdiff_t chunkFrom16(const typename L::Unit* src, utf8* dest, int& taken) {
#if defined(DUZ_UNICODE_SSE2)
  __m128i u = loadEight<L>(src);
  const __m128i zero = _mm_setzero_si128();
  taken = 8;
  if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(u, _mm_set1_epi16(-128)), zero)) == 0xFFFF) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), _mm_packus_epi16(u, u));
    return 8;
  }
  const __m128i tenBits = _mm_set1_epi16(static_cast<short>(0xFC00));
  __m128i high = _mm_cmpeq_epi16(_mm_and_si128(u, tenBits), _mm_set1_epi16(static_cast<short>(0xD800)));
  __m128i low = _mm_cmpeq_epi16(_mm_and_si128(u, tenBits), _mm_set1_epi16(static_cast<short>(0xDC00)));
  int highBits = _mm_movemask_epi8(high);
  if ((highBits | _mm_movemask_epi8(low)) == 0) return encodeEight<false>(u, zero, zero, false, dest);
  // Lane i is low exactly when lane i-1 is high; a high last lane waits.
  bool lastWaits = (highBits & 0x8000) != 0;
  if (lastWaits) {
    taken = 7;
    high = _mm_srli_si128(_mm_slli_si128(high, 2), 2);
  }
  if (_mm_movemask_epi8(_mm_xor_si128(low, _mm_slli_si128(high, 2))) != 0) return 0;
  return encodeEight<true>(u, high, low, lastWaits, dest);
#else
  taken = 8;
  for (int i = 0; i < 8; ++i)
    if (L::get(src + i) - 0xD800u < 0x800u) return 0;
  utf8* d = dest;
  for (int i = 0; i < 8; ++i) d = putBmpUnit(d, L::get(src + i));
  return d - dest;
#endif
}

// Converts [src, blockEnd) where the target holds 3 bytes per unit. A high
// surrogate as the block's last unit is left for the careful step.
template <class L, bool Shuffle>
void blockFrom16(const typename L::Unit*& src, const typename L::Unit* blockEnd,
                 utf8*& dest) {
  const typename L::Unit* s = src;
  utf8* d = dest;
  while (s < blockEnd) {
    const typename L::Unit* stop = blockEnd;
    // Past the units a chunk converts, more units' room takes the bytes it
    // may store past its text: sixteen bytes from at most 36 in.
    if (blockEnd - s >= 18) {
      int taken = 0;
      std::ptrdiff_t n = sixteenFrom16<L, Shuffle>(s, d, taken);
      if (n != 0) {
        s += taken;
        d += n;
        continue;
      }
    }
    if (blockEnd - s >= 9) {
      int taken = 0;
      std::ptrdiff_t n = chunkFrom16<L>(s, d, taken);
      if (n != 0) {
        s += taken;
        d += n;
        continue;
      }
      stop = s + 8;
    }
    do {
      std::uint32_t u = L::get(s);
      if (isHighSurrogate(u)) {
        if (blockEnd - s < 2) goto done;
        std::uint32_t low = L::get(s + 1);
        if (isLowSurrogate(low)) {
          d = putUTF8(d, ((u - 0xD800u) << 10) + (low - 0xDC00u) + 0x10000u, 4);
          s += 2;
          continue;
        }
      }
      d = putBmpUnit(d, u);  // also right for a lone surrogate
      ++s;
    } while (s < stop);
  }
done:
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
      if (g_shuffle)
        blockFrom16<L, true>(src, src + block, dest);
      else
        blockFrom16<L, false>(src, src + block, dest);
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

#if defined(DUZ_UNICODE_SSE2)
// The sixteen bytes of v, each widened into a 16-bit lane.
inline void widenBytes(__m128i v, __m128i& lo, __m128i& hi) {
  lo = _mm_unpacklo_epi8(v, _mm_setzero_si128());
  hi = _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

template <class L>
inline __m128i toLayout(__m128i lanes) {
  return L::bytesLE ? lanes : _mm_or_si128(_mm_slli_epi16(lanes, 8), _mm_srli_epi16(lanes, 8));
}
#endif

// Decodes the characters that end in the sixteen bytes at src when those
// bytes hold only one- to four-byte sequences, each lead followed by
// exactly its continuation bytes (then the lenient sum is the plain bit
// value), and no four-byte one outside U+10000-U+10FFFF. Returns the bytes
// taken and sets units, or returns 0 and leaves the chunk to the sequential
// steps. Stores up to twenty units: the caller has room for them.
template <class L, bool Shuffle>
inline std::ptrdiff_t chunkTo16(const utf8* src, typename L::Unit* dest, std::ptrdiff_t& units) {
#if defined(DUZ_UNICODE_SSE2)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
  if (high == 0) {
    __m128i lo, hi;
    widenBytes(v, lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), toLayout<L>(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 8), toLayout<L>(hi));
    units = 16;
    return 16;
  }
  // As signed bytes: 0x80-0xBF are -128..-65, 0xC0-0xDF -64..-33,
  // 0xE0-0xEF -32..-17, 0xF0-0xF7 -16..-9, 0xF8-0xFF -8..-1.
  if (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, _mm_set1_epi8(-9)))) & high) return 0;
  __m128i cont = _mm_cmplt_epi8(v, _mm_set1_epi8(-64));
  __m128i lead2 = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-65)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)));
  __m128i lead3 = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-33)), _mm_cmplt_epi8(v, _mm_set1_epi8(-16)));
  __m128i lead4 = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_set1_epi8(-8)));
  // Byte i continues a character exactly when a lead of length n stands at
  // i-j for some 0 < j < n (bytes before src count as none).
  __m128i lead34 = _mm_or_si128(lead3, lead4);
  __m128i expected = _mm_or_si128(_mm_slli_si128(_mm_or_si128(lead2, lead34), 1),
                                  _mm_or_si128(_mm_slli_si128(lead34, 2), _mm_slli_si128(lead4, 3)));
  if (_mm_movemask_epi8(_mm_xor_si128(cont, expected)) != 0) return 0;
  __m128i end2 = _mm_slli_si128(lead2, 1), end3 = _mm_slli_si128(lead3, 2), end4 = _mm_slli_si128(lead4, 3);
  __m128i ascii = _mm_cmpgt_epi8(v, _mm_set1_epi8(-1));
  __m128i ends = _mm_or_si128(ascii, _mm_or_si128(end2, _mm_or_si128(end3, end4)));
  unsigned endBits = static_cast<unsigned>(_mm_movemask_epi8(ends));
  if (endBits == 0) return 0;
  std::ptrdiff_t taken = 32 - __builtin_clz(endBits);
  const bool four = _mm_movemask_epi8(lead4) != 0;
  // Units per byte lane (1 where a character ends, 2 for a four-byte one),
  // summed into each lane's offset in the target.
  const __m128i one = _mm_set1_epi8(1);
  __m128i count = _mm_and_si128(ends, one);
  if (four) count = _mm_add_epi8(count, _mm_and_si128(end4, one));
  __m128i sum = _mm_add_epi8(count, _mm_slli_si128(count, 1));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 2));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 4));
  sum = _mm_add_epi8(sum, _mm_slli_si128(sum, 8));
  alignas(16) std::uint8_t offset[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(offset), _mm_sub_epi8(sum, count));
  units = static_cast<std::ptrdiff_t>(static_cast<unsigned>(_mm_extract_epi16(sum, 7)) >> 8);

  // The units of the character ending at each byte, one byte of a unit per
  // vector (16-bit shifts are masked back into their bytes). With valid
  // structure the bits are those of the published layout.
  const __m128i b1 = _mm_slli_si128(v, 1), b2 = _mm_slli_si128(v, 2);
  const __m128i x03 = _mm_set1_epi8(0x03), x0F = _mm_set1_epi8(0x0F), xC0 = _mm_set1_epi8(-64);
  __m128i lo = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b1, 6), xC0),
                            _mm_and_si128(v, _mm_set1_epi8(0x3F)));
  __m128i hi2 = _mm_and_si128(_mm_srli_epi16(b1, 2), _mm_set1_epi8(0x07));
  __m128i hi3 = _mm_or_si128(_mm_and_si128(_mm_slli_epi16(b2, 4), _mm_set1_epi8(-16)),
                             _mm_and_si128(_mm_srli_epi16(b1, 2), x0F));
  __m128i firstHi = _mm_or_si128(_mm_and_si128(end2, hi2), _mm_and_si128(end3, hi3));
  __m128i firstLo = _mm_or_si128(_mm_and_si128(ascii, v), _mm_and_si128(_mm_or_si128(end2, end3), lo));
  // Every lane is stored at its offset; a lane that ends nothing shares its
  // offset with the next lane that does, which overwrites it, so the
  // stores need no branch. Units never outnumber bytes: lane i stores at
  // most units i and i+1.
  if (!four && Shuffle) {
    __m128i first0 = L::bytesLE ? _mm_unpacklo_epi8(firstLo, firstHi) : _mm_unpacklo_epi8(firstHi, firstLo);
    __m128i first1 = L::bytesLE ? _mm_unpackhi_epi8(firstLo, firstHi) : _mm_unpackhi_epi8(firstHi, firstLo);
    storeSelected(first0, first1, endBits, static_cast<unsigned>(__builtin_popcount(endBits & 0xFFu)),
                  reinterpret_cast<unsigned char*>(dest));
    return taken;
  }
  if (!four) {
    alignas(16) std::uint16_t first[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(first),
                    L::bytesLE ? _mm_unpacklo_epi8(firstLo, firstHi) : _mm_unpacklo_epi8(firstHi, firstLo));
    _mm_store_si128(reinterpret_cast<__m128i*>(first + 8),
                    L::bytesLE ? _mm_unpackhi_epi8(firstLo, firstHi) : _mm_unpackhi_epi8(firstHi, firstLo));
    for (unsigned i = 0; i < 16; ++i) std::memcpy(dest + offset[i], &first[i], 2);
    return taken;
  }
  // Four bytes: plane 1-16 from bits 18-20 and 16-17, less one.
  __m128i plane = _mm_sub_epi8(
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(_mm_slli_si128(v, 3), _mm_set1_epi8(0x07)), 2),
                   _mm_and_si128(_mm_srli_epi16(b2, 4), x03)),
      one);
  __m128i inRange = _mm_and_si128(_mm_cmpgt_epi8(plane, _mm_set1_epi8(-1)),
                                  _mm_cmplt_epi8(plane, _mm_set1_epi8(16)));
  if (_mm_movemask_epi8(_mm_andnot_si128(inRange, end4)) != 0) return 0;
  __m128i hiHigh = _mm_or_si128(_mm_set1_epi8(static_cast<char>(0xD8)),
                                _mm_and_si128(_mm_srli_epi16(plane, 2), x03));
  __m128i loHigh = _mm_or_si128(
      _mm_and_si128(_mm_slli_epi16(plane, 6), xC0),
      _mm_or_si128(_mm_slli_epi16(_mm_and_si128(b2, x0F), 2), _mm_and_si128(_mm_srli_epi16(b1, 4), x03)));
  __m128i hiLow = _mm_or_si128(_mm_set1_epi8(static_cast<char>(0xDC)),
                               _mm_and_si128(_mm_srli_epi16(b1, 2), x03));
  firstHi = _mm_or_si128(firstHi, _mm_and_si128(end4, hiHigh));
  firstLo = _mm_or_si128(firstLo, _mm_and_si128(end4, loHigh));
  // Units in the target's byte order; each lane's first and second unit
  // side by side, as they are written.
  __m128i first0 = L::bytesLE ? _mm_unpacklo_epi8(firstLo, firstHi) : _mm_unpacklo_epi8(firstHi, firstLo);
  __m128i first1 = L::bytesLE ? _mm_unpackhi_epi8(firstLo, firstHi) : _mm_unpackhi_epi8(firstHi, firstLo);
  __m128i second0 = L::bytesLE ? _mm_unpacklo_epi8(lo, hiLow) : _mm_unpacklo_epi8(hiLow, lo);
  __m128i second1 = L::bytesLE ? _mm_unpackhi_epi8(lo, hiLow) : _mm_unpackhi_epi8(hiLow, lo);
  alignas(16) std::uint32_t both[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(both), _mm_unpacklo_epi16(first0, second0));
  _mm_store_si128(reinterpret_cast<__m128i*>(both + 4), _mm_unpackhi_epi16(first0, second0));
  _mm_store_si128(reinterpret_cast<__m128i*>(both + 8), _mm_unpacklo_epi16(first1, second1));
  _mm_store_si128(reinterpret_cast<__m128i*>(both + 12), _mm_unpackhi_epi16(first1, second1));
  if (Shuffle) {
    storePairs(reinterpret_cast<const __m128i*>(both), count, sum, reinterpret_cast<unsigned char*>(dest));
    return taken;
  }
  for (unsigned i = 0; i < 16; ++i) std::memcpy(dest + offset[i], &both[i], 4);
  return taken;
#else
  std::uint32_t any = 0;
  for (int i = 0; i < 16; ++i) any |= src[i];
  if (any >= 0x80u) return 0;
  for (int i = 0; i < 16; ++i) L::put(dest + i, src[i]);
  units = 16;
  return 16;
#endif
}

// Writes the UTF-16 form of c: one unit, a pair for 0x10000-0x10FFFF, or
// U+FFFD above. Always stores two units: the caller has room for them.
template <class L>
inline typename L::Unit* putUnits(typename L::Unit* d, std::uint32_t c) {
  std::uint32_t v = c - 0x10000u;
  std::uint32_t pair = v < 0x100000u;
  std::uint32_t first = pair ? 0xD800u + (v >> 10) : c < 0x10000u ? c : kReplacement;
  L::put(d, first);
  L::put(d + 1, 0xDC00u + (v & 0x3FFu));
  return d + 1 + pair;
}

// Converts the sequences that lie wholly in [src, blockEnd) where the target
// holds one unit per byte (no sequence gives more units than it has bytes).
// Stops at a byte that starts no character or a sequence cut by blockEnd.
template <class L, bool Shuffle>
void blockTo16(const utf8*& src, const utf8* blockEnd,
               typename L::Unit*& dest) {
  const utf8* s = src;
  typename L::Unit* d = dest;
  // Text goes in chunks of sixteen bytes; a chunk that chunkTo16 leaves
  // is stepped through one sequence at a time to its end (its last sequence
  // may reach into the next chunk). While four bytes remain, one- to
  // four-byte sequences decode without branching on their length: all four
  // sums are formed and one is taken. The two units putUnits stores fit:
  // four bytes, so four units of room, remain. The last bytes of the block
  // are left to the caller's careful step.
  while (blockEnd - s >= 4) {
    if (blockEnd - s >= 20) {
      std::ptrdiff_t units = 0;
      std::ptrdiff_t taken = chunkTo16<L, Shuffle>(s, d, units);
      if (taken != 0) {
        s += taken;
        d += units;
        continue;
      }
    }
    const utf8* chunkEnd = blockEnd - s >= 20 ? s + 16 : blockEnd - 4;
    do {
      unsigned len = UTF8_element_size[*s];
      if (len - 1u >= 4u) {  // no lead byte, or a five- or six-byte form
        src = s;
        dest = d;
        return;
      }
      std::uint32_t sums[4];
      sums[0] = s[0];
      sums[1] = (sums[0] << 6) + s[1];
      sums[2] = (sums[1] << 6) + s[2];
      sums[3] = (sums[2] << 6) + s[3];
      d = putUnits<L>(d, sums[len - 1] - UTF8_offsets[len]);
      s += len;
    } while (s < chunkEnd);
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
      if (g_shuffle)
        blockTo16<L, true>(src, src + block, dest);
      else
        blockTo16<L, false>(src, src + block, dest);
      if (src != before) continue;
    }
    unsigned len = 0;
    result = sequenceAt(src, srcEnd, len);
    if (result != Success) break;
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
    unsigned len = 0;
    result = sequenceAt(src, srcEnd, len);
    if (result != Success) break;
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
    unsigned len = 0;
    result = sequenceAt(src, srcEnd, len);
    if (result != Success) break;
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
  // No room for one byte at the start is TargetExhausted, also for empty input.
  if (dest >= destEnd) result = TargetExhausted;
  while (result == Success && src < srcEnd) {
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
    utf8 second = src[1];
    if (b >= 0xC1u && (second & 0xC0u) != 0x80u) {
      // No continuation byte: srcAt on the byte after the lead.
      result = SourceCorrupted;
      ++src;
      break;
    }
    if (b <= 0xC1u) {
      // C0 xx and C1 xx are overlong forms of U+0000-U+007F (NUL, '/' and
      // '\\' among them): refused, so no byte reaches the target in disguise.
      result = SourceCorrupted;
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
