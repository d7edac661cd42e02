// What an operation raised: the number, the expanded text (with the
// message arguments) and the plain message; 0 and empty when nothing.
#pragma once

#include <string>

#include "Crypto/Allocator.hpp"
#include "duz/exception"
#include "duz/string"

namespace filter_test {

struct Raised {
  int number = 0;
  std::string text;
  std::string message;
};

template <class F>
Raised raisedBy(F f) {
  Raised r;
  try {
    f();
  } catch (const duz::exception& e) {
    r.number = e.error_no();
    duz::string text(e.what(Crypto::getAllocator(), true));
    r.text = text.c_str();
    r.message = e.what();
  }
  return r;
}

}  // namespace filter_test
