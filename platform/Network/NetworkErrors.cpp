#include "Network/NetworkErrors.hpp"

#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/exception"

#define NETWORK_DEFINE_ERROR(NAME, NUMBER, TEXT) DUZ_DEFINE_ERROR(Network, NAME, NUMBER, TEXT)
NETWORK_ERROR_LIST(NETWORK_DEFINE_ERROR)
#undef NETWORK_DEFINE_ERROR

namespace Network {

void raiseSyscallFailed(const char* call, int rc) {
  duz::exception e(__FILE__, __LINE__, ERR_NETWORK_SYSCALL);
  e << duz::msgarg_text("call", call, false) << duz::msgarg_sysrc(rc);
  duz::tThrow(e);
}

void raiseTimeout(const duz::error_code& code, uint32_t timeout) {
  duz::exception e(__FILE__, __LINE__, code);
  e << duz::message_argument<unsigned>("timeout", timeout);
  duz::tThrow(e);
}

void raiseInvalidAddress(const char* address) {
  duz::exception e(__FILE__, __LINE__, ERR_NETWORK_INVALID_ADDRESS);
  e << duz::msgarg_text("address", address != nullptr ? address : "(null pointer)", false);
  duz::tThrow(e);
}

}  // namespace Network
