/*
 * Tests duz::locale and its body type Locale. They cover how handles share the classic body, how
 * names are kept and composed per category, and how facet ids receive indices. They also cover how
 * facets are looked up, inserted and copied between bodies, how creation failures are reported,
 * and how the global locale is passed to the platform through setlocale. The last test checks how
 * per-category names are taken from composite strings and environment variables. Tests that change
 * the environment do it through EnvScope, which restores it when the scope ends. Facet indices are
 * drawn from one counter for the whole process, so checks on them use lower bounds, not exact
 * values.
 */
#include "duz/locale"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/environment.h"

#include "duz/base/impl/locale/locale_impl.h"
#include "duz/base/impl/locale/locale_services.h"
#include "duz/ctype"
#include "duz/numpunct"
#include "duz/bad_alloc"
#include "duz/stdexcept"
#include "duz/string"
#include "test_allocator.h"
#include "support/skip.h"

namespace {

using duz::locale;
using duz::impl::Locale;

// A facet type of no standard id; its index is drawn on first insertion.
struct Marker : locale::facet {
  // A default-constructed id has index 0; the first insertion of a Marker into a locale draws a
  // real index and stores it here.
  static locale::id id;
  explicit Marker(int v) : value(v) {}
  int value;
};
locale::id Marker::id;

struct OtherMarker : locale::facet {
  static locale::id id;
};
locale::id OtherMarker::id;

// A facet type whose fixed index lies beyond every table.
struct Far : locale::facet {
  static locale::id id;
};
// The fixed index 100 lies past the 28 slots of the classic body, so every lookup of Far on the
// classic locale finds an empty slot.
locale::id Far::id(100);

// A handle on a hand-built body with the classic facets and the given name.
locale namedCopyOfClassic(const char* name) {
  // Copies the classic body's facets into a new body from the locale allocator. After the rename,
  // the locale has classic facets but any chosen name, so name-based equality and combination
  // names can be tested without platform locales.
  Locale* p = duz::impl::newLocale(*locale::classic().get_impl(), Locale::locale_allocator());
  p->set_name(name);
  duz::impl::keepLocale(p);
  return Locale::wrap(p);
}

// Creation-failure messages are checked through the message argument DESRC rather than through
// what().
std::string desrc(const duz::exception& e) { return e.get_msgarg_by_name("DESRC"); }

TEST(LocaleObject, DefaultAndClassicShareTheClassicBody) {
  // The default handle, classic() and "C" all resolve to the one classic body, and a copy shares
  // it, so == holds by identity.
  locale def;
  EXPECT_STREQ("C", def.c_name());
  EXPECT_EQ(locale::classic().get_impl(), def.get_impl());
  EXPECT_EQ(locale::classic().get_impl(), locale("C").get_impl());
  locale copy = def;
  EXPECT_EQ(def.get_impl(), copy.get_impl());
  EXPECT_TRUE(copy == def);
}

TEST(LocaleObject, NameAsString) {
  EXPECT_TRUE(locale::classic().name() == "C");
  EXPECT_EQ(1u, locale::classic().name().size());
  test::TestAllocator a;
  duz::string out("previous text", a);
  // get_name replaces the string's old text and keeps the caller's allocator, as the next two
  // checks show.
  namedCopyOfClassic("de_DE").get_name(out);
  EXPECT_STREQ("de_DE", out.c_str());
  EXPECT_EQ(&a, &out.get_allocator());
  duz::string lit(duz::string::c_str("lit"));
  // A string built from a literal through c_str cannot be written, so duz/string's own check
  // raises rvalue_error before locale changes anything.
  try {
    locale::classic().get_name(lit);
    FAIL() << "no error";
  } catch (const duz::rvalue_error& e) {
    EXPECT_STREQ("duz/string", e.file());  // the line is the string's own check
  }
  duz::string name_lit(duz::string::c_str("C"));
  EXPECT_THROW(duz::impl::set_nameless(name_lit), duz::rvalue_error);
}

TEST(LocaleObject, ClassicBodyLayout) {
  const Locale* c = locale::classic().get_impl();
  // The classic body has 28 slots, with the first and last empty. The wchar_t facets sit 13 slots
  // after their char counterparts: ctype at 2 and 15, numpunct at 6 and 19.
  ASSERT_EQ(28u, c->size());
  EXPECT_EQ(nullptr, c->facet_at(0));
  EXPECT_EQ(nullptr, c->facet_at(27));
  EXPECT_NE(nullptr, dynamic_cast<duz::ctype<char>*>(c->facet_at(2)));
  EXPECT_NE(nullptr, dynamic_cast<duz::numpunct<char>*>(c->facet_at(6)));
  EXPECT_NE(nullptr, dynamic_cast<duz::ctype<wchar_t>*>(c->facet_at(15)));
  EXPECT_NE(nullptr, dynamic_cast<duz::numpunct<wchar_t>*>(c->facet_at(19)));
}

TEST(LocaleObject, NullAndUnknownNamesRaise) {
  try {
    // A null name fails with its own error number. An unknown name first fails when the ctype
    // facet is created, and that text is reported through DESRC.
    locale bad(static_cast<const char*>(nullptr));
    FAIL() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(1000021, e.error_no());
    EXPECT_STREQ("Invalid null locale name", e.what());
  }
  try {
    locale bad("xx_YY.nowhere");
    FAIL() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(1000088, e.error_no());
    EXPECT_EQ("Unable to create facet ctype from name 'xx_YY.nowhere'", desrc(e));
    EXPECT_EQ(216, e.line());
  }
  // When combining by name, a null name and "*" are both refused; "*" is the name that nameless
  // locales carry.
  for (const char* name : {static_cast<const char*>(nullptr), "*"}) {
    EXPECT_THROW(locale(locale::classic(), name, locale::all), duz::runtime_error);
  }
}

TEST(LocaleObject, EmptyNameTakesTheEnvironmentDefault) {
  veldra_test::EnvScope vars;
  vars.clearLocaleVars();
  vars.set("LC_ALL", "C");
  // With only LC_ALL=C set, "" resolves to "C". The result is a new body holding the classic
  // facets, and it compares equal because the names match.
  locale env("");
  EXPECT_STREQ("C", env.c_name());
  EXPECT_NE(locale::classic().get_impl(), env.get_impl());  // a new body of classic facets
  EXPECT_TRUE(env == locale::classic());
  EXPECT_EQ(locale::classic().get_impl()->facet_at(2), env.get_impl()->facet_at(2));
  // An LC_ALL naming no platform locale makes the empty name fail as well.
  vars.set("LC_ALL", "xx_YY");
  EXPECT_THROW(locale(""), duz::runtime_error);
}

TEST(LocaleObject, CreationFailureTexts) {
  struct Case {
    int code;
    const char* name;
    const char* text;
  } cases[] = {
      {3, "de", "No platform localization support, unable to create de locale"},
      {1, "de",
       "No platform localization support for numpunct facet category, unable to create facet "
       "for de locale"},
      {2, "de", "Unable to create facet numpunct from name 'de'"},
      {7, "", "Unable to create facet numpunct from name 'system'"},
  };
  // Each failure code gives its own text. Code 7 with an empty name reports 'system', and the
  // given file and line are passed through unchanged.
  for (const Case& c : cases) {
    try {
      locale::throwOnCreationFailure("here.cpp", 12, c.code, c.name, "numpunct");
    } catch (const duz::runtime_error& e) {
      EXPECT_EQ(1000088, e.error_no());
      EXPECT_EQ(c.text, desrc(e));
      EXPECT_EQ(12, e.line());
    }
  }
  // This code raises bad_alloc instead of runtime_error.
  EXPECT_THROW(locale::throwOnCreationFailure("here.cpp", 12, 4, "de", "ctype"), duz::bad_alloc);
  try {
    locale::throwOnCombineError("here.cpp", 3, "");
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ("Unable to find facet in system locale", desrc(e));
  }
}

TEST(LocaleObject, Equality) {
  // Even a null facet makes a new nameless body "*". Nameless locales are equal only to
  // themselves, while named ones compare by name, whatever their bodies.
  locale a(locale::classic(), static_cast<Marker*>(nullptr));
  locale b(locale::classic(), static_cast<Marker*>(nullptr));
  EXPECT_STREQ("*", a.c_name());
  EXPECT_FALSE(a == b);  // nameless: equal only to itself
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(a != b);
  locale c1 = namedCopyOfClassic("C");
  EXPECT_NE(locale::classic().get_impl(), c1.get_impl());
  EXPECT_TRUE(c1 == locale::classic());
  EXPECT_FALSE(namedCopyOfClassic("de_DE") == locale::classic());
}

TEST(LocaleObject, FacetLookupAndIds) {
  const locale& c = locale::classic();
  // Far's slot lies beyond the table, so get_facet gives null, has_facet is false and use_facet
  // raises "Bad cast" from locale_impl.
  EXPECT_EQ(nullptr, duz::get_facet<Far>(c));
  EXPECT_FALSE(duz::has_facet<Far>(c));
  try {
    duz::use_facet<Far>(c);
    FAIL() << "no error";
  } catch (const duz::runtime_error& e) {
    EXPECT_EQ(1000088, e.error_no());
    EXPECT_STREQ("Bad cast", e.what());
    EXPECT_STREQ("duz/base/impl/locale/locale_impl", e.file());
    EXPECT_EQ(131, e.line());
  }

  // A new facet type draws its index from the counter, above the 27 of the
  // library's own facets, on first insertion (other tests of the process
  // draw too); the id is kept for later insertions; the base locale is not
  // changed.
  EXPECT_EQ(0u, locale::id().index());
  Marker m(7);
  locale with(c, &m);
  // The index is read only after the insertion, because the insertion is what draws it.
  const size_t marker = Marker::id.index();
  EXPECT_GE(marker, 28u);
  EXPECT_EQ(&m, &duz::use_facet<Marker>(with));
  EXPECT_EQ(nullptr, duz::get_facet<Marker>(c));
  // The new body grows just far enough to hold the new slot, so a drawn index of 28 gives 29
  // slots.
  EXPECT_EQ(marker + 1, with.get_impl()->size());
  OtherMarker o;
  locale both(with, &o);
  EXPECT_GE(OtherMarker::id.index(), 28u);
  EXPECT_NE(marker, OtherMarker::id.index());
  EXPECT_EQ(&m, duz::get_facet<Marker>(both));
  Marker m2(8);
  // A second insertion of the same facet type reuses the stored index instead of drawing again.
  locale again(c, &m2);
  EXPECT_EQ(marker, Marker::id.index());
  EXPECT_EQ(8, duz::use_facet<Marker>(again).value);
}

// Eight threads draw 200 ids each at the same time. All 1600 indices must be distinct and at least
// 28, so duzGetLocaleIndex must hand out each index only once under concurrency.
TEST(LocaleObject, ConcurrentIdAssignmentNeverSharesAnIndex) {
  enum { kThreads = 8, kIds = 200 };
  // Static, so every id starts at index 0 and outlives the threads that draw into it.
  static locale::id ids[kThreads][kIds];
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < kIds; ++k) duz::impl::duzGetLocaleIndex(ids[t][k]);
    });
  for (std::thread& th : threads) th.join();
  std::set<uint32_t> seen;
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < kIds; ++k) {
      uint32_t i = ids[t][k].index();
      ASSERT_GE(i, 28u);
      EXPECT_TRUE(seen.insert(i).second) << i;
    }
}

