// Named locales built from glibc's locales through the catalogue.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <monetary.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/codecvt"
#include "duz/collate"
#include "duz/ctype_byname"
#include "duz/locale"
#include "duz/messages"
#include "duz/money_get"
#include "duz/money_put"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/numpunct_byname"
#include "duz/sstream"
#include "duz/stdexcept"
#include "duz/time_get"
#include "duz/time_put"
#include "locale_named_test_util.h"
#include "num_put_test_util.h"
#include "support/skip.h"

namespace {

namespace di = duz::impl;

// Every duz string and string stream in these tests is built on this allocator, the one the locale
// implementation hands out.
duz::allocator& A() { return di::Locale::locale_allocator(); }

// Each check below reads a facet the German name must have built from glibc's data rather than
// from the classic tables: the decimal comma, the wide thousands separator, byname ctype types for
// both character widths, a case mapping beyond ASCII, collation by the locale's rules, and a
// messages facet that fails to open a catalogue that does not exist.
TEST(NamedLocale, GermanFacetsComeFromGlibc) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::locale de("de_DE.UTF-8");
  EXPECT_STREQ("de_DE.UTF-8", de.c_name());
  EXPECT_EQ(',', duz::use_facet<duz::numpunct<char> >(de).decimal_point());
  EXPECT_EQ(L'.', duz::use_facet<duz::numpunct<wchar_t> >(de).thousands_sep());
  EXPECT_EQ(typeid(duz::ctype_byname<char>), typeid(duz::use_facet<duz::ctype<char> >(de)));
  EXPECT_EQ(typeid(duz::ctype_byname<wchar_t>), typeid(duz::use_facet<duz::ctype<wchar_t> >(de)));
  // The wide toupper is checked on a code point above ASCII, so the mapping tested goes beyond
  // plain ASCII case rules.
  EXPECT_EQ(wchar_t(0xC4), duz::use_facet<duz::ctype<wchar_t> >(de).toupper(wchar_t(0xE4)));
  const duz::collate<char>& co = duz::use_facet<duz::collate<char> >(de);
  const char* a = "\xC3\xA4pfel";
  EXPECT_LT(co.compare(a, a + 6, "b", "b" + 1), 0);  // value order would put it last
  EXPECT_EQ(typeid(duz::messages_byname<char>), typeid(duz::use_facet<duz::messages<char> >(de)));
  // The catalogue name must be a duz string on the shared allocator; -1 is the failure result of
  // open.
  EXPECT_EQ(-1, duz::use_facet<duz::messages<char> >(de).open(
                    duz::basic_string<char>("no-such-catalogue", A()), de));
  // Each named facet holds its own use of the shared handle.
  EXPECT_GE(di::catalogUsers(di::catalog_ctype, "de_DE.UTF-8"), 2u);
  // numpunct<char> and numpunct<wchar_t> both come from the numeric category, as the two ctype
  // facets come from the ctype one, so each handle is expected to show at least two uses while de
  // is alive.
  EXPECT_GE(di::catalogUsers(di::catalog_numeric, "de_DE.UTF-8"), 2u);
}

// The name "C" must resolve to the classic body itself: the two impl pointers are compared, not
// just the facets' behaviour.
TEST(NamedLocale, ClassicNameBuildsNothingNew) {
  duz::locale c("C");
  EXPECT_EQ(duz::locale::classic().get_impl(), c.get_impl());
}

// Only the numeric category comes from the French locale; the rest stays classic. So the decimal
// point turns to a comma, classic() itself keeps its '.', collation stays by byte value ('Z' is 90
// and 'a' is 97, so "Z" sorts first) and ctype<char> is the plain type, not a byname one.
TEST(NamedLocale, OneCategoryFromANamedLocale) {
  DUZ_REQUIRE_LOCALE("fr_FR.UTF-8");
  duz::locale mixed(duz::locale::classic(), "fr_FR.UTF-8", duz::locale::numeric);
  EXPECT_EQ(',', duz::use_facet<duz::numpunct<char> >(mixed).decimal_point());
  EXPECT_EQ('.', duz::use_facet<duz::numpunct<char> >(duz::locale::classic()).decimal_point());
  const duz::collate<char>& co = duz::use_facet<duz::collate<char> >(mixed);
  EXPECT_LT(co.compare("Z", "Z" + 1, "a", "a" + 1), 0);  // classic value order
  EXPECT_EQ(typeid(duz::ctype<char>), typeid(duz::use_facet<duz::ctype<char> >(mixed)));
}

TEST(NamedLocale, CompositeNameGivesEachCategoryItsLocale) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  DUZ_REQUIRE_LOCALE("en_US.UTF-8");
  // Each LC_ entry of the composite name picks the locale for that category alone.
  duz::locale l(
      "LC_CTYPE=de_DE.UTF-8;LC_NUMERIC=en_US.UTF-8;LC_TIME=C;LC_COLLATE=de_DE.UTF-8;"
      "LC_MONETARY=C;LC_MESSAGES=C");
  // Numbers follow en_US, so the decimal point is '.' and the separator ',', while collation
  // follows de_DE and so is a byname facet.
  EXPECT_EQ('.', duz::use_facet<duz::numpunct<char> >(l).decimal_point());
  EXPECT_EQ(',', duz::use_facet<duz::numpunct<char> >(l).thousands_sep());
  EXPECT_EQ(typeid(duz::collate_byname<char>), typeid(duz::use_facet<duz::collate<char> >(l)));
}

