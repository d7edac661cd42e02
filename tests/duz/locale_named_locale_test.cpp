// Named locales built from glibc's locales through the catalogue.
#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <ctime>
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

namespace {

namespace di = duz::impl;

duz::allocator& A() { return di::Locale::locale_allocator(); }

TEST(NamedLocale, GermanFacetsComeFromGlibc) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::locale de("de_DE.UTF-8");
  EXPECT_STREQ("de_DE.UTF-8", de.c_name());
  EXPECT_EQ(',', duz::use_facet<duz::numpunct<char> >(de).decimal_point());
  EXPECT_EQ(L'.', duz::use_facet<duz::numpunct<wchar_t> >(de).thousands_sep());
  EXPECT_EQ(typeid(duz::ctype_byname<char>), typeid(duz::use_facet<duz::ctype<char> >(de)));
  EXPECT_EQ(typeid(duz::ctype_byname<wchar_t>), typeid(duz::use_facet<duz::ctype<wchar_t> >(de)));
  EXPECT_EQ(wchar_t(0xC4), duz::use_facet<duz::ctype<wchar_t> >(de).toupper(wchar_t(0xE4)));
  const duz::collate<char>& co = duz::use_facet<duz::collate<char> >(de);
  const char* a = "\xC3\xA4pfel";
  EXPECT_LT(co.compare(a, a + 6, "b", "b" + 1), 0);  // value order would put it last
  EXPECT_EQ(typeid(duz::messages_byname<char>), typeid(duz::use_facet<duz::messages<char> >(de)));
  EXPECT_EQ(-1, duz::use_facet<duz::messages<char> >(de).open(
                    duz::basic_string<char>("no-such-catalogue", A()), de));
  // Each named facet holds its own use of the shared handle.
  EXPECT_GE(di::catalogUsers(di::catalog_ctype, "de_DE.UTF-8"), 2u);
  EXPECT_GE(di::catalogUsers(di::catalog_numeric, "de_DE.UTF-8"), 2u);
}

TEST(NamedLocale, ClassicNameBuildsNothingNew) {
  duz::locale c("C");
  EXPECT_EQ(duz::locale::classic().get_impl(), c.get_impl());
}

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
  duz::locale l(
      "LC_CTYPE=de_DE.UTF-8;LC_NUMERIC=en_US.UTF-8;LC_TIME=C;LC_COLLATE=de_DE.UTF-8;"
      "LC_MONETARY=C;LC_MESSAGES=C");
  EXPECT_EQ('.', duz::use_facet<duz::numpunct<char> >(l).decimal_point());
  EXPECT_EQ(',', duz::use_facet<duz::numpunct<char> >(l).thousands_sep());
  EXPECT_EQ(typeid(duz::collate_byname<char>), typeid(duz::use_facet<duz::collate<char> >(l)));
}

TEST(NamedLocale, UnknownNameRaisesForCtype) {
  try {
    duz::locale l("xx_NOWHERE.UTF-8");
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet ctype from name 'xx_NOWHERE.UTF-8'"),
              e.get_msgarg_by_name("DESRC"));
  }
  EXPECT_EQ(0u, di::catalogUsers(di::catalog_ctype, "xx_NOWHERE.UTF-8"));
}

}  // namespace

namespace {

// Restores glibc's process locale and our global one.
struct GlobalScope {
  GlobalScope() : ours(duz::locale()), theirs(std::setlocale(LC_ALL, nullptr)) {}
  ~GlobalScope() {
    std::setlocale(LC_ALL, theirs.c_str());
    duz::locale::global(duz::locale::classic());
    std::setlocale(LC_ALL, theirs.c_str());
  }
  duz::locale ours;
  std::string theirs;
};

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
  EXPECT_EQ(mixed.get_impl(), duz::locale().get_impl());
  EXPECT_STREQ("de_DE.UTF-8", std::setlocale(LC_NUMERIC, nullptr));
  EXPECT_STREQ("C", std::setlocale(LC_CTYPE, nullptr));
  EXPECT_STREQ("C", std::setlocale(LC_MONETARY, nullptr));
}

TEST(NamedLocaleGlobal, RefusedCategoryChangesNeitherLocale) {
  GlobalScope restore;
  std::setlocale(LC_ALL, "C");
  duz::locale odd(duz::locale::classic(), "xx_NOWHERE", duz::locale::time);
  duz::locale before;
  try {
    duz::locale::global(odd);
    ADD_FAILURE() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ("Unable to set the platform locale to " + std::string(odd.c_name()),
              e.get_msgarg_by_name("DESRC"));
  }
  EXPECT_EQ(before.get_impl(), duz::locale().get_impl());
  EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));
}

}  // namespace

