// What an operation raised: the duz::exception's number and its texts in
// the forms the tests compare; 0 and empty strings when nothing was raised.
#pragma once

#include <string>

#include "duz/exception"
#include "duz/string"

namespace veldra_test {

struct Raised {
  int number = 0;
  // The first message with its arguments filled in (empty for an exception
  // without entries).
  std::string text;
  // The first message as stored, arguments not filled in (what()).
  std::string message;
  // The short report: an "exception N: " line per message, every one
  // expanded, without the stack.
  std::string report;
  // The message argument "ErrorText".
  std::string errorText;
};

template <class F>
Raised raisedBy(F f) {
  Raised r;
  try {
    f();
  } catch (const duz::exception& e) {
    r.number = e.error_no();
    r.message = e.what();
    const duz::message_iterator first = e.begin();
    if (first != e.end()) {
      char text[1024] = "";
      first.expand(text, sizeof text);
      r.text = text;
    }
    const duz::string report(e.what(duz::exception::default_allocator(), true));
    r.report = report.c_str();
    const char* errorText = e.get_msgarg_by_name("ErrorText");
    r.errorText = errorText != nullptr ? errorText : "";
  }
  return r;
}

}  // namespace veldra_test
