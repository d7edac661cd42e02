// Process-wide switches of the client library that the client runtime keeps
// current: whether packets carry TCP time stamps for the trace, whether an
// external trace writer takes the trace, and whether any trace flag is on at
// all (false: every trace check may stop at once). Read by any thread at any
// time.
#ifndef PLATFORM_INTERFACES_VELDRA_TRACESWITCHES_HPP
#define PLATFORM_INTERFACES_VELDRA_TRACESWITCHES_HPP

#include <atomic>

namespace VELDRA {

extern std::atomic<bool> TCPTimestampsEnabled;
extern std::atomic<bool> ExternalWriterEnabled;
extern std::atomic<bool> AnyTraceEnabled;

}  // namespace VELDRA

#endif
