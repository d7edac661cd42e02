/*
 * Drives the money output facet through a table of punctuation setups, stream flags, widths and
 * amounts, and runs each row for both char and wchar_t, comparing the written text exactly. For
 * each row, configure builds a local and an international punctuation facet, a stream locale holds
 * both, and put receives either a digit string or a long double. Further tests compare the output
 * with recorded strfmon texts and check that a buffer refusing characters stops the output. Others
 * check the digit text made from long double amounts against printf, and check that the facet's
 * allocator gets all its storage back.
 */
#include "duz/money_put"
#include "duz/impl/float_put.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "money_test_util.h"
#include "test_allocator.h"

namespace {

using duz::ios_base;
using duz::money_base;
using moneytest::Punct;
using moneytest::Stream;
using moneytest::TextBuf;

// Each setup names the overrides that configure applies to a Punct facet; every answer it does not
// touch keeps the classic default. The pattern comments list the four format entries in order.
enum Setup {
  kClassic,   // classic values: no symbol, no signs, blank point, no fraction
  kCents,     // point '.', two fraction digits
  kGrouped,   // point '.', sep ',', grouping 3, two fraction digits
  kParens,    // ps "", ns "()", symbol "$"
  kSpaced,    // ns "-", symbol "EUR", pattern {sign, value, space, symbol}
  kTrailing,  // ns "-", symbol "$", pattern {sign, symbol, value, space}
  kMidSpace,  // symbol "$", pattern {symbol, space, value, sign}
  kIntl,      // local classic; international: symbol "USD ", point '.', two digits
};

// set_both writes the same pattern to the positive and the negative format, so a row's sign only
// changes which sign string is written. kIntl changes only the international facet, so a kIntl row
// with intl false formats with classic values.
template <class C, bool Intl>
void configure(Punct<C, Intl>& p, Setup s) {
  // Widens ASCII text one char at a time into C, so the same literals serve both character types.
  auto w = [](const char* t) {
    return std::basic_string<C>(t, t + std::char_traits<char>::length(t));
  };
  switch (s) {
    case kClassic:
      break;
    case kCents:
      p.point = C('.');
      p.frac = 2;
      break;
    case kGrouped:
      p.point = C('.');
      p.sep = C(',');
      // A single grouping entry of 3, which the expected texts show repeating for every further
      // group, as in "1,234,567.89".
      p.groups = "\3";
      p.frac = 2;
      break;
    case kParens:
      p.ns = w("()");
      p.symbol = w("$");
      break;
    case kSpaced:
      p.ns = w("-");
      p.symbol = w("EUR");
      p.set_both(money_base::sign, money_base::value, money_base::space, money_base::symbol);
      break;
    case kTrailing:
      p.ns = w("-");
      p.symbol = w("$");
      p.set_both(money_base::sign, money_base::symbol, money_base::value, money_base::space);
      break;
    case kMidSpace:
      p.symbol = w("$");
      p.set_both(money_base::symbol, money_base::space, money_base::value, money_base::sign);
      break;
    case kIntl:
      if (Intl) {
        p.symbol = w("USD ");
        p.point = C('.');
        p.frac = 2;
      }
      break;
  }
}

// Short names for the flag column; combinations such as left | internal are passed to the stream
// as given.
const int kShow = ios_base::showbase;
const int kLeft = ios_base::left;
const int kRight = ios_base::right;
const int kInternal = ios_base::internal;

// One table row: the setup of both facets, and whether put formats with the international facet.
// It also holds the stream flags and width, the input (a digit string or, when digits is null, a
// long double in smallest units) and the exact expected text.
struct PutCase {
  Setup setup;
  bool intl;
  int flags;
  int width;
  const char* digits;  // null: write units instead
  long double units;
  const char* expected;
};

// Every row is written with fill '*'. For example, kGrouped with width 14 gives the 12-character
// "1,234,567.89", padded in front with two '*' because with no adjustfield flag the output is
// right-aligned.
const PutCase kPutCases[] = {
    // Classic facets: the empty negative sign writes nothing.
    {kClassic, false, 0, 0, "1234", 0, "1234"},
    {kClassic, false, 0, 0, "-1234", 0, "1234"},
    {kClassic, false, 0, 0, nullptr, 1234.6L, "1235"},
    {kClassic, false, 0, 0, nullptr, -1234.4L, "1234"},
    {kClassic, false, 0, 0, nullptr, 2.5L, "2"},  // halves to even
    {kClassic, false, 0, 0, nullptr, 0, "0"},
    {kClassic, true, kShow, 0, "007", 0, "007"},
    // Width 8, fill '*': right by default, left, internal at the none entry.
    {kClassic, false, 0, 8, "1234", 0, "****1234"},
    {kClassic, false, kRight, 8, "1234", 0, "****1234"},
    {kClassic, false, kLeft, 8, "1234", 0, "1234****"},
    {kClassic, false, kInternal, 8, "1234", 0, "****1234"},
    {kClassic, false, kLeft | kInternal, 8, "1234", 0, "1234"},
    {kClassic, false, 0, 3, "1234", 0, "1234"},
    {kClassic, false, 0, -5, "1234", 0, "1234"},
    // Fraction digits.
    {kCents, false, 0, 0, "5", 0, "0.05"},
    {kCents, false, 0, 0, "45", 0, "0.45"},
    {kCents, false, 0, 0, "12345", 0, "123.45"},
    {kCents, false, 0, 0, "-12345", 0, "123.45"},
    {kCents, false, 0, 0, nullptr, 99999.9L, "1000.00"},
    // The leading zeros of a short value are not counted in the width.
    {kCents, false, 0, 4, "5", 0, "**0.05"},
    {kCents, false, 0, 6, "123", 0, "**1.23"},
    // Grouping only among the integer digits.
    {kGrouped, false, 0, 0, "123456789", 0, "1,234,567.89"},
    {kGrouped, false, 0, 0, "12345", 0, "123.45"},
    {kGrouped, false, 0, 0, "1234", 0, "12.34"},
    {kGrouped, false, 0, 0, "5", 0, "0.05"},
    {kGrouped, false, 0, 14, "123456789", 0, "**1,234,567.89"},
    // Two-character sign: first at the sign entry, second after the amount.
    {kParens, false, 0, 0, "-1234", 0, "(1234)"},
    {kParens, false, kShow, 0, "-1234", 0, "$(1234)"},
    {kParens, false, kShow, 0, "1234", 0, "$1234"},
    {kParens, false, kShow, 8, "-1234", 0, "*$(1234)"},
    {kParens, false, kInternal | kShow, 8, "-1234", 0, "$(*1234)"},
    {kParens, false, kLeft, 8, "-1234", 0, "(1234)**"},
    // The symbol is written and counted only with showbase.
    {kParens, false, 0, 6, "1234", 0, "**1234"},
    {kParens, false, kShow, 6, "1234", 0, "*$1234"},
    // A space entry writes a blank; counted in entries 1 and 2 only.
    {kSpaced, false, kShow, 0, "-1234", 0, "-1234 EUR"},
    {kSpaced, false, 0, 0, "1234", 0, "1234 "},
    {kSpaced, false, kShow | kInternal, 12, "-1234", 0, "-1234 ***EUR"},
    {kTrailing, false, kShow, 0, "-1234", 0, "-$1234 "},
    {kTrailing, false, kShow, 8, "-1234", 0, "**-$1234 "},
    {kMidSpace, false, kShow | kInternal, 8, "12", 0, "$ ****12"},
    // Only the leading digits count; nothing at all without one.
    {kClassic, false, 0, 0, "12x4", 0, "12"},
    {kClassic, false, 0, 8, "12x4", 0, "******12"},
    {kClassic, false, 0, 5, "", 0, ""},
    {kClassic, false, 0, 5, "-", 0, ""},
    {kSpaced, false, kShow, 5, "-x1", 0, ""},
    // intl picks the international facet.
    {kIntl, true, kShow, 0, "1234", 0, "USD 12.34"},
    {kIntl, false, kShow, 0, "1234", 0, "1234"},
};

// Copies each byte of ASCII text into one character of C; used both for the digit input and for
// the expected text.
template <class C>
std::basic_string<C> widen(const std::string& s) {
  return std::basic_string<C>(s.begin(), s.end());
}

// Runs one row: builds and imbues both facets, sets flags and width, and writes into a TextBuf
// that never refuses. It then checks that the returned iterator did not fail, the text, that the
// width was left as set, and that every allocation made through the test allocator was returned.
template <class C>
void runPutCase(const PutCase& c, size_t row) {
  SCOPED_TRACE(testing::Message() << "row " << row << " char size " << sizeof(C));
  test::TestAllocator a;
  Punct<C, false> local;
  Punct<C, true> intl;
  configure(local, c.setup);
  configure(intl, c.setup);
  // The facet takes the test allocator, so outstanding() at the end counts anything it kept.
  moneytest::Put<C> put(a);
  Stream s;
  s.imbue(moneytest::withPunct(&local, &intl));
  s.flags(ios_base::fmtflags(c.flags));
  s.width(c.width);
  TextBuf<C> buf;
  duz::ostreambuf_iterator<C> out(&buf);
  if (c.digits != nullptr) {
    std::basic_string<C> d = widen<C>(c.digits);
    // The digit input is a library string on the same allocator, so its storage is counted too; it
    // is released when this block ends.
    duz::basic_string<C> digits(d.data(), d.size(), a);
    out = put.put(out, c.intl, s, C('*'), digits);
  } else {
    out = put.put(out, c.intl, s, C('*'), c.units);
  }
  EXPECT_FALSE(out.failed());
  EXPECT_TRUE(widen<C>(c.expected) == buf.written)
      << "expected \"" << c.expected << "\", got " << buf.written.size() << " characters";
  EXPECT_EQ(c.width, s.width());  // read, never reset
  EXPECT_EQ(0u, a.outstanding());
}

// Each row runs first for char, then for wchar_t, with the row index in the trace.
TEST(MoneyPut, FormattingTableNarrowAndWide) {
  for (size_t i = 0; i < sizeof(kPutCases) / sizeof(kPutCases[0]); ++i) {
    runPutCase<char>(kPutCases[i], i);
    runPutCase<wchar_t>(kPutCases[i], i);
  }
}

// Formats each recorded amount with showbase, fill ' ' and no width, first through en_US-like and
// then through de_DE-like punctuation. Only the local facet is ever selected, so the international
// one stays unconfigured.
TEST(MoneyPut, AgreesWithStrfmonOfConfiguredPunctuation) {
  test::TestAllocator a;
  Punct<char, false> us, de;
  moneytest::configureEnUs(us);
  moneytest::configureDeDe(de);
  Punct<char, true> unused;
  moneytest::Put<char> put(a);
  for (size_t i = 0; i < sizeof(moneytest::kStrfmon) / sizeof(moneytest::kStrfmon[0]); ++i) {
    const moneytest::StrfmonCase& c = moneytest::kStrfmon[i];
    SCOPED_TRACE(testing::Message() << "row " << i);
    Stream s;
    s.setf(ios_base::showbase);
    s.imbue(moneytest::withPunct(&us, &unused));
    TextBuf<char> b1;
    // The returned iterator is not checked here; only the written text is compared.
    put.put(duz::ostreambuf_iterator<char>(&b1), false, s, ' ', c.units);
    EXPECT_EQ(c.en_us, b1.written);
    // Reimbuing the same stream switches the punctuation while keeping showbase set.
    s.imbue(moneytest::withPunct(&de, &unused));
    TextBuf<char> b2;
    put.put(duz::ostreambuf_iterator<char>(&b2), false, s, ' ', c.units);
    EXPECT_EQ(c.de_de, b2.written);
  }
}

// The buffer takes 5 characters and then refuses. With kParens, no showbase and width 10, "(1234)"
// is 6 characters, so 4 fill characters come first; '(' uses the last room and the iterator
// reports failure for the rest.
TEST(MoneyPut, RefusingBufferDropsTheRest) {
  test::TestAllocator a;
  Punct<char, false> local;
  Punct<char, true> intl;
  configure(local, kParens);
  moneytest::Put<char> put(a);
  Stream s;
  s.imbue(moneytest::withPunct(&local, &intl));
  s.width(10);
  TextBuf<char> buf;
  buf.room = 5;
  duz::basic_string<char> digits("-1234", a);
  duz::ostreambuf_iterator<char> out =
      put.put(duz::ostreambuf_iterator<char>(&buf), false, s, '*', digits);
  EXPECT_TRUE(out.failed());
  EXPECT_EQ("****(", buf.written);
}

// getMoneyDigits appends to out rather than replacing it, as the leading 'x' shows. For example,
// -1234.5 rounds to the even 1234, and 1e25 gives all 26 of its digits.
TEST(MoneyPut, WideMoneyDigitsWidenEachByte) {
  test::TestAllocator a;
  Stream s;
  duz::basic_string<wchar_t> out(L"x", a);
  duz::impl::getMoneyDigits(a, out, s, -1234.5L);  // halves to even
  EXPECT_TRUE(std::wstring(L"x-1234") == std::wstring(out.data(), out.size()));
  out.clear();
  duz::impl::getMoneyDigits(a, out, s, 1e25L);
  EXPECT_TRUE(std::wstring(L"10000000000000000000000000") == std::wstring(out.data(), out.size()));
}

// The digits of an amount are glibc's "%.0Lf" of it, on both sides of 2^64,
// below one unit and at the halves that round to even.
TEST(MoneyPut, AmountDigitsMatchPrintf) {
  // printf's text is the reference here too for signed values under one unit. For example, -0.4
  // gives "-0" and 0.49999 gives "0", and the digits must match those texts exactly.
  const long double kAmounts[] = {1.0L, -1.0L, 0.5L, 1.5L, 2.5L, -2.5L, 9.5L, 0.49999L,
                                  123456789012.0L, 1234567890.12L, -99999999999999.5L,
                                  9223372036854775807.0L, 9223372036854775808.0L,
                                  18446744073709551615.0L, 18446744073709551616.0L,
                                  18446744073709551617.5L, 1e19L, 1e25L, -1e30L, 0.999L, 0.0L, -0.4L};
  test::TestAllocator a;
  Stream s;
  for (long double v : kAmounts) {
    char expected[128];
    snprintf(expected, sizeof expected, "%.0Lf", v);
    const std::string want = expected;
    duz::basic_string<char> out(a);
    // The output string starts empty and must end up equal to the printf text, sign included.
    duz::impl::getMoneyDigitsAux(a, out, s, v);
    EXPECT_EQ(want, std::string(out.data(), out.size())) << expected;
  }
}

// A negative fraction count writes no point and no fraction digits: with point '.', the digits
// "1234" come out whole.
TEST(MoneyPut, NegativeFractionCountWritesNoFraction) {
  test::TestAllocator a;
  Punct<char, false> local;
  Punct<char, true> intl;
  local.point = '.';
  local.frac = -1;
  moneytest::Put<char> put(a);
  Stream s;
  s.imbue(moneytest::withPunct(&local, &intl));
  TextBuf<char> buf;
  duz::basic_string<char> digits("1234", a);
  put.put(duz::ostreambuf_iterator<char>(&buf), false, s, '*', digits);
  EXPECT_EQ("1234", buf.written);
}

// Builds the facet in storage taken from the test allocator, with refs 1, and ends its life
// through the facet base's destructor. Everything the facet allocated through a must be returned
// by then.
TEST(MoneyPut, FacetAllocator) {
  test::TestAllocator a;
  void* mem = a.allocate(sizeof(duz::money_put<char>));
  duz::locale::facet* f = new (mem) duz::money_put<char>(1, a);
  f->~facet();
  a.deallocate(mem);
  EXPECT_EQ(0u, a.outstanding());
}

}  // namespace
