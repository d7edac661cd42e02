/*
 * Tests the 7-bit text conversions: the check forms stop at the first byte above 0x7F and return
 * 1, the substitution forms write a replacement for it, and the counted forms write no terminator.
 * Single-character conversions add to the error count, while the string forms tested leave it
 * alone.
 */
#include "krn/rscp/rscpsca7.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Split into two literals so the c is not read as part of the hex escape, leaving a, b, one high
// byte, then c.
const char kText[] = "ab\xE4" "c";

TEST(Rscpsca7, CheckStopsAtTheFirstHighCharacter) {
  char out[8];
  memset(out, 'z', sizeof out);
  EXPECT_EQ(UcsToA7sCheck(out, kText), 1);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(UcsToA7sCheck(out, "plain"), 0);
  EXPECT_STREQ(out, "plain");

  memset(out, 'z', sizeof out);
  EXPECT_EQ(UcnToA7nCheck(out, kText, 4), 1);
  EXPECT_EQ(std::string(out, 3), "abz");  // no terminator written
  EXPECT_EQ(UcnToA7nCheck(out, kText, 0), 0);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(UcnToA7nCheck(out, "xy", 2), 0);
  EXPECT_EQ(std::string(out, 3), "xyz");
}

TEST(Rscpsca7, SubstitutionWritesTheGivenOrTheDefaultCharacter) {
  char out[8];
  UcsToA7sSubst(out, kText, '?');
  EXPECT_STREQ(out, "ab?c");
  UcsToA7sSubst(out, kText, '\xB7');
  // A replacement above 0x7F is itself refused, and '#' is written.
  EXPECT_STREQ(out, "ab#c");
  memset(out, 'z', sizeof out);
  UcnToA7nSubst(out, kText, 3, '_');
  EXPECT_EQ(std::string(out, 4), "ab_z");
  UcnToA7n(out, kText, 4);
  EXPECT_EQ(std::string(out, 5), "ab#cz");
}

TEST(Rscpsca7, OnlyTheCharacterConversionsCount) {
  UcsToA7s_ErrReset();
  EXPECT_EQ(B8ToA7('\xE4'), '#');
  EXPECT_EQ(UcsToA7s_ErrCnt(), 1);
  EXPECT_EQ(UcToA7('\x80'), '#');
  EXPECT_EQ(UcToA7('A'), 'A');
  EXPECT_EQ(B8ToA7('\x7F'), '\x7F');
  EXPECT_EQ(UcsToA7s_ErrCnt(), 2);
  char out[8];
  UcnToA7n(out, kText, 4);
  UcsToA7sSubst(out, kText, '?');
  EXPECT_EQ(UcsToA7s_ErrCnt(), 2);
  UcsToA7s_ErrReset();
  EXPECT_EQ(UcsToA7s_ErrCnt(), 0);
}

TEST(Rscpsca7, SevenBitTextCopiesUnchanged) {
  char out[8];
  memset(out, 'z', sizeof out);
  A7sToUcs(out, "a7");
  EXPECT_STREQ(out, "a7");
  A7nToUcn(out, "QRS", 2);
  EXPECT_EQ(std::string(out, 3), std::string("QR\0", 3));
  A7nToUcn(out, "XY", 0);
  // Zero and negative lengths copy nothing.
  A7nToUcn(out, "XY", -3);
  EXPECT_EQ(out[0], 'Q');
}

}  // namespace
