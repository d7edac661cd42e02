// What an operation raised: the duz::exception's number and its first
// message with the arguments filled in; 0 and "" when nothing was raised.
#pragma once

#include <string>

#include "duz/exception"

namespace veldra_test {

struct Raised {
  int number = 0;
  std::string text;
};

template <class F>
Raised raisedBy(F f) {
  Raised r;
  try {
    f();
  } catch (const duz::exception& e) {
    r.number = e.error_no();
    char text[1024] = "";
    const duz::message_iterator first = e.begin();
    if (first != e.end()) first.expand(text, sizeof text);
    r.text = text;
  }
  return r;
}

}  // namespace veldra_test
