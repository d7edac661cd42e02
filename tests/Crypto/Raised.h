// What an operation raised, for the crypto tests: the shared helper's
// record (support/raised.h) under the field names these tests use; 0 and
// empty strings when nothing was raised.
#ifndef TESTS_CRYPTO_RAISED_H
#define TESTS_CRYPTO_RAISED_H

#include <string>

#include "support/raised.h"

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
  const veldra_test::Raised r = veldra_test::raisedBy(f);
  Raised crypto;
  crypto.number = r.number;
  crypto.message = r.message;
  crypto.expanded = r.text;
  crypto.text = r.report;
  crypto.errorText = r.errorText;
  return crypto;
}

}  // namespace crypto_test

#endif
