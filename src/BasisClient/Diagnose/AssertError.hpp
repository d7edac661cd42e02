// The runtime's assertion failure as the template library raises it.
//
// Only what the raising template needs is here: the class derives from the
// library's logic error, and its own do_throw throws it as its own type, so
// duz::tThrow<AssertError> registers it and raises an AssertError.
#ifndef BASISCLIENT_DIAGNOSE_ASSERTERROR_HPP
#define BASISCLIENT_DIAGNOSE_ASSERTERROR_HPP

#include "duz/stdexcept"

namespace Diagnose {

class AssertError : public duz::logic_error {
 public:
  AssertError(const char* file, int line, const duz::error_code& code, const void* caller)
      : duz::logic_error(file, line, code, caller) {}
  AssertError(const AssertError&) = default;
  AssertError& operator=(const AssertError&) = default;
  ~AssertError() override {}

  void do_throw() const override {
    prepare_throw();
    throw *this;
  }
};

}  // namespace Diagnose

#endif
