// The glibc binding and the catalogue of shared category handles. Expected
// cultural values were taken from python3's locale module on glibc.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "duz/base/impl/locale/glibc_binding.h"
#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/base/impl/locale/locale_services.h"
#include "duz/base/impl/locale/time_info.h"
#include "duz/stdexcept"
#include "locale_named_test_util.h"

namespace {

using duz_test::EnvScope;
namespace di = duz::impl;

// Exercises the glibc binding, a C interface of DuzLocale_ and DuzWLocale_ functions that create,
// query and destroy one handle per locale category, and the catalogue in duz::impl that shares
// such handles by name. Binding tests build a handle from a name, read its punctuation, money,
// time, classification, conversion or collation answers, and destroy it; several compare the
// result with glibc's own newlocale, nl_langinfo_l or strxfrm_l on the same name. Catalogue tests
// pair every acquire with a release and read catalogUsers and catalogHasMap before and after,
// counting from the starting values because handles made by other tests may remain.
const char kDe[] = "de_DE.UTF-8";
const char kEn[] = "en_US.UTF-8";
const char kFr[] = "fr_FR.UTF-8";
const char kJa[] = "ja_JP.UTF-8";

// ---- binding ----------------------------------------------------------------

TEST(GlibcBinding, DefaultNameFollowsLcAllThenCategoryThenLang) {
  EnvScope env;
  // All locale variables are cleared first, so the answers start from nothing set.
  env.clearLocaleVars();
  char buf[256];
  // With no variable set, the default name is "C".
  EXPECT_STREQ("C", DuzLocale_time_default(buf));
  env.set("LANG", "fr_FR.UTF-8");
  EXPECT_STREQ("fr_FR.UTF-8", DuzLocale_time_default(buf));
  // LC_TIME beats LANG for the time category, and an LC_ALL set to the empty string does not take
  // precedence.
  env.set("LC_TIME", "de_DE.UTF-8");
  env.set("LC_ALL", "");
  EXPECT_STREQ("de_DE.UTF-8", DuzLocale_time_default(buf));
  // The numeric category has no variable of its own here, so it still falls back to LANG.
  EXPECT_STREQ("fr_FR.UTF-8", DuzLocale_numeric_default(buf));
  // A non-empty LC_ALL overrides LC_TIME.
  env.set("LC_ALL", "en_US.UTF-8");
  EXPECT_STREQ("en_US.UTF-8", DuzLocale_time_default(buf));
}

TEST(GlibcBinding, ExtractsOneCategoryOfACompositeName) {
  const char* composite = "LC_CTYPE=de_DE.UTF-8;LC_NUMERIC=fr_FR.UTF-8;LC_TIME=en_US.UTF-8";
  char buf[256];
  int err = 0;
  // The text after LC_NUMERIC= comes back, ending before the next ';'.
  EXPECT_STREQ("fr_FR.UTF-8", DuzLocale_extract_numeric_name(composite, buf, nullptr, &err));
  EXPECT_STREQ("en_US.UTF-8", DuzLocale_extract_time_name(composite, buf, nullptr, &err));
  // A composite without an LC_MONETARY part yields nullptr.
  EXPECT_EQ(nullptr, DuzLocale_extract_monetary_name(composite, buf, nullptr, &err));
  const char* plain = "de_DE.UTF-8";
  // A plain name is returned as the very same pointer, not copied into buf.
  EXPECT_EQ(plain, DuzLocale_extract_collate_name(plain, buf, nullptr, &err));

  // Worked case: a 300-character value with a 256-byte buffer comes back as 255 characters,
  // leaving one byte for the terminator.
  std::string longName = "LC_CTYPE=" + std::string(300, 'x');
  EXPECT_EQ(std::string(255, 'x'),
            DuzLocale_extract_ctype_name(longName.c_str(), buf, nullptr, &err));
}

TEST(GlibcBinding, CreateNameAndRefusal) {
  int err = 0;
  DuzLocale_numeric* n = DuzLocale_numeric_create("C", nullptr, &err);
  ASSERT_NE(nullptr, n);
  EXPECT_EQ(2, err);  // set before the platform is asked, also on success
  EXPECT_STREQ("C", DuzLocale_numeric_name(n, nullptr));
  DuzLocale_numeric_destroy(n);

  err = 0;
  // An unknown name gives nullptr with err 2, the same value a success leaves.
  EXPECT_EQ(nullptr, DuzLocale_collate_create("xx_NOWHERE.UTF-8", nullptr, &err));
  EXPECT_EQ(2, err);

  err = 0;
  // The "C" codecvt handle is the pointer value 1 rather than an allocated object, and err stays
  // 0.
  DuzLocale_codecvt* c = DuzLocale_codecvt_create("C", nullptr, &err);
  EXPECT_EQ(reinterpret_cast<DuzLocale_codecvt*>(uintptr_t(1)), c);
  EXPECT_EQ(0, err);
  // Asking for its name still works on that value.
  EXPECT_STREQ("C", DuzLocale_codecvt_name(c, nullptr));
  // Only "C" yields a codecvt handle in this test; "C.UTF-8" is refused with err 3.
  EXPECT_EQ(nullptr, DuzLocale_codecvt_create("C.UTF-8", nullptr, &err));
  EXPECT_EQ(3, err);
}

TEST(GlibcBinding, ClassicMonetaryDigitsAreZeroNotUnspecified) {
  int err = 0;
  DuzLocale_monetary* m = DuzLocale_monetary_create("C", nullptr, &err);
  ASSERT_NE(nullptr, m);
  // The fraction digits come back as 0 for "C", while p_sign_posn is passed through unchanged.
  EXPECT_EQ(0, DuzLocale_frac_digits(m));
  EXPECT_EQ(0, DuzLocale_int_frac_digits(m));
  // glibc's "C" leaves it unspecified with the byte 0xFF
  EXPECT_EQ(255u, DuzLocale_p_sign_posn(m));
  // mon_grouping is empty, so "C" groups no money digits.
  EXPECT_STREQ("", DuzLocale_mon_grouping(m));
  DuzLocale_monetary_destroy(m);
}

struct NumericCase {
  const char* name;
  char point;
  char sep;
  wchar_t wsep;
  const char* grouping;
};

TEST(GlibcBinding, NumericPunctuationMatchesPython) {
  const NumericCase cases[] = {
      {kDe, ',', '.', L'.', "\3\3"},
      {kEn, '.', ',', L',', "\3\3"},
      // U+202F: no single byte can stand for it, a blank does
      {kFr, ',', ' ', L'\u202F', "\3"},
      {"C", '.', '\0', L'\0', ""},
  };
  for (const NumericCase& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    int err = 0;
    DuzLocale_numeric* n = DuzLocale_numeric_create(c.name, nullptr, &err);
    ASSERT_NE(nullptr, n);
    EXPECT_EQ(c.point, DuzLocale_decimal_point(n));
    EXPECT_EQ(c.sep, DuzLocale_thousands_sep(n));
    // The wide separator is asked from the same handle; for fr_FR it is U+202F while the narrow
    // one is a blank.
    EXPECT_EQ(c.wsep, DuzWLocale_thousands_sep(n));
    // python reports grouping [3, 3, 0]; glibc's text stops at the repeat
    EXPECT_STREQ(c.grouping, DuzLocale_grouping(n));
    DuzLocale_numeric_destroy(n);
  }
}

struct MonetaryCase {
  const char* name;
  const char* intl;
  const char* local;
  int frac;
  // These are localeconv's cs_precedes, sep_by_space and sign_posn values, first for positive and
  // then for negative amounts.
  unsigned p_cs, p_sep, n_cs, n_sep, p_posn, n_posn;
};

TEST(GlibcBinding, MonetaryValuesMatchPython) {
  const MonetaryCase cases[] = {
      {kDe, "EUR ", "\xE2\x82\xAC", 2, 0, 1, 0, 1, 1, 1},
      {kEn, "USD ", "$", 2, 1, 0, 1, 0, 1, 1},
      {kJa, "JPY ", "\xEF\xBF\xA5", 0, 1, 0, 1, 0, 4, 4},
  };
  for (const MonetaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    int err = 0;
    DuzLocale_monetary* m = DuzLocale_monetary_create(c.name, nullptr, &err);
    ASSERT_NE(nullptr, m);
    // The international symbol is three letters and a blank in every row.
    EXPECT_STREQ(c.intl, DuzLocale_int_curr_symbol(m));
    EXPECT_STREQ(c.local, DuzLocale_currency_symbol(m));
    EXPECT_EQ(c.frac, DuzLocale_frac_digits(m));
    EXPECT_EQ(c.frac, DuzLocale_int_frac_digits(m));
    // All three rows use an empty positive sign and "-" as the negative sign.
    EXPECT_STREQ("", DuzLocale_positive_sign(m));
    EXPECT_STREQ("-", DuzLocale_negative_sign(m));
    EXPECT_EQ(c.p_cs, DuzLocale_p_cs_precedes(m));
    EXPECT_EQ(c.p_sep, DuzLocale_p_sep_by_space(m));
    EXPECT_EQ(c.n_cs, DuzLocale_n_cs_precedes(m));
    EXPECT_EQ(c.n_sep, DuzLocale_n_sep_by_space(m));
    EXPECT_EQ(c.p_posn, DuzLocale_p_sign_posn(m));
    EXPECT_EQ(c.n_posn, DuzLocale_n_sign_posn(m));
    DuzLocale_monetary_destroy(m);
  }
}

// The wide money and time texts, in characters: a buffer of bufCount holds
// bufCount - 1 of them, whatever their bytes.
TEST(GlibcBinding, WideTextsKeepBufCountMinusOneCharacters) {
  for (const char* name : {kDe, kJa}) {
    // Asserted rather than skipped, so a missing locale fails this test with a hint on where it is
    // generated.
    ASSERT_TRUE(duz_test::haveLocale(name)) << name << " not generated (scripts/setup.sh)";
  }
  int err = 0;
  DuzLocale_monetary* m = DuzLocale_monetary_create(kDe, nullptr, &err);
  ASSERT_NE(nullptr, m);
  wchar_t buf[16];
  // A buffer of 16 is ample; one of 2 still fits the single character, however many bytes it takes
  // in UTF-8.
  EXPECT_EQ(std::wstring(L"\u20AC"), DuzWLocale_currency_symbol(m, buf, 16));
  EXPECT_EQ(std::wstring(L"\u20AC"), DuzWLocale_currency_symbol(m, buf, 2));
  // bufCount 3 keeps two characters of "EUR ", giving "EU".
  EXPECT_EQ(std::wstring(L"EU"), DuzWLocale_int_curr_symbol(m, buf, 3));
  // bufCount 1 leaves room only for the terminator.
  EXPECT_EQ(std::wstring(L""), DuzWLocale_int_curr_symbol(m, buf, 1));
  DuzLocale_monetary_destroy(m);
  DuzLocale_time* t = DuzLocale_time_create(kJa, nullptr, &err);
  ASSERT_NE(nullptr, t);
  // SUNDAY: three characters of nine bytes
  EXPECT_EQ(std::wstring(L"\u65E5\u66DC\u65E5"), DuzWLocale_full_dayofweek(t, 0, buf, 16));
  // With 3, two of the three characters remain, though each takes three bytes.
  EXPECT_EQ(std::wstring(L"\u65E5\u66DC"), DuzWLocale_full_dayofweek(t, 0, buf, 3));
  EXPECT_EQ(std::wstring(L""), DuzWLocale_full_dayofweek(t, 0, buf, 1));
  DuzLocale_time_destroy(t);
}

TEST(GlibcBinding, TimeNamesMatchPython) {
  DUZ_REQUIRE_LOCALE(kDe);
  int err = 0;
  DuzLocale_time* t = DuzLocale_time_create(kDe, nullptr, &err);
  ASSERT_NE(nullptr, t);
  // Day indices count from Sunday as 0 and month indices from the first month as 0, so 2 is the
  // third month and 11 the last.
  EXPECT_STREQ("Sonntag", DuzLocale_full_dayofweek(t, 0));
  EXPECT_STREQ("Mo", DuzLocale_abbrev_dayofweek(t, 1));
  EXPECT_STREQ("M\xC3\xA4rz", DuzLocale_full_monthname(t, 2));
  EXPECT_STREQ("Dez", DuzLocale_abbrev_monthname(t, 11));
  // The date and time formats come back unexpanded, %T included.
  EXPECT_STREQ("%d.%m.%Y", DuzLocale_d_fmt(t));
  EXPECT_STREQ("%T", DuzLocale_t_fmt(t));
  EXPECT_STREQ("%a %d %b %Y %T %Z", DuzLocale_d_t_fmt(t));
  wchar_t buf[16];
  EXPECT_EQ(std::wstring(L"M\u00E4rz"), DuzWLocale_full_monthname(t, 2, buf, 16));
  DuzLocale_time_destroy(t);
}

// The wide money and time texts are the characters the locale's bytes stand
// for in its own character set, as glibc decodes them; each row is first
// checked against glibc's own conversion of the same item.
enum WideItem { kCurrency, kIntlCurrency, kPositive, kNegative, kAbDay, kDay, kAbMonth, kMonth,
                kAm, kPm };

// One row: the binding's wide text for item in locale name must equal want, once glibc's own
// conversion has been checked to equal it as well.
struct WideTextCase {
  const char* name;
  WideItem item;
  int index;  // day 0 to 6 from Sunday, month 0 to 11
  const wchar_t* want;
};

// Maps a WideItem to glibc's nl_item; the day and month cases add index to the first item of their
// series, relying on langinfo.h numbering each series consecutively.
nl_item itemOf(WideItem item, int index) {
  switch (item) {
    case kCurrency: return CURRENCY_SYMBOL;
    case kIntlCurrency: return INT_CURR_SYMBOL;
    case kPositive: return POSITIVE_SIGN;
    case kNegative: return NEGATIVE_SIGN;
    case kAbDay: return nl_item(ABDAY_1 + index);
    case kDay: return nl_item(DAY_1 + index);
    case kAbMonth: return nl_item(ABMON_1 + index);
    case kMonth: return nl_item(MON_1 + index);
    case kAm: return AM_STR;
    case kPm: return PM_STR;
  }
  // Reached only by a value outside the enum; AM_STR gives the function a return on every path.
  return AM_STR;
}

// The binding's wide text of the item, through a handle of its own.
std::wstring bindingWide(const char* name, WideItem item, int index) {
  // 64 characters hold every text in the tables here, so truncation plays no part in these
  // comparisons.
  wchar_t buf[64];
  int err = 0;
  // The four money items come first in WideItem, so this test picks the monetary category, and
  // item doubles as the index into kMoney.
  if (item <= kNegative) {
    DuzLocale_monetary* m = DuzLocale_monetary_create(name, nullptr, &err);
    // Returned as text, so a missing handle shows as a readable mismatch in the EXPECT output.
    if (m == nullptr) return L"(no handle)";
    // The order of these four functions must match kCurrency to kNegative in the enum.
    wchar_t* (*const kMoney[])(DuzLocale_monetary*, wchar_t*, size_t) = {
        DuzWLocale_currency_symbol, DuzWLocale_int_curr_symbol, DuzWLocale_positive_sign,
        DuzWLocale_negative_sign};
    std::wstring w = kMoney[item](m, buf, 64);
    DuzLocale_monetary_destroy(m);
    return w;
  }
  DuzLocale_time* t = DuzLocale_time_create(name, nullptr, &err);
  if (t == nullptr) return L"(no handle)";
  std::wstring w;
  switch (item) {
    case kAbDay: w = DuzWLocale_abbrev_dayofweek(t, index, buf, 64); break;
    case kDay: w = DuzWLocale_full_dayofweek(t, index, buf, 64); break;
    case kAbMonth: w = DuzWLocale_abbrev_monthname(t, index, buf, 64); break;
    case kMonth: w = DuzWLocale_full_monthname(t, index, buf, 64); break;
    case kAm: w = DuzWLocale_am_str(t, buf, 64); break;
    // Only kPm can reach this case, since the money items returned above.
    default: w = DuzWLocale_pm_str(t, buf, 64); break;
  }
  DuzLocale_time_destroy(t);
  return w;
}

std::wstring glibcWideItem(const char* name, WideItem item, int index) {
  // LC_ALL_MASK gives one locale object that answers both money and time items.
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  if (l == static_cast<locale_t>(nullptr)) return L"(no locale)";
  // Copied before freelocale, since the text belongs to the locale object; glibcWide then widens
  // it for the same locale name.
  std::string text = nl_langinfo_l(itemOf(item, index), l);
  freelocale(l);
  return duz_test::glibcWide(name, text.c_str());
}

void expectWideTexts(const WideTextCase* begin, const WideTextCase* end) {
  for (const WideTextCase* c = begin; c != end; ++c) {
    SCOPED_TRACE(std::string(c->name) + " item " + std::to_string(c->item) + " index " +
                 std::to_string(c->index));
    ASSERT_TRUE(duz_test::haveLocale(c->name)) << "glibc locale not generated";
    // glibc is asserted first, so a wrong expected row stops the run before the binding is judged
    // against it.
    ASSERT_EQ(std::wstring(c->want), glibcWideItem(c->name, c->item, c->index));
    EXPECT_EQ(std::wstring(c->want), bindingWide(c->name, c->item, c->index));
  }
}

TEST(GlibcBinding, WideMoneyAndTimeTextsAreTheLocalesCharacters) {
  const WideTextCase cases[] = {
      {kDe, kCurrency, 0, L"\u20AC"},  // EURO SIGN
      {kFr, kCurrency, 0, L"\u20AC"},
      {kJa, kCurrency, 0, L"\uFFE5"},  // FULLWIDTH YEN SIGN
      {kEn, kCurrency, 0, L"$"},
      {kJa, kIntlCurrency, 0, L"JPY "},
      {kDe, kPositive, 0, L""},
      {kJa, kNegative, 0, L"-"},
      {"C", kCurrency, 0, L""},
      {kDe, kAbMonth, 2, L"M\u00E4r"},
      {kDe, kMonth, 2, L"M\u00E4rz"},
      {kFr, kAbMonth, 1, L"f\u00E9vr."},
      {kFr, kMonth, 7, L"ao\u00FBt"},
      {kFr, kMonth, 11, L"d\u00E9cembre"},
      {kFr, kAbDay, 0, L"dim."},
      {kJa, kAbDay, 0, L"\u65E5"},                  // SUN
      {kJa, kDay, 0, L"\u65E5\u66DC\u65E5"},        // SUNDAY
      {kJa, kDay, 6, L"\u571F\u66DC\u65E5"},        // SATURDAY
      {kJa, kAbMonth, 2, L" 3\u6708"},              // MARCH, blank first
      {kJa, kMonth, 11, L"12\u6708"},
      {kJa, kAm, 0, L"\u5348\u524D"},
      {kJa, kPm, 0, L"\u5348\u5F8C"},
      {kEn, kPm, 0, L"PM"},
      {"C", kAm, 0, L"AM"},
  };
  // The row count comes from sizeof, so rows can be added without touching the call.
  expectWideTexts(cases, cases + sizeof cases / sizeof cases[0]);
}

// The character set is the locale's own, not UTF-8 taken for granted: in
// ISO-8859-15 the euro sign is the byte 0xA4 (U+00A4 when widened).
TEST(GlibcBinding, WideTextsFollowASingleByteCharacterSet) {
  // The ISO-8859-15 locale is built while the tests run; an empty directory means localedef
  // failed.
  const std::string& dir = duz_test::latin9LocaleDir();
  ASSERT_FALSE(dir.empty()) << "localedef could not make de_DE.ISO-8859-15";
  EnvScope env;
  // LOCPATH points glibc's locale lookup at that directory, so newlocale can find the generated
  // locale.
  env.set("LOCPATH", dir.c_str());
  duz_test::LeakCheckPause pause;
  const char kLatin9[] = "de_DE.ISO-8859-15";
  int err = 0;
  DuzLocale_monetary* m = DuzLocale_monetary_create(kLatin9, nullptr, &err);
  ASSERT_NE(nullptr, m);
  EXPECT_STREQ("\xA4", DuzLocale_currency_symbol(m));
  DuzLocale_monetary_destroy(m);
  // The byte 0xA4 must widen to U+20AC, so the decoding has to go through ISO-8859-15 rather than
  // take the byte value as the character.
  const WideTextCase cases[] = {
      {kLatin9, kCurrency, 0, L"\u20AC"},
      {kLatin9, kMonth, 2, L"M\u00E4rz"},
      {kLatin9, kNegative, 0, L"-"},
  };
  expectWideTexts(cases, cases + sizeof cases / sizeof cases[0]);
}

TEST(GlibcBinding, WideClassificationReturnsOnlyAskedBaseClasses) {
  DUZ_REQUIRE_LOCALE(kDe);
  int err = 0;
  DuzLocale_ctype* c = DuzLocale_ctype_create(kDe, nullptr, &err);
  ASSERT_NE(nullptr, c);
  // Bits outside 0x700 are masked off before the comparison, so only the two classes named in the
  // comment are checked.
  EXPECT_EQ(0x600, DuzWLocale_ctype(c, L'\xE4', 0xFFFF) & 0x700);  // alpha|lower
  EXPECT_EQ(0, DuzWLocale_ctype(c, L'\xE4', 0x8009));              // no base class in mask
  // Asking for the single bit 0x800 returns just that bit for '7'.
  EXPECT_EQ(0x800, DuzWLocale_ctype(c, L'7', 0x800));
  // Case mapping follows the locale: 0xE4 maps to 0xC4, and 0x3C9, outside Latin-1, maps to 0x3A9.
  EXPECT_EQ(wint_t(L'\xC4'), DuzWLocale_toupper(c, L'\xE4'));
  EXPECT_EQ(wint_t(0x3A9), DuzWLocale_toupper(c, 0x3C9));  // Greek omega
  DuzLocale_ctype_destroy(c);
}

TEST(GlibcBinding, CodeConversionKeepsBytesAndRefusesWideBeyondLatin1) {
  // The pointer value 1 is what DuzLocale_codecvt_create gives for "C", so it serves directly as
  // the handle here.
  DuzLocale_codecvt* cv = reinterpret_cast<DuzLocale_codecvt*>(uintptr_t(1));
  wchar_t w = 0;
  // One byte goes in and one wide character comes out, keeping the byte's value.
  EXPECT_EQ(1u, DuzWLocale_mbtowc(cv, &w, "\xE9", 1, nullptr));
  EXPECT_EQ(L'\xE9', w);
  char b = 0;
  // 0xFF is the largest value that still fits in one byte.
  EXPECT_EQ(1u, DuzWLocale_wctomb(cv, &b, 1, L'\xFF', nullptr));
  EXPECT_EQ('\xFF', b);
  b = 'k';
  // 0x141 lies beyond Latin-1, so size_t(-1) comes back and b keeps its 'k'.
  EXPECT_EQ(size_t(-1), DuzWLocale_wctomb(cv, &b, 1, wchar_t(0x141), nullptr));
  EXPECT_EQ('k', b);
  EXPECT_EQ(size_t(-1), DuzWLocale_wctomb(cv, &b, 1, wchar_t(-1), nullptr));
  char* next = nullptr;
  // Unshifting writes nothing: it returns 0 bytes, and next points at the start of the buffer.
  EXPECT_EQ(0u, DuzWLocale_unshift(cv, nullptr, &b, 1, &next));
  EXPECT_EQ(&b, next);
}

TEST(GlibcBinding, CollationComparesInPiecesAndMatchesPlatform) {
  DUZ_REQUIRE_LOCALE(kDe);
  int err = 0;
  DuzLocale_collate* c = DuzLocale_collate_create(kDe, nullptr, &err);
  ASSERT_NE(nullptr, c);
  // 200 equal bytes are long enough for the comparison to run in several pieces.
  std::string a(200, 'q');
  std::string b = a;
  EXPECT_EQ(0, DuzLocale_strcmp(c, a.data(), a.size(), b.data(), b.size()));
  b[150] = 'r';  // the difference lies in the third piece
  EXPECT_LT(DuzLocale_strcmp(c, a.data(), a.size(), b.data(), b.size()), 0);
  // Empty ranges compare equal, and a proper prefix sorts first.
  EXPECT_EQ(0, DuzLocale_strcmp(c, "", 0, "", 0));
  EXPECT_LT(DuzLocale_strcmp(c, "ab", 2, "abc", 3), 0);
  // python3 sorted by strxfrm in de_DE: apfel < äpfel < Äpfel < b < zebra < Zebra
  const char* order[] = {"apfel", "\xC3\xA4pfel", "\xC3\x84pfel", "b", "zebra", "Zebra"};
  // Keeping i + 1 below the count checks each adjacent pair once without reading past the array.
  for (size_t i = 0; i + 1 < sizeof order / sizeof *order; ++i)
    EXPECT_LT(DuzLocale_strcmp(c, order[i], std::strlen(order[i]), order[i + 1],
                               std::strlen(order[i + 1])),
              0)
        << order[i];
  // Only the counted characters take part, and a NUL ends a piece.
  EXPECT_EQ(0, DuzLocale_strcmp(c, "abX", 2, "abY", 2));
  EXPECT_EQ(0, DuzLocale_strcmp(c, "a\0x", 3, "a\0y", 3));
  const wchar_t* wa = L"\xE4pfel";
  const wchar_t* wb = L"b";
  // The wide form takes counts of wide characters: 5 for the first string, 1 for the second.
  EXPECT_LT(DuzWLocale_strcmp(c, wa, 5, wb, 1), 0);
  DuzLocale_collate_destroy(c);
}

TEST(GlibcBinding, TransformOfCountedRangeNeverReadsBehindIt) {
  DUZ_REQUIRE_LOCALE(kDe);
  int err = 0;
  DuzLocale_collate* c = DuzLocale_collate_create(kDe, nullptr, &err);
  ASSERT_NE(nullptr, c);
  // Prefilled, so the test can see that an empty source still writes a terminator into dest.
  char dest[8] = "zzz";
  EXPECT_EQ(0u, DuzLocale_strxfrm(c, dest, sizeof dest, "abc", 0));
  EXPECT_EQ('\0', dest[0]);
  // The range "ab" of "abc" gives the key of "ab", not of "abc".
  size_t nab = DuzLocale_strxfrm(c, nullptr, 0, "abc", 2);
  locale_t l = newlocale(LC_COLLATE_MASK, kDe, static_cast<locale_t>(nullptr));
  EXPECT_EQ(strxfrm_l(nullptr, "ab", 0, l), nab);
  // Both buffers get one byte more than the key, for the terminator.
  std::vector<char> key(nab + 1);
  EXPECT_EQ(nab, DuzLocale_strxfrm(c, key.data(), key.size(), "abc", 2));
  std::vector<char> want(nab + 1);
  strxfrm_l(want.data(), "ab", want.size(), l);
  // Only the nab key bytes are compared.
  EXPECT_EQ(0, std::memcmp(want.data(), key.data(), nab));
  // A long unterminated range takes the heap copy.
  std::vector<char> big(1000, 'k');
  EXPECT_EQ(strxfrm_l(nullptr, std::string(1000, 'k').c_str(), 0, l),
            DuzLocale_strxfrm(c, nullptr, 0, big.data(), big.size()));
  // The same check for wide characters, 700 of them with no terminator in the vector.
  std::vector<wchar_t> wbig(700, L'k');
  EXPECT_EQ(wcsxfrm_l(nullptr, std::wstring(700, L'k').c_str(), 0, l),
            DuzWLocale_strxfrm(c, nullptr, 0, wbig.data(), wbig.size()));
  freelocale(l);
  DuzLocale_collate_destroy(c);
}

// ---- catalogue --------------------------------------------------------------

TEST(LocaleCatalog, EmptyNameWithoutEnvironmentIsTheCLiteral) {
  EnvScope env;
  env.clearLocaleVars();
  const char* name = "";
  char buf[256];
  int err = -1;
  // name is passed so that acquireNumeric can repoint it: after an empty name with nothing set, it
  // points at the "C" literal.
  DuzLocale_numeric* n = di::acquireNumeric(name, buf, nullptr, &err);
  ASSERT_NE(nullptr, n);
  EXPECT_STREQ("C", name);
  di::releaseNumeric(n);
}

TEST(LocaleCatalog, SameNameSharesOneHandleUntilTheLastRelease) {
  DUZ_REQUIRE_LOCALE(kFr);
  char buf[256];
  int err = 0;
  const char* n1 = kFr;
  const char* n2 = kFr;
  // Locales built by other tests keep their handles for the process: count
  // from what is there, and expect an empty map only where it started so.
  const size_t before = di::catalogUsers(di::catalog_collate, kFr);
  const bool had_map = di::catalogHasMap(di::catalog_collate);
  // Both acquires with the same name give the same pointer and add one user each.
  DuzLocale_collate* a = di::acquireCollate(n1, buf, nullptr, &err);
  DuzLocale_collate* b = di::acquireCollate(n2, buf, nullptr, &err);
  ASSERT_NE(nullptr, a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(before + 2, di::catalogUsers(di::catalog_collate, kFr));
  di::releaseCollate(a);
  EXPECT_EQ(before + 1, di::catalogUsers(di::catalog_collate, kFr));
  // The map stays while any user remains.
  EXPECT_TRUE(di::catalogHasMap(di::catalog_collate));
  di::releaseCollate(b);
  EXPECT_EQ(before, di::catalogUsers(di::catalog_collate, kFr));
  // After the last release, the map is present only if it was present before the test.
  EXPECT_EQ(had_map, di::catalogHasMap(di::catalog_collate));
  di::releaseCollate(nullptr);  // nothing
}

TEST(LocaleCatalog, CompositeNamesAndFailures) {
  char buf[256];
  int err = -1;
  const bool had_monetary = di::catalogHasMap(di::catalog_monetary);
  const size_t de_codecvt = di::catalogUsers(di::catalog_codecvt, "de_DE.UTF-8");
  const char* composite = "LC_CTYPE=C;LC_NUMERIC=C";
  const char* name = composite;
  // A composite with no LC_TIME part yields nullptr with err 0 and leaves name pointing at the
  // composite.
  EXPECT_EQ(nullptr, di::acquireTime(name, buf, nullptr, &err));
  EXPECT_EQ(0, err);
  EXPECT_EQ(composite, name);

  name = composite;
  DuzLocale_numeric* n = di::acquireNumeric(name, buf, nullptr, &err);
  ASSERT_NE(nullptr, n);
  // For a composite name, the extracted part is written into buf and name is repointed there.
  EXPECT_EQ(buf, name);
  EXPECT_STREQ("C", name);
  di::releaseNumeric(n);

  for (int round = 0; round < 2; ++round) {  // failures are not remembered
    name = "xx_NOWHERE.UTF-8";
    EXPECT_EQ(nullptr, di::acquireMonetary(name, buf, nullptr, &err));
    // Each round fails with err 2 and leaves the monetary map as it found it.
    EXPECT_EQ(2, err);
    EXPECT_EQ(had_monetary, di::catalogHasMap(di::catalog_monetary));
  }

  name = "C";
  DuzLocale_codecvt* cv = di::acquireCodecvt(name, buf, nullptr, &err);
  EXPECT_NE(nullptr, cv);
  di::releaseCodecvt(cv);
  name = "LC_CTYPE=de_DE.UTF-8;LC_TIME=C";
  // A composite whose LC_CTYPE is de_DE.UTF-8 is refused with err 3, yet name is repointed at the
  // extracted part and no codecvt user is counted for it.
  EXPECT_EQ(nullptr, di::acquireCodecvt(name, buf, nullptr, &err));
  EXPECT_EQ(3, err);
  EXPECT_STREQ("de_DE.UTF-8", name);
  EXPECT_EQ(de_codecvt, di::catalogUsers(di::catalog_codecvt, "de_DE.UTF-8"));
}

// Threads acquire and release in one category at once; the counts must add
// up and the map must end as it began.
TEST(LocaleCatalog, ConcurrentAcquireAndReleaseKeepCountsRight) {
  std::vector<const char*> names = {"C", "POSIX"};
  for (const char* n : {kDe, kEn, kFr, kJa})
    if (duz_test::haveLocale(n)) names.push_back(n);
  std::vector<size_t> before;
  // Baselines are taken per name, since other tests may still hold ctype handles.
  for (const char* n : names) before.push_back(di::catalogUsers(di::catalog_ctype, n));
  const bool had_map = di::catalogHasMap(di::catalog_ctype);
  const int kThreads = 6;
  const int kRounds = 300;
  // Atomic, because all threads count their mismatches into it.
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      char buf[256];
      std::vector<DuzLocale_ctype*> held;
      for (int r = 0; r < kRounds; ++r) {
        // Shifting by t puts threads on different names in the same round, so acquires and
        // releases of one name overlap across threads.
        const char* want = names[size_t(r + t) % names.size()];
        const char* name = want;
        int err = 0;
        DuzLocale_ctype* h = di::acquireCtype(name, buf, nullptr, &err);
        // glibc names the "POSIX" object "C"
        const char* expect = std::strcmp(want, "POSIX") == 0 ? "C" : want;
        if (h == nullptr || std::strcmp(DuzLocale_ctype_name(h, nullptr), expect) != 0) ++wrong;
        held.push_back(h);
        // Each thread keeps at most three handles and releases the oldest, so handles outlive the
        // round that took them.
        if (held.size() > 3) {
          di::releaseCtype(held.front());
          held.erase(held.begin());
        }
      }
      // Every handle still held is released before the thread ends.
      for (DuzLocale_ctype* h : held) di::releaseCtype(h);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(0, wrong.load());
  for (size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(before[i], di::catalogUsers(di::catalog_ctype, names[i])) << names[i];
  // "POSIX" is released by its handle although glibc reports it as "C".
  EXPECT_EQ(had_map, di::catalogHasMap(di::catalog_ctype));
}

}  // namespace

// ---- time tables filled from a handle --------------------------------------

namespace {

struct TimeTableCase {
  const char* name;
  const char* time_format;  // after the expansion of %T, %r and %R
  const char* date_format;
  const char* am;
  const char* full_sunday;
};

TEST(TimeTables, FilledFromHandleAsPythonReportsThem) {
  const TimeTableCase cases[] = {
      {"de_DE.UTF-8", "%H:%M:%S", "%d.%m.%Y", "", "Sonntag"},
      {"en_US.UTF-8", "%I:%M:%S %p", "%m/%d/%Y", "AM", "Sunday"},
      {"fr_FR.UTF-8", "%H:%M:%S", "%d/%m/%Y", "", "dimanche"},
      {"C", "%H:%M:%S", "%m/%d/%y", "AM", "Sunday"},
  };
  duz::allocator& a = di::Locale::locale_allocator();
  for (const TimeTableCase& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    // time_init builds its tables from a time handle, copying the texts into its own strings.
    di::time_init<char> t(c.name, a);
    EXPECT_STREQ(c.time_format, t.timeinfo_.time_format_.c_str());
    EXPECT_STREQ(c.date_format, t.timeinfo_.date_format_.c_str());
    EXPECT_STREQ(c.am, t.timeinfo_.am_pm_[0].c_str());
    // Entry 7 of dayname_ is where the full Sunday name is expected.
    EXPECT_STREQ(c.full_sunday, t.timeinfo_.dayname_[7].c_str());
    di::time_init<wchar_t> w(c.name, a);
    // The expected wide name is widened byte by byte, which holds because every Sunday name in the
    // table is ASCII.
    EXPECT_EQ(std::wstring(c.full_sunday, c.full_sunday + std::strlen(c.full_sunday)),
              std::wstring(w.timeinfo_.dayname_[7].c_str()));
    // The handle was given back: the tables are copies.
    EXPECT_EQ(0u, di::catalogUsers(di::catalog_time, c.name));
  }
  // An unknown name makes time_init throw rather than build empty tables.
  EXPECT_THROW(di::time_init<char>("xx_NOWHERE.UTF-8", a), duz::runtime_error);
}

}  // namespace
