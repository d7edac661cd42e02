/*
 * Tests the narrow and wide classification facets against glibc's "C" locale predicates and case
 * mappings on every byte value. They also cover the range forms: is over a range, scan_is,
 * scan_not, range toupper and tolower, widen and narrow. A narrow facet built with 0 classifies
 * through glibc's own table. One built with a caller's table and an allocator gives that table
 * back to the allocator when it is destroyed. The wide facet gives class and case only to values 0
 * to 255; every other value gets an empty mask and keeps its case.
 */
#include "duz/ctype"

#include <gtest/gtest.h>

#include <ctype.h>

#include <cstring>
#include <string>

#include "test_allocator.h"

namespace {

// Short alias so the mask constants read as cb::digit, cb::space and so on.
typedef duz::ctype_base cb;

// Classification of every byte against glibc's own predicates in the "C"
// locale, which the classic facet reads.
TEST(NarrowClassification, AgreesWithGlibcOnEveryByte) {
  const duz::ctype<char> f(0);
  struct Class {
    cb::mask m;
    int (*pred)(int);
    const char* name;
  } classes[] = {
      {cb::cntrl, iscntrl, "cntrl"}, {cb::punct, ispunct, "punct"}, {cb::upper, isupper, "upper"},
      {cb::lower, islower, "lower"}, {cb::alpha, isalpha, "alpha"}, {cb::digit, isdigit, "digit"},
      {cb::xdigit, isxdigit, "xdigit"}, {cb::space, isspace, "space"}, {cb::print, isprint, "print"},
      {cb::alnum, isalnum, "alnum"}, {cb::graph, isgraph, "graph"},
  };
  // c runs as int over 0..255, the non-negative range the glibc predicates accept. The facet gets
  // the same value cast to char, which is negative for 128..255 where char is signed, so agreement
  // here shows the facet reads the char back as the same byte.
  for (int c = 0; c < 256; ++c) {
    for (const Class& k : classes)
      EXPECT_EQ(k.pred(c) != 0, f.is(k.m, static_cast<char>(c))) << k.name << " of " << c;
    // The glibc result is an int, so it is cast to char to compare with the facet's char result.
    EXPECT_EQ(static_cast<char>(toupper(c)), f.toupper(static_cast<char>(c))) << c;
    EXPECT_EQ(static_cast<char>(tolower(c)), f.tolower(static_cast<char>(c))) << c;
  }
  // The unions are tested as "any bit".
  EXPECT_TRUE(f.is(cb::alnum, '7'));
  EXPECT_TRUE(f.is(cb::alnum, 'q'));
  EXPECT_TRUE(f.is(cb::graph, '!'));
  EXPECT_TRUE(f.is(cb::space, '\t'));
  // The mask is a union of three classes and is tested as any bit, so false means 0xE9 carries
  // none of them in "C".
  EXPECT_FALSE(f.is(cb::print | cb::cntrl | cb::space, '\xE9'));
  EXPECT_EQ('\xE9', f.toupper('\xE9'));
}

TEST(NarrowClassification, RangesAndScans) {
  const duz::ctype<char> f(0);
  // Seven characters before the terminating NUL; every range below stops at text + 7 and leaves
  // the NUL out.
  const char text[] = "ab 1\tZ!";
  cb::mask vec[7];
  // The range form returns its end pointer and writes each byte's full mask into vec, one entry
  // per character.
  EXPECT_EQ(text + 7, f.is(text, text + 7, vec));
  for (int i = 0; i < 7; ++i)
    EXPECT_EQ((*__ctype_b_loc())[static_cast<unsigned char>(text[i])], vec[i]) << i;

  // Positions 0..9 exercise both the four-at-a-time loop and the tail.
  struct Case {
    const char* s;
    cb::mask m;
    int is_at;
    int not_at;
  } cases[] = {
      {"", cb::digit, 0, 0},
      {"7", cb::digit, 0, 1},
      {"abc7", cb::digit, 3, 0},
      {"abcd7", cb::digit, 4, 0},
      {"abcdefgh7", cb::digit, 8, 0},
      {"    x", cb::space, 0, 4},
      {"       \n x", cb::space, 0, 9},
      {"xyz", cb::digit, 3, 0},
      {"123456789", cb::digit, 0, 9},
  };
  // is_at is the offset of the first character in the class and not_at the first one outside it,
  // with the length meaning none; for example "       \n x" is seven spaces, a newline and a
  // space, all in space, so scan_not stops at 9 on 'x'.
  for (const Case& c : cases) {
    // end stops before the NUL, so the empty string gives an empty range and both scans return its
    // start.
    const char* end = c.s + std::strlen(c.s);
    EXPECT_EQ(c.s + c.is_at, f.scan_is(c.m, c.s, end)) << '"' << c.s << '"';
    EXPECT_EQ(c.s + c.not_at, f.scan_not(c.m, c.s, end)) << '"' << c.s << '"';
  }

  // Thirteen characters: "Mixed Case 1" is 12 plus the byte 0xE9, which has no case in "C" and so
  // survives both conversions unchanged.
  char buf[] = "Mixed Case 1\xE9";
  EXPECT_EQ(buf + 13, f.toupper(buf, buf + 13));
  EXPECT_STREQ("MIXED CASE 1\xE9", buf);
  f.tolower(buf, buf + 13);
  EXPECT_STREQ("mixed case 1\xE9", buf);
  // Zero-filled so the fourth slot stays NUL after three characters are widened and STREQ can read
  // w as a string.
  char w[4] = {};
  EXPECT_EQ(text + 3, f.widen(text, text + 3, w));
  EXPECT_STREQ("ab ", w);
  EXPECT_EQ('\xE9', f.widen('\xE9'));
}

TEST(NarrowClassification, OwnedTableGoesBackToItsAllocator) {
  test::TestAllocator a;
  // The table comes from the test allocator; constructed with it below, the facet takes it over,
  // and the drop of outstanding to 0 after its scope shows the facet frees it through a.
  auto* table = static_cast<cb::mask*>(a.allocate(256 * sizeof(cb::mask)));
  std::memset(table, 0, 256 * sizeof(cb::mask));
  table['x'] = cb::digit;  // the facet trusts the caller's table
  {
    duz::ctype<char> f(table, 0, a);
    EXPECT_TRUE(f.is(cb::digit, 'x'));
    EXPECT_FALSE(f.is(cb::digit, '1'));
    // The single outstanding block is the table; the facet allocates nothing more of its own from
    // a.
    EXPECT_EQ(1u, a.outstanding());
  }
  // Destroying the facet returned the table to a.
  EXPECT_EQ(0u, a.outstanding());
  {
    duz::ctype<char> plain(0);  // classifies with glibc's table, owns nothing
  }
  EXPECT_EQ(0u, a.outstanding());
}

TEST(WideClassification, OnlyTheFirst256ValuesHaveClassAndCase) {
  const duz::ctype<wchar_t> f(0);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(isalpha(c) != 0, f.is(cb::alpha, wchar_t(c))) << c;
    EXPECT_EQ(wchar_t(toupper(c)), f.toupper(wchar_t(c))) << c;
  }
  EXPECT_FALSE(f.is(cb::alpha, wchar_t(0x100)));
  // -1 as wchar_t lies outside 0..255, so no class bit is set whatever union is asked.
  EXPECT_FALSE(f.is(cb::alpha | cb::print | cb::cntrl, wchar_t(-1)));
  EXPECT_EQ(wchar_t(0x1F600), f.toupper(wchar_t(0x1F600)));
  EXPECT_EQ(wchar_t(-5), f.tolower(wchar_t(-5)));

