// The fatal assertion error and its serialised form.
#include "BasisClient/Diagnose/AssertError.hpp"

#include <cstring>

#include "BasisClient/Crash.hpp"
#include "duz/impl/exception_class.h"

namespace Diagnose {

// Per thread and null until setAssertErrorHandler is called on that thread, so a handler set on
// one thread never sees assertions raised on another.
thread_local AssertErrorHandler tlsAssertErrorHandler = nullptr;

namespace {

// A condition of "0" or "false" is the literal an unconditional assertion was written with and
// carries no information, so it is treated like a missing one.
bool isEmptyCondition(const char* condition) {
  return condition == nullptr || std::strcmp(condition, "0") == 0 ||
         std::strcmp(condition, "false") == 0;
}

}  // namespace

// Forms that take a caller must be out of line and not inlined, so that a
// null caller can stand for the constructor's own return address.
__attribute__((noinline)) AssertError::AssertError(const char* file, int line,
                                                   const duz::error_code& code,
                                                   const void* caller)
    : duz::logic_error(file, line, code, caller ? caller : __builtin_return_address(0)) {}

// The caller's return address is taken here only when none is passed; noinline keeps that address
// the one outside the constructor.
__attribute__((noinline)) AssertError::AssertError(const char* file, int line,
                                                   const char* message, const char* condition,
                                                   const void* caller)
    : duz::logic_error(file, line, duz::ERR_DUZ_ASSERT_ERROR.error_no(), message,
                       caller ? caller : __builtin_return_address(0)) {
  addCondition(condition);
}

__attribute__((noinline)) AssertError::AssertError(const char* file, int line, int number,
                                                   const char* message, const char* condition,
                                                   const void* caller)
    : duz::logic_error(file, line, number, message,
                       caller ? caller : __builtin_return_address(0)) {
  addCondition(condition);
}

__attribute__((noinline)) AssertError::AssertError(const char* file, int line,
                                                   const duz::error_code& code,
                                                   const char* condition, const void* caller)
    : duz::logic_error(file, line, code, caller ? caller : __builtin_return_address(0)) {
  addCondition(condition);
}

AssertError::AssertError() : duz::logic_error() {}

AssertError::~AssertError() {}

// Appends the "condition" message argument only for a meaningful condition; for null, "0" or
// "false" the error carries no such argument.
void AssertError::addCondition(const char* condition) {
  if (!isEmptyCondition(condition)) *this << duz::msgarg_text("condition", condition, false);
}

// Taken inside this noinline function, the return address is the assertion site, and it is passed
// on explicitly so the error does not record triggerAssert itself.
__attribute__((noinline)) void AssertError::triggerAssert(const char* condition, const char* file,
                                                          int line) {
  AssertError(file, line, duz::ERR_DUZ_ASSERT_ERROR, condition, __builtin_return_address(0))
      .do_throw();
  // Tells the compiler control does not come back from do_throw, so callers need no code after the
  // call.
  __builtin_unreachable();
}

__attribute__((noinline)) void AssertError::triggerAssertNotImplemented(const char* file,
                                                                        int line) {
  AssertError(file, line, duz::ERR_DUZ_NOT_IMPLEMENTED, __builtin_return_address(0)).do_throw();
  __builtin_unreachable();
}

__attribute__((noinline)) void AssertError::triggerAssertUnreachable(const char* file, int line) {
  AssertError(file, line, duz::ERR_DUZ_UNREACHABLE, __builtin_return_address(0)).do_throw();
  __builtin_unreachable();
}

void AssertError::setAssertErrorHandler(AssertErrorHandler handler) {
  tlsAssertErrorHandler = handler;
}

// The thread's handler sees the error first, then it is registered on the thread, and only then
// does crashImpl receive the error's file and line.
void AssertError::do_throw() const {
  if (tlsAssertErrorHandler != nullptr) tlsAssertErrorHandler(*this);
  register_on_thread();
  Basis::crashImpl(file(), line(), *this);
}

// Writes the type number and then the end-of-class marker; creator reads back a single integer.
void AssertError::store_type(duz::ostream& os) const {
  write_int(os, type_no);
  write_int(os, duz::impl::kExceptionClassEnd);
}

// Rebuilds an AssertError from the integer that store_type wrote first.
__attribute__((noinline)) duz::auto_ptr<duz::exception, duz::default_deleter> AssertError::creator(
    duz::istream& is, duz::allocator& a) {
  return duz::impl::create_exception<AssertError>(read_int(is), a, __builtin_return_address(0));
}

namespace {

// Registers the creator for type id 100 once, before main.
struct AssertErrorRegistrator {
  // The function-local flag keeps the registration from being repeated if this constructor runs
  // again.
  AssertErrorRegistrator() {
    static bool registered = false;
    if (!registered) {
      duz::register_exception_type(AssertError::type_id, &AssertError::creator);
      registered = true;
    }
  }
} s_registrator;

}  // namespace

}  // namespace Diagnose
