/*
 * Checks that all four char and intl instantiations of the money punctuation facet give the
 * classic answers, and that the pattern part constants and the pattern size are fixed. It also
 * checks that pos_format and neg_format return copies. Facets are built in place from a test
 * allocator with refs 1 and destroyed through the facet base, and the allocator's outstanding
 * count shows that nothing is left allocated.
 */
#include "duz/moneypunct"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "duz/locale"
#include "money_test_util.h"
#include "test_allocator.h"

namespace {

using duz::money_base;

// Built as the classic locale builds it: in place from the locale
// allocator with refs 1, destroyed through the facet base.
template <class F>
F* makeLikeClassic(duz::allocator& a) {
  // Raw storage from a; it must be released with destroyLikeClassic, not delete.
  void* mem = a.allocate(sizeof(F));
  return new (mem) F(1);
}
// Runs the destructor through the base pointer, then returns the storage, in the reverse order of
// makeLikeClassic.
void destroyLikeClassic(duz::locale::facet* f, duz::allocator& a) {
  f->~facet();
  a.deallocate(f);
}

// Each string query first gets a non-empty string, so an empty result shows that the facet assigns
// rather than appends. The curr_symbol check also shows that the string keeps its allocator.
template <class C, bool Intl>
void expectClassicValues() {
  SCOPED_TRACE(testing::Message() << "intl " << Intl << ", char size " << sizeof(C));
  test::TestAllocator a;
  typedef duz::moneypunct<C, Intl> P;
  P* p = makeLikeClassic<P>(a);
  EXPECT_EQ(C(32), p->decimal_point());
  EXPECT_EQ(C(32), p->thousands_sep());
  EXPECT_EQ(0, p->frac_digits());

  duz::basic_string<char> g("3", a);
  p->grouping(g);
  EXPECT_TRUE(g.empty());
  const C text[] = {C('$'), C('x'), C(0)};
  duz::basic_string<C> s(text, a);
  p->curr_symbol(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(&a, &s.get_allocator());
  s.assign(text);
  p->positive_sign(s);
  EXPECT_TRUE(s.empty());
  s.assign(text);
  p->negative_sign(s);
  EXPECT_TRUE(s.empty());

  const char expected[4] = {money_base::symbol, money_base::sign, money_base::none,
                            money_base::value};
  money_base::pattern pos = p->pos_format();
  money_base::pattern neg = p->neg_format();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i], pos.field[i]) << i;
    EXPECT_EQ(expected[i], neg.field[i]) << i;
  }
  EXPECT_EQ(Intl, P::intl);

  // Found under its id in a locale that holds it.
  duz::locale loc(duz::locale::classic(), p);
  EXPECT_EQ(p, &duz::use_facet<P>(loc));
  destroyLikeClassic(p, a);
  EXPECT_EQ(0u, a.outstanding());
}

TEST(MoneyPunct, ClassicValuesOfAllFourInstances) {
  expectClassicValues<char, true>();
  expectClassicValues<char, false>();
  expectClassicValues<wchar_t, true>();
  expectClassicValues<wchar_t, false>();
}

TEST(MoneyPunct, PartValuesAndPatternLayout) {
  EXPECT_EQ(0, money_base::none);
  EXPECT_EQ(1, money_base::space);
  EXPECT_EQ(2, money_base::symbol);
  EXPECT_EQ(3, money_base::sign);
  EXPECT_EQ(4, money_base::value);
  // A pattern is exactly its four one-byte fields.
  EXPECT_EQ(4u, sizeof(money_base::pattern));
}

// Editing the returned patterns must leave the facet's later answers unchanged, while the copies
// keep the edits.
TEST(MoneyPunct, PatternsAreCopies) {
  moneytest::Punct<char, false> p;
  money_base::pattern got = p.pos_format();
  got.field[0] = money_base::value;
  got.field[3] = money_base::symbol;
  money_base::pattern neg = p.neg_format();
  neg.field[1] = money_base::space;
  EXPECT_EQ(money_base::symbol, p.pos_format().field[0]);
  EXPECT_EQ(money_base::value, p.pos_format().field[3]);
  EXPECT_EQ(money_base::sign, p.neg_format().field[1]);
  EXPECT_EQ(money_base::value, got.field[0]);
  EXPECT_EQ(money_base::space, neg.field[1]);
}

}  // namespace
