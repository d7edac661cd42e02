// The classic locale: one facet of each standard type at its fixed slot.
#include <gtest/gtest.h>

#include <typeinfo>

#include "duz/base/impl/locale/facet_ids.h"
#include "duz/base/impl/locale/locale_impl.h"
#include "duz/codecvt"
#include "duz/collate"
#include "duz/ctype"
#include "duz/locale"
#include "duz/messages"
#include "duz/money_get"
#include "duz/money_put"
#include "duz/moneypunct"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/numpunct"
#include "duz/time_get"
#include "duz/time_put"

namespace {

struct Slot {
  unsigned index;
  const std::type_info& type;
};

TEST(ClassicLocale, EveryStandardFacetAtItsSlot) {
  const Slot slots[] = {
      {1, typeid(duz::collate<char>)},
      {2, typeid(duz::ctype<char>)},
      {3, typeid(duz::codecvt<char, char, mbstate_t>)},
      {4, typeid(duz::moneypunct<char, true>)},
      {5, typeid(duz::moneypunct<char, false>)},
      {6, typeid(duz::numpunct<char>)},
      {7, typeid(duz::messages<char>)},
      {8, typeid(duz::money_get<char>)},
      {9, typeid(duz::money_put<char>)},
      {10, typeid(duz::num_get<char>)},
      {11, typeid(duz::num_put<char>)},
      {12, typeid(duz::time_get<char>)},
      {13, typeid(duz::time_put<char>)},
      {14, typeid(duz::collate<wchar_t>)},
      {15, typeid(duz::ctype<wchar_t>)},
      {16, typeid(duz::codecvt<wchar_t, char, mbstate_t>)},
      {17, typeid(duz::moneypunct<wchar_t, true>)},
      {18, typeid(duz::moneypunct<wchar_t, false>)},
      {19, typeid(duz::numpunct<wchar_t>)},
      {20, typeid(duz::messages<wchar_t>)},
      {21, typeid(duz::money_get<wchar_t>)},
      {22, typeid(duz::money_put<wchar_t>)},
      {23, typeid(duz::num_get<wchar_t>)},
      {24, typeid(duz::num_put<wchar_t>)},
      {25, typeid(duz::time_get<wchar_t>)},
      {26, typeid(duz::time_put<wchar_t>)},
  };
  const duz::impl::Locale* c = duz::locale::classic().get_impl();
  ASSERT_EQ(26u, sizeof slots / sizeof *slots);
  ASSERT_EQ(28u, c->size());
  EXPECT_EQ(nullptr, c->facet_at(0));
  EXPECT_EQ(nullptr, c->facet_at(27));
  for (const Slot& s : slots) {
    ASSERT_NE(nullptr, c->facet_at(s.index)) << s.index;
    EXPECT_EQ(s.type, typeid(*c->facet_at(s.index))) << s.index;
  }
  EXPECT_STREQ("C", duz::locale::classic().c_name());
  EXPECT_EQ(c, duz::locale().get_impl());  // the global locale starts as classic
}

TEST(ClassicLocale, CategoryGivenCAcquiresNothing) {
  duz::locale l(duz::locale::classic(), "C", duz::locale::all);
  for (unsigned k = 1; k < 27; ++k)
    EXPECT_EQ(duz::locale::classic().get_impl()->facet_at(k), l.get_impl()->facet_at(k)) << k;
}

}  // namespace

namespace {

TEST(ClassicLocale, FacetIdsOfIteratorFacets) {
  EXPECT_EQ(10u, duz::impl::getFacetId(static_cast<const duz::num_get<char>*>(nullptr)).index());
  EXPECT_EQ(24u, duz::impl::getFacetId(static_cast<const duz::num_put<wchar_t>*>(nullptr)).index());
  EXPECT_EQ(12u, duz::impl::getFacetId(static_cast<const duz::time_get<char>*>(nullptr)).index());
  EXPECT_EQ(26u,
            duz::impl::getFacetId(static_cast<const duz::time_put<wchar_t>*>(nullptr)).index());
  EXPECT_EQ(8u, duz::impl::getFacetId(static_cast<const duz::money_get<char>*>(nullptr)).index());
  EXPECT_EQ(22u,
            duz::impl::getFacetId(static_cast<const duz::money_put<wchar_t>*>(nullptr)).index());
  duz::collate<char>* f = nullptr;
  EXPECT_EQ(f, duz::getDuzFacet(f));
}

}  // namespace