TEST(LocaleBody, InsertGrowsAndIgnoresNulls) {
  duz::allocator& a = Locale::locale_allocator();
  // The guard owns the 28-slot body named "t" and frees it at scope end, including when a check
  // throws.
  duz::impl::ImplLocaleCreator guard(a, duz::impl::newLocale(28, "t", a));
  Locale* p = guard.get();
  Marker m(1);
  locale::id forty(40);
  // Inserting at index 40 grows the table to 41 slots and leaves slots 28 to 39 null.
  EXPECT_EQ(&m, p->insert(&m, forty));
  ASSERT_EQ(41u, p->size());
  for (size_t i = 28; i < 40; ++i) EXPECT_EQ(nullptr, p->facet_at(i)) << i;
  EXPECT_EQ(&m, p->facet_at(40));
  locale::id zero;
  locale::id five(5);
  // An id of index 0 and a null facet are both ignored: insert returns null and the size stays at
  // 41.
  EXPECT_EQ(nullptr, p->insert(&m, zero));
  EXPECT_EQ(nullptr, p->insert(static_cast<locale::facet*>(nullptr), five));
  EXPECT_EQ(nullptr, p->facet_at(5));
  EXPECT_EQ(41u, p->size());
  // Copying from a body skips ids beyond it and empty slots.
  locale::id far(90);
  // The body overload copies the facet at the id's index from the other body. Index 90 lies beyond
  // classic's table, index 0 is ignored and classic's slot 27 is empty, so none of the three calls
  // changes anything.
  p->insert(locale::classic().get_impl(), far);
  p->insert(locale::classic().get_impl(), zero);
  locale::id last(27);  // the classic body's slot 27 is always empty
  p->insert(locale::classic().get_impl(), last);
  EXPECT_EQ(41u, p->size());
  EXPECT_EQ(nullptr, p->facet_at(27));

  // copy_nameless_Locale rejects a null source. Otherwise it copies the facets under the name "*"
  // and leaves the source's name unchanged.
  EXPECT_THROW(duz::impl::copy_nameless_Locale(nullptr, a), duz::null_pointer);
  Locale* q = duz::impl::copy_nameless_Locale(p, a);
  duz::impl::ImplLocaleCreator guard_q(a, q);
  EXPECT_STREQ("*", q->c_name());
  EXPECT_EQ(&m, q->facet_at(40));
  EXPECT_STREQ("t", p->c_name());
  // A table of 2^30 - 1 slots is refused with bad_alloc.
  EXPECT_THROW(Locale((1u << 30) - 1, "x", a), duz::bad_alloc);
}

