#include "duz/money_get"

#include <gtest/gtest.h>

#include <string>

#include "classic_without.h"
#include "duz/stdexcept"
#include "money_test_util.h"
#include "test_allocator.h"

namespace {

using duz::money_base;
using moneytest::Punct;
using moneytest::Stream;
using moneytest::TextBuf;
using moneytest::W;

// Plain ints so table rows can combine bits and compare with int(err).
const int kEof = duz::ios_base::eofbit;
const int kFail = duz::ios_base::failbit;

// Punctuation set-ups of the parsing table; both forms get the same values
// unless a row reads the international form on purpose.
enum Setup {
  kClassic,     // the classic values
  kMinus,       // ns "-"
  kPlusMinus,   // ps "+", ns "-", symbol "$"
  kPlusOnly,    // ps "+", ns "", pattern {value, sign, none, none}
  kParens,      // ns "()", pattern {sign, value, none, none}
  kAngles,      // ps "<>", ns "", pattern {sign, value, none, none}
  kSymbol,      // symbol "USD"
  kSpaced,      // ns "-", symbol "EUR", point '.', pattern {sign, value, space, symbol}
  kGrouped,     // ns "-", point '.', sep ',', grouping 3, two fraction digits
  // The local form keeps the classic values, so a non-international read of "12.34" stops at the
  // point.
  kIntlCents,   // local classic; international: symbol "USD ", point '.', 2 digits
};

// Starts from Punct's defaults, which kClassic keeps, and overrides only the named fields. w
// widens by casting each byte, which suits the ASCII texts used here. set_neg changes the negative
// pattern only.
template <class C, bool Intl>
void configure(Punct<C, Intl>& p, Setup s) {
  auto w = [](const char* t) { return std::basic_string<C>(t, t + std::char_traits<char>::length(t)); };
  switch (s) {
    case kClassic:
      break;
    case kMinus:
      p.ns = w("-");
      break;
    case kPlusMinus:
      p.ps = w("+");
      p.ns = w("-");
      p.symbol = w("$");
      break;
    case kPlusOnly:
      p.ps = w("+");
      p.set_neg(money_base::value, money_base::sign, money_base::none, money_base::none);
      break;
    case kParens:
      p.ns = w("()");
      p.set_neg(money_base::sign, money_base::value, money_base::none, money_base::none);
      break;
    case kAngles:
      p.ps = w("<>");
      p.set_neg(money_base::sign, money_base::value, money_base::none, money_base::none);
      break;
    case kSymbol:
      p.symbol = w("USD");
      break;
    case kSpaced:
      p.ns = w("-");
      p.symbol = w("EUR");
      p.point = C('.');
      p.set_neg(money_base::sign, money_base::value, money_base::space, money_base::symbol);
      break;
    case kGrouped:
      p.ns = w("-");
      p.point = C('.');
      p.sep = C(',');
      // One grouping entry of 3: every group of the integer part has three digits, except that the
      // leftmost may be shorter.
      p.groups = "\3";
      p.frac = 2;
      break;
    case kIntlCents:
      if (Intl) {
        p.symbol = w("USD ");
        p.point = C('.');
        p.frac = 2;
      }
      break;
  }
}

// Sentinel compared by address, not by text: a row whose digits point here expects the output
// untouched.
const char kUnchanged[] = "<unchanged>";

struct ParseCase {
  Setup setup;
  bool intl;
  bool showbase;
  const char* input;
  int err;
  // Compared against the caller's string, which starts as "old".
  const char* digits;  // kUnchanged: the caller's string keeps its text
  long double units;   // meaningful when digits is assigned
  // Compared with what the buffer still holds after the call.
  const char* rest;    // input left unread
};

// Each row is read with the punctuation of its setup, the international facet when intl is set,
// and showbase when asked. For example, with kGrouped "1,234,567.89" yields digits "123456789" and
// eofbit. With kClassic "1234x" stops before "x" with no bit set, while an empty input sets only
// eofbit and leaves the outputs alone.
const ParseCase kParseCases[] = {
    // The classic facets: no symbol or signs, blank point, no fraction.
    {kClassic, false, false, "1234", kEof, "1234", 1234, ""},
    {kClassic, false, false, "   1234", kEof, "1234", 1234, ""},
    {kClassic, false, false, "1234x", 0, "1234", 1234, "x"},
    {kClassic, false, false, "x1234", kFail, kUnchanged, 0, "x1234"},
    // The blank after the digits is the decimal point: no fraction digit
    // follows, as required; one fraction digit is one too many.
    {kClassic, false, false, "1234 ", kEof, "1234", 1234, ""},
    {kClassic, false, false, "1234 5", kFail | kEof, kUnchanged, 0, ""},
    {kClassic, false, false, "1234 x", 0, "1234", 1234, "x"},
    {kClassic, false, false, "", kEof, kUnchanged, 0, ""},
    {kClassic, true, false, "007", kEof, "007", 7, ""},
    // Signs.
    {kMinus, false, false, "-1234", kEof, "-1234", -1234, ""},
    {kMinus, false, false, "+1234", kFail, kUnchanged, 0, "+1234"},
    {kPlusMinus, false, false, "+1234", kEof, "1234", 1234, ""},
    {kPlusMinus, false, false, "$-1234", kEof, "-1234", -1234, ""},
    {kPlusMinus, false, false, "*1234", kFail, kUnchanged, 0, "*1234"},
    {kPlusMinus, false, false, "$", kFail, kUnchanged, 0, ""},  // ends at the sign
    {kPlusOnly, false, false, "1234", kEof, "-1234", -1234, ""},  // ends at the sign
    {kPlusOnly, false, false, "1234+", kEof, "1234", 1234, ""},
    {kPlusOnly, false, false, "1234x", 0, "1234", 1234, "x"},
    {kParens, false, false, "(1234)", kEof, "-1234", -1234, ""},
    {kParens, false, false, "(1234 )x", 0, "-1234", -1234, "x"},  // blank point
    {kParens, false, false, "(1234", kFail | kEof, kUnchanged, 0, ""},
    {kParens, false, false, "1234", kEof, "1234", 1234, ""},
    // The second character of a positive sign text is required even when
    // its first one was absent.
    {kAngles, false, false, "<1234>", kEof, "1234", 1234, ""},
    {kAngles, false, false, "1234>", kEof, "1234", 1234, ""},
    {kAngles, false, false, "1234", kFail | kEof, kUnchanged, 0, ""},
    {kAngles, false, false, "1234)", kFail, kUnchanged, 0, ")"},
    // Currency symbol: required only with showbase, and then the reading
    // goes on past the missing symbol.
    {kSymbol, false, false, "USD1234", kEof, "1234", 1234, ""},
    {kSymbol, false, false, "1234", kEof, "1234", 1234, ""},
    {kSymbol, false, true, "USD 1234", kEof, "1234", 1234, ""},
    {kSymbol, false, true, "1234", kFail | kEof, kUnchanged, 0, ""},
    {kSymbol, false, true, "US1234", kFail | kEof, kUnchanged, 0, ""},
    {kSymbol, false, false, "US1234", kEof, "1234", 1234, ""},
    // A space part needs white space.
    {kSpaced, false, true, "-1234 EUR", kEof, "-1234", -1234, ""},
    {kSpaced, false, true, "-1234 \t EUR!", 0, "-1234", -1234, "!"},
    {kSpaced, false, true, "-1234EUR", kFail, kUnchanged, 0, "EUR"},
    {kSpaced, false, true, "-1234", kFail, kUnchanged, 0, ""},
    // Grouping and fraction digits.
    {kGrouped, false, false, "1,234,567.89", kEof, "123456789", 123456789, ""},
    {kGrouped, false, false, "-1,234.5x", kFail, kUnchanged, 0, "x"},
    {kGrouped, false, false, "1234", kEof, "123400", 123400, ""},
    {kGrouped, false, false, "12,34.00", kFail | kEof, kUnchanged, 0, ""},
    {kGrouped, false, false, ".50", kFail, kUnchanged, 0, ".50"},
    {kGrouped, false, false, "12.", kFail | kEof, kUnchanged, 0, ""},
    // intl picks the international facet.
    {kIntlCents, true, true, "USD 12.34", kEof, "1234", 1234, ""},
    {kIntlCents, false, false, "12.34", 0, "12", 12, ".34"},
    // Beyond the largest 64-bit figure: that figure, no error bit.
    {kMinus, false, false, "12345678901234567890", kEof, "12345678901234567890",
     9223372036854775807.0L, ""},
    {kMinus, false, false, "-12345678901234567890", kEof, "-12345678901234567890",
     -9223372036854775807.0L, ""},
    {kClassic, false, false, "9223372036854775807", kEof, "9223372036854775807",
     9223372036854775807.0L, ""},
};

template <class C>
std::basic_string<C> widen(const std::string& s) {
  return std::basic_string<C>(s.begin(), s.end());
}

template <class C>
void runParseCase(const ParseCase& c, size_t row) {
  SCOPED_TRACE(testing::Message() << "row " << row << " \"" << c.input << "\" char size "
                                  << sizeof(C));
  test::TestAllocator a;
  // Both forms are configured from the same setup, and c.intl then picks which one get uses.
  Punct<C, false> local;
  Punct<C, true> intl;
  configure(local, c.setup);
  configure(intl, c.setup);
  duz::locale loc = moneytest::withPunct(&local, &intl);
  moneytest::Get<C> get(a);
  Stream s;
  s.imbue(loc);
  if (c.showbase) s.setf(duz::ios_base::showbase);

  // The digit string.
  {
    TextBuf<C> buf(widen<C>(c.input));
    duz::istreambuf_iterator<C> it(&buf), end;
    // "old" lets a failed read be told apart from one that assigned an empty string.
    const C old_text[] = {C('o'), C('l'), C('d'), C(0)};
    duz::basic_string<C> digits(old_text, a);
    duz::impl::IosIostate err = duz::impl::_S_goodbit;
    it = get.get(it, end, c.intl, s, err, digits);
    EXPECT_EQ(c.err, int(err));
    std::string expect = c.digits == kUnchanged ? "old" : c.digits;
    EXPECT_TRUE(digits == widen<C>(expect).c_str());
    EXPECT_TRUE(buf.rest() == widen<C>(c.rest));
    // The iterator reaches end exactly when the row expects no input left.
    EXPECT_EQ(std::string(c.rest).empty(), it == end);
  }
  // The units.
  {
    TextBuf<C> buf(widen<C>(c.input));
    duz::istreambuf_iterator<C> it(&buf), end;
    // -0.5 is a value no row expects, so an unchanged units shows up.
    long double units = -0.5L;
    duz::impl::IosIostate err = duz::impl::_S_goodbit;
    get.get(it, end, c.intl, s, err, units);
    EXPECT_EQ(c.err, int(err));
    long double expect = c.digits == kUnchanged ? -0.5L : c.units;
    EXPECT_EQ(expect, units);
    EXPECT_TRUE(buf.rest() == widen<C>(c.rest));
  }
  // get resets the stream width after reading.
  EXPECT_EQ(0, s.width());
}

TEST(MoneyGet, ParsingTableNarrowAndWide) {
  for (size_t i = 0; i < sizeof(kParseCases) / sizeof(kParseCases[0]); ++i) {
    runParseCase<char>(kParseCases[i], i);
    runParseCase<wchar_t>(kParseCases[i], i);
  }
}

// With badbit already set the read still runs to the end of "42" and adds eofbit, but units keeps
// its 7 and nothing stays allocated.
TEST(MoneyGet, StateBitsSetBeforeTheCallKeepTheValue) {
  test::TestAllocator a;
  Punct<char, false> local;
  Punct<char, true> intl;
  Stream s;
  s.imbue(moneytest::withPunct(&local, &intl));
  moneytest::Get<char> get(a);
  TextBuf<char> buf("42");
  duz::istreambuf_iterator<char> end;
  long double units = 7;
  duz::impl::IosIostate err = duz::impl::_S_badbit;
  get.get(duz::istreambuf_iterator<char>(&buf), end, false, s, err, units);
  EXPECT_EQ(duz::ios_base::badbit | kEof, int(err));
  EXPECT_EQ(7, units);
  EXPECT_EQ(0u, a.outstanding());
}

TEST(MoneyGet, FacetAllocator) {
  // As the classic locale builds it: in place, with the locale allocator.
  test::TestAllocator a;
  // Built in place and destroyed through the facet base, as the classic locale does; outstanding 0
  // shows the facet returned everything it took from a.
  void* mem = a.allocate(sizeof(duz::money_get<wchar_t>));
  duz::locale::facet* f = new (mem) duz::money_get<wchar_t>(1, a);
  f->~facet();
  a.deallocate(mem);
  EXPECT_EQ(0u, a.outstanding());
}

TEST(MoneyGet, LocaleWithoutMoneyPunctuationRaises) {
  test::TestAllocator a;
  moneytest::Get<char> get(a);
  Stream s;
  // A classic locale without either moneypunct facet, built once for the test.
  static const duz::locale plain = duz_test::classicWithout(
      {duz::moneypunct<char, false>::id.index(), duz::moneypunct<char, true>::id.index()});
  ASSERT_FALSE((duz::has_facet<duz::moneypunct<char, false> >(plain)));
  s.imbue(plain);
  // Both forms throw the same runtime_error when the facet is missing, and the digit string stays
  // empty.
  for (bool intl : {false, true}) {
    TextBuf<char> buf("1");
    duz::istreambuf_iterator<char> end;
    duz::basic_string<char> digits(a);
    duz::impl::IosIostate err = duz::impl::_S_goodbit;
    try {
      get.get(duz::istreambuf_iterator<char>(&buf), end, intl, s, err, digits);
      ADD_FAILURE() << "no error, intl " << intl;
    } catch (const duz::runtime_error& e) {
      // The expected error number and text are those of a failed facet lookup.
      e.mark_processed();
      EXPECT_EQ(1000088, e.error_no()) << intl;
      EXPECT_STREQ("Bad cast", e.what()) << intl;
    }
    EXPECT_TRUE(digits.empty());
  }
  EXPECT_EQ(0u, a.outstanding());
}

// Each strfmon text of the shared table is read back with showbase and the matching en_US or de_DE
// punctuation; the result must be eofbit and the row's value in cents.
TEST(MoneyGet, ReadsBackWhatStrfmonWrote) {
  test::TestAllocator a;
  Punct<char, false> us, de;
  moneytest::configureEnUs(us);
  moneytest::configureDeDe(de);
  // The international facet only fills withPunct's second slot, since every read here is local.
  Punct<char, true> unused;
  moneytest::Get<char> get(a);
  for (size_t i = 0; i < sizeof(moneytest::kStrfmon) / sizeof(moneytest::kStrfmon[0]); ++i) {
    const moneytest::StrfmonCase& c = moneytest::kStrfmon[i];
    const char* texts[] = {c.en_us, c.de_de};
    Punct<char, false>* puncts[] = {&us, &de};
    for (int k = 0; k < 2; ++k) {
      SCOPED_TRACE(testing::Message() << "row " << i << " " << texts[k]);
      Stream s;
      s.setf(duz::ios_base::showbase);
      s.imbue(moneytest::withPunct(puncts[k], &unused));
      TextBuf<char> buf(texts[k]);
      duz::istreambuf_iterator<char> end;
      long double units = 0.5L;
      duz::impl::IosIostate err = duz::impl::_S_goodbit;
      get.get(duz::istreambuf_iterator<char>(&buf), end, false, s, err, units);
      EXPECT_EQ(kEof, int(err));
      EXPECT_EQ((long double)c.cents, units);
    }
  }
}

// ---- the value reader --------------------------------------------------

struct ValueCase {
  // found: at least one digit was read; syntax_ok: the value written to ok; digits: what was
  // appended, fraction padded to frac digits.
  const char* input;
  char point;
  int frac;
  char sep;
  std::string grouping;
  bool found;
  bool syntax_ok;
  const char* digits;
  const char* rest;
};

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// Rows trace the reader's rules. With frac 2, "12" becomes "1200" with ok kept true. "12.3" still
// appends "123" but sets ok false. Grouping entries apply from the rightmost group leftward. With
// "\2\3", "12,345,67" passes as 67, then 345, then 12. "1,23,45,67" fails because 45 is not three
// digits. Without a grouping the separator ends the integer part, so "1,234" with frac 2 gives
// "100" and leaves ",234".
TEST(MonetaryValueReader, Table) {
  // A group of 300 digits wraps an 8-bit count to 44, and 129 groups of one
  // do not fit the 128-entry table: both must fail, not pass or overflow.
  const std::string long_group = "1," + repeat("7", 300);
  // 128 groups of one digit, the most the table takes; groups_129 has one more.
  const std::string groups_128 = "1" + repeat(",1", 127);
  const std::string groups_129 = "1" + repeat(",1", 128);
  const std::string digits_128 = repeat("1", 128);
  const std::string digits_129 = repeat("1", 129);
  const std::string digits_301 = "1" + repeat("7", 300);
  const ValueCase cases[] = {
      {"1234", '.', 0, 0, "", true, true, "1234", ""},
      {"12.34", '.', 0, 0, "", true, false, "1234", ""},
      {"1234a", '.', 0, 0, "", true, true, "1234", "a"},
      {"12", '.', 2, 0, "", true, true, "1200", ""},
      {"12.3", '.', 2, 0, "", true, false, "123", ""},
      {"12.345", '.', 2, 0, "", true, false, "12345", ""},
      {"12.", '.', 2, 0, "", true, false, "12", ""},
      {"12.34", '.', 2, 0, "", true, true, "1234", ""},
      {"1,234,567", '.', 0, ',', "\3", true, true, "1234567", ""},
      {"12,34", '.', 0, ',', "\3", true, false, "1234", ""},
      {"1234", '.', 0, ',', "\3", true, true, "1234", ""},
      {",123", '.', 0, ',', "\3", false, true, "", ",123"},
      {"1,234.56", '.', 2, ',', "\3", true, true, "123456", ""},
      {"12,345,67", '.', 0, ',', "\2\3", true, true, "1234567", ""},
      {"1,23,45,67", '.', 0, ',', "\2\3", true, false, "1234567", ""},
      // Without a grouping the separator ends the integer part.
      {"1,234", '.', 2, ',', "", true, true, "100", ",234"},
      {".50", '.', 2, 0, "", false, true, "", ".50"},
      {"", '.', 2, 0, "", false, true, "", ""},
      {"x", '.', 2, 0, "", false, true, "", "x"},
      // Limits of the group table.
      {long_group.c_str(), '.', 0, ',', "\x2c", true, false, digits_301.c_str(), ""},
      {groups_128.c_str(), '.', 0, ',', "\1", true, true, digits_128.c_str(), ""},
      {groups_129.c_str(), '.', 0, ',', "\1", true, false, digits_129.c_str(), ""},
      // A long run without a separator is valid whatever its length.
      {digits_301.c_str(), '.', 0, ',', "\3", true, true, digits_301.c_str(), ""},
  };
  test::TestAllocator a;
  const duz::ctype<char>& ct = duz::use_facet<duz::ctype<char> >(duz::locale::classic());
  const duz::ctype<wchar_t>& wct = duz::use_facet<duz::ctype<wchar_t> >(duz::locale::classic());
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const ValueCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " \"" << c.input << "\"");
    // The grouping stays a narrow string for both character types.
    duz::basic_string<char> grouping(c.grouping.data(), c.grouping.size(), a);
    {
      TextBuf<char> buf(c.input);
      duz::istreambuf_iterator<char> it(&buf), end;
      duz::basic_string<char> out(a);
      // ok starts as the opposite of the expected value, so the check shows the reader wrote it;
      // when no value is found it starts and stays true.
      bool ok = !c.syntax_ok;  // untouched when no value: then expect true below
      if (!c.found) ok = true;
      bool found = duz::impl::get_MonetaryValue(it, end, duz::impl::StringAppender<char>(out), ct,
                                                c.point, c.frac, c.sep, grouping, ok);
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(c.syntax_ok, ok);
      EXPECT_EQ(std::string(c.digits), std::string(out.data(), out.size()));
      EXPECT_EQ(std::string(c.rest), buf.rest());
    }
    {
      TextBuf<wchar_t> buf(W(c.input));
      duz::istreambuf_iterator<wchar_t> it(&buf), end;
      duz::basic_string<wchar_t> out(a);
      bool ok = c.found ? !c.syntax_ok : true;
      bool found = duz::impl::get_MonetaryValue(it, end, duz::impl::StringAppender<wchar_t>(out),
                                                wct, wchar_t(c.point), c.frac, wchar_t(c.sep),
                                                grouping, ok);
      EXPECT_EQ(c.found, found);
      EXPECT_EQ(c.syntax_ok, ok);
      EXPECT_TRUE(W(c.digits) == std::wstring(out.data(), out.size()));
      EXPECT_TRUE(W(c.rest) == buf.rest());
    }
  }
}