  // 0x100 and -1 sit at indexes 1 and 3; both lie outside 0..255 and get mask 0 below.
  const wchar_t text[] = {L'a', 0x100, L' ', -1, L'7'};
  cb::mask vec[5];
  EXPECT_EQ(text + 5, f.is(text, text + 5, vec));
  EXPECT_EQ((*__ctype_b_loc())['a'], vec[0]);
  EXPECT_EQ(0, vec[1]);
  EXPECT_EQ(0, vec[3]);
  EXPECT_EQ((*__ctype_b_loc())['7'], vec[4]);

  const wchar_t spaces[] = {L' ', L'\t', L' ', L' ', L' ', 0x2003, L'x'};
  // The first four values are ASCII spaces; 0x2003 at index 5 has no class here, so scan_not stops
  // on it rather than treating it as space.
  EXPECT_EQ(spaces + 5, f.scan_not(cb::space, spaces, spaces + 7));  // stops above 255
  const wchar_t high[] = {0x2003, 0x3000, 0x100, 0x1F600, 0x20, 0x41};
  // The four high values all have empty masks, so scan_is passes them and first stops at 0x20 at
  // index 4.
  EXPECT_EQ(high + 4, f.scan_is(cb::space, high, high + 6));  // never stops above 255
  // On an empty range both scans return the start.
  EXPECT_EQ(high, f.scan_is(cb::space, high, high));
  EXPECT_EQ(high, f.scan_not(cb::space, high, high));

  wchar_t mixed[] = {L'a', 0x1F600, L'z', 0xE9};
  f.toupper(mixed, mixed + 4);
  EXPECT_EQ(L'A', mixed[0]);
  EXPECT_EQ(wchar_t(0x1F600), mixed[1]);
  EXPECT_EQ(L'Z', mixed[2]);
  EXPECT_EQ(wchar_t(0xE9), mixed[3]);  // no case in "C"
}

TEST(WideClassification, WidenReadsBytesAsUnsigned) {
  const duz::ctype<wchar_t> f(0);
  // '\xE9' is negative where char is signed; widen reads it as an unsigned byte, so the result is
  // 233, not a negative wchar_t.
  EXPECT_EQ(wchar_t(233), f.widen('\xE9'));
  const char bytes[] = "A\xFF";
  wchar_t out[2];
  EXPECT_EQ(bytes + 2, f.widen(bytes, bytes + 2, out));
  EXPECT_EQ(wchar_t(65), out[0]);
  EXPECT_EQ(wchar_t(255), out[1]);
  EXPECT_EQ('A', f.narrow(L'A', '?'));
  // 0x100 has no single-byte form, so the default argument '?' is returned.
  EXPECT_EQ('?', f.narrow(wchar_t(0x100), '?'));
}

}  // namespace
