// Helpers shared by the runtime's tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "BasisClient/Diagnose/AssertError.hpp"
#include "duz/allocator"
#include "duz/exception"
#include "duz/sstream"

namespace basis_test {

// How long a test lets a thread or a call take to get somewhere before it
// calls it hung: only a hang takes that long, however busy the machine.
constexpr std::chrono::seconds kHangLimit{60};

// A variable set for the scope, the old value (or its absence) restored after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_;
};

// TZ for the scope; tzset() both ways, since localtime_r reads the zone once.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) : env_(new ScopedEnv("TZ", tz)) { ::tzset(); }
  ~ScopedTimeZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::unique_ptr<ScopedEnv> env_;
};

// The expanded message of an exception's first node.
inline std::string messageOf(const duz::exception& e) {
  char buf[1024];
  e.begin().expand(buf, sizeof buf);
  return buf;
}

// What a duz stream writes, as a std::string.
template <class F>
std::string written(F f) {
  duz::ostringstream os(duz::allocator::global_allocator());
  f(static_cast<duz::ostream&>(os));
  return std::string(os.c_str(), os.rdbuf()->size());
}

// An assertion handler that turns the fatal path into an exception the test
// can catch: it throws a copy of the assertion error.
inline void throwingAssertHandler(const Diagnose::AssertError& e) { throw e; }

class ScopedThrowingAssertHandler {
 public:
  ScopedThrowingAssertHandler() : old_(Diagnose::tlsAssertErrorHandler) {
    Diagnose::AssertError::setAssertErrorHandler(&throwingAssertHandler);
  }
  ~ScopedThrowingAssertHandler() { Diagnose::AssertError::setAssertErrorHandler(old_); }

 private:
  Diagnose::AssertErrorHandler old_;
};

// For death tests: no core files.
inline void noCoreFiles() {
  struct rlimit r = {0, 0};
  ::setrlimit(RLIMIT_CORE, &r);
}

// Runs python3 with the script; its standard output, or "" when it failed.
inline std::string python3(const std::string& script) {
  std::string cmd = "python3 - 2>/dev/null <<'PYEOF'\n" + script + "\nPYEOF\n";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return ::pclose(p) == 0 ? out : "";
}

}  // namespace basis_test