// Numbers written and read through stream buffers in named locales, checked
// against glibc's own printf with the thousands flag in the same locale.
namespace {

std::string glibcGrouped(const char* name, long v) {
  locale_t l = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
  locale_t old = uselocale(l);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%'ld", v);
  uselocale(old);
  freelocale(l);
  return buf;
}

TEST(NamedLocaleStreams, IntegersGroupedAsGlibcGroupsThem) {
  for (const char* name : {"de_DE.UTF-8", "en_US.UTF-8"}) {
    SCOPED_TRACE(name);
    DUZ_REQUIRE_LOCALE(name);
    duz::locale loc(name);
    numtest::Ios io(loc);
    numtest::StrBuf<char> sb;
    const duz::num_put<char>& put = duz::use_facet<duz::num_put<char> >(loc);
    put.put(duz::ostreambuf_iterator<char>(&sb), io, ' ', 1234567L);
    EXPECT_EQ(glibcGrouped(name, 1234567L), sb.out);

    numtest::StrBuf<char> in(sb.out);
    duz::impl::IosIostate err = duz::impl::IosIostate(0);
    long v = 0;
    duz::use_facet<duz::num_get<char> >(loc).get(duz::istreambuf_iterator<char>(&in),
                                                 duz::istreambuf_iterator<char>(), io, err, v);
    EXPECT_EQ(1234567L, v);
  }
}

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

std::string glibcTime(const char* name, const char* fmt, const tm& t) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
  char buf[128];
  size_t n = strftime_l(buf, sizeof buf, fmt, &t, l);
  freelocale(l);
  return std::string(buf, n);
}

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

TEST(NamedLocaleStreams, WideTimeNamesWidenEachByte) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::locale loc(duz::locale::classic(), "de_DE.UTF-8", duz::locale::time);
  numtest::Ios io(loc);
  numtest::StrBuf<wchar_t> sb;
  tm t = sampleDay();
  const char* pattern = "%B";
  duz::use_facet<duz::time_put<wchar_t> >(loc).put(duz::ostreambuf_iterator<wchar_t>(&sb), io,
                                                    L' ', &t, pattern, pattern + 2);
  EXPECT_EQ(std::wstring(L"M\xC3\xA4rz"), sb.out);
  EXPECT_EQ(duz::time_base::no_order,
            duz::use_facet<duz::time_get<char> >(loc).date_order());  // "%d.%m.%Y"
  // The time facets copy the tables: no use of the time handle stays.
  EXPECT_EQ(0u, di::catalogUsers(di::catalog_time, "de_DE.UTF-8"));
}

TEST(NamedLocaleStreams, GermanDateReadBack) {
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::locale loc("de_DE.UTF-8");
  numtest::Ios io(loc);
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

struct MoneyOut {
  const char* name;
  long double units;
  bool intl;
  const char* want;
};

TEST(NamedLocaleStreams, MoneyAsPythonFormatsIt) {
  const MoneyOut cases[] = {
      {"de_DE.UTF-8", 123456, false, "1.234,56 \xE2\x82\xAC"},
      {"de_DE.UTF-8", -123456, false, "-1.234,56 \xE2\x82\xAC"},
      {"en_US.UTF-8", 123456, false, "$1,234.56"},
      {"en_US.UTF-8", -123456, false, "-$1,234.56"},
      // python: "1\u202f234,56 €"; a one-byte separator cannot stand for
      // U+202F, so the digits stay ungrouped
      {"fr_FR.UTF-8", 123456, false, "1234,56 \xE2\x82\xAC"},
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
    EXPECT_EQ(c.units, back);
  }
}

}  // namespace

namespace {

// Threads build named locales at once: every locale gets its own facets over
// the shared handles, and each answers for its own name.
TEST(NamedLocale, ThreadsBuildLocalesAtOnce) {
  std::vector<const char*> names;
  for (const char* n : {"de_DE.UTF-8", "en_US.UTF-8", "fr_FR.UTF-8", "ja_JP.UTF-8"})
    if (duz_test::haveLocale(n)) names.push_back(n);
  if (names.empty()) GTEST_SKIP() << "none of the four glibc locales is generated";
  std::atomic<int> wrong(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < 15; ++r) {
        const char* name = names[size_t(t + r) % names.size()];
        duz::locale loc(name);
        char want = std::strncmp(name, "de", 2) == 0 || std::strncmp(name, "fr", 2) == 0 ? ','
                                                                                         : '.';
        if (duz::use_facet<duz::numpunct<char> >(loc).decimal_point() != want) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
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
  // U+202F, which the one-byte punctuation cannot carry.
  const Case cases[] = {
      {"de_DE.UTF-8", "1.234.567 2,5", "1.234,56 \xE2\x82\xAC", "M\xC3\xA4rz"},
      {"fr_FR.UTF-8", "1234567 2,5", "1234,56 \xE2\x82\xAC", "mars"},
  };
  duz::allocator& a = A();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DUZ_REQUIRE_LOCALE(c.name);
    duz::locale loc(c.name);

    duz::ostringstream os(a);
    os.imbue(loc);
    os << 1234567L << ' ' << 2.5;
    EXPECT_STREQ(c.numbers, os.c_str());

    duz::ostringstream ms(a);
    ms.imbue(loc);
    ms.flags(ms.flags() | duz::ios_base::showbase);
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

    duz::stringstream in(duz::basic_string<char>("1.234.567", a), a);
    in.imbue(loc);
    long v = 0;
    in >> v;
    EXPECT_EQ(std::strncmp(c.name, "de", 2) == 0 ? 1234567L : 1L, v);
  }
}

}  // namespace
