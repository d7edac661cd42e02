// What every object of the client library carries: its runtime and the
// allocator it lives in.
#ifndef PLATFORM_INTERFACES_VELDRA_RUNTIMEITEM_HPP
#define PLATFORM_INTERFACES_VELDRA_RUNTIMEITEM_HPP

#include "duz/allocator"

namespace VELDRA {

class Runtime;

struct RuntimeItem {
  RuntimeItem(Runtime& r, duz::allocator& a) : runtime(&r), allocator(&a) {}
  Runtime* runtime;
  duz::allocator* allocator;
};

}  // namespace VELDRA

#endif
