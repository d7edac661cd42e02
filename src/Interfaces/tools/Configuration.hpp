// Trace settings records of the client: the allocator of the client's
// strings and objects.
#ifndef INTERFACES_TOOLS_CONFIGURATION_HPP
#define INTERFACES_TOOLS_CONFIGURATION_HPP

#include "duz/allocator"

namespace VELDRA {

// The allocator of the client library's and the console's strings and
// objects: the process-wide global allocator (the host's, else the built-in
// one). Never fails.
duz::allocator& clientlib_allocator();

}  // namespace VELDRA

#endif