TEST(NamedLocale, UnknownNameRaisesForCtype) {
  try {
    // Construction must throw; reaching ADD_FAILURE means the unknown name was accepted.
    duz::locale l("xx_NOWHERE.UTF-8");
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet ctype from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
  // After the failed build the catalogue keeps no use of the unknown name, so a refused
  // construction leaves nothing counted for it.
  EXPECT_EQ(0u, di::catalogUsers(di::catalog_ctype, "xx_NOWHERE.UTF-8"));
}

}  // namespace

namespace {

// Restores glibc's process locale and our global one.
struct GlobalScope {
  // setlocale's answer points into storage that a later setlocale call may overwrite, so theirs
  // keeps a copy of the text.
  GlobalScope() : ours(duz::locale()), theirs(std::setlocale(LC_ALL, nullptr)) {}
  ~GlobalScope() {
    std::setlocale(LC_ALL, theirs.c_str());
    duz::locale::global(duz::locale::classic());
    // global() moves the platform locale too, as the next test checks, so glibc's saved setting is
    // applied once more after the duz global is reset to classic.
    std::setlocale(LC_ALL, theirs.c_str());
  }
  duz::locale ours;
  std::string theirs;
};

// A plain name made global sets every platform category to that name; a composite name is written
// in the fixed order asserted below, starting with LC_CTYPE then LC_TIME, whichever category was
// taken from the name.
TEST(NamedLocaleGlobal, PlatformFollowsPlainAndCompositeNames) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  GlobalScope restore;
  duz::locale::global(duz::locale("de_DE.UTF-8"));
  EXPECT_STREQ("de_DE.UTF-8", std::setlocale(LC_ALL, nullptr));

  duz::locale mixed(duz::locale::classic(), "de_DE.UTF-8", duz::locale::numeric);
  ASSERT_EQ(std::string("LC_CTYPE=C;LC_TIME=C;LC_NUMERIC=de_DE.UTF-8;LC_COLLATE=C;"
                        "LC_MONETARY=C;LC_MESSAGES=C"),
            mixed.c_name());
  duz::locale::global(mixed);  // glibc refuses this composite form as a whole
  // The global locale still becomes mixed's very body, and the platform categories are checked one
  // at a time: numeric takes the German name while ctype and monetary stay "C".
  EXPECT_EQ(mixed.get_impl(), duz::locale().get_impl());
  EXPECT_STREQ("de_DE.UTF-8", std::setlocale(LC_NUMERIC, nullptr));
  EXPECT_STREQ("C", std::setlocale(LC_CTYPE, nullptr));
  EXPECT_STREQ("C", std::setlocale(LC_MONETARY, nullptr));
}

// Bodies made in one thread and made global there are whole in the threads
// that take the global locale (release/acquire on the global handle; run
// under ThreadSanitizer to see an unordered publication). Nameless bodies:
// the platform locale, which setlocale changes unsafely, is not touched.
TEST(NamedLocaleGlobal, ThreadsSeeWholeBodiesWhileTheGlobalChanges) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  GlobalScope restore;
  const duz::locale de("de_DE.UTF-8");
  const duz::locale c = duz::locale::classic();
  std::atomic<bool> done(false);
  std::atomic<int> wrong(0);
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!done.load()) {
        char p = duz::use_facet<duz::numpunct<char> >(duz::locale()).decimal_point();
        // A decimal point that is neither ',' nor '.' would mean a reader saw a body before it was
        // fully built.
        if (p != ',' && p != '.') ++wrong;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    // Odd rounds copy de, even rounds copy classic; adding a null numpunct pointer still makes a
    // new body, so each of the 200 rounds publishes a fresh object while the three readers run.
    duz::locale fresh(i % 2 ? de : c, static_cast<duz::numpunct<char>*>(nullptr));
    duz::locale::global(fresh);
  }
  done = true;
  for (std::thread& th : readers) th.join();
  // wrong sums the bad reads of all three readers, which are joined before it is read.
  EXPECT_EQ(0, wrong.load());
}

TEST(NamedLocaleGlobal, RefusedCategoryChangesNeitherLocale) {
  GlobalScope restore;
  // The platform is set to "C" first so its state after the refused call has a known value to
  // compare with.
  std::setlocale(LC_ALL, "C");
  // The test expects this construction to succeed even though the time category names a locale
  // glibc lacks, unlike the ctype case above; the refusal comes only when global() hands the name
  // to the platform.
  duz::locale odd(duz::locale::classic(), "xx_NOWHERE", duz::locale::time);
  duz::locale before;
  try {
    duz::locale::global(odd);
    ADD_FAILURE() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ("Unable to set the platform locale to " + std::string(odd.c_name()),
              e.get_msgarg_by_name("DESRC"));
  }
  // before was taken from the global locale ahead of the call, so equal impl pointers show
  // global() left the duz global as it was, and the setlocale check shows the same for glibc.
  EXPECT_EQ(before.get_impl(), duz::locale().get_impl());
  EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));
}

}  // namespace

