// Tests of the duz::UC conversions. Known answers come from python3's codecs
// (surrogatepass keeps lone surrogates) and from glibc's iconv on valid text.
#include "duz/unicode"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace duz::UC;

// These three vector types hold UTF-8 or raw bytes, UTF-16 units and UCS-4 points, one element per
// code unit.
typedef std::vector<std::uint8_t> Bytes;
typedef std::vector<std::uint16_t> Units;
typedef std::vector<std::uint32_t> Points;

// One converter call's result, kept so that a test can compare status, position and output in a
// single value.
template <class T>
struct Outcome {
  ConversionResult result;
  std::size_t srcAt;   // source units consumed
  std::vector<T> out;  // units written
};

// Every converter seen through one shape: units of S in, units of D out.
template <class S, class D>
using Converter = std::function<ConversionResult(const S*, const S*, const S*&,
                                                 D*, D*, D*&)>;

// run copies nothing back into src. It gives the converter exactly room units of target and turns
// the end pointers it sets into a count and a vector.
template <class S, class D>
Outcome<D> run(const Converter<S, D>& conv, const std::vector<S>& src, std::size_t room) {
  // One extra unit is allocated past room, so a write beyond destEnd lands on the guard instead of
  // outside the vector.
  std::vector<D> dest(room + 1);
  const S* at = nullptr;
  D* to = nullptr;
  // The unit past room is a guard that must stay untouched.
  dest[room] = D(0x5A);
  Outcome<D> r;
  r.result = conv(src.data(), src.data() + src.size(), at, dest.data(),
                  dest.data() + room, to);
  EXPECT_EQ(dest[room], D(0x5A)) << "wrote past destEnd";
  // The converter sets at to the first source unit it did not consume, so for example 3 means
  // three units were read.
  r.srcAt = static_cast<std::size_t>(at - src.data());
  r.out.assign(dest.data(), to);
  return r;
}

// Splits each unit into two bytes. For example, 0x20AC gives 0x20, 0xAC when not swapped and 0xAC,
// 0x20 when swapped.
Bytes toPairs(const Units& u, bool swapped) {
  Bytes b;
  for (std::uint16_t x : u) {
    std::uint8_t hi = static_cast<std::uint8_t>(x >> 8), lo = static_cast<std::uint8_t>(x);
    b.push_back(swapped ? lo : hi);
    b.push_back(swapped ? hi : lo);
  }
  return b;
}

// Joins bytes two at a time in the order toPairs used. The i + 1 < size bound drops a trailing odd
// byte.
Units fromPairs(const Bytes& b, bool swapped) {
  Units u;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2)
    u.push_back(swapped ? (b[i + 1] << 8 | b[i]) : (b[i] << 8 | b[i + 1]));
  return u;
}

// ---- the converters under one shape ---------------------------------------

const Converter<std::uint16_t, std::uint8_t> kFrom16 =
    [](const utf16* s, const utf16* e, const utf16*& a, utf8* d, utf8* de, utf8*& da) {
      return convertFromUTF16(s, e, a, d, de, da);
    };

// Wraps the byte-pair reader so that it fits the Converter shape, which counts source in bytes
// while the kernel counts whole units.
Converter<std::uint8_t, std::uint8_t> from16Pairs(bool swapped) {
  // Source given as bytes; two per unit.
  return [swapped](const utf8* s, const utf8* e, const utf8*& a, utf8* d, utf8* de, utf8*& da) {
    const usc2_bytes* ps = reinterpret_cast<const usc2_bytes*>(s);
    const usc2_bytes* pa = nullptr;
    // The source length is halved, so an odd trailing byte is never passed to the kernel.
    ConversionResult r = kernelConvertFromUTF16(ps, ps + (e - s) / 2, pa, swapped, d, de, da);
    // The unit position is mapped back to bytes. For example, three units consumed gives a = s +
    // 6.
    a = s + 2 * (pa - ps);
    return r;
  };
}

const Converter<std::uint8_t, std::uint16_t> kTo16 =
    [](const utf8* s, const utf8* e, const utf8*& a, utf16* d, utf16* de, utf16*& da) {
      return convertToUTF16(s, e, a, d, de, da);
    };

// Wraps the byte-pair writer. The target room is given in bytes, so room 5 allows only two whole
// units.
Converter<std::uint8_t, std::uint8_t> to16Pairs(bool swapped) {
  // Target given as bytes; two per unit.
  return [swapped](const utf8* s, const utf8* e, const utf8*& a, utf8* d, utf8* de, utf8*& da) {
    usc2_bytes* pd = reinterpret_cast<usc2_bytes*>(d);
    usc2_bytes* pa = nullptr;
    ConversionResult r = kernelConvertToUTF16(s, e, a, pd, pd + (de - d) / 2, pa, swapped);
    // The written position is doubled back into bytes, so the Outcome counts bytes written.
    da = d + 2 * (pa - pd);
    return r;
  };
}

const Converter<std::uint32_t, std::uint8_t> kFromUCS4 =
    [](const ucs4* s, const ucs4* e, const ucs4*& a, utf8* d, utf8* de, utf8*& da) {
      return convertFromUCS4(s, e, a, d, de, da);
    };

const Converter<std::uint8_t, std::uint32_t> kToUCS4 =
    [](const utf8* s, const utf8* e, const utf8*& a, ucs4* d, ucs4* de, ucs4*& da) {
      return convertToUCS4(s, e, a, d, de, da);
    };

// convertFromASCII takes signed bytes, so the unsigned source is reinterpreted and the consumed
// position is mapped back one to one.
const Converter<std::uint8_t, std::uint8_t> kFromASCII =
    [](const utf8* s, const utf8* e, const utf8*& a, utf8* d, utf8* de, utf8*& da) {
      const std::int8_t* ps = reinterpret_cast<const std::int8_t*>(s);
      const std::int8_t* pa = nullptr;
      ConversionResult r = convertFromASCII(ps, ps + (e - s), pa, d, de, da);
      a = s + (pa - ps);
      return r;
    };

