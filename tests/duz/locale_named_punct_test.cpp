// By-name number punctuation against python3's localeconv (embedded) and
// glibc's nl_langinfo_l.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <cstring>
#include <string>

#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/moneypunct_byname"
#include "duz/numpunct_byname"
#include "duz/stdexcept"
#include "locale_named_test_util.h"

namespace {

// Checks duz's numpunct_byname and moneypunct_byname facets, and the money pattern builders
// beneath them, against the values glibc and python3 report for a few named locales. Each table
// row builds facets from a locale name and reads every answer through the facet's out-parameter
// calls into a duz::basic_string drawn from the allocator A() returns. Catalogue user counts are
// read before and after building facets, to show that each facet takes one handle of the category
// its name resolves to and gives it back when destroyed. Bad names must throw duz::runtime_error,
// whose DESRC argument names the facet and the name.
duz::allocator& A() { return duz::impl::Locale::locale_allocator(); }

// One expected row; wsep is kept apart from sep because a wide separator may have no one-byte
// form, as the fr_FR row shows.
struct NumCase {
  const char* name;
  char point;
  char sep;
  wchar_t wsep;
  const char* grouping;
};

TEST(NumpunctByname, AnswersOfTheNamedLocale) {
  // localeconv() in python3: de [3,3,0] '.'; fr [3,0] U+202F; en [3,3,0]
  // ','; ja [3,0] ','; glibc's grouping text repeats its last group.
  const NumCase cases[] = {
      {"C", '.', '\0', L'\0', ""},
      {"de_DE.UTF-8", ',', '.', L'.', "\3\3"},
      {"fr_FR.UTF-8", ',', ' ', L'\u202F', "\3"},  // narrow: a blank for U+202F
      {"en_US.UTF-8", '.', ',', L',', "\3\3"},
      {"ja_JP.UTF-8", '.', ',', L',', "\3"},
  };
  for (const NumCase& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    duz::numpunct_byname<char> n(c.name, 0);
    duz::numpunct_byname<wchar_t> w(c.name, 0);
    EXPECT_EQ(c.point, n.decimal_point());
    EXPECT_EQ(c.sep, n.thousands_sep());
    // The wide decimal point must be the narrow one widened through unsigned char, so a byte above
    // 0x7F cannot turn into a negative wchar_t; for "C" the '.' simply becomes L'.'.
    EXPECT_EQ(wchar_t(static_cast<unsigned char>(c.point)), w.decimal_point());
    EXPECT_EQ(c.wsep, w.thousands_sep());
    duz::basic_string<char> g(A());
    // Grouping comes back as bytes of group sizes; "C" gives the empty string, which means no
    // grouping at all.
    n.grouping(g);
    EXPECT_EQ(std::string(c.grouping), std::string(g.c_str(), g.size()));
    // The wide facet also reports grouping as a char string, so the same buffer and the same
    // expected bytes serve both; the call must replace g's earlier contents for the check to pass.
    w.grouping(g);
    EXPECT_EQ(std::string(c.grouping), std::string(g.c_str(), g.size()));

    // The yes and no words are glibc's messages category's; "C" has none.
    // Wide: the characters they stand for.
    const duz_test::YesNoWords* words = nullptr;
    // The expected words come from the shared test table, matched by exact locale name; the ASSERT
    // stops the test if a row here has no entry there.
    for (const duz_test::YesNoWords& y : duz_test::yesNoWords())
      if (std::strcmp(y.name, c.name) == 0) words = &y;
    ASSERT_NE(nullptr, words);
    // The table is first confirmed against glibc's own messages category, so a stale table shows
    // up as a glibc mismatch rather than being laid on the facet.
    locale_t l = newlocale(LC_MESSAGES_MASK, c.name, static_cast<locale_t>(nullptr));
    // Copied into std::string before freelocale, since the text nl_langinfo_l returns belongs to
    // the locale object.
    std::string yes = nl_langinfo_l(YESSTR, l), no = nl_langinfo_l(NOSTR, l);
    freelocale(l);
    EXPECT_EQ(words->yes, yes);
    EXPECT_EQ(words->no, no);
    // With glibc's words empty, the "C" facet answers "true" and "false", so the expectation
    // changes only for that row.
    if (std::strcmp(c.name, "C") == 0) yes = "true", no = "false";
    duz::basic_string<char> t(A());
    n.truename(t);
    EXPECT_EQ(yes, t.c_str());
    n.falsename(t);
    EXPECT_EQ(no, t.c_str());
    duz::basic_string<wchar_t> wt(A());
    w.truename(wt);
    // The wide names are checked against the table's wide words, not against glibc's narrow bytes.
    EXPECT_EQ(std::wstring(words->wide_yes), std::wstring(wt.c_str(), wt.size()));
    w.falsename(wt);
    EXPECT_EQ(std::wstring(words->wide_no), std::wstring(wt.c_str(), wt.size()));
  }
}

TEST(NumpunctByname, CompositeNamesTakeTheirNumericPart) {
  const char* name = "LC_CTYPE=C;LC_NUMERIC=de_DE.UTF-8;LC_TIME=C";
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  // Counted under the name the composite resolves to, not the composite text, and relative to
  // handles other tests may still hold.
  const size_t before = duz::impl::catalogUsers(duz::impl::catalog_numeric, "de_DE.UTF-8");
  duz::numpunct_byname<char> n(name, 0);
  EXPECT_EQ(',', n.decimal_point());
  // One more user while n lives shows the facet acquired the numeric handle of the LC_NUMERIC
  // part.
  EXPECT_EQ(before + 1, duz::impl::catalogUsers(duz::impl::catalog_numeric, "de_DE.UTF-8"));
}

TEST(NumpunctByname, BadNames) {
  try {
    // A composite with no LC_NUMERIC part gives nothing to build a numpunct from; ADD_FAILURE
    // records a constructor that returns instead of throwing.
    duz::numpunct_byname<char> n("LC_CTYPE=C;LC_TIME=C", 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet numpunct from name 'LC_CTYPE=C;LC_TIME=C'"),
              e.get_msgarg_by_name("DESRC"));
  }
  // A null name and an unknown locale are refused the same way for the wide facet.
  EXPECT_THROW(duz::numpunct_byname<wchar_t>(nullptr, 0), duz::runtime_error);
  EXPECT_THROW(duz::numpunct_byname<wchar_t>("xx_NOWHERE.UTF-8", 0), duz::runtime_error);
}

}  // namespace

