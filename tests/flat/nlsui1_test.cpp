/*
 * Tests the UTF-8 and UTF-16 converters, the UTF-16 and byte-string case functions, and
 * nlsui_ecvt. Buffers filled with 0xAAAA or 'x' show exactly which units a call wrote, and so
 * whether it wrote a terminator. A null destination, or one of size 0, makes the converters only
 * count. Random valid text is checked against glibc's iconv, the byte case functions are run in
 * several locales through uselocale, and the digits of nlsui_ecvt are checked against correctly
 * rounded values.
 */
#include "flat/nlsui1.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "duz/locale_named_test_util.h"
#include "support/environment.h"
#include "support/skip.h"

namespace {

using U16 = std::basic_string<QOR_UTF16>;
// Passed as a source length it means read up to the NUL; as a result it marks failure.
const size_t kUnlimited = static_cast<size_t>(-1);

// Copies a char16_t literal unit by unit into the library's unit type, up to its NUL.
U16 u(const char16_t* s) {
  U16 r;
  for (; *s; ++s) r.push_back(static_cast<QOR_UTF16>(*s));
  return r;
}
// 0xAAAA marks units the call under test has not written.
std::vector<QOR_UTF16> dirty(size_t n) { return std::vector<QOR_UTF16>(n, 0xAAAA); }

// ---- UTF-8 to UTF-16 ---------------------------------------------------------

TEST(Utf8sToU2s, CapacityDecidesTermination) {
  auto d = dirty(4);
  EXPECT_EQ(Utf8sToU2s(d.data(), "abc", 3), 3u);
  EXPECT_EQ(d[3], 0xAAAA);  // full: no terminator
  EXPECT_EQ(Utf8sToU2s(d.data(), "abc", 4), 3u);
  EXPECT_EQ(d[3], 0);
  d = dirty(4);
  EXPECT_EQ(Utf8sToU2s(d.data(), "abc", 0), 0u);
  EXPECT_EQ(d[0], 0xAAAA);
  // 'a', the surrogate pair and 'b' make 4 units.
  EXPECT_EQ(Utf8sToU2s(nullptr, "a\xF0\x9F\x98\x80" "b", 0), 4u);  // a pair counts 2
}

TEST(Utf8sToU2s, SupplementaryCharactersBecomePairs) {
  auto d = dirty(4);
  EXPECT_EQ(Utf8sToU2s(d.data(), "\xF0\x9F\x98\x80", 4), 2u);
  EXPECT_EQ(d[0], 0xD83D);
  EXPECT_EQ(d[1], 0xDE00);
  EXPECT_EQ(d[2], 0);
  d = dirty(4);
  // 'x' takes the first unit, and the one unit left gets only the high surrogate; the count is
  // still 2.
  EXPECT_EQ(Utf8sToU2s(d.data(), "x\xF0\x9F\x98\x80", 2), 2u);  // one unit left: high half only
  EXPECT_EQ(d[1], 0xD83D);
  EXPECT_EQ(d[2], 0xAAAA);
}

struct DecodeCase {
  const char* bytes;
  size_t result;
  std::vector<QOR_UTF16> units;
};

TEST(Utf8sToU2s, AcceptsAndRefusesAsTheDecodingRuleSays) {
  const DecodeCase cases[] = {
      {"a\xC0\x80z", 1, {'a', 0}},               // overlong NUL ends the text
      {"\xED\xA0\x80", 1, {0xD800, 0}},          // an encoded surrogate is its unit
      {"\xF0\x80\x81\x81", 1, {0x41, 0}},        // four-byte form below 0x10000: one unit
      {"\xF4\x8F\xBF\xBF", 2, {0xDBFF, 0xDFFF, 0}},
      {"\xF4\x90\x80\x80", kUnlimited, {}},      // above 0x10FFFF
      {"a\x80", kUnlimited, {'a'}},              // continuation byte as lead
      {"\xF8\x88\x80\x80\x80", kUnlimited, {}},  // five-byte lead
      {"\xE2\x82", kUnlimited, {}},              // cut by the NUL
      {"\xE2\x41\x41", kUnlimited, {}},
  };
  // On failure errno is EILSEQ, and the units decoded before the bad sequence, such as 'a', are
  // already written.
  for (const DecodeCase& k : cases) {
    auto d = dirty(8);
    errno = 0;
    EXPECT_EQ(Utf8sToU2s(d.data(), k.bytes, 8), k.result) << k.bytes;
    EXPECT_EQ(errno, k.result == kUnlimited ? EILSEQ : 0) << k.bytes;
    for (size_t i = 0; i < k.units.size(); ++i) EXPECT_EQ(d[i], k.units[i]) << k.bytes << " unit " << i;
  }
}

TEST(Utf8snToU2n, ReplacementCountsEveryInvalidByte) {
  auto d = dirty(8);
  int repl = -1;
  // Both bytes of the cut three-byte sequence are replaced one by one, so repl is 2 and four units
  // come out.
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "a\xE2\x82" "b", 4, &repl, 0xFFFD), 4u);
  EXPECT_EQ(repl, 2);
  EXPECT_EQ(U16(d.data(), 4), (U16{'a', 0xFFFD, 0xFFFD, 'b'}));
  // A sequence cut by src_len is invalid even when bytes follow in memory.
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "\xC3\xA9", 1, &repl, '?'), 1u);
  EXPECT_EQ(repl, 1);
  EXPECT_EQ(d[0], '?');
}