// The replacement character and an optional counter are captured. A null count means the caller
// does not want the number of replacements.
Converter<std::uint8_t, std::uint8_t> toASCII(char replaceChar, unsigned* count) {
  return [replaceChar, count](const utf8* s, const utf8* e, const utf8*& a, utf8* d, utf8* de,
                              utf8*& da) {
    std::int8_t* pd = reinterpret_cast<std::int8_t*>(d);
    std::int8_t* pa = nullptr;
    // n starts at a value no test expects, so a check on *count shows whether convertToASCII wrote
    // the count.
    unsigned n = 12345;
    ConversionResult r = convertToASCII(s, e, a, pd, pd + (de - d), pa, replaceChar, n);
    da = d + (pa - pd);
    if (count) *count = n;
    return r;
  };
}

// ---- tables ---------------------------------------------------------------

TEST(UnicodeTables, LeadByteLengths) {
  // The ranges cover every byte value from 0x00 to 0xFF with no gap. Continuation bytes must
  // report length 0.
  struct { int from, to; unsigned len; } ranges[] = {
      {0x00, 0x7F, 1}, {0x80, 0xBF, 0}, {0xC0, 0xDF, 2}, {0xE0, 0xEF, 3},
      {0xF0, 0xF7, 4}, {0xF8, 0xFB, 5}, {0xFC, 0xFF, 6}};
  for (const auto& r : ranges)
    for (int b = r.from; b <= r.to; ++b) EXPECT_EQ(UTF8_element_size[b], r.len) << std::hex << b;
}

TEST(UnicodeTables, OffsetsAreTheSummedMarks) {
  // A sequence of n bytes sums the lead mark shifted by 6*(n-1) and 0x80 for
  // every continuation byte at its own shift.
  const std::uint32_t published[7] = {0, 0, 0x3080, 0xE2080, 0x3C82080, 0xFA082080, 0x82082080};
  for (unsigned n = 1; n <= 6; ++n) {
    // For n = 2 this is UTF8_leading_byte_mark[2] shifted left by 6, and the loop then adds 0x80
    // once at shift 0.
    std::uint32_t sum = std::uint32_t(UTF8_leading_byte_mark[n]) << (6 * (n - 1));
    for (unsigned i = 1; i < n; ++i) sum += std::uint32_t(0x80) << (6 * (n - 1 - i));
    EXPECT_EQ(UTF8_offsets[n], sum) << n;
    EXPECT_EQ(UTF8_offsets[n], published[n]) << n;
  }
  // Marks 0 and 1 are zero, so a one-byte sequence subtracts nothing.
  EXPECT_EQ(UTF8_leading_byte_mark[0], 0);
  EXPECT_EQ(UTF8_leading_byte_mark[1], 0);
}

// ---- known answers --------------------------------------------------------

struct Vector {
  // One character sequence written three ways, which must convert into each other in every
  // direction.
  const char* name;
  Bytes u8;
  Units u16;
  Points u32;
};

// Generated with python3: units -> bytes.decode('utf-16-le', 'surrogatepass')
// -> .encode('utf-8', 'surrogatepass'); an adjacent high and low surrogate
// join into one character, any other surrogate stands alone.
const Vector kVectors[] = {
    {"ascii", {0x41}, {0x0041}, {0x41}},
    {"two-byte", {0xC3, 0xA9}, {0x00E9}, {0xE9}},
    {"last two-byte", {0xDF, 0xBF}, {0x07FF}, {0x7FF}},
    {"first three-byte", {0xE0, 0xA0, 0x80}, {0x0800}, {0x800}},
    {"euro", {0xE2, 0x82, 0xAC}, {0x20AC}, {0x20AC}},
    {"last BMP", {0xEF, 0xBF, 0xBF}, {0xFFFF}, {0xFFFF}},
    {"first supplementary", {0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xDC00}, {0x10000}},
    {"last scalar", {0xF4, 0x8F, 0xBF, 0xBF}, {0xDBFF, 0xDFFF}, {0x10FFFF}},
    {"mixed", {0x61, 0xC3, 0xA9, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80, 0x7A},
     {0x0061, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0x007A}, {0x61, 0xE9, 0x20AC, 0x1F600, 0x7A}},
    {"lone high then A", {0xED, 0xA0, 0x80, 0x41}, {0xD800, 0x0041}, {0xD800, 0x41}},
    {"lone low", {0xED, 0xB0, 0x80}, {0xDC00}, {0xDC00}},
    {"high high low", {0xED, 0xA0, 0x80, 0xF0, 0x90, 0x80, 0x80}, {0xD800, 0xD800, 0xDC00},
     {0xD800, 0x10000}},
    {"low high low", {0xED, 0xB0, 0x80, 0xF4, 0x8F, 0xBF, 0xBF}, {0xDC00, 0xDBFF, 0xDFFF},
     {0xDC00, 0x10FFFF}},
    {"high then BMP", {0xED, 0xAF, 0xBF, 0xEE, 0x80, 0x80}, {0xDBFF, 0xE000}, {0xDBFF, 0xE000}},
    {"NUL inside", {0x61, 0x00, 0x62}, {0x0061, 0x0000, 0x0062}, {0x61, 0x0, 0x62}},
};

TEST(UnicodeKnownAnswers, EveryDirectionAndByteOrder) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    // A room of 64 is larger than any vector here, so the result must be Success with all source
    // units consumed.
    Outcome<std::uint8_t> w = run(kFrom16, v.u16, 64);
    EXPECT_EQ(w.result, Success);
    EXPECT_EQ(w.srcAt, v.u16.size());
    EXPECT_EQ(w.out, v.u8);
    // The UCS-4 paths are checked on their output only; status and position are covered by the
    // UTF-16 checks.
    EXPECT_EQ(run(kFromUCS4, v.u32, 64).out, v.u8);
    Outcome<std::uint16_t> r = run(kTo16, v.u8, 64);
    EXPECT_EQ(r.result, Success);
    EXPECT_EQ(r.srcAt, v.u8.size());
    EXPECT_EQ(r.out, v.u16);
    EXPECT_EQ(run(kToUCS4, v.u8, 64).out, v.u32);
    for (bool swapped : {false, true}) {
      SCOPED_TRACE(swapped ? "little-endian pairs" : "big-endian pairs");
      Outcome<std::uint8_t> wp = run(from16Pairs(swapped), toPairs(v.u16, swapped), 64);
      EXPECT_EQ(wp.result, Success);
      EXPECT_EQ(wp.out, v.u8);
      // The pair writer counts room in bytes, so 128 bytes hold the same 64 units as the native
      // writer.
      Outcome<std::uint8_t> rp = run(to16Pairs(swapped), v.u8, 128);
      EXPECT_EQ(rp.result, Success);
      EXPECT_EQ(rp.out, toPairs(v.u16, swapped));
    }
  }
}

