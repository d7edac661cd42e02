// The cryptography layer's allocator, from the rest of the client library.
#ifndef PLATFORM_CRYPTO_ALLOCATOR_HPP
#define PLATFORM_CRYPTO_ALLOCATOR_HPP

#include "duz/allocator"

namespace Crypto {

// The allocator every crypto object without an allocator of its own comes
// from; lives as long as the process.
duz::allocator& getAllocator();

// Test seam: getAllocator gives allocator from now on (null: the process's
// own again); returns the one given before, null for the process's own.
// Objects keep the allocator they were made with, so it must outlive them.
duz::allocator* replaceAllocator(duz::allocator* allocator);

}  // namespace Crypto

#endif
