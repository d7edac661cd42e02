// Integer digits under the stream flags, checked against hand-made texts for
// the stream-only rules and against glibc's printf for the plain digits.
#include "duz/impl/write_integer_backward.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "duz/ios"
#include "support/skip.h"

namespace {

using duz::ios_base;
using duz::impl::IosFmtflags;

template <class T>
std::string text(IosFmtflags flg, T val) {
  char buf[duz::impl::write_integer_backward_room + 8];
  char* end = buf + duz::impl::write_integer_backward_room;
  char* first = duz::impl::writeIntegerBackward(end, flg, val);
  EXPECT_GE(first, buf);
  return std::string(first, end);
}

IosFmtflags F(int32_t bits) { return IosFmtflags(bits); }

const int32_t dec = ios_base::dec, hex = ios_base::hex, oct = ios_base::oct;
const int32_t showbase = ios_base::showbase, showpos = ios_base::showpos;
const int32_t upper = ios_base::uppercase;

// The stream flags and the integer converter's flags are two enumerations
// with their own values; the writer here reads the stream's.
static_assert(duz::impl::_S_hex == 8 && duz::impl::_S_oct == 64 && duz::impl::_S_uppercase == 16384,
              "stream flag values");
static_assert(duz::impl::FmtFlags_hex == 2048 && duz::impl::FmtFlags_uppercase == 4,
              "converter flag values");

TEST(WriteIntegerBackward, ZeroHasItsOwnRules) {
  struct Case {
    int32_t flags;
    const char* want;
  } const cases[] = {
      {dec, "0"},
      {0, "0"},
      {dec | showpos, "+0"},
      {showpos, "+0"},
      {hex | showpos, "0"},
      {oct | showpos, "0"},
      {hex, "0"},
      {hex | showbase, "0x0"},
      {hex | showbase | upper, "0X0"},
      {oct | showbase, "00"},
      {dec | showbase, "0"},
      // Either bit counts for zero, even in a base field that is not
      // exactly hex or oct (such a field writes other values in decimal).
      {hex | dec | showbase, "0x0"},
      {oct | dec | showbase, "00"},
      {hex | oct | showbase, "0x0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(c.want, text(F(c.flags), 0L));
    EXPECT_EQ(c.want, text(F(c.flags), 0ULL));
    EXPECT_EQ(c.want, text(F(c.flags), 0U));
  }
}

TEST(WriteIntegerBackward, PrefixesSignsAndMixedBaseFields) {
  EXPECT_EQ("0xff", text(F(hex | showbase), 255L));
  EXPECT_EQ("0XFF", text(F(hex | showbase | upper), 255L));
  EXPECT_EQ("FF", text(F(hex | upper), 255UL));
  EXPECT_EQ("010", text(F(oct | showbase), 8L));
  EXPECT_EQ("+7", text(F(showpos), 7UL));
  EXPECT_EQ("+7", text(F(dec | showpos), 7ULL));
  EXPECT_EQ("-1", text(F(dec | showpos), -1LL));
  EXPECT_EQ("ffffffffffffffff", text(F(hex | showpos), -1LL));
  EXPECT_EQ("1777777777777777777777", text(F(oct), -1LL));
  EXPECT_EQ("01777777777777777777777", text(F(oct | showbase), ULLONG_MAX));
  // A base field that is not exactly hex or oct is decimal.
  EXPECT_EQ("255", text(F(hex | dec | showbase), 255L));
  EXPECT_EQ("255", text(F(hex | oct), 255L));
  EXPECT_EQ("-9223372036854775808", text(F(dec), LLONG_MIN));
  EXPECT_EQ("18446744073709551615", text(F(0), ULLONG_MAX));
  EXPECT_EQ("ffffffff", text(F(hex), ~0U));
}

// long is as wide as the build's word; hex and oct show its full pattern.
TEST(WriteIntegerBackward, LongShowsItsOwnWidth) {
  if (sizeof(long) == 8) {
    EXPECT_EQ("ffffffffffffffff", text(F(hex), -1L));
    EXPECT_EQ("-9223372036854775808", text(F(dec), LONG_MIN));
  } else {
    EXPECT_EQ("ffffffff", text(F(hex), -1L));
    EXPECT_EQ("37777777777", text(F(oct), -1L));
    EXPECT_EQ("-2147483648", text(F(dec), LONG_MIN));
  }
}

TEST(WriteIntegerBackward, LongPatternOf32BitsI386Only) {
  if (sizeof(long) != 4) VELDRA_SKIP_BY_DESIGN("long is 32 bits on i386 only");
  EXPECT_EQ("037777777777", text(F(oct | showbase), -1L));
  EXPECT_EQ("0X80000000", text(F(hex | showbase | upper), LONG_MIN));
}

// Nonzero values against printf's %d/%u/%x/%o with the # and + flags.
template <class T>
void compareWithPrintf(T v, const char* dconv, const char* uconv, const char* xconv,
                       const char* oconv) {
  char want[64];
  std::snprintf(want, sizeof want, dconv, v);
  EXPECT_EQ(want, text(F(dec), v));
  std::snprintf(want, sizeof want, uconv, v);
  EXPECT_EQ(want, text(F(hex | showbase), v));
  std::snprintf(want, sizeof want, xconv, v);
  EXPECT_EQ(want, text(F(hex | showbase | upper), v));
  std::snprintf(want, sizeof want, oconv, v);
  EXPECT_EQ(want, text(F(oct | showbase), v));
}

TEST(WriteIntegerBackward, AgreesWithPrintfOnNonzeroValues) {
  std::mt19937_64 rng(12345);
  for (int i = 0; i < 2000; ++i) {
    uint64_t raw = rng() >> (rng() % 64);
    if (raw == 0) raw = 1;
    long long s = static_cast<long long>(raw) * ((i & 1) ? -1 : 1);
    compareWithPrintf<long long>(s, "%lld", "%#llx", "%#llX", "%#llo");
    compareWithPrintf<unsigned long long>(raw, "%llu", "%#llx", "%#llX", "%#llo");
    compareWithPrintf<long>(static_cast<long>(s), "%ld", "%#lx", "%#lX", "%#lo");
    unsigned int u = static_cast<unsigned int>(raw) | 1u;
    compareWithPrintf<unsigned int>(u, "%u", "%#x", "%#X", "%#o");
    char want[32];
    std::snprintf(want, sizeof want, "%+lld", s);
    EXPECT_EQ(want, text(F(dec | showpos), s));
  }
}

}  // namespace
