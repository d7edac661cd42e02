// By-name number punctuation against python3's localeconv (embedded) and
// glibc's nl_langinfo_l.
#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>

#include <string>

#include "duz/base/impl/locale/locale_catalog.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/numpunct_byname"
#include "duz/stdexcept"
#include "locale_named_test_util.h"

namespace {

duz::allocator& A() { return duz::impl::Locale::locale_allocator(); }

std::wstring widened(const char* s) {
  std::wstring w;
  for (; *s != '\0' && w.size() < 15; ++s) w += wchar_t(static_cast<unsigned char>(*s));
  return w;
}

struct NumCase {
  const char* name;
  char point;
  char sep;
  const char* grouping;
};

TEST(NumpunctByname, AnswersOfTheNamedLocale) {
  // localeconv() in python3: de [3,3,0] '.'; fr [3,0] U+202F; en [3,3,0]
  // ','; ja [3,0] ','; glibc's grouping text repeats its last group.
  const NumCase cases[] = {
      {"C", '.', '\0', ""},
      {"de_DE.UTF-8", ',', '.', "\3\3"},
      {"fr_FR.UTF-8", ',', '\xE2', "\3"},
      {"en_US.UTF-8", '.', ',', "\3\3"},
      {"ja_JP.UTF-8", '.', ',', "\3"},
  };
  for (const NumCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!duz_test::haveLocale(c.name)) {
      ADD_FAILURE() << "glibc locale " << c.name << " is missing";  // setup generates all four
      continue;
    }
    duz::numpunct_byname<char> n(c.name, 0);
    duz::numpunct_byname<wchar_t> w(c.name, 0);
    EXPECT_EQ(c.point, n.decimal_point());
    EXPECT_EQ(c.sep, n.thousands_sep());
    EXPECT_EQ(wchar_t(static_cast<unsigned char>(c.point)), w.decimal_point());
    EXPECT_EQ(wchar_t(static_cast<unsigned char>(c.sep)), w.thousands_sep());
    duz::basic_string<char> g(A());
    n.grouping(g);
    EXPECT_EQ(std::string(c.grouping), std::string(g.c_str(), g.size()));
    w.grouping(g);
    EXPECT_EQ(std::string(c.grouping), std::string(g.c_str(), g.size()));

    locale_t l = newlocale(LC_NUMERIC_MASK, c.name, static_cast<locale_t>(nullptr));
    duz::basic_string<char> t(A());
    n.truename(t);
    EXPECT_STREQ(nl_langinfo_l(YESSTR, l), t.c_str());
    n.falsename(t);
    EXPECT_STREQ(nl_langinfo_l(NOSTR, l), t.c_str());
    duz::basic_string<wchar_t> wt(A());
    w.truename(wt);
    EXPECT_EQ(widened(nl_langinfo_l(YESSTR, l)), std::wstring(wt.c_str()));
    freelocale(l);
  }
}

TEST(NumpunctByname, CompositeNamesTakeTheirNumericPart) {
  const char* name = "LC_CTYPE=C;LC_NUMERIC=de_DE.UTF-8;LC_TIME=C";
  DUZ_REQUIRE_LOCALE("de_DE.UTF-8");
  duz::numpunct_byname<char> n(name, 0);
  EXPECT_EQ(',', n.decimal_point());
  EXPECT_EQ(1u, duz::impl::catalogUsers(duz::impl::catalog_numeric, "de_DE.UTF-8"));
}

TEST(NumpunctByname, BadNames) {
  try {
    duz::numpunct_byname<char> n("LC_CTYPE=C;LC_TIME=C", 0);
    ADD_FAILURE();
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(std::string("Unable to create facet numpunct from name 'LC_CTYPE=C;LC_TIME=C'"),
              e.get_msgarg_by_name("DESRC"));
  }
  EXPECT_THROW(duz::numpunct_byname<wchar_t>(nullptr, 0), duz::runtime_error);
  EXPECT_THROW(duz::numpunct_byname<wchar_t>("xx_NOWHERE.UTF-8", 0), duz::runtime_error);
}

}  // namespace
