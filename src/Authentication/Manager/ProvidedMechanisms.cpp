/*
 * Lists the GSS mechanisms as dotted texts, taken from the GSS manager or from a source a test
 * installed in one process-wide pointer, which is read and swapped atomically.
 */
#include "Authentication/Manager/ProvidedMechanisms.hpp"

#include "Authentication/GSS/Manager.hpp"
#include "duz/mem_ref"

namespace Authentication {
namespace ProvidedMechanisms {

namespace {
Source s_Source = nullptr;
}  // namespace

SetPtr askGSSManager(duz::allocator& allocator) {
  SetPtr set;
  GSS::OidList offered = GSS::providedMechanisms(allocator);
  if (!offered.is_valid()) return set;
  // The set is made only after a valid list arrives: no provider gives a null pointer, while a
  // provider whose identifiers all yield empty text gives an empty set.
  new (set.mem_ref(), allocator) Set(allocator);
  duz::string text(allocator);
  for (const GSS::Oid& oid : *offered) {
    oid.toASN1(text);
    if (!text.empty()) set->push_back(text);
  }
  return set;
}

SetPtr get(duz::allocator& allocator) {
  Source source = __atomic_load_n(&s_Source, __ATOMIC_ACQUIRE);
  return source != nullptr ? source(allocator) : askGSSManager(allocator);
}

bool containsKerberos5(const Set& set) {
  for (const duz::string& mechanism : set)
    if (mechanism == KERBEROS_5) return true;
  return false;
}

Source setSource(Source source) { return __atomic_exchange_n(&s_Source, source, __ATOMIC_ACQ_REL); }

}  // namespace ProvidedMechanisms
}  // namespace Authentication
