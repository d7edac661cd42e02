// By-name character facets against glibc's own class and case functions,
// and the code conversions.
#include "duz/ctype_byname"

#include <gtest/gtest.h>

#include <ctype.h>
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <string>

#include "duz/codecvt"
#include "duz/stdexcept"
#include "locale_named_test_util.h"
#include "support/skip.h"

namespace {

using duz::ctype_base;

// A single-byte glibc locale shows classes above 127; UTF-8 ones have none.
const char kLatin1[] = "de_DE.ISO-8859-1";

// The macro declares env and pause_leak_check in the enclosing scope, so it belongs at the top of
// a test body. It points LOCPATH at the generated Latin-1 locale directory and requires that
// directory to exist.
#define DUZ_WITH_LATIN1(env)                                                          \
  duz_test::EnvScope env;                                                           \
  VELDRA_REQUIRE(!duz_test::latin1LocaleDir().empty(), "localedef able to make de_DE.ISO-8859-1"); \
  env.set("LOCPATH", duz_test::latin1LocaleDir().c_str());                           \
  duz_test::LeakCheckPause pause_leak_check

// Compares all 256 byte values with glibc's *_l functions on the same locale, for C, a UTF-8
// locale and the Latin-1 one.
TEST(CtypeBynameChar, TableAndCaseFollowTheNamedLocale) {
  const char* names[] = {"C", "de_DE.UTF-8", kLatin1};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    duz_test::EnvScope env;
    duz_test::LeakCheckPause pause;
    // The pointer comparison works because names[2] is kLatin1 itself.
    if (name == kLatin1 && !duz_test::latin1LocaleDir().empty())
      env.set("LOCPATH", duz_test::latin1LocaleDir().c_str());
    DUZ_REQUIRE_LOCALE(name);
    duz::ctype_byname<char> f(name, 0);
    locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
    for (int c = 0; c < 256; ++c) {
      char ch = static_cast<char>(c);
      ASSERT_EQ(isalpha_l(c, l) != 0, f.is(ctype_base::alpha, ch)) << c;
      ASSERT_EQ(isupper_l(c, l) != 0, f.is(ctype_base::upper, ch)) << c;
      ASSERT_EQ(isspace_l(c, l) != 0, f.is(ctype_base::space, ch)) << c;
      ASSERT_EQ(ispunct_l(c, l) != 0, f.is(ctype_base::punct, ch)) << c;
      // toupper_l and tolower_l return int, so the result is cast back to char before comparing
      // with the facet.
      ASSERT_EQ(static_cast<char>(toupper_l(c, l)), f.toupper(ch)) << c;
      ASSERT_EQ(static_cast<char>(tolower_l(c, l)), f.tolower(ch)) << c;
    }
    freelocale(l);
    char text[] = "abc-Z";
    const char* end = text + 5;
    // The range form changes the text in place and returns end. '-' and 'Z' stay as they are.
    EXPECT_EQ(end, f.toupper(text, end));
    EXPECT_STREQ("ABC-Z", text);
  }
}

TEST(CtypeBynameChar, HighBytesUseTheNamedTable) {
  DUZ_WITH_LATIN1(env);
  duz::ctype_byname<char> f(kLatin1, 0);
  EXPECT_TRUE(f.is(ctype_base::lower, '\xE4'));       // ä in Latin-1
  EXPECT_EQ('\xC4', f.toupper('\xE4'));
  // char -1 is looked up as index 255.
  EXPECT_EQ('\xFF', f.tolower(static_cast<char>(-1)));  // index 255: ÿ stays
  duz::ctype<char> classic;
  // The classic facet does not class 0xE4 as lower, so the named table is what makes the
  // difference.
  EXPECT_FALSE(classic.is(ctype_base::lower, '\xE4'));
}

TEST(CtypeBynameWide, ClassesAndCaseMatchGlibc) {
  const char* name = "de_DE.UTF-8";
  DUZ_REQUIRE_LOCALE(name);
  duz::ctype_byname<wchar_t> f(name, 0);
  locale_t l = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  const wchar_t samples[] = {L'a', L'Z', L'5', L' ', L'!', wchar_t(0xE4), wchar_t(0x3A9),
                             wchar_t(0x3000), wchar_t(0x1F600), wchar_t(0x7F)};
  for (wchar_t c : samples) {
    EXPECT_EQ(iswalpha_l(wint_t(c), l) != 0, f.is(ctype_base::alpha, c)) << int(c);
    EXPECT_EQ(iswspace_l(wint_t(c), l) != 0, f.is(ctype_base::space, c)) << int(c);
    EXPECT_EQ(iswprint_l(wint_t(c), l) != 0, f.is(ctype_base::print, c)) << int(c);
    EXPECT_EQ(wchar_t(towupper_l(wint_t(c), l)), f.toupper(c)) << int(c);
    EXPECT_FALSE(f.is(ctype_base::mask(0x8009), c));  // none of the nine classes
  }
  ctype_base::mask vec[10];
  // Filling with 0xFF means that any entry the facet leaves unwritten fails the mask check below.
  std::memset(vec, 0xFF, sizeof vec);
  EXPECT_EQ(samples + 10, f.is(samples, samples + 10, vec));
  for (ctype_base::mask m : vec) EXPECT_EQ(0, m & ~0x7F06);
  EXPECT_EQ(0x4500, vec[1]);  // 'Z': upper, alpha, print

  const wchar_t digits[] = L"12a";
  // On "12a", scan_not finds 'a' at index 2, and scan_is for alpha finds the same place. An empty
  // range returns its start, and scanning "12" for a non-digit finds none and returns end.
  EXPECT_EQ(digits + 2, f.scan_not(ctype_base::digit, digits, digits + 3));
  EXPECT_EQ(digits + 2, f.scan_is(ctype_base::alpha, digits, digits + 3));
  EXPECT_EQ(digits, f.scan_is(ctype_base::alpha, digits, digits));
  EXPECT_EQ(digits + 2, f.scan_not(ctype_base::digit, digits, digits + 2));
  wchar_t greek[] = {wchar_t(0x3C9), L'a', 0};
  // The range toupper returns end after changing the Greek letter in place.
  EXPECT_EQ(greek + 2, f.toupper(greek, greek + 2));
  EXPECT_EQ(wchar_t(0x3A9), greek[0]);
  freelocale(l);
}

