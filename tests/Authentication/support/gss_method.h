// Driving one GSS method step by step in the GSS method tests: the answer of
// a step as bytes, and the sentinels that show an output left untouched.
#pragma once

#include <string>

#include "Authentication/Manager/Method.hpp"

namespace auth_test {

struct StepResult {
  bool ok = false;
  std::string output;    // the method data handed out (empty when none)
  bool touched = false;  // whether the outputs were written at all
  Authentication::Manager::Status status = Authentication::Manager::StatusInitial;
};

// One evaluate with input (null and 0 for nullInput); the status starts at
// status.
inline StepResult stepOf(Authentication::Method& method, const std::string& input, bool nullInput = false,
                         Authentication::Manager::Status status = Authentication::Manager::StatusInitial) {
  static char sentinel;
  StepResult r;
  void* out = &sentinel;
  Authentication::Length length = 4242;
  r.status = status;
  r.ok = method.evaluate(nullInput ? nullptr : input.data(), nullInput ? 0 : Authentication::Length(input.size()), out,
                         length, r.status);
  r.touched = out != &sentinel || length != 4242;
  if (r.ok && out != nullptr) r.output.assign(static_cast<const char*>(out), length);
  return r;
}

}  // namespace auth_test
