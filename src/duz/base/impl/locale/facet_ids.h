// Ids of the iterator-parameterised facets by overload, and the facet
// pass-through helpers of the locale implementation.
#ifndef DUZ_BASE_IMPL_LOCALE_FACET_IDS_H
#define DUZ_BASE_IMPL_LOCALE_FACET_IDS_H

#include "duz/allocator"
#include "duz/locale"
#include "duz/money_get"
#include "duz/money_put"
#include "duz/num_get"
#include "duz/num_put"
#include "duz/time_get"
#include "duz/time_put"

namespace duz {
namespace impl {

// The null argument only selects the overload.
template <class C>
locale::id& getFacetId(const money_get<C>*) {
  return money_get<C>::id;
}
template <class C>
locale::id& getFacetId(const money_put<C>*) {
  return money_put<C>::id;
}
template <class C>
locale::id& getFacetId(const num_get<C>*) {
  return num_get<C>::id;
}
template <class C>
locale::id& getFacetId(const num_put<C>*) {
  return num_put<C>::id;
}
template <class C>
locale::id& getFacetId(const time_get<C>*) {
  return time_get<C>::id;
}
template <class C>
locale::id& getFacetId(const time_put<C>*) {
  return time_put<C>::id;
}

}  // namespace impl

// Facets are never counted: getting one is the facet itself and releasing
// one does nothing.
template <class F>
F* getDuzFacet(F* f) {
  return f;
}
template <class F>
void releaseDuzFacet(F*&, allocator&) {}

}  // namespace duz

#endif