// Numbers written and read through stream buffers in named locales, checked
// against glibc's own printf with the thousands flag in the same locale.
namespace {

std::string glibcGrouped(const char* name, long v) {
  // newlocale with a null base makes a fresh object in which only LC_NUMERIC comes from name and
  // the other categories are "C".
  locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
  // uselocale makes l the thread's locale so that snprintf's ' flag groups by it.
  locale_t old = uselocale(l);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%'ld", v);
  // The previous thread locale is put back before l is freed, so the thread never keeps using a
  // freed object.
  uselocale(old);
  freelocale(l);
  return buf;
}

// glibc's grouped number as wide characters (LC_CTYPE decodes it).
std::wstring glibcWideGrouped(const char* name, long v) {
  locale_t l = newlocale(LC_NUMERIC_MASK | LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr));
  locale_t old = uselocale(l);
  wchar_t buf[64];
  // swprintf's size argument counts wide characters, which here is the whole of buf.
  std::swprintf(buf, 64, L"%'ld", v);
  uselocale(old);
  freelocale(l);
  return buf;
}

// A separator of several bytes becomes one blank in the narrow facets.
std::string narrowed(std::string s) {
  // Each pass finds the next three-byte sequence and puts one blank in its place; the blank cannot
  // recreate the sequence, so the loop ends once none is left.
  for (size_t at; (at = s.find("\xE2\x80\xAF")) != std::string::npos;) s.replace(at, 3, " ");
  return s;
}

// For each locale and value, the narrow and wide num_put outputs are compared with glibc's grouped
// text and each is read back through num_get.
TEST(NamedLocaleStreams, IntegersGroupedAsGlibcGroupsThem) {
  for (const char* name : {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(name);
    DUZ_REQUIRE_LOCALE(name);
    duz::locale loc(name);
    numtest::Ios io(loc);
    // 999 and 1000 sit on either side of a first three-digit group, and the negative value checks
    // the sign together with grouping.
    for (long n : {1234567L, -98765432L, 999L, 1000L}) {
      numtest::StrBuf<char> sb;
      duz::use_facet<duz::num_put<char> >(loc).put(duz::ostreambuf_iterator<char>(&sb), io, ' ', n);
      // glibc's narrow text passes through narrowed() because the narrow facet writes a multibyte
      // separator as one blank.
      EXPECT_EQ(narrowed(glibcGrouped(name, n)), sb.out);
      numtest::StrBuf<char> in(sb.out);
      // err starts with no state bits set, so an error left by an earlier value cannot show here.
      duz::impl::IosIostate err = duz::impl::IosIostate(0);
      long v = 0;
      duz::use_facet<duz::num_get<char> >(loc).get(duz::istreambuf_iterator<char>(&in),
                                                   duz::istreambuf_iterator<char>(), io, err, v);
      // The grouped text must read back to the same value, so num_get has to accept the separators
      // num_put wrote.
      EXPECT_EQ(n, v);

      numtest::StrBuf<wchar_t> wb;
      duz::use_facet<duz::num_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&wb), io,
                                                       L' ', n);
      // The wide output is compared with glibc's unchanged, since here the separator is one wide
      // character.
      EXPECT_EQ(glibcWideGrouped(name, n), wb.out);
      numtest::StrBuf<wchar_t> win(wb.out);
      // err and v are reset so a failed wide read cannot pass on the narrow read's result.
      err = duz::impl::IosIostate(0);
      v = 0;
      duz::use_facet<duz::num_get<wchar_t> >(loc).get(duz::istreambuf_iterator<wchar_t>(&win),
                                                      duz::istreambuf_iterator<wchar_t>(), io, err, v);
      EXPECT_EQ(n, v);
    }
  }
}

// fr_FR money both ways: U+202F and U+20AC in the wide facets, a blank and
// the symbol's bytes in the narrow ones (python: currency(1234567.89,
// grouping=True) is "1\u202f234\u202f567,89 €").
TEST(NamedLocaleStreams, FrenchMoneyGroupsAsGlibc) {
  DUZ_REQUIRE_LOCALE("fr_FR.UTF-8");
  duz::locale loc("fr_FR.UTF-8");
  numtest::Ios io(loc);
  // showbase makes money_put write the currency symbol, and money_get then expects it.
  io.flags(io.flags() | duz::ios_base::showbase);
  numtest::StrBuf<wchar_t> wb;
  // The amount is counted in the smallest unit: with two fraction digits 123456789 becomes
  // 1234567,89, grouped by three as in the expected text.
  duz::use_facet<duz::money_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&wb), false,
                                                     io, L' ', 123456789.0L);
  EXPECT_EQ(L"1\u202F234\u202F567,89 \u20AC", wb.out);
  numtest::StrBuf<wchar_t> win(wb.out);
  duz::impl::IosIostate err = duz::impl::IosIostate(0);
  long double back = 0;
  duz::use_facet<duz::money_get<wchar_t> >(loc).get(duz::istreambuf_iterator<wchar_t>(&win),
                                                     duz::istreambuf_iterator<wchar_t>(), false, io,
                                                     err, back);
  // Reading with the same flags must give back the same count of smallest units.
  EXPECT_EQ(123456789.0L, back);

  numtest::StrBuf<char> nb;
  duz::use_facet<duz::money_put<char> >(loc).put(duz::ostreambuf_iterator<char>(&nb), false, io,
                                                 ' ', 123456789.0L);
  // The narrow facet writes one blank for each group separator while the symbol keeps its bytes,
  // so this text differs from the wide one above.
  EXPECT_EQ("1 234 567,89 \xE2\x82\xAC", nb.out);
  numtest::StrBuf<char> in(nb.out);
  err = duz::impl::IosIostate(0);
  back = 0;
  duz::use_facet<duz::money_get<char> >(loc).get(duz::istreambuf_iterator<char>(&in),
                                                 duz::istreambuf_iterator<char>(), false, io, err,
                                                 back);
  EXPECT_EQ(123456789.0L, back);
}