// none keeps the base name and all takes the other's name. A partial mix gives a composite that
// lists all six categories in a fixed order, each named after the locale it came from.
TEST(LocaleObject, CombinationNames) {
  const locale& c = locale::classic();
  locale de = namedCopyOfClassic("de_DE");
  struct Case {
    locale::category cat;
    const char* name;
  } cases[] = {
      {locale::none, "C"},
      {locale::all, "de_DE"},
      {locale::time,
       "LC_CTYPE=C;LC_TIME=de_DE;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C"},
      {locale::ctype | locale::messages,
       "LC_CTYPE=de_DE;LC_TIME=C;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=de_DE"},
  };
  for (const Case& k : cases) EXPECT_STREQ(k.name, locale(c, de, k.cat).c_name()) << k.cat;
  // When both sources have the same name, the result keeps that single name instead of a
  // composite.
  EXPECT_STREQ("C", locale(c, c, locale::time).c_name());  // equal names stay
  locale nameless(c, static_cast<Marker*>(nullptr));
  // A nameless operand makes the result nameless, even for none or all.
  EXPECT_STREQ("*", locale(c, nameless, locale::none).c_name());
  EXPECT_STREQ("*", locale(nameless, de, locale::all).c_name());

  // A composite base contributes its own category parts.
  locale mixed(c, de, locale::time);
  // The base is already composite, so only LC_NUMERIC is replaced and LC_TIME=de_DE carries over.
  locale remix(mixed, namedCopyOfClassic("fr_FR"), locale::numeric);
  EXPECT_STREQ("LC_CTYPE=C;LC_TIME=de_DE;LC_NUMERIC=fr_FR;LC_COLLATE=C;LC_MONETARY=C;"
               "LC_MESSAGES=C",
               remix.c_name());
}