TEST(UnicodeKnownAnswers, BytePairOrderOfTheFlag) {
  // false: first byte high; true: first byte low.
  Outcome<std::uint8_t> be = run(from16Pairs(false), Bytes{0x00, 0x41, 0x20, 0xAC}, 16);
  EXPECT_EQ(be.out, (Bytes{0x41, 0xE2, 0x82, 0xAC}));
  Outcome<std::uint8_t> le = run(from16Pairs(true), Bytes{0x41, 0x00, 0xAC, 0x20}, 16);
  EXPECT_EQ(le.out, (Bytes{0x41, 0xE2, 0x82, 0xAC}));
  EXPECT_EQ(run(to16Pairs(false), Bytes{0x41}, 8).out, (Bytes{0x00, 0x41}));
  EXPECT_EQ(run(to16Pairs(true), Bytes{0x41}, 8).out, (Bytes{0x41, 0x00}));
}

// ---- against iconv, every scalar value --------------------------------------

Bytes iconvAll(const char* to, const char* from, const Bytes& in, bool* ok) {
  *ok = false;
  // On open failure the function returns an empty result, and *ok stays false.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return Bytes();
  // The conversions used here at most double the byte count, for example one 7-bit byte to a
  // two-byte UTF-16 unit. The extra 16 bytes are slack.
  Bytes out(in.size() * 2 + 16);
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  std::size_t srcLeft = in.size();
  char* dst = reinterpret_cast<char*>(out.data());
  std::size_t dstLeft = out.size();
  std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  iconv_close(cd);
  *ok = rc != static_cast<std::size_t>(-1) && srcLeft == 0;
  // Only the bytes iconv actually wrote are kept.
  out.resize(out.size() - dstLeft);
  return out;
}

// Writes each point low byte first. For example, 0x20AC gives 0xAC, 0x20, 0x00, 0x00.
Bytes le32(const Points& p) {
  Bytes b;
  for (std::uint32_t c : p)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return b;
}

TEST(UnicodeAgainstIconv, EveryScalarValue) {
  Points all;
  // Surrogate code points are not scalar values, so they stay out of the iconv reference text.
  for (std::uint32_t c = 0; c <= 0x10FFFF; ++c)
    if (c < 0xD800 || c > 0xDFFF) all.push_back(c);
  bool ok = false;
  Bytes text8 = iconvAll("UTF-8", "UCS-4LE", le32(all), &ok);
  ASSERT_TRUE(ok) << "iconv UCS-4LE -> UTF-8";
  Bytes le16 = iconvAll("UTF-16LE", "UTF-8", text8, &ok);
  ASSERT_TRUE(ok) << "iconv UTF-8 -> UTF-16LE";
  Bytes be16 = iconvAll("UTF-16BE", "UTF-8", text8, &ok);
  ASSERT_TRUE(ok) << "iconv UTF-8 -> UTF-16BE";

  // The writers give exactly the shortest forms iconv gives.
  Outcome<std::uint8_t> w4 = run(kFromUCS4, all, text8.size());
  EXPECT_EQ(w4.result, Success);
  EXPECT_TRUE(w4.out == text8);
  Outcome<std::uint8_t> w16 = run(kFrom16, fromPairs(le16, true), text8.size());
  EXPECT_EQ(w16.result, Success);
  EXPECT_TRUE(w16.out == text8);
  EXPECT_TRUE(run(from16Pairs(false), be16, text8.size()).out == text8);
  EXPECT_TRUE(run(from16Pairs(true), le16, text8.size()).out == text8);

  // The readers give back what iconv gives.
  Outcome<std::uint32_t> r4 = run(kToUCS4, text8, all.size());
  EXPECT_EQ(r4.result, Success);
  EXPECT_TRUE(r4.out == all);
  // le16 holds two bytes per unit, so halving it gives the exact unit room.
  Outcome<std::uint16_t> r16 = run(kTo16, text8, le16.size() / 2);
  EXPECT_EQ(r16.result, Success);
  EXPECT_TRUE(r16.out == fromPairs(le16, true));
  EXPECT_TRUE(run(to16Pairs(false), text8, be16.size()).out == be16);
  EXPECT_TRUE(run(to16Pairs(true), text8, le16.size()).out == le16);

  unsigned chars = 0, bytes = 0;
  const utf8* at = nullptr;
  // bytelen stops at the NUL of U+0000, so measure from U+0001.
  EXPECT_EQ(bytelen(text8.data() + 1, text8.data() + text8.size(), at, chars, bytes), Success);
  // With the NUL skipped, one character and one byte fewer than the full text are counted.
  EXPECT_EQ(chars, all.size() - 1);
  EXPECT_EQ(bytes, text8.size() - 1);
}

