// Catching a duz exception to look at it, shared by the tests.
#pragma once

#include <string>

#include "duz/exception"

namespace duz_test {

// The first message of e with its arguments put in.
inline std::string expanded(const duz::exception& e) {
  char buf[1024];
  e.begin().expand(buf, sizeof(buf));
  return buf;
}

// Runs f and gives the expanded message of the E it raises; "other duz
// exception: ..." for another duz exception, "no exception" when it returns.
// What is caught is marked processed.
template <class E, class F>
std::string thrown(F f) {
  try {
    f();
  } catch (const E& e) {
    e.mark_processed();
    return expanded(e);
  } catch (const duz::exception& e) {
    e.mark_processed();
    return "other duz exception: " + expanded(e);
  }
  return "no exception";
}

}  // namespace duz_test
