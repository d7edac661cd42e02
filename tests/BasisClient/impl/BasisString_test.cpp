// Bounded string functions, the case-insensitive order and list matching.
#include "BasisClient/BasisString.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "support/emulation.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since the tests check only its sign.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(BasisStrcasecmp, OrdersLettersBeforeDigitsAndTheEnd) {
  // Each row is also run with its arguments swapped, so the order must be antisymmetric. The rows
  // fix that "a" sorts before "0" and that a string sorts before its own prefix, so "ab" comes
  // before "a".
  const struct {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"ABC", "abc", 0}, {"", "", 0},       {"a", "0", -1},   {"ab", "a", -1},
      {"a", "ab", 1},    {"abc", "ABD", -1}, {"Zeta", "alpha", 1}, {"[", "a", -1},
      {"@", "a", 1},     {"a b", "ab", 1},   {"\xe4", "a", 1},  {"_", "^", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(Basis::strcasecmp(c.a, c.b)), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(Basis::strcasecmp(c.b, c.a)), -c.sign) << c.b << " vs " << c.a;
  }
  // '[' and '{' differ in bit 0x20 but are not letters.
  EXPECT_NE(Basis::strcasecmp("[", "{"), 0);
}

TEST(BasisStrcasecmp, GlibcFormsAreGlibcs) {
  // The n-forms follow glibc instead. Only five characters are compared here, and "a" against "0"
  // takes glibc's sign.
  EXPECT_EQ(Basis::strncasecmp("LEVEL1", "level2", 5), 0);
  EXPECT_EQ(sign(Basis::strncasecmp("a", "0", 1)), sign(::strncasecmp("a", "0", 1)));
  EXPECT_EQ(sign(Basis::strcmp("a", "B")), sign(::strcmp("a", "B")));
  EXPECT_EQ(Basis::strncmp("abX", "abY", 2), 0);
}

TEST(BasisStrncpy, CopiesWhatFitsAndTerminates) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  // A size of 3 fits two characters and the terminator, so 2 is returned. buf[3] keeping its '#'
  // shows the rest of the buffer is not padded, unlike std::strncpy.
  EXPECT_EQ(Basis::strncpy(buf, "hello", 3), 2u);
  EXPECT_STREQ(buf, "he");
  EXPECT_EQ(buf[3], '#');
  EXPECT_EQ(Basis::strncpy(buf, "hi", sizeof buf), 2u);
  EXPECT_STREQ(buf, "hi");
  // A null source yields an empty string and 0, while a size of 0 writes nothing.
  EXPECT_EQ(Basis::strncpy(buf, nullptr, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  buf[0] = '#';
  EXPECT_EQ(Basis::strncpy(buf, "x", 0), 0u);
  EXPECT_EQ(buf[0], '#');
}

TEST(BasisStrncat, AppendsWhatFits) {
  char buf[8] = "abc";
  // destSize is the whole buffer: "abc" plus four appended characters plus the terminator fill all
  // 8 bytes, so the next append changes nothing.
  Basis::strncat(buf, "defghijk", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
  Basis::strncat(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcdefg");
}

TEST(BasisStrncatDeathTest, DestinationLongerThanItsSizeStops) {
  // The existing string already needs 8 bytes, more than a destSize of 4, so the call stops the
  // process.
  char buf[8] = "abcdefg";
  EXPECT_DEATH(Basis::strncat(buf, "x", 4), "Basis::strncat: invalid destSize");
}

TEST(BasisSnprintf, AgreesWithGlibcAndCutsToTheBuffer) {
  const struct {
    size_t size;
    int value;
  } cases[] = {{4, 12345}, {6, 12345}, {5, 12345}, {1, 7}, {32, -42}};
  for (const auto& c : cases) {
    char ours[32], glibc[32];
    memset(ours, '#', sizeof ours);
    // The count written is returned, not glibc's would-be length: size 4 and 12345 give 5 from
    // glibc but min(5, 3) = 3 here, with "123" in the buffer.
    const size_t n = Basis::snprintf(ours, c.size, "%d", c.value);
    const int full = ::snprintf(glibc, c.size, "%d", c.value);
    EXPECT_STREQ(ours, glibc) << c.size;
    EXPECT_EQ(n, std::min(size_t(full), c.size - 1)) << c.size;
  }
  char buf[4];
  EXPECT_EQ(Basis::snprintf(buf, sizeof buf, "%d", 12345), 3u);
  EXPECT_STREQ(buf, "123");
}

TEST(BasisSnprintfDeathTest, InvalidArgumentsStop) {
  char buf[4];
  EXPECT_DEATH(Basis::snprintf(nullptr, 4, "x"), "Basis::vsnprintf: invalid buffer");
  EXPECT_DEATH(Basis::snprintf(buf, 0, "x"), "Basis::vsnprintf: invalid buffer size");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  EXPECT_DEATH(Basis::snprintf(buf, 4, nullptr), "Basis::vsnprintf: invalid format");
#pragma GCC diagnostic pop
}

TEST(BasisListscan, MatchesAsTheFlagsSay) {
  using Basis::LSFLAG_IGNORECASE;
  using Basis::LSFLAG_WILDCARD;
  // With LSFLAG_WILDCARD, "!" negates an entry and '*' ends a prefix; without it both are literal
  // characters. Of two equal entries the earlier one decides, and an empty list matches nothing.
  const struct {
    const char* list;
    const char* value;
    int flags;
    bool expected;
  } cases[] = {
      {"a,b*,!bc*", "bcd", LSFLAG_WILDCARD, false},
      {"b*,!x*", "bcd", LSFLAG_WILDCARD, true},
      {"*", "anything", LSFLAG_WILDCARD, true},
      {"*", "", LSFLAG_WILDCARD, true},
      {"!*", "anything", LSFLAG_WILDCARD, false},
      {"ABC", "abc", LSFLAG_IGNORECASE, true},
      {"ABC", "abc", 0, false},
      {"abc", "abcd", 0, false},
      {"abcd", "abc", 0, false},
      {"x,abc,y", "abc", 0, true},
      {"x,,y", "", 0, true},
      {"b*", "b*", 0, true},
      {"b*", "bcd", 0, false},
      {"!abc", "!abc", 0, true},
      {"!abc", "abc", LSFLAG_WILDCARD, false},
      {"abc,!abc", "abc", LSFLAG_WILDCARD, true},
      {"!abc,abc", "abc", LSFLAG_WILDCARD, false},
      {"B*", "bcd", LSFLAG_WILDCARD | LSFLAG_IGNORECASE, true},
      {"bcde*", "bcd", LSFLAG_WILDCARD, false},
      {"", "abc", LSFLAG_WILDCARD, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Basis::listscan(c.list, c.value, c.flags), c.expected)
        << "\"" << c.list << "\" / \"" << c.value << "\" / " << c.flags;
  EXPECT_FALSE(Basis::listscan(nullptr, "x", LSFLAG_WILDCARD));
}

}  // namespace
