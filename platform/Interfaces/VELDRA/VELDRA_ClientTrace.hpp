// VELDRA_ClientTrace: the client library's handle on the runtime through
// which its trace checks reach the trace settings; one field, the runtime.
#ifndef PLATFORM_INTERFACES_VELDRA_VELDRA_CLIENTTRACE_HPP
#define PLATFORM_INTERFACES_VELDRA_VELDRA_CLIENTTRACE_HPP

#include "Interfaces/VELDRA/impl/Runtime.hpp"

struct VELDRA_ClientTrace {
  VELDRA::Runtime* runtime;
};

#endif
