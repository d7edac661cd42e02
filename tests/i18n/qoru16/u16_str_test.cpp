/*
 * Tests the 16-bit and byte string functions. The bounded _s copies, concatenations and moves are
 * checked for their ERANGE results and for what each clears or leaves alone. Further tests cover
 * tokenizers and their saved position, comparisons and searches on unsigned units, and widening of
 * bytes. They also cover native-character entry points that do nothing, and length scans of
 * strings ending just before an unreadable page. Buffers start filled with 0xAAAA, so any unit
 * left unwritten shows.
 */
#include "i18n/qoru16/u16_str.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using U16 = std::basic_string<QOR_UTF16>;

// Copies each char16_t unit unchanged into a QOR_UTF16 string, stopping at the first zero.
U16 u(const char16_t* s) {
  U16 r;
  for (; *s; ++s) r.push_back(static_cast<QOR_UTF16>(*s));
  return r;
}

// A writable buffer of n units filled with 0xAAAA, to see what was written.
std::vector<QOR_UTF16> dirty(size_t n) { return std::vector<QOR_UTF16>(n, 0xAAAA); }

TEST(U16Bounded, StrcpyFitsOrClearsTheFirstUnit) {
  const U16 src = u(u"abc");
  auto d = dirty(4);
  // "abc" needs four units with its terminator, so s1max 3 gives ERANGE and clears the first unit.
  EXPECT_EQ(strcpy_sU16(d.data(), 3, src.c_str()), ERANGE);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(strcpy_sU16(d.data(), 4, src.c_str()), 0);
  EXPECT_EQ(U16(d.data()), src);
  d = dirty(4);
  // With s1max 0 the call returns 0 and writes nothing at all.
  EXPECT_EQ(strcpy_sU16(d.data(), 0, src.c_str()), 0);
  EXPECT_EQ(d[0], 0xAAAA);

  char b[4];
  errno = 0;
  EXPECT_EQ(strcpy_sRFB(b, 3, "abc"), ERANGE);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(errno, 0);  // bounded functions report through their result only
  EXPECT_EQ(strcpy_sRFB(b, 4, "abc"), 0);
  EXPECT_STREQ(b, "abc");
}

TEST(U16Bounded, StrncpyCutsAndAlwaysTerminates) {
  struct Case {
    size_t s1max, n;
    const char* want;  // null: nothing written
  } const cases[] = {
      {4, 10, "abc"}, {10, 2, "ab"}, {10, 10, "abcdef"}, {7, 6, "abcdef"}, {1, 5, ""},
      {0, 5, nullptr}, {10, SIZE_MAX, nullptr}, {10, 0, ""},
  };
  // Each case runs both variants on "abcdef", and every case must return 0. With s1max 4 the copy
  // is cut to three units plus terminator, and with s1max 1 only the terminator fits. With s1max 0
  // or n of SIZE_MAX, nothing is written.
  for (const Case& c : cases) {
    auto d = dirty(10);
    const U16 src = u(u"abcdef");
    EXPECT_EQ(strncpy_sU16(d.data(), c.s1max, src.c_str(), c.n), 0);
    char b[10];
    memset(b, 'z', sizeof b);
    EXPECT_EQ(strncpy_sRFB(b, c.s1max, "abcdef", c.n), 0);
    if (c.want) {
      std::string got;
      // This reads up to the terminator, which every written case must have.
      for (size_t i = 0; d[i]; ++i) got.push_back(static_cast<char>(d[i]));
      EXPECT_EQ(got, c.want) << c.s1max << " " << c.n;
      EXPECT_STREQ(b, c.want) << c.s1max << " " << c.n;
    } else {
      EXPECT_EQ(d[0], 0xAAAA) << c.s1max << " " << c.n;
      EXPECT_EQ(b[0], 'z');
    }
  }
}

TEST(U16Bounded, StrcatNeedsATerminatedDestinationAndRoomForAll) {
  auto d = dirty(6);
  // The dirty buffer has no terminator within s1max, so the call fails and leaves the buffer
  // untouched. The overflow case below instead empties it.
  EXPECT_EQ(strcat_sU16(d.data(), 6, u(u"x").c_str()), ERANGE);  // no terminator within s1max
  EXPECT_EQ(d[0], 0xAAAA);
  const U16 ab = u(u"ab");
  // Copies "ab" with its terminator, three units, then fills the rest with markers.
  d.assign(ab.c_str(), ab.c_str() + 3);
  d.resize(6, 0xAAAA);
  // "ab" plus "cde" is five units, and the terminator takes the sixth.
  EXPECT_EQ(strcat_sU16(d.data(), 6, u(u"cde").c_str()), 0);
  EXPECT_EQ(U16(d.data()), u(u"abcde"));
  // A seventh unit would be needed, so the call fails and empties the destination.
  EXPECT_EQ(strcat_sU16(d.data(), 6, u(u"f").c_str()), ERANGE);
  EXPECT_EQ(d[0], 0);  // the destination becomes empty

  char b[6] = "ab";
  EXPECT_EQ(strcat_sRFB(b, 6, "cde"), 0);
  EXPECT_STREQ(b, "abcde");
  EXPECT_EQ(strcat_sRFB(b, 6, "f"), ERANGE);
  EXPECT_STREQ(b, "");
}