// boolalpha speaks the words of the locale's messages category, both ways,
// and "true"/"false" where the locale has none; wide streams write the
// characters the words stand for, not their bytes one by one.
TEST(NamedLocaleStreams, BoolalphaUsesTheLocalesWords) {
  duz::allocator& a = A();
  for (const duz_test::YesNoWords& w : duz_test::yesNoWords()) {
    SCOPED_TRACE(w.name);
    ASSERT_TRUE(duz_test::haveLocale(w.name)) << "glibc locale not generated (scripts/setup.sh)";
    // glibc's own yes and no words come from LC_MESSAGES through nl_langinfo_l on a locale object
    // in which only that category is taken from the name.
    locale_t l = newlocale(LC_MESSAGES_MASK, w.name, static_cast<locale_t>(nullptr));
    std::string yes = nl_langinfo_l(YESSTR, l), no = nl_langinfo_l(NOSTR, l);
    freelocale(l);
    ASSERT_EQ(w.yes, yes);  // the table holds glibc's words
    ASSERT_EQ(w.no, no);
    // A locale with no yes word falls back to "true" and "false"; the comma operator makes this
    // one statement set both words.
    if (yes.empty()) yes = "true", no = "false";
    duz::locale loc(w.name);
    duz::stringstream ss(a);
    ss.imbue(loc);
    ss.flags(ss.flags() | duz::ios_base::boolalpha);
    ss << true << ' ' << false;
    // c_str() shows everything written so far: the two words with the blank between them.
    EXPECT_EQ(yes + " " + no, ss.c_str());
    // t starts false and f true, so both reads must change their targets for the checks to pass.
    bool t = false, f = true;
    ss >> t >> f;
    EXPECT_FALSE(ss.fail());
    EXPECT_TRUE(t);
    EXPECT_FALSE(f);

    numtest::Ios io(loc);
    io.flags(io.flags() | duz::ios_base::boolalpha);
    for (bool b : {true, false}) {
      numtest::StrBuf<wchar_t> wb;
      duz::use_facet<duz::num_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&wb), io,
                                                       L' ', b);
      // The wide expectation comes from the table's wide words, so each letter must come out as
      // one wide character, not as its bytes widened one by one.
      EXPECT_EQ(std::wstring(b ? w.wide_yes : w.wide_no), wb.out);
      numtest::StrBuf<wchar_t> win(wb.out);
      duz::impl::IosIostate err = duz::impl::IosIostate(0);
      // back starts as the opposite of b, so the check fails unless get writes it.
      bool back = !b;
      duz::use_facet<duz::num_get<wchar_t> >(loc).get(duz::istreambuf_iterator<wchar_t>(&win),
                                                      duz::istreambuf_iterator<wchar_t>(), io, err,
                                                      back);
      EXPECT_EQ(b, back);
    }
  }
}

// A named locale fills every slot the classic one fills: the wide code
// conversion, which no named category builds, answers as in "C".
TEST(NamedLocale, EveryClassicSlotIsFilled) {
  for (const char* name : {"de_DE.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(name);
    // A missing locale moves on to the next name here instead of failing the test.
    if (!duz_test::haveLocale(name)) continue;
    duz::locale loc(name);
    const duz::codecvt<wchar_t, char, mbstate_t>* cv = nullptr;
    try {
      // Without a wide code conversion use_facet throws; the exception is marked processed, the
      // failure is recorded and the loop moves to the next name.
      cv = &duz::use_facet<duz::codecvt<wchar_t, char, mbstate_t> >(loc);
    } catch (const duz::runtime_error& e) {
      e.mark_processed();
      ADD_FAILURE() << "no wide code conversion";
      continue;
    }
    EXPECT_EQ(1, cv->max_length());
    const di::Locale* classic = duz::locale::classic().get_impl();
    const di::Locale* named = loc.get_impl();
    // The named body may have more slots than the classic one; every slot the classic body fills
    // must be filled in the named one too.
    ASSERT_GE(named->size(), classic->size());
    for (size_t k = 0; k < classic->size(); ++k) {
      if (classic->facet_at(k) != nullptr) {
        EXPECT_NE(nullptr, named->facet_at(k)) << "slot " << k;
      }
    }
    // A locale taking only ctype from the name must still hold the wide code conversion.
    duz::locale mixed(duz::locale::classic(), name, duz::locale::ctype);
    EXPECT_TRUE((duz::has_facet<duz::codecvt<wchar_t, char, mbstate_t> >(mixed)));
  }
}

}  // namespace

namespace {

// Only numeric comes from fr_FR; the wide num_put of 2.5 must write its comma, so the wide facet
// takes the decimal point from the same category as the narrow one.
TEST(NamedLocaleStreams, FrenchDecimalCommaInWideOutput) {
  DUZ_REQUIRE_LOCALE("fr_FR.UTF-8");
  duz::locale loc(duz::locale::classic(), "fr_FR.UTF-8", duz::locale::numeric);
  numtest::Ios io(loc);
  numtest::StrBuf<wchar_t> sb;
  duz::use_facet<duz::num_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&sb), io,
                                                   L' ', 2.5);
  EXPECT_EQ(std::wstring(L"2,5"), sb.out);
}

}  // namespace

