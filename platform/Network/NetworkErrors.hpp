// Error definitions of the client library's network layer.
#ifndef PLATFORM_NETWORK_NETWORKERRORS_HPP
#define PLATFORM_NETWORK_NETWORKERRORS_HPP

#include <cstdint>

#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/error_code"

// X(name, number, message template)
#define NETWORK_ERROR_LIST(X)                                                                  \
  X(ERR_NETWORK_CONNECT_TIMEOUT, 2060001, "Connect to $address$ timed out after $timeout$ ms") \
  X(ERR_NETWORK_CONNECT_FAILED, 2060002, "Cannot connect to $address$, rc=$sysrc$: $sysmsg$")  \
  X(ERR_NETWORK_UNKNOWN_HOST, 2060003, "Cannot resolve host name $host$: $reason$")            \
  X(ERR_NETWORK_CONNECTION_CLOSED, 2060004, "Connection closed by peer")                       \
  X(ERR_NETWORK_RECEIVE_TIMEOUT, 2060005, "Timeout waiting for data after $timeout$ ms")       \
  X(ERR_NETWORK_SEND_TIMEOUT, 2060006, "Timeout sending data after $timeout$ ms")              \
  X(ERR_NETWORK_ABORTED, 2060007, "Connection aborted")                                        \
  X(ERR_NETWORK_NOT_CONNECTED, 2060008, "Socket not connected")                                \
  X(ERR_NETWORK_SYSCALL, 2060009, "Socket call $call$ failed, rc=$sysrc$: $sysmsg$")           \
  X(ERR_NETWORK_INVALID_ADDRESS, 2060010, "Invalid network address $address$")

#define NETWORK_DECLARE_ERROR(NAME, NUMBER, TEXT) DUZ_DECLARE_ERROR(Network, NAME)
NETWORK_ERROR_LIST(NETWORK_DECLARE_ERROR)
#undef NETWORK_DECLARE_ERROR

namespace Network {

// Each raises with the file and line of its caller (Diagnose/Raise.hpp).

// ERR_NETWORK_SYSCALL for the system call that failed with rc.
[[noreturn]] void raiseSyscallFailed(const char* call, SysRC rc, const char* file = __builtin_FILE(),
                                     int line = __builtin_LINE());
// A timeout error (receive, send) after timeout milliseconds.
[[noreturn]] void raiseTimeout(const duz::error_code& code, uint32_t timeout, const char* file = __builtin_FILE(),
                               int line = __builtin_LINE());
// ERR_NETWORK_INVALID_ADDRESS for address (which may be null).
[[noreturn]] void raiseInvalidAddress(const char* address, const char* file = __builtin_FILE(),
                                      int line = __builtin_LINE());

}  // namespace Network

#endif