// Unknown, null and unsupported names must all throw runtime_error. The unknown name and the
// unsupported platform case carry their text in the DESRC argument.
TEST(CtypeByname, UnknownAndNullNames) {
  try {
    duz::ctype_byname<char> f("xx_NOWHERE.UTF-8", 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet ctype from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
  try {
    duz::ctype_byname<wchar_t> f(nullptr, 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_STREQ("Invalid null locale name", e.what());
  }
  try {
    duz::codecvt_byname<wchar_t, char, mbstate_t> f("de_DE.UTF-8", 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("No platform localization support, unable to create de_DE.UTF-8 locale"),
              e.get_msgarg_by_name("DESRC"));
  }
  EXPECT_THROW((duz::codecvt_byname<char, char, mbstate_t>(nullptr, 0)), duz::runtime_error);
}

// ---- code conversion ------------------------------------------------------------

TEST(Codecvt, ByteConversionIsNoconv) {
  duz::codecvt<char, char, mbstate_t> c;
  mbstate_t st = mbstate_t();
  const char* from = "ab";
  const char* from_next = nullptr;
  char to[4];
  char* to_next = nullptr;
  // With noconv, from_next and to_next stay at the start of their ranges.
  EXPECT_EQ(duz::codecvt_base::noconv, c.out(st, from, from + 2, from_next, to, to + 4, to_next));
  EXPECT_EQ(from, from_next);
  EXPECT_EQ(to, to_next);
  EXPECT_TRUE(c.always_noconv());
  EXPECT_EQ(1, c.encoding());
  // length returns the smaller of the input size (2) and the limit (5).
  EXPECT_EQ(2, c.length(st, from, from + 2, 5));
}

// One out() case: the wide input, the room given in the destination, the expected result, and how
// many characters should be converted.
struct OutCase {
  std::wstring in;
  size_t room;
  duz::codecvt_base::result want;
  size_t converted;
};

TEST(Codecvt, WideOutStopsBeforeCharactersWithoutAByte) {
  duz::codecvt<wchar_t, char, mbstate_t> dflt;
  duz::codecvt_byname<wchar_t, char, mbstate_t> named("C", 0);
  // The cases are: with room 1, one character is written and the result is ok; 0xFF has a byte;
  // 0x141 stops with error after 'a'; with room 0, nothing is written and the result is ok.
  const OutCase cases[] = {
      {L"ab", 1, duz::codecvt_base::ok, 1},
      {L"a\xFF", 4, duz::codecvt_base::ok, 2},
      {L"a\x141z", 4, duz::codecvt_base::error, 1},  // Ł has no byte
      {L"ab", 0, duz::codecvt_base::ok, 0},
  };
  const duz::codecvt<wchar_t, char, mbstate_t>* facets[] = {&dflt, &named};
  for (const auto* f : facets) {
    for (const OutCase& k : cases) {
      mbstate_t st = mbstate_t();
      const wchar_t* from = k.in.data();
      const wchar_t* from_next = nullptr;
      // '#' marks bytes that should stay unwritten.
      char to[4] = {'#', '#', '#', '#'};
      char* to_next = nullptr;
      EXPECT_EQ(k.want, f->out(st, from, from + k.in.size(), from_next, to, to + k.room, to_next));
      EXPECT_EQ(from + k.converted, from_next);
      EXPECT_EQ(to + k.converted, to_next);
      // Each converted character becomes the byte with its own code.
      for (size_t i = 0; i < k.converted; ++i) EXPECT_EQ(static_cast<char>(k.in[i]), to[i]);
    }
  }
}

TEST(Codecvt, ByNameWideInLengthAndShape) {
  duz::codecvt_byname<wchar_t, char, mbstate_t> f("C", 0);
  mbstate_t st = mbstate_t();
  const char* bytes = "\xE9xyzwvutsr";
  const char* from_next = nullptr;
  wchar_t to[3];
  wchar_t* to_next = nullptr;
  // With room for 3 wide characters, 3 bytes are consumed, and byte 0xE9 becomes wide character
  // 0xE9.
  EXPECT_EQ(duz::codecvt_base::ok, f.in(st, bytes, bytes + 10, from_next, to, to + 3, to_next));
  EXPECT_EQ(bytes + 3, from_next);
  EXPECT_EQ(wchar_t(0xE9), to[0]);
  // length is capped by its last argument: 3 gives 3 and 0 gives 0.
  EXPECT_EQ(3, f.length(st, bytes, bytes + 10, 3));
  EXPECT_EQ(0, f.length(st, bytes, bytes + 10, 0));
  EXPECT_EQ(1, f.encoding());
  EXPECT_EQ(1, f.max_length());
  EXPECT_FALSE(f.always_noconv());
  char out[2];
  char* out_next = nullptr;
  // unshift writes nothing and leaves out_next at out.
  EXPECT_EQ(duz::codecvt_base::noconv, f.unshift(st, out, out + 2, out_next));
  EXPECT_EQ(out, out_next);
}

}  // namespace