// Time names of named locales, written through a stream buffer and checked
// against glibc's strftime_l in the same locale.

namespace {

// strftime_l takes the locale as an argument, so the thread's locale is not touched here; every
// category comes from name.
std::string glibcTime(const char* name, const char* fmt, const tm& t) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  char buf[128];
  // n is the byte count without the terminating NUL, and 0 if the text did not fit, which gives an
  // empty string.
  size_t n = strftime_l(buf, sizeof buf, fmt, &t, l);
  freelocale(l);
  return std::string(buf, n);
}

// tm_year counts years from 1900 and tm_mon counts months from 0, hence the subtraction and the 2.
// tm_wday is set by hand to agree with the day, since strftime takes names from the fields as
// given and does not work them out; tm_yday and the other fields stay zero.
tm sampleDay() {
  tm t = tm();
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;  // March: "März" has a non-ASCII letter
  t.tm_mday = 1;
  t.tm_wday = 0;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_sec = 9;
  return t;
}

// Each locale's time_put must be the byname type, and the names and %x/%X formats it writes must
// match strftime_l's bytes exactly.
TEST(NamedLocaleStreams, TimeNamesAndFormatsOfGermanAndFrench) {
  const char* pattern = "%A %a %B %b %x %X";
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(name);
    DUZ_REQUIRE_LOCALE(name);
    duz::locale loc(name);
    numtest::Ios io(loc);
    numtest::StrBuf<char> sb;
    tm t = sampleDay();
    const duz::time_put<char>& put = duz::use_facet<duz::time_put<char> >(loc);
    EXPECT_EQ(typeid(duz::time_put_byname<char>), typeid(put));
    put.put(duz::ostreambuf_iterator<char>(&sb), io, ' ', &t, pattern,
            pattern + std::strlen(pattern));
    EXPECT_EQ(glibcTime(name, pattern, t), sb.out);
  }
}

TEST(NamedLocaleStreams, WideTimeNamesAreTheLocalesCharacters) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  // Only the time category comes from de_DE; %B writes the full month name, and pattern + 2 ends
  // the range just after those two characters.
  duz::locale loc(duz::locale::classic(), "de_DE.UTF-8", duz::locale::time);
  numtest::Ios io(loc);
  numtest::StrBuf<wchar_t> sb;
  tm t = sampleDay();
  const char* pattern = "%B";
  duz::use_facet<duz::time_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&sb), io,
                                                    L' ', &t, pattern, pattern + 2);
  EXPECT_EQ(std::wstring(L"M\u00E4rz"), sb.out);
  EXPECT_EQ(duz::time_base::no_order,
            duz::use_facet<duz::time_get<char> >(loc).date_order());  // "%d.%m.%Y"
  // The time facets copy the tables: no use of the time handle stays.
  EXPECT_EQ(0u, di::catalogUsers(di::catalog_time, "de_DE.UTF-8"));
}

// glibc's wcsftime of a wide pattern in the whole locale.
std::wstring glibcWideTime(const char* name, const wchar_t* fmt, const tm& t) {
  // wcsftime formats in the calling thread's locale, so uselocale installs l for the call and puts
  // the previous locale back before l is freed.
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  locale_t old = uselocale(l);
  wchar_t buf[256];
  // n counts the wide characters written without the terminator; 0, when the text does not fit,
  // leaves the string empty.
  size_t n = wcsftime(buf, 256, fmt, &t);
  uselocale(old);
  freelocale(l);
  return std::wstring(buf, n);
}