// ---- money punctuation ------------------------------------------------------

namespace {

typedef duz::money_base mb;

// Turns a pattern's four fields into a four-character string, so EXPECT_EQ can compare and print
// whole patterns.
std::string P(const duz::money_base::pattern& p) { return std::string(p.field, 4); }
// Builds the same four-character form from money_base parts, each of which fits in a char.
std::string P(char a, char b, char c, char d) { return std::string{a, b, c, d}; }

// posn, cs and sep are passed to localMoneyPattern in that order; intlMoneyPattern takes only posn
// and cs.
struct PatternCase {
  unsigned posn, cs, sep;
  std::string local_pos, local_neg, intl;
};

TEST(MoneyPatterns, LocalAndInternationalRules) {
  // Each name spells its four parts in order: S sign, Y or the second S symbol, V value, p space,
  // n none.
  const std::string SSpV = P(mb::sign, mb::symbol, mb::space, mb::value);
  const std::string SSVn = P(mb::sign, mb::symbol, mb::value, mb::none);
  const std::string SVpY = P(mb::sign, mb::value, mb::space, mb::symbol);
  const std::string SVYn = P(mb::sign, mb::value, mb::symbol, mb::none);
  const std::string YpVS = P(mb::symbol, mb::space, mb::value, mb::sign);
  const std::string YVSn = P(mb::symbol, mb::value, mb::sign, mb::none);
  const std::string VpYS = P(mb::value, mb::space, mb::symbol, mb::sign);
  const std::string VYSn = P(mb::value, mb::symbol, mb::sign, mb::none);
  const std::string VSYn = P(mb::value, mb::sign, mb::symbol, mb::none);
  const std::string YSVn = P(mb::symbol, mb::sign, mb::value, mb::none);
  const std::string YSnV = P(mb::symbol, mb::sign, mb::none, mb::value);
  // Worked rows: {2, 1, 0} puts the symbol first and the sign after the value with no space, YVSn.
  // Only posn 4 with cs 1 gives a negative pattern unlike the positive one, YSnV against YSVn. An
  // out-of-range posn such as 5, 127 or 255 falls to YSnV in all three columns.
  const PatternCase cases[] = {
      {0, 1, 1, SSpV, SSpV, YSVn}, {1, 1, 0, SSVn, SSVn, YSVn}, {1, 0, 1, SVpY, SVpY, YSVn},
      {1, 0, 0, SVYn, SVYn, YSVn}, {1, 1, 2, SSpV, SSpV, YSVn},  // sep 2 acts like 1
      {2, 1, 1, YpVS, YpVS, YVSn}, {2, 1, 0, YVSn, YVSn, YVSn}, {2, 0, 1, VpYS, VpYS, YVSn},
      {2, 0, 0, VYSn, VYSn, YVSn}, {3, 1, 1, SSpV, SSpV, YSVn}, {3, 1, 0, SSVn, SSVn, YSVn},
      {3, 0, 1, VSYn, VSYn, YVSn}, {4, 1, 0, YSVn, YSnV, YSVn}, {4, 1, 1, YSVn, YSnV, YSVn},
      {4, 0, 1, VpYS, VpYS, YVSn}, {4, 0, 0, VYSn, VYSn, YVSn}, {5, 1, 1, YSnV, YSnV, YSnV},
      {127, 0, 0, YSnV, YSnV, YSnV}, {255, 1, 0, YSnV, YSnV, YSnV},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.posn << " " << c.cs << " " << c.sep);
    EXPECT_EQ(c.local_pos, P(duz::impl::localMoneyPattern(c.posn, c.cs, c.sep, false)));
    // The last argument selects the negative pattern.
    EXPECT_EQ(c.local_neg, P(duz::impl::localMoneyPattern(c.posn, c.cs, c.sep, true)));
    EXPECT_EQ(c.intl, P(duz::impl::intlMoneyPattern(c.posn, c.cs)));
  }
}

