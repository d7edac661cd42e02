// The authentication library's allocator, from the rest of the client library.
#ifndef PLATFORM_AUTHENTICATION_ALLOCATOR_HPP
#define PLATFORM_AUTHENTICATION_ALLOCATOR_HPP

#include "duz/allocator"

namespace Authentication {

// The allocator of result records, GSS names and whatever has no allocator
// of its own; lives as long as the process.
duz::allocator& getAllocator();

}  // namespace Authentication

#endif