// The wide time facets write and read the characters of the names and
// markers, as wcsftime writes them, for every day, month and half day;
// a few rows pin the code points themselves.
TEST(NamedLocaleStreams, WideTimeNamesAsGlibcWritesThem) {
  struct Pinned {
    int day, month, hour;
    // Pinning one row checks glibc's text itself, so a change in glibc's data fails at the ASSERT
    // instead of moving both sides of the comparison at once.
    const wchar_t* want;  // "%a|%A|%b|%B|%p"
  };
  struct Case {
    const char* name;
    Pinned pinned;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", {0, 2, 14, L"So|Sonntag|M\u00E4r|M\u00E4rz|"}},
      {"fr_FR.UTF-8", {1, 1, 9, L"lun.|lundi|f\u00E9vr.|f\u00E9vrier|"}},
      {"en_US.UTF-8", {6, 11, 21, L"Sat|Saturday|Dec|December|PM"}},
      // SUN, SUNDAY, " 3" MONTH, "3" MONTH, BEFORE NOON
      {"ja_JP.UTF-8",
       {0, 2, 9, L"\u65E5|\u65E5\u66DC\u65E5| 3\u6708|3\u6708|\u5348\u524D"}},
  };
  const char* pattern = "%a|%A|%b|%B|%p";
  const wchar_t* wpattern = L"%a|%A|%b|%B|%p";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(duz_test::haveLocale(c.name)) << "glibc locale not generated (scripts/setup.sh)";
    duz::locale loc(c.name);
    numtest::Ios io(loc);
    const duz::time_put<wchar_t>& put = duz::use_facet<duz::time_put<wchar_t> >(loc);
    const duz::time_get<wchar_t>& get = duz::use_facet<duz::time_get<wchar_t> >(loc);
    // Every weekday, month and both hour values are written, 7 × 12 × 2 = 168 texts per locale; 9
    // and 21 fall in the morning and afternoon halves that %p names.
    for (int day = 0; day < 7; ++day) {
      for (int month = 0; month < 12; ++month) {
        for (int hour : {9, 21}) {
          SCOPED_TRACE(testing::Message() << "day " << day << " month " << month << " hour " << hour);
          tm t = tm();
          t.tm_wday = day;
          t.tm_mon = month;
          t.tm_hour = hour;
          // The pinned row is matched by half day: hour / 12 is 0 for 9 and 1 for 21, so de_DE's
          // pinned hour 14 (14 / 12 = 1) pins the row with hour 21.
          const bool pinned = day == c.pinned.day && month == c.pinned.month &&
                              hour / 12 == c.pinned.hour / 12;
          const std::wstring want = glibcWideTime(c.name, wpattern, t);
          if (pinned) {
            ASSERT_EQ(std::wstring(c.pinned.want), want);
          }
          numtest::StrBuf<wchar_t> sb;
          // The narrow pattern goes to the wide time_put, while wcsftime was given the wide
          // pattern; both must produce the same text.
          put.put(duz::ostreambuf_iterator<wchar_t>(&sb), io, L' ', &t, pattern,
                  pattern + std::strlen(pattern));
          ASSERT_EQ(want, sb.out);
        }
      }
    }
    // Each full name reads back as what it names.
    for (int day = 0; day < 7; ++day) {
      tm t = tm();
      t.tm_wday = day;
      numtest::StrBuf<wchar_t> in(glibcWideTime(c.name, L"%A", t));
      duz::impl::IosIostate err = duz::impl::IosIostate(0);
      tm back = tm();
      // -1 is no valid weekday, so a field the read leaves untouched fails the check.
      back.tm_wday = -1;
      get.get_weekday(duz::istreambuf_iterator<wchar_t>(&in), duz::istreambuf_iterator<wchar_t>(),
                      io, err, &back);
      EXPECT_EQ(day, back.tm_wday);
    }
    for (int month = 0; month < 12; ++month) {
      tm t = tm();
      t.tm_mon = month;
      numtest::StrBuf<wchar_t> in(glibcWideTime(c.name, L"%B", t));
      duz::impl::IosIostate err = duz::impl::IosIostate(0);
      tm back = tm();
      // As with the weekday, -1 is no month, so an untouched field fails.
      back.tm_mon = -1;
      get.get_monthname(duz::istreambuf_iterator<wchar_t>(&in),
                        duz::istreambuf_iterator<wchar_t>(), io, err, &back);
      EXPECT_EQ(month, back.tm_mon);
    }
  }
}

// The wide tables' formats hold the locale's characters: the literal text
// of ja_JP's date and time formats comes out as wcsftime writes it, and
// reads back.
TEST(NamedLocaleStreams, WideTableFormatsAsGlibcWritesThem) {
  struct Case {
    const char* name;
    const char* pattern;
    const wchar_t* wpattern;
    const wchar_t* want;  // of sampleDay()
  };
  const Case cases[] = {
      // YEAR, MONTH, DAY; HOUR, MINUTE, SECOND
      {"ja_JP.UTF-8", "%x|%X", L"%x|%X",
       L"2026\u5E7403\u670801\u65E5|14\u664205\u520609\u79D2"},
      {"ja_JP.UTF-8", "%c", L"%c", L"2026\u5E7403\u670801\u65E5 14\u664205\u520609\u79D2"},
      {"de_DE.UTF-8", "%x|%X", L"%x|%X", L"01.03.2026|14:05:09"},
      {"fr_FR.UTF-8", "%c", L"%c", L"dim. 01 mars 2026 14:05:09"},
      {"en_US.UTF-8", "%x|%X", L"%x|%X", L"03/01/2026|02:05:09 PM"},
  };
  const tm day = sampleDay();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.pattern);
    ASSERT_TRUE(duz_test::haveLocale(c.name)) << "glibc locale not generated (scripts/setup.sh)";
    // glibc's output is checked against the table first, so the table and wcsftime agree before
    // duz's output is compared with it.
    ASSERT_EQ(std::wstring(c.want), glibcWideTime(c.name, c.wpattern, day));
    duz::locale loc(c.name);
    numtest::Ios io(loc);
    numtest::StrBuf<wchar_t> sb;
    duz::use_facet<duz::time_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&sb), io,
                                                      L' ', &day, c.pattern,
                                                      c.pattern + std::strlen(c.pattern));
    EXPECT_EQ(std::wstring(c.want), sb.out);

    const duz::time_get<wchar_t>& get = duz::use_facet<duz::time_get<wchar_t> >(loc);
    // The date read takes glibc's %x text and the time read below takes its %X text into the same
    // back, so the date fields come from the first read and the time fields from the second.
    numtest::StrBuf<wchar_t> date(glibcWideTime(c.name, L"%x", day));
    duz::impl::IosIostate err = duz::impl::IosIostate(0);
    tm back = tm();
    get.get_date(duz::istreambuf_iterator<wchar_t>(&date), duz::istreambuf_iterator<wchar_t>(), io,
                 err, &back);
    EXPECT_EQ(0, err & 4) << "failbit";
    EXPECT_EQ(day.tm_year, back.tm_year);
    EXPECT_EQ(day.tm_mon, back.tm_mon);
    EXPECT_EQ(day.tm_mday, back.tm_mday);
    numtest::StrBuf<wchar_t> time(glibcWideTime(c.name, L"%X", day));
    err = duz::impl::IosIostate(0);
    get.get_time(duz::istreambuf_iterator<wchar_t>(&time), duz::istreambuf_iterator<wchar_t>(), io,
                 err, &back);
    EXPECT_EQ(0, err & 4) << "failbit";
    // For en_US the %X text is in twelve-hour form with a PM marker, yet tm_hour must come back as
    // 14.
    EXPECT_EQ(day.tm_hour, back.tm_hour);
    EXPECT_EQ(day.tm_min, back.tm_min);
    EXPECT_EQ(day.tm_sec, back.tm_sec);
  }
}