TEST(Utf8snToU2n, ErrorsAndTheTerminator) {
  auto d = dirty(8);
  errno = 0;
  // A replacement of 0 with a null counter makes invalid input fail: the result is 0, and a 0 unit
  // is written where the bad sequence began.
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "ab\xFF", kUnlimited, nullptr, 0), 0u);
  EXPECT_EQ(errno, EILSEQ);
  EXPECT_EQ(d[2], 0);  // a 0 unit where the invalid sequence began
  errno = 0;
  // With an unlimited source length the NUL is read and the terminator is counted; with a given
  // length it is neither read nor counted.
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "abc", kUnlimited, nullptr, 0), 4u);  // terminator counted
  EXPECT_EQ(d[3], 0);
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "abc", 3, nullptr, 0), 3u);
  EXPECT_EQ(Utf8snToU2n(d.data(), 3, "abc", 3, nullptr, 0), 3u);  // input ends as output fills
  EXPECT_EQ(errno, 0);
  // Reading up to the NUL needs 4 units, and only 3 fit, so the result is 0 with ERANGE.
  EXPECT_EQ(Utf8snToU2n(d.data(), 3, "abc", kUnlimited, nullptr, 0), 0u);  // no room for the terminator
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  // Counting 'a', the pair and the terminator gives 4.
  EXPECT_EQ(Utf8snToU2n(nullptr, 0, "a\xF0\x9F\x98\x80", kUnlimited, nullptr, 0), 4u);
  EXPECT_EQ(Utf8snToU2n(d.data(), 0, "abcdefghijkl", 12, nullptr, 0), 12u);  // counts only
  EXPECT_EQ(d[4], 0xAAAA);
  EXPECT_EQ(Utf8snToU2n(d.data(), 8, "abc", 0, nullptr, 0), 0u);
  EXPECT_EQ(errno, 0);
}

// ---- UTF-16 to UTF-8 ---------------------------------------------------------

TEST(U2sToUtf8s, CutsAtACharacterBoundary) {
  char b[8];
  memset(b, 'x', sizeof b);
  const U16 euro{0x20AC, 0};
  // The euro sign needs 3 bytes and only 2 are given, so the cut comes before it: nothing is
  // converted and only the terminator is written.
  EXPECT_EQ(U2sToUtf8s(b, euro.c_str(), 2), 0u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 'x');
  const U16 pair{0xD83D, 0xDE00};
  // Each surrogate is encoded on its own as three bytes, so a pair gives 6 bytes, not 4.
  EXPECT_EQ(U2sToUtf8s(b, pair.c_str(), 8), 6u);
  EXPECT_EQ(std::string(b), "\xED\xA0\xBD\xED\xB8\x80");
  memset(b, 'x', sizeof b);
  EXPECT_EQ(U2sToUtf8s(b, u(u"abc").c_str(), 3), 3u);  // exactly full: unterminated
  EXPECT_EQ(b[3], 'x');
  // é needs 2 bytes with only 1 left, so the text is cut after "ab" and terminated there.
  EXPECT_EQ(U2sToUtf8s(b, u(u"ab\u00e9").c_str(), 3), 2u);  // é does not fit
  EXPECT_EQ(std::string(b), "ab");
  memset(b, 'x', sizeof b);
  EXPECT_EQ(U2sToUtf8s(b, u(u"abc").c_str(), 0), 0u);  // no room at all: nothing written
  EXPECT_EQ(b[0], 'x');
  // Counting gives 1 + 2 + 3 = 6 bytes, with no terminator.
  EXPECT_EQ(U2sToUtf8s(nullptr, u(u"a\u00e9\u20ac").c_str(), 0), 6u);
}

