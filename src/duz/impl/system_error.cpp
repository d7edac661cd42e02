// duz::system_error.
#include "duz/system_error"

#include "duz/impl/exception_class.h"

namespace duz {

// The default form carries an empty code_.
system_error::system_error() : runtime_error(), code_() {}
DUZ_EXCEPTION_COMMON_IMPL(system_error)

__attribute__((noinline)) system_error::system_error(const char* f, int l, const error_code& code,
                                                     const char* what)
    : runtime_error(f, l, code.error_no(), what, __builtin_return_address(0)), code_(code) {}

// Each of these constructors records the return address it was called from. noinline keeps a frame
// of its own, so that address is the code that built the exception.
__attribute__((noinline)) system_error::system_error(const char* f, int l, int ev,
                                                     const error_category& cat, const char* what)
    : runtime_error(f, l, ev, what, __builtin_return_address(0)), code_(ev, cat) {}

// The error number goes to runtime_error, while code_ keeps the whole code with its category. The
// string forms pass the text through c_str.
__attribute__((noinline)) system_error::system_error(const char* f, int l, const error_code& code,
                                                     const string& what)
    : runtime_error(f, l, code.error_no(), what.c_str(), __builtin_return_address(0)),
      code_(code) {}

// Here ev and cat build code_ directly.
__attribute__((noinline)) system_error::system_error(const char* f, int l, int ev,
                                                     const error_category& cat, const string& what)
    : runtime_error(f, l, ev, what.c_str(), __builtin_return_address(0)), code_(ev, cat) {}

}  // namespace duz
