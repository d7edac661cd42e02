/*
 * Keeps an optional process-wide replacement allocator, swapped atomically; getAllocator reads it
 * with acquire ordering and falls back to duz's global allocator while it is null.
 */
#include "Crypto/Allocator.hpp"

namespace Crypto {

namespace {
duz::allocator* s_Replacement = nullptr;
}  // namespace

duz::allocator& getAllocator() {
  duz::allocator* replacement = __atomic_load_n(&s_Replacement, __ATOMIC_ACQUIRE);
  return replacement != nullptr ? *replacement : duz::allocator::global_allocator();
}

duz::allocator* replaceAllocator(duz::allocator* allocator) {
  return __atomic_exchange_n(&s_Replacement, allocator, __ATOMIC_ACQ_REL);
}

}  // namespace Crypto
