// Process-wide switches of the client library that the client runtime keeps
// current: whether packets carry TCP time stamps for the trace, and whether
// an external trace writer takes the trace. Read by any thread at any time.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACESWITCHES_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACESWITCHES_HPP

#include <atomic>

namespace VELDRA {

extern std::atomic<bool> TCPTimestampsEnabled;
extern std::atomic<bool> ExternalWriterEnabled;

}  // namespace VELDRA

#endif
