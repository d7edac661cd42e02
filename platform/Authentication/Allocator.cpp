/*
 * Hands the authentication library the client library's process-wide global allocator.
 */
#include "Authentication/Allocator.hpp"

namespace Authentication {

duz::allocator& getAllocator() { return duz::allocator::global_allocator(); }

}  // namespace Authentication
