// Diagnose::raise and Diagnose::raiseSystemCallFailed: the one way a module
// throws a duz::exception for an error definition of its own, so that the
// exception names the file and line that raised it rather than a helper's.
// The defaults take the caller's place (__builtin_FILE and __builtin_LINE
// are evaluated where the call is written); pass them on when a helper of
// your own forwards to these.
//
// An error that needs message arguments of its own (a host, a timeout) is
// built as a duz::exception and thrown with duz::tThrow where it arises.
#ifndef BASISCLIENT_DIAGNOSE_RAISE_HPP
#define BASISCLIENT_DIAGNOSE_RAISE_HPP

#include "BasisClient/Diagnose/SystemError.hpp"
#include "duz/error_code"

namespace Diagnose {

// Throws code with the caller's file and line; never returns.
[[noreturn]] void raise(const duz::error_code& code, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Throws code for the system call named call that failed with rc, with the
// message arguments "call", "sysrc" and "sysmsg" (see SystemError.hpp).
[[noreturn]] void raiseSystemCallFailed(const duz::error_code& code, const char* call, SysRC rc,
                                        const char* file = __builtin_FILE(), int line = __builtin_LINE());

}  // namespace Diagnose

#endif