TEST(LocaleObject, CombinationCopiesTheCategorysFacets) {
  const locale& c = locale::classic();
  // A ctype<char> object of its own, so its address shows which locale a facet was copied from.
  struct OwnCtype : duz::ctype<char> {
    OwnCtype() : duz::ctype<char>(0) {}
  } own;
  locale other(c, static_cast<duz::ctype<char>*>(&own));
  // ctype<char> moves only with the ctype category; time|numeric leaves classic's ctype in place.
  locale with_ctype(c, other, locale::ctype);
  locale with_time(c, other, locale::time | locale::numeric);
  EXPECT_EQ(&own, &duz::use_facet<duz::ctype<char> >(with_ctype));
  EXPECT_EQ(duz::get_facet<duz::ctype<char> >(c), duz::get_facet<duz::ctype<char> >(with_time));
  EXPECT_EQ(&own, duz::get_facet<duz::ctype<char> >(other));
}

TEST(LocaleObject, CombinationByName) {
  const locale& c = locale::classic();
  // "C" for every category keeps the base name.
  EXPECT_STREQ("C", locale(c, "C", locale::all).c_name());
  // A category the platform cannot supply stays as it was but is named.
  locale t(c, "xx_YY", locale::time);
  EXPECT_STREQ("LC_CTYPE=C;LC_TIME=xx_YY;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C",
               t.c_name());
  EXPECT_EQ(c.get_impl()->facet_at(2), t.get_impl()->facet_at(2));
  // ctype and numeric must be supplied.
  EXPECT_THROW(locale(c, "xx_YY", locale::ctype), duz::runtime_error);
  EXPECT_THROW(locale(c, "xx_YY", locale::numeric), duz::runtime_error);
  // Composite names resolve category by category.
  locale comp("LC_CTYPE=C;LC_TIME=C;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C");
  EXPECT_STREQ("C", comp.c_name());
}