// Runs of one-, two-, three- and four-byte characters of every length up to
// twenty, so that each mix of lengths meets every place of a sixteen-unit
// (or sixteen-byte) window, converted with the byte shuffle and with the
// unit-by-unit stores: both give what iconv gives, in both directions and
// the unit layouts.
TEST(UnicodeAgainstIconv, RunsOfEveryLengthBothStorePaths) {
  std::mt19937 rng(33);
  // Each base plus at most 63 stays in one length class: 0x21 + 63 is one byte, 0xE0 and 0x3B1
  // stay two bytes, 0x4E00 three and 0x1F600 four.
  const std::uint32_t firsts[] = {0x21, 0xE0, 0x3B1, 0x4E00, 0x1F600};
  Points text;
  while (text.size() < 6000) {
    std::uint32_t base = firsts[rng() % 5];
    // Runs are 1 to 20 characters long, which places every mix of lengths at every offset of a
    // window.
    unsigned n = 1 + rng() % 20;
    for (unsigned i = 0; i < n; ++i) text.push_back(base + rng() % 64);
  }
  bool ok = false;
  Bytes text8 = iconvAll("UTF-8", "UCS-4LE", le32(text), &ok);
  ASSERT_TRUE(ok);
  Bytes le16 = iconvAll("UTF-16LE", "UTF-8", text8, &ok);
  ASSERT_TRUE(ok);
  Bytes be16 = iconvAll("UTF-16BE", "UTF-8", text8, &ok);
  ASSERT_TRUE(ok);
  const Units units = fromPairs(le16, true);
  // g_shuffle is global and picks the store path. It is saved here and restored at the end so that
  // later tests see the setting they started with.
  const bool saved = duz::UC::impl::g_shuffle;
  for (bool shuffle : {false, true}) {
    duz::UC::impl::g_shuffle = shuffle;
    // Starting a character later shifts every window.
    for (std::size_t skip = 0; skip < 20; ++skip) {
      std::size_t skip16 = 0, skip8 = 0;
      for (std::size_t c = 0; c < skip; ++c) {
        // A character above 0xFFFF takes two UTF-16 units. For example, skipping one U+1F6xx
        // character gives skip16 = 2 and skip8 = 4.
        skip16 += text[c] > 0xFFFF ? 2 : 1;
        skip8 += text[c] < 0x80 ? 1 : text[c] < 0x800 ? 2 : text[c] < 0x10000 ? 3 : 4;
      }
      const Bytes want(text8.begin() + skip8, text8.end());
      // The room equals the expected output size, so any overrun hits the guard.
      Outcome<std::uint8_t> native = run(kFrom16, Units(units.begin() + skip16, units.end()), want.size());
      EXPECT_EQ(native.result, Success);
      EXPECT_TRUE(native.out == want) << "shuffle " << shuffle << " skip " << skip;
      EXPECT_TRUE(run(from16Pairs(true), Bytes(le16.begin() + 2 * skip16, le16.end()), want.size()).out ==
                  want)
          << "LE pairs, shuffle " << shuffle << " skip " << skip;
      EXPECT_TRUE(run(from16Pairs(false), Bytes(be16.begin() + 2 * skip16, be16.end()), want.size()).out ==
                  want)
          << "BE pairs, shuffle " << shuffle << " skip " << skip;
      // And back: the same runs read into UTF-16.
      const Units want16(units.begin() + skip16, units.end());
      Outcome<std::uint16_t> back = run(kTo16, want, want16.size());
      EXPECT_EQ(back.result, Success);
      EXPECT_TRUE(back.out == want16) << "to UTF-16, shuffle " << shuffle << " skip " << skip;
      // The big-endian pair writer needs two bytes of room per unit.
      EXPECT_TRUE(run(to16Pairs(false), want, 2 * want16.size()).out ==
                  Bytes(be16.begin() + 2 * skip16, be16.end()))
          << "to BE pairs, shuffle " << shuffle << " skip " << skip;
    }
  }
  duz::UC::impl::g_shuffle = saved;
}

// ---- lenient reading --------------------------------------------------------

struct ReadCase {
  const char* name;
  Bytes in;
  ConversionResult result;
  std::size_t srcAt;
  Units u16;
  Points u32;
};

// srcAt is where reading stopped. A cut sequence leaves it on the cut character's first byte, and
// a stray continuation byte leaves it on that byte.
const ReadCase kReads[] = {
    {"continuation byte as lead", {0x80}, SourceCorrupted, 0, {}, {}},
    {"continuation byte after a", {0x61, 0xBF, 0x62}, SourceCorrupted, 1, {0x61}, {0x61}},
    {"cut three-byte", {0xE2, 0x82}, SourceExhausted, 0, {}, {}},
    {"cut four-byte after a", {0x61, 0xF0, 0x9F, 0x98}, SourceExhausted, 1, {0x61}, {0x61}},
    {"cut six-byte", {0xFD, 0xBF}, SourceExhausted, 0, {}, {}},
    {"overlong NUL", {0xC0, 0x80}, Success, 2, {0x0000}, {0x0}},
    {"overlong three-byte NUL", {0xE0, 0x80, 0x80}, Success, 3, {0x0000}, {0x0}},
    {"overlong DEL", {0xC1, 0xBF}, Success, 2, {0x007F}, {0x7F}},
    {"continuation unchecked", {0xC3, 0x41}, Success, 2, {0x0081}, {0x81}},
    {"encoded lone high", {0xED, 0xA0, 0x80}, Success, 3, {0xD800}, {0xD800}},
    {"encoded pair halves join", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, Success, 6,
     {0xD83D, 0xDE00}, {0xD83D, 0xDE00}},
    {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, Success, 4, {0xFFFD}, {0x110000}},
    {"five-byte", {0xF8, 0x88, 0x80, 0x80, 0x80}, Success, 5, {0xFFFD}, {0x200000}},
    {"six-byte largest", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, Success, 6, {0xFFFD}, {0x7FFFFFFF}},
    // 0xFE sums to 0x80000000: negative as a signed number.
    {"six-byte from FE", {0xFE, 0x80, 0x80, 0x80, 0x80, 0x80}, Success, 6, {0xFFFD}, {0xFFFD}},
};

TEST(UnicodeLenientReading, ResultsPositionsAndValues) {
  for (const ReadCase& c : kReads) {
    SCOPED_TRACE(c.name);
    Outcome<std::uint16_t> r16 = run(kTo16, c.in, 16);
    EXPECT_EQ(r16.result, c.result);
    EXPECT_EQ(r16.srcAt, c.srcAt);
    EXPECT_EQ(r16.out, c.u16);
    Outcome<std::uint32_t> r4 = run(kToUCS4, c.in, 16);
    EXPECT_EQ(r4.result, c.result);
    EXPECT_EQ(r4.srcAt, c.srcAt);
    EXPECT_EQ(r4.out, c.u32);
    // Thirty-two bytes of pair room equals the sixteen units given to the native reader.
    Outcome<std::uint8_t> rp = run(to16Pairs(false), c.in, 32);
    EXPECT_EQ(rp.result, c.result);
    EXPECT_EQ(rp.srcAt, c.srcAt);
    EXPECT_EQ(fromPairs(rp.out, false), c.u16);

    // Written back, every value takes its shortest form (a trailing high
    // surrogate waits for its partner and is left out).
    Outcome<std::uint8_t> back = run(kFrom16, r16.out, 64);
    // Only the units the writer consumed are compared, so a held-back high surrogate at the end
    // does not count against the round trip.
    Units kept(r16.out.begin(), r16.out.begin() + back.srcAt);
    EXPECT_EQ(run(kTo16, back.out, 16).out, kept);
    // An overlong NUL that was read as 0 must come back as the single byte 0x00.
    if (!r16.out.empty() && r16.out[0] == 0) {
      EXPECT_EQ(back.out, (Bytes{0x00}));
    }
  }
}