TEST(NamedLocaleStreams, GermanDateReadBack) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::locale loc("de_DE.UTF-8");
  numtest::Ios io(loc);
  // The narrow facet must read the month name from the bytes glibc writes for it, giving tm_mon 2.
  numtest::StrBuf<char> in("M\xC3\xA4rz");
  duz::impl::IosIostate err = duz::impl::IosIostate(0);
  tm t = tm();
  duz::use_facet<duz::time_get<char> >(loc).get_monthname(
      duz::istreambuf_iterator<char>(&in), duz::istreambuf_iterator<char>(), io, err, &t);
  EXPECT_EQ(2, t.tm_mon);
  EXPECT_EQ(0, err & 4) << "failbit";
}

}  // namespace

// Money written and read through stream buffers in named locales; expected
// texts from python3's locale.currency(v, grouping=True) in each locale.
namespace {

// units counts the smallest unit of the currency, and intl chooses the international form; every
// case below uses the national form.
struct MoneyOut {
  const char* name;
  long double units;
  bool intl;
  const char* want;
};

// With two fraction digits, 123456 is written as 1234 whole units and 56 hundredths, grouped and
// signed as each locale's table says.
TEST(NamedLocaleStreams, MoneyAsPythonFormatsIt) {
  const MoneyOut cases[] = {
      {"de_DE.UTF-8", 123456, false, "1.234,56 \xE2\x82\xAC"},
      {"de_DE.UTF-8", -123456, false, "-1.234,56 \xE2\x82\xAC"},
      {"en_US.UTF-8", 123456, false, "$1,234.56"},
      {"en_US.UTF-8", -123456, false, "-$1,234.56"},
      // python: "1\u202f234,56 €"; a blank stands for U+202F in one byte
      {"fr_FR.UTF-8", 123456, false, "1 234,56 \xE2\x82\xAC"},
      {"fr_FR.UTF-8", -12345678, false, "-123 456,78 \xE2\x82\xAC"},
  };
  for (const MoneyOut& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    duz::locale loc(c.name);
    numtest::Ios io(loc);
    io.flags(io.flags() | duz::ios_base::showbase);
    numtest::StrBuf<char> sb;
    duz::use_facet<duz::money_put<char> >(loc).put(duz::ostreambuf_iterator<char>(&sb), c.intl,
                                                   io, ' ', c.units);
    EXPECT_EQ(std::string(c.want), sb.out);

    numtest::StrBuf<char> in(sb.out);
    duz::impl::IosIostate err = duz::impl::IosIostate(0);
    long double back = 0;
    duz::use_facet<duz::money_get<char> >(loc).get(duz::istreambuf_iterator<char>(&in),
                                                   duz::istreambuf_iterator<char>(), c.intl, io,
                                                   err, back);
    // The text just written must read back to the same count of smallest units.
    EXPECT_EQ(c.units, back);
  }
}

}  // namespace

namespace {

// glibc's strfmon "%n" of an amount, decoded by glibc.
std::wstring glibcWideMoney(const char* name, double value) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  char buf[128];
  // strfmon_l with "%n" writes the amount in l's national money format; a negative n marks a
  // failure, turned into a text that no table entry equals.
  ssize_t n = strfmon_l(buf, sizeof buf, l, "%n", value);
  freelocale(l);
  return n < 0 ? std::wstring(L"(strfmon failed)") : duz_test::glibcWide(name, buf);
}