TEST(MonetaryValueReader, WideDigitsOutsideByteRangeAreNotDigits) {
  test::TestAllocator a;
  const duz::ctype<wchar_t>& wct = duz::use_facet<duz::ctype<wchar_t> >(duz::locale::classic());
  // ARABIC-INDIC DIGIT ONE and a value whose low byte is '1'.
  std::wstring input = L"12";
  input += wchar_t(0x661);
  input += wchar_t(0x131);
  TextBuf<wchar_t> buf(input);
  duz::istreambuf_iterator<wchar_t> it(&buf), end;
  duz::basic_string<wchar_t> out(a);
  duz::basic_string<char> grouping(a);
  bool ok = false;
  // Separator 0 with an empty grouping: only the point could end the digits, and none is present.
  EXPECT_TRUE(duz::impl::get_MonetaryValue(it, end, duz::impl::StringAppender<wchar_t>(out), wct,
                                           L'.', 0, wchar_t(0), grouping, ok));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(std::wstring(L"12") == std::wstring(out.data(), out.size()));
  // Reading stops at the first character the classic wide ctype does not take as a digit, leaving
  // both of the last two characters unread.
  EXPECT_EQ(size_t(2), buf.rest().size());
}

// ---- digit accumulation -------------------------------------------------

struct IntegerCase {
  std::string text;
  int base;
  char sep;
  std::string grouping;
  bool negative;
  bool result;
  // 99 is the starting value, so a row expecting 99 means val was not assigned.
  long double val;  // 99: untouched
  size_t stop;      // characters consumed
};

