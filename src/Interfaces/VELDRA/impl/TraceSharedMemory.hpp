// Handle on the trace control file shared by the console and client processes.
#ifndef INTERFACES_VELDRA_IMPL_TRACESHAREDMEMORY_HPP
#define INTERFACES_VELDRA_IMPL_TRACESHAREDMEMORY_HPP

#include <cstdint>

namespace VELDRA {

class TraceSharedMemory {
 public:
  // Profile request carried in a trace flag string; 32 bits wherever stored.
  enum ProfileAction : int32_t { PROFILE_NOTSET = 0, PROFILE_RESET = 1, PROFILE_COLLECT = 2 };
};

}  // namespace VELDRA

#endif
