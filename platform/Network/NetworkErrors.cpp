/*
 * Defines each network error of the list and the three raise helpers. Each helper builds a
 * duz::exception with its caller's file and line, adds the message arguments its template names,
 * and throws.
 */
#include "Network/NetworkErrors.hpp"

#include "BasisClient/Diagnose/Raise.hpp"
#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/exception"

#define NETWORK_DEFINE_ERROR(NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(Network, NAME, NUMBER, TEXT)
// One definition per list entry, matching the declarations that the header makes from the same
// list.
NETWORK_ERROR_LIST(NETWORK_DEFINE_ERROR)
#undef NETWORK_DEFINE_ERROR

namespace Network {

void raiseSyscallFailed(const char* call, SysRC rc, const char* file, int line) {
  Diagnose::raiseSystemCallFailed(ERR_NETWORK_SYSCALL, call, rc, file, line);
}

void raiseTimeout(const duz::error_code& code, uint32_t timeout, const char* file, int line) {
  duz::exception e(file, line, code);
  e << duz::message_argument<unsigned>("timeout", timeout);
  duz::tThrow(e);
}

void raiseInvalidAddress(const char* address, const char* file, int line) {
  duz::exception e(file, line, ERR_NETWORK_INVALID_ADDRESS);
  // A null address is shown as "(null pointer)" in the message.
  e << duz::msgarg_text("address", address != nullptr ? address : "(null pointer)", false);
  duz::tThrow(e);
}

}  // namespace Network
