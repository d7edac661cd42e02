// The cryptography layer's allocator, from the rest of the client library.
#ifndef PLATFORM_CRYPTO_ALLOCATOR_HPP
#define PLATFORM_CRYPTO_ALLOCATOR_HPP

#include "duz/allocator"

namespace Crypto {

// The allocator every crypto object without an allocator of its own comes
// from; lives as long as the process.
duz::allocator& getAllocator();

}  // namespace Crypto

#endif
