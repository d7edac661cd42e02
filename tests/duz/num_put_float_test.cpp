// Floating-point text in the classic form (fixed against glibc's printf,
// the other notations against hand-checked texts), its trip through the
// facet with the locale's punctuation, thousands-separator insertion and
// money digits.
#include "duz/impl/float_put.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <cwchar>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "duz/num_put"
#include "num_put_test_util.h"

namespace {

using duz::ios_base;
using duz::impl::IosFmtflags;
using numtest::Ios;
using numtest::Punct;
using numtest::StrBuf;

// Every duz string in these tests draws from the process-wide allocator. The tests call this each
// time they need one, rather than keeping a copy.
duz::allocator& ma() { return duz::allocator::global_allocator(); }

// Formats x into a fresh duz string and returns it as std::string. writeFloat's return value marks
// where grouping may stop, which is the end of the sign and integer digits; "-1234.50" gives 5.
// The check keeps that position inside the text, and group_pos passes it back when the caller
// asks.
template <class F>
std::string text(int32_t flags, int precision, F x, size_t* group_pos = nullptr) {
  duz::string buf(ma());
  size_t gp = duz::impl::writeFloat(buf, IosFmtflags(flags), precision, x);
  EXPECT_LE(gp, buf.size());
  if (group_pos) *group_pos = gp;
  return std::string(buf.c_str(), buf.size());
}

// The ios_base flags are kept as int32_t so cases can combine them with | before wrapping them in
// IosFmtflags.
const int32_t fixed = ios_base::fixed, sci = ios_base::scientific;
const int32_t showpoint = ios_base::showpoint, showpos = ios_base::showpos;
const int32_t upper = ios_base::uppercase;

// A negative value that rounds to zero at the precision may lose its sign
// where printf keeps it: fcvt_r then gives no digits at all.
std::string printfFixed(int precision, double x) {
  // A buffer of 400 characters holds the longest double text here: DBL_MAX in fixed notation has
  // 309 integer digits, and with a sign, a point and 17 fraction digits that is 328 characters. A
  // negative precision is taken by printf as if it were omitted, which means 6.
  char want[400];
  std::snprintf(want, sizeof want, "%.*f", precision, x);
  return want;
}

TEST(WriteFloatFixed, EqualsPrintfUpToSeventeenDigits) {
  // The list covers ties at precision 0 (0.5, 1.5 and 2.5 round to even), exact binary fractions,
  // the extremes and the smallest subnormal.
  std::vector<double> values = {0.0, -0.0, 0.5, 1.5, 2.5, 0.05, 0.125, 1e-5, 123.456, 1e15,
                                9.999999, 0.999999999, 1e22, 1e308, DBL_MAX, DBL_MIN,
                                4.9e-324, 3.14159, -2.75, 1234567.891};
  // A fixed seed makes every run check the same values.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> expo(-30, 30);
  for (int i = 0; i < 300; ++i) {
    // Magnitudes run from about 1e-30 to 1e31. When i is a multiple of 3 the value is negated, so
    // about a third of them are negative.
    double v = mant(rng) * std::pow(10.0, expo(rng));
    values.push_back(i % 3 ? v : -v);
  }
  // Any bit pattern: subnormals, huge values, exact binary fractions.
  for (int i = 0; i < 600; ++i) {
    // The 64 random bits are copied into a double, so any pattern can appear. NaN and infinity are
    // dropped because the fixed-notation check covers finite values only.
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  // Binary fractions that tie at some precision, and integers near 2^53
  // and 2^70.
  for (double v : {0.125, 0.375, 2.5, 0.5, 1.5, 1e-320, 9007199254740993.0, 1180591620717411303424.0,
                   0.0000152587890625, 123.0000000000000071})
    values.push_back(v);
  for (double x : values) {
    // Precision -1 checks the default taken for a negative precision, against printf's.
    for (int p = -1; p <= 17; ++p) {
      std::string want = printfFixed(p, x);
      std::string got = text(fixed, p, x);
      // This is the only accepted mismatch: printf wrote a '-' and this code did not, with the
      // rest identical.
      if (got != want && want[0] == '-' && got == want.substr(1)) {
        // Only a negative value shown as zeros may drop its sign.
        EXPECT_EQ(std::string::npos, want.find_first_of("123456789")) << x << " " << p;
        continue;
      }
      EXPECT_EQ(want, got) << "x=" << x << " precision " << p;
    }
  }
}

// The largest values at high precision need more than the 326 characters
// that suffice elsewhere.
// Zeros and values that round to zero, where fcvt_r's digit string decides
// the sign.
TEST(WriteFloatFixed, ZerosAndRoundingToZero) {
  // Each case is a fixed-notation precision, a value and its exact text. -0.0 keeps its sign, but
  // -0.0001 at precision 2 loses it. -0.006 becomes "-0.01" because rounding yields a nonzero
  // digit. 0.125 and 0.375 are exact binary ties that round to the even digit, giving "0.12" and
  // "0.38".
  struct Case {
    int precision;
    double x;
    const char* want;
  } const cases[] = {
      {3, 0.0, "0.000"},   {3, -0.0, "-0.000"}, {0, -0.0, "-0"},     {0, -0.4, "-0"},
      {0, 0.5, "0"},       {0, 1.5, "2"},       {0, 2.5, "2"},       {2, -0.0001, "0.00"},
      {2, -0.006, "-0.01"}, {2, 0.125, "0.12"},  {2, 0.375, "0.38"},  {17, 4.9e-324, "0.00000000000000000"},
      {17, -4.9e-324, "0.00000000000000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, text(fixed, c.precision, c.x)) << c.want;
}

TEST(WriteFloatFixed, LargestValuesAtHighPrecisionKeepTheirDigits) {
  // At 16 or 17 fraction digits, all 309 integer digits of 1e308 and DBL_MAX must appear. LDBL_MAX
  // needs a far larger buffer, since its integer part has thousands of digits.
  EXPECT_EQ(printfFixed(16, 1e308), text(fixed, 16, 1e308));
  EXPECT_EQ(printfFixed(17, -DBL_MAX), text(fixed, 17, -DBL_MAX));
  char want[5000];
  std::snprintf(want, sizeof want, "%.17Lf", LDBL_MAX);
  EXPECT_EQ(want, text(fixed, 17, LDBL_MAX));
}

// fcvt_r gives at most 17 fraction digits; further positions are zeros.
TEST(WriteFloatFixed, PositionsBeyondTheConversionAreZeros) {
  // 0.1 at precision 20 keeps the conversion's 17 fraction digits, "10000000000000001", and pads
  // with three zeros. 1e-40 gives only zeros.
  EXPECT_EQ("0.10000000000000001000", text(fixed, 20, 0.1));
  EXPECT_EQ("1.50000000000000000000", text(fixed, 20, 1.5));
  EXPECT_EQ(std::string("0.") + std::string(30, '0'), text(fixed, 30, 1e-40));
}

TEST(WriteFloatFixed, LongDoubleEqualsPrintf) {
  // The long double overload is compared with printf's %Lf from precision 0 to 17. This includes a
  // repeating fraction and a value below 1e-6.
  const long double values[] = {0.0L, 0.5L, 1.0L / 3, -2.75L, 1e30L, 123456.789L, 1e-7L};
  for (long double x : values) {
    for (int p = 0; p <= 17; ++p) {
      char want[200];
      std::snprintf(want, sizeof want, "%.*Lf", p, x);
      EXPECT_EQ(want, text(fixed, p, x)) << static_cast<double>(x) << " " << p;
    }
  }
}

TEST(WriteFloat, NotationsSignsAndPoints) {
  // group_pos is the expected grouping end: the sign plus the integer digits in fixed notation,
  // and the sign plus one leading digit in scientific notation. In general notation (no flags),
  // trailing zeros drop unless showpoint is set. The notation switches to scientific when the
  // exponent is below -4 or at least the precision: 0.0001 stays fixed, 0.00001 becomes "1e-05",
  // 123456 stays fixed and 1234567 becomes "1.23456e+06". fixed together with sci writes 0.25 as
  // general notation does.
  struct Case {
    int32_t flags;
    int precision;
    double x;
    const char* want;
    size_t group_pos;
  } const cases[] = {
      {fixed, 2, 3.14159, "3.14", 1},
      {fixed, 0, 3.14159, "3", 1},
      {fixed | showpoint, 0, 3.14159, "3.", 1},
      {fixed, 3, 0.05, "0.050", 1},
      {fixed, 2, -0.0001, "0.00", 1},
      {fixed | showpos, 2, -0.0001, "+0.00", 2},
      {fixed, 2, -1234.5, "-1234.50", 5},
      {fixed | showpos, 1, 2.0, "+2.0", 2},
      {0, 6, 100.0, "100", 3},
      {0, 6, 0.5, "0.5", 1},
      {0, 6, 0.0625, "0.0625", 1},
      {0, 6, 0.0, "0", 1},
      {0, 6, 1234567.0, "1.23456e+06", 1},
      {0, 6, std::ldexp(1.0, -16), "1.52587e-05", 1},
      {showpoint, 6, 100.0, "100.000", 3},
      {showpoint, 6, 0.0, "0.00000", 1},
      {0, 0, 1234567.0, "1.23456e+06", 1},
      {0, -5, 0.5, "0.5", 1},
      {showpoint, 0, 2.0, "2.", 1},
      {showpoint, -1, 0.001, "0.00100000", 1},
      {showpoint, -1, 2.0, "2.00000", 1},
      {0, 6, 0.0001, "0.0001", 1},
      {0, 6, 0.00001, "1e-05", 1},
      {0, 6, 123456.0, "123456", 6},
      {0, 6, -2.5, "-2.5", 2},
      {fixed | sci, 6, 0.25, "0.25", 1},
      {0, 20, 0.1, "0.1", 1},
      {showpoint, 20, 0.1, "0.10000000000000000000", 1},
      {sci, 3, 1.5, "1.500e+00", 1},
      {sci | upper, 3, 1.5, "1.500E+00", 1},
      {sci, 2, 12345.678, "1.23e+04", 1},
      {sci, 2, 2.0 / 3.0, "6.66e-01", 1},
      {sci, 3, 0.0, "0.000e+00", 1},
      {sci, 0, 2.0, "2e+00", 1},
      {sci | showpoint, 0, 2.0, "2.e+00", 1},
      {sci, 2, std::ldexp(1.0, 1000), "1.07e+301", 1},
      {sci, 1, 1e-300, "1.0e-300", 1},
      {sci | showpos, 1, 5e-7, "+5.0e-07", 2},
      {sci, 2, -1e100, "-1.00e+100", 2},
      {sci, 20, 1.5, "1.50000000000000000000e+00", 1},
  };
  for (const Case& c : cases) {
    size_t gp = 0;
    EXPECT_EQ(c.want, text(c.flags, c.precision, c.x, &gp)) << c.want;
    EXPECT_EQ(c.group_pos, gp) << c.want;
  }
}

TEST(WriteFloat, GeneralLongDouble) {
  // Long double values beyond the double range keep their full exponent, as in "1e+4000".
  EXPECT_EQ("0.333333", text(0, 6, 1.0L / 3));
  EXPECT_EQ("1.5e+300", text(0, 6, 1.5e300L));
  EXPECT_EQ("2.500e-10", text(sci, 3, 2.5e-10L));
  EXPECT_EQ("1e+4000", text(0, 6, 1e4000L));
}

// The precision does not change these texts. uppercase capitalises only the first letter ("NaN",
// "Inf"). group_pos is 1 when a sign is written and 0 otherwise, so no letters are grouped.
TEST(WriteFloat, NotANumberAndInfinity) {
  double const inf = std::numeric_limits<double>::infinity();
  double const nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int32_t flags;
    double x;
    const char* want;
    size_t group_pos;
  } const cases[] = {
      {showpos | upper, nan, "+NaN", 1},
      {0, nan, "nan", 0},
      {fixed, -nan, "-nan", 1},
      {0, -inf, "-inf", 1},
      {sci | upper, inf, "Inf", 0},
      {showpos, inf, "+inf", 1},
  };
  for (const Case& c : cases) {
    size_t gp = 0;
    EXPECT_EQ(c.want, text(c.flags, 3, c.x, &gp));
    EXPECT_EQ(c.group_pos, gp) << c.want;
  }
  // The long double overload follows the same rules for infinity and NaN.
  EXPECT_EQ("-inf", text(fixed, 3, -std::numeric_limits<long double>::infinity()));
  EXPECT_EQ("NaN", text(upper, 3, std::numeric_limits<long double>::quiet_NaN()));
}

// Each case runs through three forms: an in-place char range that returns the new length, the same
// for wchar_t, and a duz::string. Each grouping byte is a group size counted from the right, and
// the last one repeats: "\2\3" gives "12,345,67". A 0 or "\377" ends grouping, so "\1\0" splits
// off only one digit. A sign and base_chars prefix characters are never grouped.
TEST(InsertGrouping, InPlaceAndStringForms) {
  struct Case {
    const char* in;
    const char* grouping;
    size_t grouping_len;
    int base_chars;
    const char* want;
  } const cases[] = {
      {"-1234567", "\3", 1, 0, "-1,234,567"},
      {"0x1234567", "\3", 1, 2, "0x1,234,567"},
      {"1234567", "\2\3", 2, 0, "12,345,67"},
      {"+123", "\3", 1, 0, "+123"},
      {"-", "\3", 1, 0, "-"},
      {"", "\3", 1, 0, ""},
      {"1234567", "\0", 1, 0, "1234567"},
      {"1234567", "\377", 1, 0, "1234567"},
      {"1234567", "\1\0", 2, 0, "123456,7"},
      {"1234567", "", 0, 0, "1234567"},
      {"1234", "\1", 1, 0, "1,2,3,4"},
      {"0x12", "\1", 1, 2, "0x1,2"},
  };
  for (const Case& c : cases) {
    duz::string g(c.grouping, c.grouping_len, ma());
    // The zero-filled 64-character buffer leaves room for the separators added in place.
    char buf[64] = {};
    std::strcpy(buf, c.in);
    size_t n = duz::impl::insertGrouping(buf, buf + std::strlen(c.in), g, ',', '+', '-', c.base_chars);
    EXPECT_EQ(c.want, std::string(buf, n)) << c.in;
    wchar_t wbuf[64] = {};
    // Inputs are ASCII, so copying each char value widens them.
    for (size_t i = 0; c.in[i]; ++i) wbuf[i] = c.in[i];
    n = duz::impl::insertGrouping(wbuf, wbuf + std::strlen(c.in), g, L',', L'+', L'-',
                                  c.base_chars);
    EXPECT_EQ(numtest::widen<wchar_t>(c.want), std::wstring(wbuf, n)) << c.in;
    duz::string s(c.in, ma());
    duz::impl::insertGrouping(s, s.size(), g, ',', '+', '-', c.base_chars);
    EXPECT_EQ(c.want, std::string(s.c_str())) << c.in;
  }
  // Only the characters before group_pos are grouped; a position past the
  // end changes nothing.
  duz::string g("\3", ma());
  duz::string s("-1234567.125", ma());
  duz::impl::insertGrouping(s, 8, g, '.', '+', '-', 0);
  EXPECT_STREQ("-1.234.567.125", s.c_str());
  // With group_pos 5 on the four characters of "1234", the text stays unchanged.
  duz::string t("1234", ma());
  duz::impl::insertGrouping(t, 5, g, ',', '+', '-', 0);
  EXPECT_STREQ("1234", t.c_str());
  // Only "98765", the first five characters, is grouped; the fraction keeps its digits.
  duz::wstring w(L"98765.5", ma());
  duz::impl::insertGrouping(w, 5, g, L' ', L'+', L'-', 0);
  EXPECT_EQ(0, std::wcscmp(L"98 765.5", w.c_str()));
}

// getMoneyDigitsAux appends, so the leading "x" survives. It writes the value rounded to an
// integer, with a '-' for negatives: 99.6 becomes "100".
TEST(MoneyDigits, RoundedIntegralDigits) {
  Ios io;
  struct Case {
    long double v;
    const char* want;
  } const cases[] = {{-7.0L, "-7"}, {1234.0L, "1234"}, {0.0L, "0"}, {99.6L, "100"},
                     {-1e20L, "-100000000000000000000"}};
  for (const Case& c : cases) {
    duz::string out("x", ma());
    duz::impl::getMoneyDigitsAux(ma(), out, io, c.v);
    EXPECT_EQ(std::string("x") + c.want, out.c_str());
  }
  // The largest value has 4933 digits: they all arrive.
  duz::string big(ma());
  // The digits of LDBL_MAX all arrive with no separators, starting with '1'.
  duz::impl::getMoneyDigitsAux(ma(), big, io, LDBL_MAX);
  EXPECT_EQ(4933u, big.size());
  EXPECT_EQ('1', big[0]);
  duz::string none(ma());
  // Infinity appends nothing.
  duz::impl::getMoneyDigitsAux(ma(), none, io, std::numeric_limits<long double>::infinity());
  EXPECT_TRUE(none.empty());
}

// Writes val through the locale's num_put into a StrBuf. It checks that writing did not fail and
// that the width was reset, then returns the collected text.
template <class C, class F>
std::basic_string<C> put(Ios& io, F val, C fill = C(' ')) {
  StrBuf<C> sb;
  const duz::num_put<C>& f = duz::use_facet<duz::num_put<C> >(io.getloc());
  EXPECT_FALSE(f.put(duz::ostreambuf_iterator<C>(&sb), io, fill, val).failed());
  EXPECT_EQ(0, io.width());
  return sb.out;
}

// This fixture runs each float facet test for both char and wchar_t. W widens narrow expected
// texts to C.
template <class C>
class NumPutFloat : public ::testing::Test {
 protected:
  std::basic_string<C> W(const char* s) { return numtest::widen<C>(s); }
};
typedef ::testing::Types<char, wchar_t> CharTypes;
TYPED_TEST_SUITE(NumPutFloat, CharTypes);

// The default flags with precision 6 give general notation. With internal, fill goes after the
// sign: "+12.50" is 6 characters, so 3 '*' pad it to width 9. Without a sign, internal pads on the
// left. left pads on the right, and the default is right. A width below the text length adds
// nothing.
TYPED_TEST(NumPutFloat, ClassicLocaleWidthAndFill) {
  typedef TypeParam C;
  Ios io(numtest::classicWithFacets<C>());
  EXPECT_EQ(this->W("3.14159"), put<C>(io, 3.14159));
  EXPECT_EQ(this->W("1.23456e+06"), put<C>(io, 1234567.5));
  io.flags(IosFmtflags(fixed | showpos | ios_base::internal));
  io.precision(2);
  io.width(9);
  EXPECT_EQ(this->W("+***12.50"), put<C>(io, 12.5, C('*')));
  io.flags(IosFmtflags(fixed | ios_base::internal));
  io.width(7);
  EXPECT_EQ(this->W("**12.50"), put<C>(io, 12.5L, C('*')));
  io.flags(IosFmtflags(fixed | ios_base::left));
  io.width(7);
  EXPECT_EQ(this->W("-1.00**"), put<C>(io, -1.0, C('*')));
  io.flags(IosFmtflags(fixed));
  io.width(7);
  EXPECT_EQ(this->W("**-1.00"), put<C>(io, -1.0, C('*')));
  io.width(2);
  EXPECT_EQ(this->W("-1.00"), put<C>(io, -1.0, C('*')));
  io.flags(IosFmtflags(showpos | ios_base::internal));
  io.width(6);
  EXPECT_EQ(this->W("+**inf"), put<C>(io, HUGE_VAL, C('*')));
}

// The punctuation is created once per character type and reused. It has groups of three, '.' as
// the separator and ',' as the decimal point.
TYPED_TEST(NumPutFloat, LocalePointAndSeparators) {
  typedef TypeParam C;
  static Punct<C>* de = new Punct<C>("\3", C('.'), C(','));
  Ios io(numtest::withPunct(de));
  io.flags(IosFmtflags(fixed));
  io.precision(2);
  EXPECT_EQ(this->W("-1.234.567,50"), put<C>(io, -1234567.5));
  EXPECT_EQ(this->W("999,00"), put<C>(io, 999.0));
  io.flags(IosFmtflags(sci));
  EXPECT_EQ(this->W("1,23e+04"), put<C>(io, 12345.678));
  io.flags(IosFmtflags(0));
  io.precision(6);
  // General notation writes 123456 without a fraction, so all six digits are grouped.
  EXPECT_EQ(this->W("123.456"), put<C>(io, 123456.0));
  EXPECT_EQ(this->W("nan"), put<C>(io, std::nan("")));
  io.width(12);
  io.flags(IosFmtflags(fixed | showpos | ios_base::internal));
  io.precision(1);
  // "+12.345,5" is 9 characters, so internal puts 3 '_' after the sign to reach width 12.
  EXPECT_EQ(this->W("+___12.345,5"), put<C>(io, 12345.5, C('_')));
}

}  // namespace
