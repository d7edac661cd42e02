// The one raiser of a module's errors: the exception names the place of the
// call, not the raiser, and a failed system call carries its name and
// glibc's text of its number.
#include "BasisClient/Diagnose/Raise.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/support/basis_test_support.h"

namespace {

// The fields stay at their defaults (number 0, empty strings) when f returns without throwing, so
// a missing exception shows up as failed comparisons.
struct Caught {
  int number = 0;
  std::string file;
  int line = 0;
  std::string message;
  std::string call;
};

template <class F>
Caught caught(F f) {
  Caught c;
  try {
    f();
  } catch (const duz::exception& e) {
    c.number = e.error_no();
    c.file = e.file();
    c.line = e.line();
    c.message = basis_test::messageOf(e);
    // "call" is the message argument that raiseSystemCallFailed attaches with the system call's
    // name.
    c.call = e.get_msgarg_by_name("call");
  }
  return c;
}

// The size check comes first because the subtraction would wrap if tail were longer than text.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Raise, TheExceptionNamesThePlaceOfTheCall) {
  int line = 0;
  const Caught c = caught([&] {
    // The line just below is the place the exception must record, not a line inside the raiser.
    line = __LINE__ + 1;
    Diagnose::raise(Synchronization::ERR_RWLOCK_NOTINTEND);
  });
  EXPECT_EQ(c.number, Synchronization::ERR_RWLOCK_NOTINTEND.error_no());
  EXPECT_TRUE(endsWith(c.file, "Raise_test.cpp")) << c.file;
  EXPECT_EQ(c.line, line);
}

TEST(Raise, AForwardingHelperPassesItsCallersPlaceOn) {
  struct Helper {
    // Default arguments built from __builtin_FILE and __builtin_LINE are evaluated at the caller,
    // so Helper::fail() forwards the lambda's line rather than its own.
    [[noreturn]] static void fail(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
      Diagnose::raise(Synchronization::ERR_RWLOCK_NOTINTEND, file, line);
    }
  };
  int line = 0;
  const Caught c = caught([&] {
    line = __LINE__ + 1;
    Helper::fail();
  });
  EXPECT_TRUE(endsWith(c.file, "Raise_test.cpp")) << c.file;
  EXPECT_EQ(c.line, line);
}

TEST(Raise, AFailedSystemCallCarriesItsNameAndGlibcsText) {
  struct Case {
    int rc;
    std::string text;
  } cases[] = {{ENOENT, ""}, {EACCES, ""}, {0, "[no error]"}};
  for (Case& k : cases) {
    char buffer[256];
    // The GNU strerror_r returns a pointer to the text, which need not be buffer, so its return
    // value is what gets stored.
    if (k.text.empty()) k.text = strerror_r(k.rc, buffer, sizeof buffer);
    SCOPED_TRACE(k.rc);
    int line = 0;
    const Caught c = caught([&] {
      line = __LINE__ + 1;
      Diagnose::raiseSystemCallFailed(Synchronization::ERR_SYS_EVENT_LOCK, "open", k.rc);
    });
    EXPECT_EQ(c.number, Synchronization::ERR_SYS_EVENT_LOCK.error_no());
    EXPECT_EQ(c.call, "open");
    // An argument the text does not name is shown behind it.
    EXPECT_EQ(c.message, "Error in SystemEvent rc=" + std::to_string(k.rc) + ": " + k.text + "; $call$=open");
    EXPECT_TRUE(endsWith(c.file, "Raise_test.cpp")) << c.file;
    EXPECT_EQ(c.line, line);
  }
}

}  // namespace
