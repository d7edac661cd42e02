// The classic locale less some of its facets, for the paths that meet a
// locale without a facet they need.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "duz/base/impl/locale/locale_impl.h"
#include "duz/locale"

namespace duz_test {

// A nameless body holding the classic facets except those whose ids are
// given; kept for the process, as every body is.
inline duz::locale classicWithout(std::initializer_list<uint32_t> ids) {
  duz::allocator& a = duz::impl::Locale::locale_allocator();
  const duz::impl::Locale* c = duz::locale::classic().get_impl();
  const size_t n = c->size();
  std::vector<duz::locale::facet*> slots(n);
  for (size_t k = 0; k < n; ++k) slots[k] = c->facet_at(k);
  for (uint32_t k : ids) slots[k] = nullptr;
  duz::impl::Locale* p = duz::impl::newLocale(unsigned(n), "*", a);
  p->assign_facets(slots.data(), slots.data() + n);
  duz::impl::keepLocale(p);
  return duz::impl::Locale::wrap(p);
}

}  // namespace duz_test