TEST(U16Bounded, StrncatAppendsWhatFitsTheCount) {
  struct Case {
    const char* dest;
    size_t s1max, n;
    const char* src;
    int rc;
    const char* want;
  } const cases[] = {
      {"ab", 6, 2, "cdef", 0, "abcd"},   // n < r: cut to n
      {"ab", 6, 4, "cd", 0, "abcd"},     // n >= r, src shorter than r
      {"ab", 6, 4, "cdef", ERANGE, ""},  // n >= r, src not shorter than r
      {"ab", 6, 3, "cde", 0, "abcde"},   // exactly fills
      {"", 1, 0, "x", 0, ""},
  };
  // r is the room left, s1max minus the current length; for "ab" with s1max 6 it is 4. So n 4 with
  // "cdef" leaves no place for the terminator and fails, while n 3 with "cde" fills exactly.
  for (const Case& c : cases) {
    char b[8];
    strcpy(b, c.dest);
    EXPECT_EQ(strncat_sRFB(b, c.s1max, c.src, c.n), c.rc) << c.src << " " << c.n;
    EXPECT_STREQ(b, c.want) << c.src << " " << c.n;
    std::vector<QOR_UTF16> d(8);
    // Widens the same ASCII strings into eight-unit buffers so the 16-bit variant sees identical
    // input.
    ascii7bitToU16(d.data(), c.dest, 8);
    std::vector<QOR_UTF16> s(8);
    ascii7bitToU16(s.data(), c.src, 8);
    EXPECT_EQ(strncat_sU16(d.data(), c.s1max, s.data(), c.n), c.rc);
    std::vector<QOR_UTF16> want(8);
    ascii7bitToU16(want.data(), c.want, 8);
    EXPECT_EQ(U16(d.data()), U16(want.data())) << c.src << " " << c.n;
  }
  char full[4] = {'a', 'b', 'c', 'd'};
  // There is no terminator within s1max, so ERANGE comes back and nothing is cleared.
  EXPECT_EQ(strncat_sRFB(full, 4, "x", 1), ERANGE);
  EXPECT_EQ(full[0], 'a');  // unchanged
}

TEST(U16Bounded, MemcpyClearsTheDestinationWhenTooLong) {
  const U16 src = u(u"wxyz");
  auto d = dirty(5);
  // n 4 exceeds s1max 3, so the call returns ERANGE. The first three units are zeroed while d[3]
  // keeps its marker.
  EXPECT_EQ(memcpy_sU16(d.data(), 3, src.c_str(), 4), ERANGE);
  EXPECT_EQ(d[0], 0);
  EXPECT_EQ(d[2], 0);
  EXPECT_EQ(d[3], 0xAAAA);
  EXPECT_EQ(memcpy_sU16(d.data(), 4, src.c_str(), 4), 0);
  EXPECT_EQ(U16(d.data(), 4), src);
  // The ranges overlap, yet "wxy" moves one unit forward as if through a temporary, giving "wwxy".
  EXPECT_EQ(memmove_sU16(d.data() + 1, 4, d.data(), 3), 0);
  EXPECT_EQ(U16(d.data(), 4), u(u"wwxy"));
  char b[4] = "abc";
  // Moves "bc" and the terminator one byte back.
  EXPECT_EQ(memmove_sRFB(b, 4, b + 1, 3), 0);
  EXPECT_STREQ(b, "bc");
  EXPECT_EQ(memcpy_sRFB(b, 2, "xyz", 3), ERANGE);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 0);
}