struct MoneyCase {
  const char* name;
  char point;
  const char* grouping;
  const char* local;
  const wchar_t* wide_local;  // the characters local stands for
  const char* intl;
  int frac;
  // Built with P, so it compares directly with P(pos_format()).
  std::string pos;  // local positive pattern
  std::string neg;
};

TEST(MoneypunctByname, AnswersMatchPython) {
  // localeconv() in python3; fr_FR's money separator U+202F is no single
  // byte: the narrow facets group with a blank, the wide ones with U+202F.
  const MoneyCase cases[] = {
      {"de_DE.UTF-8", ',', "\3\3", "\xE2\x82\xAC", L"\u20AC", "EUR ", 2,
       P(mb::sign, mb::value, mb::space, mb::symbol), P(mb::sign, mb::value, mb::space, mb::symbol)},
      {"en_US.UTF-8", '.', "\3\3", "$", L"$", "USD ", 2, P(mb::sign, mb::symbol, mb::value, mb::none),
       P(mb::sign, mb::symbol, mb::value, mb::none)},
      {"fr_FR.UTF-8", ',', "\3", "\xE2\x82\xAC", L"\u20AC", "EUR ", 2,
       P(mb::sign, mb::value, mb::space, mb::symbol), P(mb::sign, mb::value, mb::space, mb::symbol)},
      {"ja_JP.UTF-8", '.', "\3", "\xEF\xBF\xA5", L"\uFFE5", "JPY ", 0,
       P(mb::symbol, mb::sign, mb::value, mb::none), P(mb::symbol, mb::sign, mb::none, mb::value)},
      {"C", '\0', "", "", L"", "", 0, P(mb::symbol, mb::sign, mb::none, mb::value),
       P(mb::symbol, mb::sign, mb::none, mb::value)},
  };
  for (const MoneyCase& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    // Three facets come from one name: narrow local, narrow international and wide local.
    duz::moneypunct_byname<char, false> local(c.name, 0);
    duz::moneypunct_byname<char, true> intl(c.name, 0);
    duz::moneypunct_byname<wchar_t, false> wlocal(c.name, 0);
    EXPECT_EQ(c.point, local.decimal_point());
    // The "C" row's '\0' point widens to L'\0'.
    EXPECT_EQ(wchar_t(static_cast<unsigned char>(c.point)), wlocal.decimal_point());
    // Only fr_FR's separator is checked, because it alone differs between the narrow and wide
    // facets.
    const bool fr = std::strncmp(c.name, "fr", 2) == 0;
    if (fr) {
      EXPECT_EQ(' ', local.thousands_sep());
      EXPECT_EQ(L'\u202F', wlocal.thousands_sep());
    }
    duz::basic_string<char> s(A());
    local.grouping(s);
    // s is reused for every text, so each call must replace its contents.
    EXPECT_EQ(std::string(c.grouping), s.c_str());
    local.curr_symbol(s);
    EXPECT_STREQ(c.local, s.c_str());
    intl.curr_symbol(s);
    // The international symbol carries a trailing blank, four bytes in each row but "C".
    EXPECT_STREQ(c.intl, s.c_str());
    local.negative_sign(s);
    // Every row but "C" uses "-" for negatives; "C" has an empty sign.
    EXPECT_STREQ(std::strcmp(c.name, "C") == 0 ? "" : "-", s.c_str());
    EXPECT_EQ(c.frac, local.frac_digits());
    EXPECT_EQ(c.frac, intl.frac_digits());
    EXPECT_EQ(c.pos, P(local.pos_format()));
    EXPECT_EQ(c.neg, P(local.neg_format()));
    duz::basic_string<wchar_t> w(A());
    wlocal.curr_symbol(w);
    EXPECT_EQ(std::wstring(c.wide_local), std::wstring(w.c_str()));
  }
}

TEST(MoneypunctByname, OneUseOfTheHandleEach) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  // Two facets that differ in character type and in the international flag each take one use of
  // the same monetary handle.
  const size_t before = duz::impl::catalogUsers(duz::impl::catalog_monetary, "de_DE.UTF-8");
  {
    duz::moneypunct_byname<char, false> a("de_DE.UTF-8", 0);
    duz::moneypunct_byname<wchar_t, true> b("de_DE.UTF-8", 0);
    EXPECT_EQ(before + 2, duz::impl::catalogUsers(duz::impl::catalog_monetary, "de_DE.UTF-8"));
  }
  // Leaving the block destroys both facets, which brings the count back to where it started.
  EXPECT_EQ(before, duz::impl::catalogUsers(duz::impl::catalog_monetary, "de_DE.UTF-8"));
  // The parentheses keep the comma in the template arguments from splitting the macro argument.
  EXPECT_THROW((duz::moneypunct_byname<char, true>(nullptr, 0)), duz::runtime_error);
  try {
    duz::moneypunct_byname<wchar_t, false> m("xx_NOWHERE.UTF-8", 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    // The message names the facet and repeats the locale name as given.
    EXPECT_EQ(std::string("Unable to create facet moneypunct from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
}

}  // namespace