// Wide money with the symbol, written and read back: the symbol and the
// separators are the characters strfmon writes, not their bytes.
TEST(NamedLocaleStreams, WideMoneyAsGlibcFormatsIt) {
  struct Case {
    const char* name;
    long double units;  // in the smallest unit
    const wchar_t* want;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", 123456, L"1.234,56 \u20AC"},
      {"de_DE.UTF-8", -123456, L"-1.234,56 \u20AC"},
      {"fr_FR.UTF-8", 123456789, L"1\u202F234\u202F567,89 \u20AC"},
      {"fr_FR.UTF-8", -12345678, L"-123\u202F456,78 \u20AC"},
      {"en_US.UTF-8", -123456, L"-$1,234.56"},
      {"ja_JP.UTF-8", 1234568, L"\uFFE51,234,568"},
      {"ja_JP.UTF-8", -1234568, L"\uFFE5-1,234,568"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(duz_test::haveLocale(c.name)) << "glibc locale not generated (scripts/setup.sh)";
    duz::locale loc(c.name);
    const int frac = duz::use_facet<duz::moneypunct<wchar_t, false> >(loc).frac_digits();
    double value = static_cast<double>(c.units);
    // frac_digits turns the table's smallest units into the amount strfmon takes: each digit
    // divides by 10, so 123456 with 2 digits becomes 1234.56, and with 0 digits the amount passes
    // unchanged.
    for (int i = 0; i < frac; ++i) value /= 10;
    // The table must match strfmon before duz's own output is compared with it.
    ASSERT_EQ(std::wstring(c.want), glibcWideMoney(c.name, value));
    numtest::Ios io(loc);
    io.flags(io.flags() | duz::ios_base::showbase);
    numtest::StrBuf<wchar_t> wb;
    duz::use_facet<duz::money_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&wb),
                                                       false, io, L' ', c.units);
    EXPECT_EQ(std::wstring(c.want), wb.out);
    numtest::StrBuf<wchar_t> in(wb.out);
    duz::impl::IosIostate err = duz::impl::IosIostate(0);
    long double back = 0;
    duz::use_facet<duz::money_get<wchar_t> >(loc).get(duz::istreambuf_iterator<wchar_t>(&in),
                                                       duz::istreambuf_iterator<wchar_t>(), false,
                                                       io, err, back);
    EXPECT_EQ(c.units, back);
    // Besides giving back the value, the read must not set the failure bit.
    EXPECT_EQ(0, err & 4) << "failbit";
  }
}

}  // namespace

namespace {

// Threads build named locales at once: every locale gets its own facets over
// the shared handles, and each answers for its own name.
TEST(NamedLocale, ThreadsBuildLocalesAtOnce) {
  std::vector<const char*> names;
  // Only locales present on the machine take part, and names is not changed once the threads
  // start.
  for (const char* n : {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"})
    if (duz_test::haveLocale(n)) names.push_back(n);
  VELDRA_REQUIRE(!names.empty(), "any of the four glibc locales (scripts/setup.sh generates them)");
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 15; ++r) {
        // (t + r) % names.size() starts each thread at a different name and moves it one name per
        // round, so with several names present, threads build different names at the same time.
        const char* name = names[size_t(t + r) % names.size()];
        duz::locale loc(name);
        // The German and French names expect a decimal comma, the others a decimal point.
        char want = std::strncmp(name, "de", 2) == 0 || std::strncmp(name, "fr", 2) == 0 ? ','
                                                                                         : '.';
        if (duz::use_facet<duz::numpunct<char> >(loc).decimal_point() != want) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  // 4 threads × 15 rounds give 60 builds; none may report another locale's decimal point.
  EXPECT_EQ(0, wrong.load());
}

}  // namespace

// The whole way through formatted string streams imbued with named locales.
namespace {

TEST(NamedLocaleStreams, GermanAndFrenchThroughStringStreams) {
  struct Case {
    const char* name;
    const char* numbers;  // 1234567 and 2.5
    const char* money;    // 1234.56 in local units, with the symbol
    const char* month;    // %B of March
  };
  // Expected texts from python3: format_string("%d", grouping=True),
  // currency(grouping=True) and strftime in each locale; fr_FR groups with
  // U+202F, for which the one-byte punctuation writes a blank.
  const Case cases[] = {
      {"de_DE.UTF-8", "1.234.567 2,5", "1.234,56 \xE2\x82\xAC", "M\xC3\xA4rz"},
      {"fr_FR.UTF-8", "1 234 567 2,5", "1 234,56 \xE2\x82\xAC", "mars"},
  };
  duz::allocator& a = A();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    duz::locale loc(c.name);

    duz::ostringstream os(a);
    os.imbue(loc);
    // Both the integer grouping and the decimal character come from the imbued locale through
    // operator<<.
    os << 1234567L << ' ' << 2.5;
    EXPECT_STREQ(c.numbers, os.c_str());

    duz::ostringstream ms(a);
    ms.imbue(loc);
    ms.flags(ms.flags() | duz::ios_base::showbase);
    // money_put writes through the stream's own buffer and takes its flags from ms, so the
    // showbase set above puts the symbol in; 123456 smallest units come out as 1234,56.
    duz::use_facet<duz::money_put<char> >(loc).put(duz::ostreambuf_iterator<char>(ms.rdbuf()),
                                                   false, ms, ' ', 123456.0L);
    EXPECT_STREQ(c.money, ms.c_str());

    duz::ostringstream ts(a);
    ts.imbue(loc);
    tm t = sampleDay();
    const char* pattern = "%B";
    duz::use_facet<duz::time_put<char> >(loc).put(duz::ostreambuf_iterator<char>(ts.rdbuf()), ts,
                                                  ' ', &t, pattern, pattern + 2);
    EXPECT_STREQ(c.month, ts.c_str());

    // The same text is read in both locales.
    duz::stringstream in(duz::basic_string<char>("1.234.567", a), a);
    in.imbue(loc);
    long v = 0;
    in >> v;
    // German reads "1.234.567" as grouped 1234567; for French '.' is neither the group separator
    // nor the decimal point, so the read stops after the 1.
    EXPECT_EQ(std::strncmp(c.name, "de", 2) == 0 ? 1234567L : 1L, v);
  }
}

}  // namespace