TEST(U16Tokenizer, SplitsAndReportsAFinishedScan) {
  U16 text = u(u"a,b");
  const U16 comma = u(u",");
  QOR_UTF16* save = nullptr;
  QOR_UTF16* t = strtok_rU16(&text[0], comma.c_str(), &save);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(U16(t), u(u"a"));
  t = strtok_rU16(nullptr, comma.c_str(), &save);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(U16(t), u(u"b"));
  // Returning the last token sets the saved pointer to null.
  EXPECT_EQ(save, nullptr);
  errno = 0;
  // A further call with both pointers null returns null with EINVAL.
  EXPECT_EQ(strtok_rU16(nullptr, comma.c_str(), &save), nullptr);
  EXPECT_EQ(errno, EINVAL);

  char bytes[] = ",,x,,y,,";
  char* bsave = nullptr;
  EXPECT_STREQ(strtok_rRFB(bytes, ",", &bsave), "x");
  EXPECT_STREQ(strtok_rRFB(nullptr, ",", &bsave), "y");
  // Only delimiters remain, so no token comes back and the saved pointer becomes null.
  EXPECT_EQ(strtok_rRFB(nullptr, ",", &bsave), nullptr);  // only delimiters remain
  EXPECT_EQ(bsave, nullptr);
  char empty[] = ",,,";
  bsave = empty;
  // A string of delimiters alone gives no token at all.
  EXPECT_EQ(strtok_rRFB(empty, ",", &bsave), nullptr);
  EXPECT_EQ(bsave, nullptr);

  U16 more = u(u" p q");
  const U16 space = u(u" ");
  // strtokU16 keeps its position between calls by itself.
  EXPECT_EQ(U16(strtokU16(&more[0], space.c_str())), u(u"p"));
  EXPECT_EQ(U16(strtokU16(nullptr, space.c_str())), u(u"q"));
  EXPECT_EQ(strtokU16(nullptr, space.c_str()), nullptr);
  EXPECT_EQ(strtokU16(nullptr, space.c_str()), nullptr);  // rests on the terminator
}

TEST(U16Strings, CompareSearchAndCopy) {
  const QOR_UTF16 high[] = {0xFFFF, 0}, low[] = {0x0001, 0};
  // Units compare as unsigned values, so 0xFFFF sorts above 0x0001.
  EXPECT_GT(strcmpU16(high, low), 0);
  EXPECT_LT(strncmpU16(low, high, 1), 0);
  EXPECT_EQ(strncmpU16(low, high, 0), 0);
  const U16 s = u(u"hello");
  EXPECT_EQ(strcmpU16(s.c_str(), u(u"hello").c_str()), 0);
  EXPECT_LT(strcmpU16(u(u"hell").c_str(), s.c_str()), 0);
  EXPECT_EQ(strrchrU16(s.c_str(), 0), s.c_str() + 5);
  EXPECT_EQ(strchrU16(s.c_str(), 0), s.c_str() + 5);
  EXPECT_EQ(strchrU16(s.c_str(), 'l'), s.c_str() + 2);
  EXPECT_EQ(strrchrU16(s.c_str(), 'l'), s.c_str() + 3);
  EXPECT_EQ(strchrU16(s.c_str(), 'z'), nullptr);
  // 0x10068 is cut to the unit 0x0068, 'h'.
  EXPECT_EQ(strchrU16(s.c_str(), 0x10000 + 'h'), s.c_str());  // compared as a unit
  EXPECT_EQ(strspnU16(s.c_str(), u(u"").c_str()), 0u);
  // h, e, l, l are in "leh" and o is not, so the span is 4.
  EXPECT_EQ(strspnU16(s.c_str(), u(u"leh").c_str()), 4u);
  EXPECT_EQ(strcspnU16(s.c_str(), u(u"lo").c_str()), 2u);
  EXPECT_EQ(strpbrkU16(s.c_str(), u(u"ol").c_str()), s.c_str() + 2);
  EXPECT_EQ(strpbrkU16(s.c_str(), u(u"xy").c_str()), nullptr);
  EXPECT_EQ(strstrU16(s.c_str(), u(u"").c_str()), s.c_str());
  EXPECT_EQ(strstrU16(s.c_str(), u(u"llo").c_str()), s.c_str() + 2);
  EXPECT_EQ(strstrU16(s.c_str(), u(u"lol").c_str()), nullptr);

  auto d = dirty(12);
  strcpyU16(d.data(), s.c_str());
  strcatU16(d.data(), u(u"!").c_str());
  // Only two units of "?!?" are appended, then a terminator.
  strncatU16(d.data(), u(u"?!?").c_str(), 2);
  EXPECT_EQ(U16(d.data()), u(u"hello!?!"));
  d = dirty(8);
  // A source shorter than n is padded with 0 units up to n, and d[5] is untouched.
  strncpyU16(d.data(), u(u"ab").c_str(), 5);
  EXPECT_EQ(U16(d.data(), 6), (U16{'a', 'b', 0, 0, 0, 0xAAAA}));
  strncpyU16(d.data(), s.c_str(), 3);
  // d[3] is 0 only because the previous call padded it.
  EXPECT_EQ(U16(d.data(), 4), (U16{'h', 'e', 'l', 0}));  // no terminator written
  QOR_UTF16* copy = strdupU16(s.c_str());
  EXPECT_EQ(U16(copy), s);
  free(copy);
}