TEST(U2snToUtf8n, BoundsAndTheTerminator) {
  char b[8];
  memset(b, 'x', sizeof b);
  const U16 abc = u(u"abc");
  errno = 0;
  // "abc" with its terminator needs 4 bytes; with 3 the result is 0 and errno is ERANGE.
  EXPECT_EQ(U2snToUtf8n(b, 3, abc.c_str(), kUnlimited), 0u);
  EXPECT_EQ(errno, ERANGE);
  errno = 0;
  EXPECT_EQ(U2snToUtf8n(b, 4, abc.c_str(), kUnlimited), 4u);
  EXPECT_EQ(std::string(b), "abc");
  EXPECT_EQ(U2snToUtf8n(b, 3, abc.c_str(), 3), 3u);
  EXPECT_EQ(U2snToUtf8n(b, 8, abc.c_str(), 0), 0u);
  // A lone NUL unit converts to the terminator alone, which is counted.
  EXPECT_EQ(U2snToUtf8n(b, 8, U16(1, 0).c_str(), kUnlimited), 1u);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(errno, 0);
  EXPECT_EQ(U2snToUtf8n(b, 2, u(u"\u20ac").c_str(), 1), 0u);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(U2snToUtf8n(nullptr, 0, u(u"a\u20ac").c_str(), kUnlimited), 5u);
  // The null count of 5 includes the terminator; size 0 with a given length of 2 counts 1 + 3 = 4
  // without it.
  EXPECT_EQ(U2snToUtf8n(b, 0, u(u"a\u20ac").c_str(), 2), 4u);
}

TEST(U2nToUtf8, ExactlyLenUnits) {
  char b[16];
  memset(b, 'x', sizeof b);
  const U16 s{'a', 0, 0xE9, 0xD83D};
  // All 4 units are converted, the embedded 0 and the lone high surrogate too: 1 + 1 + 2 + 3 = 7
  // bytes, with nothing written after them.
  EXPECT_EQ(U2nToUtf8(b, s.data(), 4), 7u);
  EXPECT_EQ(std::string(b, 7), std::string("a\0\xC3\xA9\xED\xA0\xBD", 7));
  EXPECT_EQ(b[7], 'x');
  EXPECT_EQ(U2nToUtf8(b, s.data(), 0), 0u);
  // With a null destination the result is the failure value.
  EXPECT_EQ(U2nToUtf8(nullptr, s.data(), 4), kUnlimited);
}