// ---- writing --------------------------------------------------------------

TEST(UnicodeWriting, LongFormsAndReplacementFromUCS4) {
  // Values above U+10FFFF are written in four-, five- or six-byte forms. Values from 0x80000000
  // upwards all become the same three-byte sequence.
  struct { std::uint32_t c; Bytes u8; } cases[] = {
      {0x110000, {0xF4, 0x90, 0x80, 0x80}},
      {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
      {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
      {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
      {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
      {0x80000000, {0xEF, 0xBF, 0xBD}},
      {0xFFFFFFFF, {0xEF, 0xBF, 0xBD}},
  };
  for (const auto& c : cases) {
    Outcome<std::uint8_t> w = run(kFromUCS4, Points{c.c}, 8);
    EXPECT_EQ(w.result, Success) << std::hex << c.c;
    EXPECT_EQ(w.out, c.u8) << std::hex << c.c;
    // Only values below 0x80000000 keep their value through writing, so only they can be read back
    // and compared.
    if (c.c < 0x80000000u) {
      // A room of two points leaves space beyond the single expected point, so any extra point
      // read would show.
      EXPECT_EQ(run(kToUCS4, w.out, 2).out, Points{c.c}) << std::hex << c.c;
    }
  }
}

TEST(UnicodeWriting, HighSurrogateAtTheEndWaitsForMore) {
  struct { Units in; std::size_t srcAt; Bytes out; } cases[] = {
      {{0xD800}, 0, {}},
      {{0x41, 0xDBFF}, 1, {0x41}},
      // A high surrogate converted on its own, as the wide-string output does.
      {{0xD83D}, 0, {}},
  };
  for (const auto& c : cases) {
    // The room of 6 bytes is enough for the output, so SourceExhausted can only come from the
    // waiting surrogate.
    Outcome<std::uint8_t> w = run(kFrom16, c.in, 6);
    EXPECT_EQ(w.result, SourceExhausted);
    EXPECT_EQ(w.srcAt, c.srcAt);
    EXPECT_EQ(w.out, c.out);
    for (bool swapped : {false, true}) {
      Outcome<std::uint8_t> p = run(from16Pairs(swapped), toPairs(c.in, swapped), 6);
      EXPECT_EQ(p.result, SourceExhausted);
      // The pair readers count bytes, so the position is twice the unit position.
      EXPECT_EQ(p.srcAt, 2 * c.srcAt);
    }
  }
}

// ---- target exhausted -------------------------------------------------------

TEST(UnicodeTargetExhausted, SourceStaysOnTheCharacterNotWritten) {
  // Each case has room for the first character only; the second is left whole.
  Outcome<std::uint16_t> a = run(kTo16, Bytes{0x61, 0xF0, 0x9F, 0x98, 0x80}, 2);
  // 'a' fills one of the two units, and the supplementary character needs a surrogate pair, so
  // reading stops at byte 1.
  EXPECT_EQ(a.result, TargetExhausted);
  EXPECT_EQ(a.srcAt, 1u);
  EXPECT_EQ(a.out, Units{0x61});
  // One point of room takes 'a'; the two-byte character is left whole.
  Outcome<std::uint32_t> b = run(kToUCS4, Bytes{0x61, 0xC3, 0xA9}, 1);
  EXPECT_EQ(b.result, TargetExhausted);
  EXPECT_EQ(b.srcAt, 1u);
  // 'a' takes 1 of the 4 bytes, and the pair needs 4 more, so neither half of the pair is
  // consumed.
  Outcome<std::uint8_t> c = run(kFrom16, Units{0x61, 0xD83D, 0xDE00}, 4);
  EXPECT_EQ(c.result, TargetExhausted);
  EXPECT_EQ(c.srcAt, 1u);
  EXPECT_EQ(c.out, Bytes{0x61});
  // 0x7FFFFFFF needs six bytes, and after 'a' only four of the five remain.
  Outcome<std::uint8_t> d = run(kFromUCS4, Points{0x61, 0x7FFFFFFF}, 5);
  EXPECT_EQ(d.result, TargetExhausted);
  EXPECT_EQ(d.srcAt, 1u);
  // 0xE9 becomes two UTF-8 bytes, and only one byte is left after 'a'.
  Outcome<std::uint8_t> e = run(kFromASCII, Bytes{0x61, 0xE9}, 2);
  EXPECT_EQ(e.result, TargetExhausted);
  EXPECT_EQ(e.srcAt, 1u);
  EXPECT_EQ(e.out, Bytes{0x61});
  Outcome<std::uint8_t> f = run(kFromASCII, Bytes{0x61, 0x62}, 1);
  EXPECT_EQ(f.result, TargetExhausted);
  EXPECT_EQ(f.srcAt, 1u);
  unsigned n = 0;
  // The euro sign would be replaced by '?', which needs one byte, but the only byte went to 'a'.
  Outcome<std::uint8_t> g = run(toASCII('?', &n), Bytes{0x61, 0xE2, 0x82, 0xAC}, 1);
  EXPECT_EQ(g.result, TargetExhausted);
  EXPECT_EQ(g.srcAt, 1u);
  // The count is 0 rather than the starting value, so an unwritten replacement is not counted.
  EXPECT_EQ(n, 0u);
}

// A long text with runs of every length class, lone surrogates and long
// stretches of 7-bit text (which go through the block paths).
Units mixedUnits() {
  std::mt19937 rng(20261212);
  Units u;
  // The list mixes two- and three-byte characters with the edges of each class and a lone low
  // surrogate.
  const std::uint16_t bmp[] = {0x00E9, 0x0416, 0x07FF, 0x0800, 0x20AC, 0x4E2D, 0xFFFD, 0xFFFF, 0xDC00};
  while (u.size() < 3000) {
    switch (rng() % 6) {
      case 0: case 1: {
        unsigned n = rng() % 40;
        // Runs of 0 to 39 printable 7-bit characters give the block paths long stretches to work
        // on.
        for (unsigned i = 0; i < n; ++i) u.push_back(static_cast<std::uint16_t>(0x20 + rng() % 0x5F));
        break;
      }
      case 2: u.push_back(bmp[rng() % (sizeof bmp / sizeof bmp[0])]); break;
      // The high surrogate is always followed by a low one in 0xDE00..0xDE4F, so this case yields
      // a valid pair.
      case 3: u.push_back(0xD83D); u.push_back(static_cast<std::uint16_t>(0xDE00 + rng() % 0x50)); break;
      // The lone high surrogate is followed by 'A', so it never ends the text and is never held
      // back.
      case 4: u.push_back(0xD800); u.push_back(0x41); break;  // lone high
      // 0x80 + 0x77F = 0x7FF, so these units cover the two-byte class exactly.
      default: u.push_back(static_cast<std::uint16_t>(0x80 + rng() % 0x780)); break;
    }
  }
  u.push_back(0x7A);
  return u;
}

// Converts src through a target of `room` units, continuing from srcAt after
// each TargetExhausted; a piece that makes no progress ends the run (and
// must only happen when one character needs more than room).
template <class S, class D>
std::vector<D> inPieces(const Converter<S, D>& conv, const std::vector<S>& src, std::size_t room,
                        std::size_t widest, bool* stuck) {
  // buf is reused for every piece, and all collects the pieces in order.
  std::vector<D> all, buf(room);
  const S* at = src.data();
  const S* end = src.data() + src.size();
  *stuck = false;
  for (;;) {
    const S* next = nullptr;
    D* to = nullptr;
    ConversionResult r = conv(at, end, next, buf.data(), buf.data() + room, to);
    // Units written before the stop are kept; otherwise a TargetExhausted piece would lose its
    // output.
    all.insert(all.end(), buf.data(), to);
    if (r == Success) {
      EXPECT_EQ(next, end);
      break;
    }
    EXPECT_EQ(r, TargetExhausted);
    if (r != TargetExhausted) break;
    // No source read and nothing written means the next character needs more than room. Calling
    // again would loop forever.
    if (next == at && to == buf.data()) {
      *stuck = true;
      EXPECT_LT(room, widest) << "no progress with room for any character";
      break;
    }
    // The next piece resumes at the first unconsumed unit, which must be the start of the
    // character that did not fit.
    at = next;
  }
  return all;
}

template <class S, class D>
void checkPieces(const char* name, const Converter<S, D>& conv, const std::vector<S>& src,
                 std::size_t widest) {
  SCOPED_TRACE(name);
  // Six target units per source unit is enough for the widest conversion here, six UTF-8 bytes
  // from one UCS-4 point.
  Outcome<D> whole = run(conv, src, src.size() * 6);
  ASSERT_EQ(whole.result, Success);
  // Rooms from 1 to 80 place piece boundaries both inside and around the block sizes.
  for (std::size_t room = 1; room <= 80; ++room) {
    bool stuck = false;
    std::vector<D> got = inPieces(conv, src, room, widest, &stuck);
    // When a run gets stuck, its output is incomplete, so only the room is checked.
    if (!stuck) EXPECT_TRUE(got == whole.out) << "room " << room;
    else EXPECT_LT(room, widest);
  }
}

// UTF-8 that only the lenient reading accepts, spread through valid text:
// overlong forms, unchecked continuation bytes, encoded surrogates, values
// above U+10FFFF and the five- and six-byte forms.
Bytes lenientText() {
  const Bytes odd[] = {{0xC0, 0x80}, {0xC1, 0xBF}, {0xE0, 0x80, 0x80}, {0xF0, 0x80, 0x80, 0x80},
                       {0xF0, 0x8F, 0xBF, 0xBF}, {0xF4, 0x90, 0x80, 0x80}, {0xF7, 0xBF, 0xBF, 0xBF},
                       {0xC3, 0x41}, {0xE2, 0x82, 0x41}, {0xE2, 0x41, 0x42}, {0xF0, 0x9F, 0x41, 0x42},
                       {0xED, 0xA0, 0x80}, {0xED, 0xB0, 0x80}, {0xF8, 0x88, 0x80, 0x80, 0x80},
                       {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, {0xEF, 0xFF, 0xFF}, {0xC3, 0xC3}};
  std::mt19937 rng(99);
  Units u = mixedUnits();
  // Only the first 1500 units are kept, which keeps the lenient text short enough for 80 piecewise
  // passes.
  u.resize(1500);
  // The room allows three bytes per unit; even a surrogate pair needs only four bytes for two
  // units.
  Bytes valid = run(kFrom16, u, u.size() * 3).out;
  Bytes out;
  for (std::size_t i = 0; i < valid.size();) {
    // Copy whole characters only, then sometimes an odd sequence.
    std::size_t len = UTF8_element_size[valid[i]];
    out.insert(out.end(), valid.begin() + i, valid.begin() + i + len);
    i += len;
    // About one character in nine is followed by a randomly picked odd sequence.
    if (rng() % 9 == 0) {
      const Bytes& o = odd[rng() % (sizeof odd / sizeof odd[0])];
      out.insert(out.end(), o.begin(), o.end());
    }
  }
  return out;
}

TEST(UnicodeTargetExhausted, ConversionInPiecesMatchesOneShot) {
  Units u16 = mixedUnits();
  Bytes u8 = run(kFrom16, u16, u16.size() * 3).out;
  Points u4 = run(kToUCS4, u8, u8.size()).out;
  // These points add a six-byte form, a value that is replaced, and the smallest six-byte value.
  u4.push_back(0x7FFFFFFF);
  u4.push_back(0x80000000);
  u4.push_back(0x4000000);
  Bytes latin;
  // 37 is odd, so any 256 consecutive values of i give every byte value once. The 1200 bytes cover
  // every value several times.
  for (int i = 0; i < 1200; ++i) latin.push_back(static_cast<std::uint8_t>((i * 37) % 256));

  // The last argument is the widest single character in target units. For example, a surrogate
  // pair becomes four UTF-8 bytes, so room 1 to 3 may get stuck.
  checkPieces("UTF-16 -> UTF-8", kFrom16, u16, 4);
  checkPieces("BE pairs -> UTF-8", from16Pairs(false), toPairs(u16, false), 4);
  checkPieces("LE pairs -> UTF-8", from16Pairs(true), toPairs(u16, true), 4);
  // One character read from UTF-8 needs at most two UTF-16 units, or four bytes in the pair
  // layouts.
  checkPieces("UTF-8 -> UTF-16", kTo16, u8, 2);
  checkPieces("UTF-8 -> BE pairs", to16Pairs(false), u8, 4);
  checkPieces("UTF-8 -> LE pairs", to16Pairs(true), u8, 4);
  checkPieces("UCS-4 -> UTF-8", kFromUCS4, u4, 6);
  // Each character becomes one UCS-4 point, so no room of at least 1 may get stuck.
  checkPieces("UTF-8 -> UCS-4", kToUCS4, u8, 1);
  // Small targets take the one-character steps, large ones the blocks: the
  // lenient forms must read the same either way.
  Bytes odd = lenientText();
  checkPieces("lenient UTF-8 -> UTF-16", kTo16, odd, 2);
  checkPieces("lenient UTF-8 -> BE pairs", to16Pairs(false), odd, 4);
  checkPieces("lenient UTF-8 -> LE pairs", to16Pairs(true), odd, 4);
  checkPieces("lenient UTF-8 -> UCS-4", kToUCS4, odd, 1);
  // A byte above 0x7F becomes two UTF-8 bytes.
  checkPieces("bytes -> UTF-8", kFromASCII, latin, 2);
  Bytes latin8 = run(kFromASCII, latin, latin.size() * 2).out;
  // latin8 holds only characters up to 0xFF, so a replacement character of 0 is never needed.
  checkPieces("UTF-8 -> bytes", toASCII(0, nullptr), latin8, 1);
}

TEST(UnicodeSourceExhausted, InputInPiecesMatchesOneShot) {
  // Cut the input anywhere; continuing from srcAt with the rest gives the
  // one-shot result.
  Units u16 = mixedUnits();
  // Every cut from 0 to the full length is tried, and 400 units keep that quadratic loop short.
  u16.resize(400);
  Bytes u8 = run(kFrom16, u16, u16.size() * 3).out;
  Units want16 = run(kTo16, u8, u8.size()).out;
  Points want4 = run(kToUCS4, u8, u8.size()).out;
  for (std::size_t cut = 0; cut <= u8.size(); ++cut) {
    Bytes head(u8.begin(), u8.begin() + cut);
    Outcome<std::uint16_t> a = run(kTo16, head, u8.size());
    // A cut inside a character must give SourceExhausted with srcAt on that character's first
    // byte, never a corrupt result.
    ASSERT_TRUE(a.result == Success || a.result == SourceExhausted) << cut;
    // Resuming from srcAt repeats the cut character's bytes in full, so the two outputs together
    // must equal the one-shot output.
    Bytes rest(u8.begin() + a.srcAt, u8.end());
    Outcome<std::uint16_t> b = run(kTo16, rest, u8.size());
    a.out.insert(a.out.end(), b.out.begin(), b.out.end());
    EXPECT_TRUE(a.out == want16) << cut;

    Outcome<std::uint32_t> c = run(kToUCS4, head, u8.size());
    Outcome<std::uint32_t> d = run(kToUCS4, Bytes(u8.begin() + c.srcAt, u8.end()), u8.size());
    c.out.insert(c.out.end(), d.out.begin(), d.out.end());
    EXPECT_TRUE(c.out == want4) << cut;
  }
  Bytes want8 = run(kFrom16, u16, u16.size() * 3).out;
  for (std::size_t cut = 0; cut <= u16.size(); ++cut) {
    // A cut between a high and a low surrogate leaves the high one unconsumed, so the second call
    // reads it together with its partner.
    Outcome<std::uint8_t> a = run(kFrom16, Units(u16.begin(), u16.begin() + cut), want8.size());
    Outcome<std::uint8_t> b = run(kFrom16, Units(u16.begin() + a.srcAt, u16.end()), want8.size());
    a.out.insert(a.out.end(), b.out.begin(), b.out.end());
    EXPECT_TRUE(a.out == want8) << cut;
  }
}

// ---- round trips ----------------------------------------------------------

TEST(UnicodeRoundTrip, AnyUnitsThroughUTF8) {
  // Arbitrary UTF-16, unpaired surrogates included, survives UTF-8 unless it
  // ends in a high surrogate; arbitrary UCS-4 below 0x80000000 likewise.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    // Each round uses 1 to 64 units.
    Units u(1 + rng() % 64);
    for (auto& x : u) {
      std::uint32_t k = rng();
      // About one unit in three is drawn from the whole surrogate range 0xD800..0xDFFF; the rest
      // take the top 16 bits of a random value.
      x = static_cast<std::uint16_t>(k % 3 == 0 ? 0xD800 + (k >> 8) % 0x800 : k >> 16);
    }
    // The unsigned subtraction wraps values below 0xD800 to large numbers, so only 0xD800..0xDBFF
    // matches. For example, 0xDC00 gives 0x400 and is kept.
    if (u.back() - 0xD800u < 0x400u) u.back() = 0x41;
    Outcome<std::uint8_t> w = run(kFrom16, u, u.size() * 3);
    ASSERT_EQ(w.result, Success);
    EXPECT_EQ(run(kTo16, w.out, u.size()).out, u);

    Points p(1 + rng() % 32);
    // Shifting a 32-bit draw right by 1 to 31 keeps every point at or below 0x7FFFFFFF, so all of
    // them survive the round trip.
    for (auto& x : p) x = rng() >> (1 + rng() % 31);
    Outcome<std::uint8_t> w4 = run(kFromUCS4, p, p.size() * 6);
    ASSERT_EQ(w4.result, Success);
    // A room of p.size() points is exact, so an extra point read would show.
    EXPECT_EQ(run(kToUCS4, w4.out, p.size()).out, p);
  }
}

// ---- bytelen --------------------------------------------------------------

TEST(UnicodeBytelen, CountsUpToNulEndOrFault) {
  // At a NUL, srcAt stops on the NUL itself and neither count includes it. At a fault, the counts
  // cover only the characters before it.
  struct { const char* name; Bytes in; ConversionResult result; std::size_t srcAt; unsigned chars, bytes; } cases[] = {
      {"stops at NUL", {0x61, 0xC3, 0xA9, 0x00, 0x62}, Success, 3, 2, 3},
      {"empty", {}, Success, 0, 0, 0},
      {"to the end", {0xF0, 0x9F, 0x98, 0x80, 0x41}, Success, 5, 2, 5},
      {"continuation as lead", {0x61, 0x80}, SourceCorrupted, 1, 1, 1},
      {"cut sequence", {0x61, 0x62, 0xE2, 0x82}, SourceExhausted, 2, 2, 2},
      {"six-byte form", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, Success, 6, 1, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8* at = nullptr;
    // Both counts start at 99, so the checks show that bytelen sets them even for empty input.
    unsigned chars = 99, bytes = 99;
    EXPECT_EQ(bytelen(c.in.data(), c.in.data() + c.in.size(), at, chars, bytes), c.result);
    EXPECT_EQ(static_cast<std::size_t>(at - c.in.data()), c.srcAt);
    EXPECT_EQ(chars, c.chars);
    EXPECT_EQ(bytes, c.bytes);
  }
}

// ---- single-byte text -------------------------------------------------------

Bytes hex(const char* s) {
  Bytes b;
  for (; s[0] && s[1]; s += 2) b.push_back(static_cast<std::uint8_t>(std::stoul(std::string(s, 2), nullptr, 16)));
  return b;
}

TEST(UnicodeSingleByte, EveryByteAgainstLatin1) {
  // python3: bytes(range(256)).decode('latin-1').encode('utf-8').hex()
  const Bytes want = hex(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
      "202122232425262728292a2b2c2d2e2f303132333435363738393a3b3c3d3e3f"
      "404142434445464748494a4b4c4d4e4f505152535455565758595a5b5c5d5e5f"
      "606162636465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f"
      "c280c281c282c283c284c285c286c287c288c289c28ac28bc28cc28dc28ec28f"
      "c290c291c292c293c294c295c296c297c298c299c29ac29bc29cc29dc29ec29f"
      "c2a0c2a1c2a2c2a3c2a4c2a5c2a6c2a7c2a8c2a9c2aac2abc2acc2adc2aec2af"
      "c2b0c2b1c2b2c2b3c2b4c2b5c2b6c2b7c2b8c2b9c2bac2bbc2bcc2bdc2bec2bf"
      "c380c381c382c383c384c385c386c387c388c389c38ac38bc38cc38dc38ec38f"
      "c390c391c392c393c394c395c396c397c398c399c39ac39bc39cc39dc39ec39f"
      "c3a0c3a1c3a2c3a3c3a4c3a5c3a6c3a7c3a8c3a9c3aac3abc3acc3adc3aec3af"
      "c3b0c3b1c3b2c3b3c3b4c3b5c3b6c3b7c3b8c3b9c3bac3bbc3bcc3bdc3bec3bf");
  Bytes all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<std::uint8_t>(b));
  // Each byte becomes at most two UTF-8 bytes, so 512 is exact for all 256 values.
  Outcome<std::uint8_t> w = run(kFromASCII, all, 512);
  EXPECT_EQ(w.result, Success);
  EXPECT_EQ(w.out, want);
  unsigned replaced = 99;
  // Reading back needs one byte per character, and no character up to 0xFF may be replaced.
  Outcome<std::uint8_t> back = run(toASCII(0, &replaced), want, 256);
  EXPECT_EQ(back.result, Success);
  EXPECT_EQ(back.out, all);
  EXPECT_EQ(replaced, 0u);
}

TEST(UnicodeSingleByte, ToSingleBytes) {
  // A replacement of 0 turns an unmappable character into SourceCorrupted, stopping at it. With
  // '?', it is replaced and counted. Malformed input is corrupt either way.
  struct { const char* name; Bytes in; char replace; ConversionResult result; std::size_t srcAt; Bytes out; unsigned replaced; } cases[] = {
      {"e acute", {0xC3, 0xA9}, 0, Success, 2, {0xE9}, 0},
      {"euro replaced", {0x61, 0xE2, 0x82, 0xAC, 0x62}, '?', Success, 5, {0x61, '?', 0x62}, 1},
      {"two replaced", {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, '?', Success, 7, {'?', '?'}, 2},
      {"euro without replacement", {0x61, 0xE2, 0x82, 0xAC}, 0, SourceCorrupted, 1, {0x61}, 0},
      {"U+0100 is above range", {0xC4, 0x80}, 0, SourceCorrupted, 0, {}, 0},
      {"overlong NUL", {0xC0, 0x80}, '?', SourceCorrupted, 0, {}, 0},
      {"overlong backslash", {0x61, 0xC1, 0x9C}, '?', SourceCorrupted, 1, {0x61}, 0},
      {"bad second byte", {0x61, 0xC3, 0x41}, '?', SourceCorrupted, 2, {0x61}, 0},
      {"C1 without continuation", {0xC1, 0x41}, '?', SourceCorrupted, 1, {}, 0},
      {"C0 without continuation", {0xC0, 0x41}, '?', SourceCorrupted, 0, {}, 0},
      {"cut two-byte", {0x61, 0xC3}, '?', SourceCorrupted, 1, {0x61}, 0},
      {"cut three-byte", {0xE2, 0x82}, '?', SourceCorrupted, 0, {}, 0},
      {"continuation as lead", {0xA9}, '?', SourceCorrupted, 0, {}, 0},
      {"six-byte replaced", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, '?', Success, 6, {'?'}, 1},
      {"empty", {}, 0, Success, 0, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned replaced = 99;
    Outcome<std::uint8_t> r = run(toASCII(c.replace, &replaced), c.in, 16);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.srcAt, c.srcAt);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(replaced, c.replaced);
  }
}

TEST(UnicodeSingleByte, NoRoomAtAll) {
  unsigned replaced = 99;
  // With no room at all, even the first 7-bit character cannot be written, so nothing is consumed
  // or counted.
  Outcome<std::uint8_t> r = run(toASCII('?', &replaced), Bytes{0x61}, 0);
  EXPECT_EQ(r.result, TargetExhausted);
  EXPECT_EQ(r.srcAt, 0u);
  EXPECT_EQ(replaced, 0u);
  // No room at the start is TargetExhausted, even with nothing to convert.
  EXPECT_EQ(run(toASCII('?', &replaced), Bytes{}, 0).result, TargetExhausted);
  // The reading side has the same rule: a byte with no room is TargetExhausted.
  EXPECT_EQ(run(kFromASCII, Bytes{0xE9}, 0).result, TargetExhausted);
  // Unlike convertToASCII, convertFromASCII reports Success for empty input with no room.
  EXPECT_EQ(run(kFromASCII, Bytes{}, 0).result, Success);
}

}  // namespace
