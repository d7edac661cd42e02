#include "Authentication/Manager/ProvidedMechanisms.hpp"

namespace Authentication {
namespace ProvidedMechanisms {

namespace {
Source s_Source = nullptr;
}  // namespace

SetPtr askGSSManager(duz::allocator&) { return SetPtr(); }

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
