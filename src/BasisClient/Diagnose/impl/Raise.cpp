#include "BasisClient/Diagnose/Raise.hpp"

#include "duz/exception"

namespace Diagnose {

// Not inlined, so that the exception's caller address is the call's.
__attribute__((noinline)) void raise(const duz::error_code& code, const char* file, int line) {
  duz::tThrow(duz::exception(file, line, code, __builtin_return_address(0)));
}

__attribute__((noinline)) void raiseSystemCallFailed(const duz::error_code& code, const char* call, SysRC rc,
                                                     const char* file, int line) {
  duz::exception e(file, line, code, __builtin_return_address(0));
  e << duz::msgarg_text("call", call, false) << duz::msgarg_sysrc(rc);
  duz::tThrow(e);
}

}  // namespace Diagnose
