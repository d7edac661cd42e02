// The classic locale: one facet of each standard type at its fixed slot.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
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

// The classic locale holds facet type F as an object of exactly that type,
// in the slot of F's id; no two types share an id.
template <class F>
void expectClassicHolds(std::set<uint32_t>& ids) {
  const duz::locale& c = duz::locale::classic();
  const char* name = typeid(F).name();
  ASSERT_TRUE(duz::has_facet<F>(c)) << name;
  const F& f = duz::use_facet<F>(c);
  // Comparing typeid of the reference shows that the stored facet is exactly F, not a type derived
  // from it.
  EXPECT_EQ(typeid(F), typeid(f)) << name;
  // use_facet must hand back the very object held in F's slot of the locale body.
  EXPECT_EQ(&f, c.get_impl()->facet_at(F::id.index())) << name;
  // insert reports false for an id already seen, so two facet types sharing an id fail here.
  EXPECT_TRUE(ids.insert(F::id.index()).second) << name << " shares id " << F::id.index();
}

// Expanding the calls inside a braced list runs them left to right, one per type; the comma
// operator makes each element 0.
template <class... F>
void expectClassicHoldsAll(std::set<uint32_t>& ids) {
  (void)std::initializer_list<int>{(expectClassicHolds<F>(ids), 0)...};
}

TEST(ClassicLocale, HoldsEachStandardFacetAsItsOwnType) {
  using namespace duz;
  std::set<uint32_t> ids;
  expectClassicHoldsAll<collate<char>, ctype<char>, codecvt<char, char, mbstate_t>,
                        moneypunct<char, true>, moneypunct<char, false>, numpunct<char>,
                        messages<char>, money_get<char>, money_put<char>, num_get<char>,
                        num_put<char>, time_get<char>, time_put<char>>(ids);
  expectClassicHoldsAll<collate<wchar_t>, ctype<wchar_t>, codecvt<wchar_t, char, mbstate_t>,
                        moneypunct<wchar_t, true>, moneypunct<wchar_t, false>, numpunct<wchar_t>,
                        messages<wchar_t>, money_get<wchar_t>, money_put<wchar_t>,
                        num_get<wchar_t>, num_put<wchar_t>, time_get<wchar_t>,
                        time_put<wchar_t>>(ids);
  // Thirteen facet types each for char and wchar_t make 26 ids, all different.
  ASSERT_EQ(26u, ids.size());
  // Ids 1 to 26, below those drawn for other facet types; the body's other
  // slots stay empty.
  EXPECT_EQ(1u, *ids.begin());
  EXPECT_EQ(26u, *ids.rbegin());
  EXPECT_LT(*ids.rbegin(), duz::locale::id::s_max_ + 1);
  const duz::impl::Locale* c = duz::locale::classic().get_impl();
  // Every slot of the body whose index is not a standard facet's id must be empty.
  for (size_t k = 0; k < c->size(); ++k)
    if (ids.count(uint32_t(k)) == 0) {
      EXPECT_EQ(nullptr, c->facet_at(k)) << k;
    }
  EXPECT_STREQ("C", duz::locale::classic().c_name());
  EXPECT_EQ(c, duz::locale().get_impl());  // the global locale starts as classic
}

TEST(ClassicLocale, CategoryGivenCAcquiresNothing) {
  // Built with the name "C" over all categories, the new locale must hold the same facet objects
  // as classic in every slot.
  duz::locale l(duz::locale::classic(), "C", duz::locale::all);
  for (unsigned k = 0; k < duz::locale::classic().get_impl()->size(); ++k)
    EXPECT_EQ(duz::locale::classic().get_impl()->facet_at(k), l.get_impl()->facet_at(k)) << k;
}

}  // namespace

namespace {

TEST(ClassicLocale, FacetIdsOfIteratorFacets) {
  // getFacetId uses only the pointer's type, so a null pointer is enough to look up the id.
  EXPECT_EQ(10u, duz::impl::getFacetId(static_cast<const duz::num_get<char>*>(nullptr)).index());
  EXPECT_EQ(24u, duz::impl::getFacetId(static_cast<const duz::num_put<wchar_t>*>(nullptr)).index());
  EXPECT_EQ(12u, duz::impl::getFacetId(static_cast<const duz::time_get<char>*>(nullptr)).index());
  EXPECT_EQ(26u,
            duz::impl::getFacetId(static_cast<const duz::time_put<wchar_t>*>(nullptr)).index());
  EXPECT_EQ(8u, duz::impl::getFacetId(static_cast<const duz::money_get<char>*>(nullptr)).index());
  EXPECT_EQ(22u,
            duz::impl::getFacetId(static_cast<const duz::money_put<wchar_t>*>(nullptr)).index());
  // A null facet pointer passes through getDuzFacet unchanged.
  duz::collate<char>* f = nullptr;
  EXPECT_EQ(f, duz::getDuzFacet(f));
}

}  // namespace