// Valid text of every length of sequence, against glibc's iconv.
std::string iconv_convert(const char* to, const char* from, const std::string& in) {
  // Returns an empty string if the conversion cannot be opened or fails; 4 bytes per input byte
  // plus 16 is more than any of the conversions used needs.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return "";
  std::string out(in.size() * 4 + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = &out[0];
  size_t ol = out.size();
  const size_t r = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "";
  out.resize(out.size() - ol);
  return out;
}

TEST(Utf8Conversions, AgreeWithIconvOnValidText) {
  // A fixed seed keeps the text the same on every run.
  std::mt19937 rng(7);
  std::u32string text;
  for (int i = 0; i < 4000; ++i) {
    char32_t c;
    switch (rng() % 4) {
      case 0: c = 0x20 + rng() % 0x5F; break;
      case 1: c = 0x80 + rng() % 0x780; break;
      // The four ranges give UTF-8 sequences of one, two, three and four bytes; the third ends at
      // 0xD7FF and the fourth at 0x10FFFE.
      case 2: c = 0x800 + rng() % 0xD000; break;  // stays below the surrogates
      default: c = 0x10000 + rng() % 0xFFFFF; break;
    }
    text.push_back(c);
  }
  // The UTF-32 units are passed on as they lie in memory, labelled UTF-32LE, so this assumes a
  // little-endian host.
  const std::string utf32(reinterpret_cast<const char*>(text.data()), text.size() * 4);
  const std::string utf8 = iconv_convert("UTF-8", "UTF-32LE", utf32);
  const std::string utf16 = iconv_convert("UTF-16LE", "UTF-32LE", utf32);
  ASSERT_FALSE(utf8.empty());
  ASSERT_FALSE(utf16.empty());
  U16 expected(utf16.size() / 2, 0);
  memcpy(&expected[0], utf16.data(), utf16.size());

  std::vector<QOR_UTF16> d(expected.size() + 1);
  ASSERT_EQ(Utf8sToU2s(d.data(), utf8.c_str(), d.size()), expected.size());
  EXPECT_EQ(U16(d.data()), expected);
  ASSERT_EQ(Utf8snToU2n(d.data(), d.size(), utf8.data(), utf8.size(), nullptr, 0), expected.size());
  EXPECT_EQ(U16(d.data(), expected.size()), expected);

  // Back again: only text without pairs has one encoding in both.
  U16 bmp;
  for (QOR_UTF16 c : expected)
    if (c < 0xD800 || c > 0xDFFF) bmp.push_back(c);
  // Each unit outside the surrogates takes at most 3 bytes, plus one for the terminator.
  std::string b(bmp.size() * 3 + 1, 'x');
  const size_t n = U2sToUtf8s(&b[0], bmp.c_str(), b.size());
  const std::string bmp16(reinterpret_cast<const char*>(bmp.data()), bmp.size() * 2);
  EXPECT_EQ(b.substr(0, n), iconv_convert("UTF-8", "UTF-16LE", bmp16));
}

// ---- case functions ------------------------------------------------------------

TEST(CaseU16, MapsAndCompares) {
  U16 s = u(u"Abc\u00c4\u0130\u00df\u01c5z");
  EXPECT_EQ(U16(strtolowerU16(&s[0])), u(u"abc\u00e4i\u00df\u01c6z"));
  s = u(u"Abc\u00e4\u0131\u00ff\u01c5z");
  EXPECT_EQ(U16(strtoupperU16(&s[0])), u(u"ABC\u00c4I\u0178\u01c4Z"));
  s = u(u"ABCD");
  EXPECT_EQ(U16(strntolowerU16(&s[0], 2)), u(u"abCD"));
  // A count larger than the string stops at the terminator.
  EXPECT_EQ(U16(strntoupperU16(&s[0], 10)), u(u"ABCD"));
  auto d = dirty(8);
  EXPECT_EQ(U16(strcpytolowerU16(d.data(), u(u"X\u0391").c_str())), u(u"x\u03b1"));
  EXPECT_EQ(U16(strcpytoupperU16(d.data(), u(u"x\u03b1").c_str())), u(u"X\u0391"));

  EXPECT_EQ(strcasecmpU16(u(u"\u00c4B").c_str(), u(u"\u00e4b").c_str()), 0);
  EXPECT_EQ(strncasecmpU16(u(u"a").c_str(), u(u"b").c_str(), 0), 0);
  EXPECT_EQ(strncasecmpU16(u(u"abX").c_str(), u(u"ABy").c_str(), 2), 0);
  EXPECT_LT(strcasecmpU16(u(u"ab").c_str(), u(u"ABC").c_str()), 0);
  // The difference is taken on unsigned units, so 0xFFFF sorts after 'a'.
  EXPECT_EQ(strcasecmpU16(u(u"\uffff").c_str(), u(u"a").c_str()), 0xFFFF - 'a');  // unsigned units
  const U16 same = u(u"x");
  EXPECT_EQ(strcasecmpU16(same.c_str(), same.c_str()), 0);
}

// Runs f with the calling thread in the named locale.
template <typename F> bool in_locale(const char* name, F f) {
  // Only the calling thread switches locale; false means the locale could not be made, and f does
  // not run.
  locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
  if (loc == nullptr) return false;
  locale_t old = uselocale(loc);
  f();
  uselocale(old);
  freelocale(loc);
  return true;
}

TEST(Case8, AsciiByArithmeticEverywhere) {
  for (const char* name : {"C", "C.UTF-8"}) {
    const bool ran = in_locale(name, [&] {
      // The bytes of é and the punctuation next to the letter ranges stay as they are.
      char s[] = "Hello, World \xC3\xA9 [@`{]";
      EXPECT_STREQ(strtoupperR(s), "HELLO, WORLD \xC3\xA9 [@`{]") << name;
      EXPECT_STREQ(strtolowerR(s), "hello, world \xC3\xA9 [@`{]") << name;
      char t[] = "ABCDEF";
      EXPECT_STREQ(strntolowerR(t, 3), "abcDEF") << name;
      char d[32];
      EXPECT_STREQ(strcpytoupperR(d, "mixed Case"), "MIXED CASE") << name;
      EXPECT_STREQ(strcpytolowerR(d, "MIXED Case"), "mixed case") << name;
      EXPECT_EQ(strcasecmpR("QOR_CLOCK", "qor_clock"), 0) << name;
      EXPECT_LT(strcasecmpR("abc", "ABD"), 0) << name;
      // The result is the difference of the first unequal bytes, here 'a' - 0.
      EXPECT_EQ(strcasecmpR("a", ""), 'a') << name;
      EXPECT_EQ(strncasecmpR("abcX", "ABCy", 3), 0) << name;
      EXPECT_EQ(strncasecmpR("x", "y", 0), 0) << name;
    });
    if (!ran) ADD_FAILURE() << "no locale " << name;
  }
}

// A single-byte locale maps the bytes from 0x80 through its own tables.
TEST(Case8, Latin1LocaleMapsHighBytes) {
  const std::string& dir = duz_test::latin1LocaleDir();
  VELDRA_REQUIRE(!dir.empty(), "localedef able to build de_DE.ISO-8859-1");
  veldra_test::EnvScope env;
  env.set("LOCPATH", dir.c_str());
  duz_test::LeakCheckPause pause;
  const bool ran = in_locale("de_DE.ISO-8859-1", [] {
    char s[] = "\xE9t\xE9 \xC4rger";
    EXPECT_STREQ(strtoupperR(s), "\xC9T\xC9 \xC4RGER");
    EXPECT_STREQ(strtolowerR(s), "\xE9t\xE9 \xE4rger");
    EXPECT_EQ(strcasecmpR("\xC4pfel", "\xE4PFEL"), 0);
    EXPECT_EQ(strcasecmpR("\xFF", "\xFE"), 1);  // mapped bytes compare unsigned
  });
  // glibc keeps per process what it found for a locale name: a later lookup
  // of the name in the same process (a repeated whole-program run) may not
  // load the built locale again. CTest runs the test in a process of its own.
  if (!ran) VELDRA_SKIP_BY_DESIGN("glibc does not load the built locale again in a process that looked it up");
}

// ---- nlsui_ecvt ----------------------------------------------------------------

TEST(NlsuiEcvt, SignificantDigitsAndExponent) {
  int decpt = -1, sign = -1;
  // The digits are rounded to 3 places, and decpt 4 puts the point after "1234"; sign is 0 for a
  // positive value.
  EXPECT_STREQ(nlsui_ecvt(1234.5, 3, &decpt, &sign), "123");
  EXPECT_EQ(decpt, 4);
  EXPECT_EQ(sign, 0);
  // Zero gives the requested number of '0' digits, with decpt 0.
  EXPECT_STREQ(nlsui_ecvt(0.0, 2, &decpt, &sign), "00");
  EXPECT_EQ(decpt, 0);
  EXPECT_STREQ(nlsui_ecvt(-2.5, 0, &decpt, &sign), "");
  EXPECT_EQ(sign, 1);
  // A request for 600 digits gives a string of 502.
  EXPECT_EQ(strlen(nlsui_ecvt(1.0 / 3, 600, &decpt, &sign)), 502u);

  // Correctly rounded digits (python3's '%.*e'), which glibc's printf gives
  // too; glibc's own ecvt_r differs from them in its last digits.
  struct Case {
    double v;
    int n;
    const char* digits;
    int decpt, sign;
  };
  const Case cases[] = {
      {-0.000123456, 1, "1", -3, 1},       {-0.000123456, 5, "12346", -3, 1},
      {-0.000123456, 17, "12345600000000001", -3, 1},
      {6.02214076e+23, 2, "60", 24, 0},    {6.02214076e+23, 17, "60221407599999999", 24, 0},
      {9.999, 1, "1", 2, 0},               {9.999, 2, "10", 2, 0},
      {9.999, 5, "99990", 1, 0},           {9.999, 17, "99990000000000006", 1, 0},
      {1e-300, 2, "10", -299, 0},          {123456789.0, 5, "12346", 9, 0},
      {123456789.0, 17, "12345678900000000", 9, 0},
  };
  // For example, 9.999 with 1 digit rounds up to "1" and decpt moves from 1 to 2.
  for (const Case& k : cases) {
    EXPECT_STREQ(nlsui_ecvt(k.v, k.n, &decpt, &sign), k.digits) << k.v << " " << k.n;
    EXPECT_EQ(decpt, k.decpt) << k.v << " " << k.n;
    EXPECT_EQ(sign, k.sign) << k.v << " " << k.n;
  }
}

}  // namespace