TEST(U16Strings, WidenBytesAndMemoryFunctions) {
  std::vector<QOR_UTF16> d(4, 0xAAAA);
  // Byte 0xE9 becomes unit 0x00E9 unchanged. Two units are counted, and a terminator follows them.
  EXPECT_EQ(ascii7bitToU16(d.data(), "\xE9" "a", 4), 2u);
  EXPECT_EQ(d[0], 0x00E9);
  EXPECT_EQ(d[2], 0);
  // With len 2 only "wx" is copied, and no terminator is written.
  EXPECT_EQ(ascii7bitToU16(d.data(), "wxyz", 2), 2u);
  EXPECT_EQ(d[2], 0);  // untouched after len units
  EXPECT_EQ(ascii7bitToU16(d.data(), "q", 0), 0u);
  EXPECT_EQ(d[0], 'w');

  const QOR_UTF16 a[] = {1, 0xFFFF, 3}, b[] = {1, 2, 3};
  // 0xFFFF beats 2 at the second position, since units compare unsigned.
  EXPECT_GT(memcmpU16(a, b, 3), 0);
  EXPECT_EQ(memcmpU16(a, b, 1), 0);
  EXPECT_EQ(memchrU16(a, 0xFFFF, 3), a + 1);
  EXPECT_EQ(memchrU16(a, 3, 2), nullptr);
  QOR_UTF16 m[3];
  EXPECT_EQ(memsetU16(m, 0x1234, 3), m);
  EXPECT_EQ(m[2], 0x1234);

  // strlenU and strchrU give 0 and null whatever the input, yet memcpyU copies and mallocU
  // allocates.
  EXPECT_EQ(strlenU("abc"), 0u);  // the native-character interface is inert
  EXPECT_EQ(strchrU("abc", 'a'), nullptr);
  char x[4] = "abc";
  EXPECT_EQ(memcpyU(x, "xyz", 2), x);
  EXPECT_STREQ(x, "xyc");
  void* p = mallocU(8);
  EXPECT_NE(p, nullptr);
  free(p);
}

// Strings placed so that their terminator is the last unit before a page
// that cannot be read, at every alignment: the word-at-a-time scans stop in
// time.
TEST(U16Strings, LengthScansNeverReadAPageTheyMayNot) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  // Allocates two pages and makes the second inaccessible, so any read past the first page faults.
  char* area = static_cast<char*>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(area, MAP_FAILED);
  ASSERT_EQ(mprotect(area + page, page, PROT_NONE), 0);
  char* end = area + page;
  for (size_t len = 0; len < 12; ++len) {
    // The terminator sits in the last readable byte, and lengths 0 to 11 move the start through
    // every offset within an 8-byte word.
    char* s = end - len - 1;
    memset(s, 'k', len);
    s[len] = 0;
    EXPECT_EQ(strnlenRFB(s, SIZE_MAX), len);
    EXPECT_EQ(strnlenRFB(s, len + 1), len);
    char dst[16];
    EXPECT_EQ(strcpy_sRFB(dst, sizeof dst, s), 0);
    EXPECT_EQ(strlen(dst), len);
    EXPECT_EQ(strncpy_sRFB(dst, sizeof dst, s, 20), 0);

    // end is page-aligned, so the unit string is unit-aligned and likewise ends at the page
    // boundary.
    QOR_UTF16* w = reinterpret_cast<QOR_UTF16*>(end) - len - 1;
    // These units have a zero low byte, so a scan stopping at a zero byte instead of a zero unit
    // would get the length wrong.
    for (size_t i = 0; i < len; ++i) w[i] = 0x0100 + static_cast<QOR_UTF16>(i);
    w[len] = 0;
    EXPECT_EQ(strlenU16(w), len);
    EXPECT_EQ(strnlenU16(w, 100), len);
    QOR_UTF16 wd[16];
    EXPECT_EQ(strcpy_sU16(wd, 16, w), 0);
    EXPECT_EQ(strlenU16(strcpyU16(wd, w)), len);
    EXPECT_EQ(strncpy_sU16(wd, 16, w, 20), 0);
  }
  // Zero units in every position of a word are found, also 0x0000 next to
  // units whose bytes are zero.
  QOR_UTF16 tricky[] = {0x0100, 0x0001, 0x8000, 0x00FF, 0xFF00, 0};
  // Each unit before the terminator holds a zero byte, which a word-wise test must not mistake for
  // a zero unit.
  EXPECT_EQ(strlenU16(tricky), 5u);
  // The bound ends the scan when it comes first, and a bound of 0 reads nothing.
  EXPECT_EQ(strnlenU16(tricky, 3), 3u);
  EXPECT_EQ(strnlenU16(tricky, 0), 0u);
  EXPECT_EQ(strnlenRFB("\x80\x01\xff", 10), 3u);
  munmap(area, 2 * page);
}

}  // namespace