TEST(LocaleObject, GlobalSwitch) {
  // global returns the previous global locale.
  locale start = locale::global(locale::classic());  // nothing changes
  EXPECT_EQ(locale::classic().get_impl(), start.get_impl());

  // The test needs C.UTF-8, so that the later switch to "C" can be seen in setlocale.
  VELDRA_REQUIRE(std::setlocale(LC_ALL, "C.UTF-8") != nullptr, "the C.UTF-8 locale");
  locale de = namedCopyOfClassic("C");
  // Making a named locale global calls setlocale with its name, so the platform follows to "C".
  locale previous = locale::global(de);
  EXPECT_EQ(locale::classic().get_impl(), previous.get_impl());
  EXPECT_EQ(de.get_impl(), locale().get_impl());
  EXPECT_STREQ("C", std::setlocale(LC_ALL, nullptr));  // followed by the platform

  std::setlocale(LC_ALL, "C.UTF-8");
  // The same locale a second time is detected and setlocale is skipped; the platform staying at
  // C.UTF-8 proves it.
  locale::global(de);  // the same locale again: no setlocale
  EXPECT_STREQ("C.UTF-8", std::setlocale(LC_ALL, nullptr)) << "setlocale was called";

  locale nameless(de, static_cast<Marker*>(nullptr));
  locale::global(nameless);  // "*" is not handed to the platform
  EXPECT_EQ(nameless.get_impl(), locale().get_impl());
  EXPECT_STREQ("C.UTF-8", std::setlocale(LC_ALL, nullptr));

  EXPECT_EQ(nameless.get_impl(), locale::global(locale::classic()).get_impl());
  // Puts the platform back to "C" so later tests start from it.
  std::setlocale(LC_ALL, "C");
}

TEST(LocaleNames, ExtractionAndDefaults) {
  char buf[duz::impl::locale_name_buffer_size];
  int err = 0;
  const char* composite = "LC_CTYPE=de_DE;LC_TIME=fr_FR;LC_NUMERIC=C";
  // For a composite name, each extractor copies that category's value into buf. It returns null
  // when the category is absent and returns the input pointer itself for a plain name. Values are
  // cut to 255 characters.
  EXPECT_STREQ("de_DE", DuzLocale_extract_ctype_name(composite, buf, nullptr, &err));
  EXPECT_STREQ("fr_FR", DuzLocale_extract_time_name(composite, buf, nullptr, &err));
  EXPECT_STREQ("C", DuzLocale_extract_numeric_name(composite, buf, nullptr, &err));
  EXPECT_EQ(nullptr, DuzLocale_extract_messages_name(composite, buf, nullptr, &err));
  const char* plain = "de_DE.UTF-8";
  EXPECT_EQ(plain, DuzLocale_extract_collate_name(plain, buf, nullptr, &err));
  std::string long_part = "LC_CTYPE=" + std::string(400, 'x');
  EXPECT_EQ(255u, std::strlen(DuzLocale_extract_ctype_name(long_part.c_str(), buf, nullptr, &err)));

  veldra_test::EnvScope env;
  env.clearLocaleVars();
  env.set("LANG", "de_DE");
  // A category's default comes from a non-empty LC_ALL first, then the category's own variable,
  // then LANG, then "C".
  EXPECT_STREQ("de_DE", DuzLocale_time_default(buf));
  env.set("LC_TIME", "fr_FR");
  EXPECT_STREQ("fr_FR", DuzLocale_time_default(buf));
  EXPECT_STREQ("de_DE", DuzLocale_numeric_default(buf));
  env.set("LC_ALL", "");  // empty does not count
  EXPECT_STREQ("fr_FR", DuzLocale_time_default(buf));
  env.set("LC_ALL", "it_IT");
  EXPECT_STREQ("it_IT", DuzLocale_time_default(buf));
  // Restoring and clearing leaves no locale variable set, so messages falls back to "C".
  env.restore();
  env.clearLocaleVars();
  EXPECT_STREQ("C", DuzLocale_messages_default(buf));
}

}  // namespace
