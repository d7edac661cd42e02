#include "Interfaces/tools/Configuration.hpp"

namespace VELDRA {

duz::allocator& clientlib_allocator() { return duz::allocator::internal_global_allocator(); }

}  // namespace VELDRA
