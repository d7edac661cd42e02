#include "Crypto/Allocator.hpp"

namespace Crypto {

duz::allocator& getAllocator() { return duz::allocator::global_allocator(); }

}  // namespace Crypto
