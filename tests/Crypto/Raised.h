// What an operation raised, for the crypto tests: the duz::exception's
// number and its texts in the forms the tests compare; 0 and empty strings
// when nothing was raised.
#ifndef TESTS_CRYPTO_RAISED_H
#define TESTS_CRYPTO_RAISED_H

#include <string>

#include "Crypto/Allocator.hpp"
#include "duz/exception"
#include "duz/string"

namespace crypto_test {

struct Raised {
  int number = 0;
  // The first message as stored, arguments not filled in (what()).
  std::string message;
  // The first message with its arguments filled in (empty for an exception
  // without data).
  std::string expanded;
  // The short report: an "exception N: " line per message, every one expanded,
  // without the stack.
  std::string text;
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
      char expanded[1024];
      first.expand(expanded, sizeof expanded);
      r.expanded = expanded;
    }
    duz::string text(e.what(Crypto::getAllocator(), true));
    r.text = text.c_str();
    const char* errorText = e.get_msgarg_by_name("ErrorText");
    r.errorText = errorText != nullptr ? errorText : "";
  }
  return r;
}

}  // namespace crypto_test

#endif
