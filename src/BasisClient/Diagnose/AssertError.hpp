// Diagnose::AssertError: a failed assertion, fatal by design.
//
// It is a logic error of the template library's family that records the
// place, the error definition, a message and the failed condition (the
// message argument "condition"). Raising it does not unwind: do_throw lets
// the calling thread's handler look at it, registers it on the thread and
// ends the process through Basis::crashImpl. A handler can keep the process
// alive only by not returning (tests install one that throws).
//
// Serialised form: the type word 0xFACE0064 (type id 100), then 0xFACADE01.
#ifndef BASISCLIENT_DIAGNOSE_ASSERTERROR_HPP
#define BASISCLIENT_DIAGNOSE_ASSERTERROR_HPP

#include <cstdint>

#include "duz/stdexcept"

namespace duz {
class msgarg_sysrc;
exception& operator<<(exception& e, const msgarg_sysrc& rc);
}  // namespace duz

namespace Diagnose {

class AssertError;
typedef void (*AssertErrorHandler)(const AssertError& error);

// The calling thread's handler; null until set.
extern thread_local AssertErrorHandler tlsAssertErrorHandler;

class AssertError : public duz::logic_error {
 public:
  enum : uint32_t { type_id = 100, type_no = duz::impl::kExceptionTypeMark + type_id };

  // In each constructor a null caller stands for the code that calls it.
  // A condition that is null, "0" or "false" counts as empty and is not
  // attached.
  AssertError(const char* file, int line, const duz::error_code& code, const void* caller);
  // The number of ERR_DUZ_ASSERT_ERROR with message as its text.
  AssertError(const char* file, int line, const char* message, const char* condition,
              const void* caller);
  AssertError(const char* file, int line, int number, const char* message,
              const char* condition, const void* caller);
  AssertError(const char* file, int line, const duz::error_code& code, const char* condition,
              const void* caller);
  // Empty, for reading back the serialised form.
  AssertError();
  AssertError(const AssertError&) = default;
  AssertError& operator=(const AssertError&) = default;
  ~AssertError() override;

  // Build with ERR_DUZ_ASSERT_ERROR (and condition), ERR_DUZ_NOT_IMPLEMENTED
  // or ERR_DUZ_UNREACHABLE at the caller's address, then do_throw.
  [[noreturn]] static void triggerAssert(const char* condition, const char* file, int line);
  [[noreturn]] static void triggerAssertNotImplemented(const char* file, int line);
  [[noreturn]] static void triggerAssertUnreachable(const char* file, int line);

  // Sets the calling thread's handler only.
  static void setAssertErrorHandler(AssertErrorHandler handler);

  // Handler, registration on the thread, crash. Returns only by the
  // handler's exception.
  void do_throw() const override;

  // Reads the closing word; anything but 0xFACADE01 raises runtime_error
  // ERR_DUZ_MEM_ERROR with CURRENT (the word read) and EXPECT.
  static duz::auto_ptr<duz::exception, duz::default_deleter> creator(duz::istream& is,
                                                                     duz::allocator& a);

  template <class T>
  AssertError& operator<<(const duz::message_arg_base<T>& arg) {
    static_cast<duz::exception&>(*this) << arg;
    return *this;
  }
  AssertError& operator<<(const duz::msgarg_sysrc& rc) {
    static_cast<duz::exception&>(*this) << rc;
    return *this;
  }
  // A text as the "message" argument; a null text adds nothing.
  AssertError& operator<<(const char* text) {
    if (text != nullptr) static_cast<duz::exception&>(*this) << duz::msgarg_text("message", text, false);
    return *this;
  }

 protected:
  void store_type(duz::ostream& os) const override;

 private:
  void addCondition(const char* condition);
};

}  // namespace Diagnose

// Raises AssertError from the error definition code with the condition text
// and the system error rc (sysrc, sysmsg).
#define BASIS_ASSERT_SYSRC(code, condition, rc)                                                  \
  ::duz::tThrow(::Diagnose::AssertError(__FILE__, __LINE__, (code), (condition), nullptr)        \
                << ::duz::msgarg_sysrc(rc))

// Fails with the condition's text when it does not hold.
#define BASIS_ASSERT(cond)                                                                      \
  do {                                                                                          \
    if (__builtin_expect(!(cond), 0))                                                           \
      ::Diagnose::AssertError::triggerAssert(#cond, __FILE__, __LINE__);                        \
  } while (0)

#endif