// getInteger accumulates digits in the given base, applies the sign from negative, and stops at
// the first character that is neither a digit nor the separator. Rows show the results: an empty
// or non-digit start returns false and leaves val alone. A bad grouping such as "12,34" returns
// false yet still stores 1234 and consumes all 5 characters. A value past the 64-bit limit returns
// false and stores that limit without sign.
TEST(MoneyDigitAccumulation, Table) {
  // 64 groups of one digit, 127 characters; groups_65 needs 65 table entries and fails after
  // reading all 129 characters.
  const std::string groups_64 = "0" + repeat(",0", 63);
  const std::string groups_65 = "0" + repeat(",0", 64);
  const std::string long_group = "0," + repeat("0", 300);
  const IntegerCase cases[] = {
      {"1234", 10, 0, "", false, true, 1234, 4},
      {"1234", 10, 0, "", true, true, -1234, 4},
      {"12a4", 10, 0, "", false, true, 12, 2},
      {"ff", 16, 0, "", false, true, 255, 2},
      {"777", 8, 0, "", false, true, 511, 3},
      {"", 10, 0, "", false, false, 99, 0},
      {"x1", 10, 0, "", false, false, 99, 0},
      {"1,234", 10, ',', "\3", false, true, 1234, 5},
      {"1234", 10, ',', "\3", false, true, 1234, 4},
      {"12,34", 10, ',', "\3", false, false, 1234, 5},
      {"9223372036854775807", 10, 0, "", false, true, 9223372036854775807.0L, 19},
      {"9223372036854775807", 10, 0, "", true, true, -9223372036854775807.0L, 19},
      // Past the limit: the figure without sign, and false.
      {"99999999999999999999", 10, 0, "", true, false, 9223372036854775807.0L, 20},
      {groups_64, 10, ',', "\1", false, true, 0, 127},
      // One separator too many for the 64-entry table, and a group whose
      // 300 digits would wrap an 8-bit count to 44.
      {groups_65, 10, ',', "\1", false, false, 0, 129},
      {long_group, 10, ',', "\x2c", false, false, 0, 302},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const IntegerCase& c = cases[i];
    SCOPED_TRACE(testing::Message() << "row " << i << " \"" << c.text << "\"");
    test::TestAllocator a;
    duz::basic_string<char> grouping(c.grouping.data(), c.grouping.size(), a);
    {
      const char* b = c.text.data();
      long double val = 99;
      // b is advanced to where reading stopped, which the row's stop checks.
      bool r = duz::impl::getInteger(b, c.text.data() + c.text.size(), c.base, val, 0, c.negative,
                                     c.sep, grouping, duz::false_type());
      EXPECT_EQ(c.result, r);
      EXPECT_EQ(c.val, val);
      EXPECT_EQ(c.stop, size_t(b - c.text.data()));
    }
    {
      std::wstring w = W(c.text);
      const wchar_t* b = w.data();
      long double val = 99;
      bool r = duz::impl::getInteger(b, w.data() + w.size(), c.base, val, 0, c.negative,
                                     wchar_t(c.sep), grouping, duz::false_type());
      EXPECT_EQ(c.result, r);
      EXPECT_EQ(c.val, val);
      EXPECT_EQ(c.stop, size_t(b - w.data()));
    }
  }
}

}  // namespace
