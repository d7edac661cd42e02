// One step of a logon method with tokens as std::string, and short tokens
// written out by hand, for the method tests.
#pragma once

#include <initializer_list>
#include <string>

#include "Authentication/Manager/Method.hpp"

namespace auth_test {

struct MethodStep {
  bool ok;
  Authentication::Manager::Status status;
  std::string out;  // the output token; empty when none
  bool outputNull;  // the output was set to null and 0
};

// evaluate with in (an empty string: null and 0); the output starts out
// as garbage so that a step that leaves it alone shows.
inline MethodStep runStep(Authentication::Method& m, const std::string& in) {
  void* out = &m;
  Authentication::Length outLength = 77;
  MethodStep s{false, Authentication::Manager::StatusInitial, std::string(), false};
  s.ok = m.evaluate(in.empty() ? nullptr : in.data(), Authentication::Length(in.size()), out, outLength, s.status);
  s.outputNull = out == nullptr && outLength == 0;
  if (out != nullptr && out != &m) s.out.assign(static_cast<const char*>(out), outLength);
  return s;
}

// A token of parameters shorter than 246 bytes (one-byte prefixes), written
// from the format's table without the codec.
inline std::string shortToken(std::initializer_list<std::string> params) {
  std::string t(1, char(params.size()));
  t += '\0';
  for (const std::string& p : params) t += char(p.size()) + p;
  return t;
}

}  // namespace auth_test
