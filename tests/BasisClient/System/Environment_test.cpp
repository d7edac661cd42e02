// Environment variables and the program's name.
#include "BasisClient/System/Environment.hpp"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include "BasisClient/support/basis_test_support.h"

namespace {

using basis_test::ScopedEnv;
using System::Environment;

// Checks the environment helpers against the process environment. ScopedEnv sets or removes a
// variable for one scope and puts it back afterwards. The tests cover getenv's default, putenv
// keeping the caller's own buffer, the fallback from DIR_GLOBAL to QOR_DIR_GLOBAL, and the
// executable name compared with glibc's program_invocation_name.
TEST(Environment, GetenvGivesTheValueOrTheDefault) {
  ScopedEnv unset("BASIS_TEST_VAR", nullptr);
  EXPECT_STREQ(Environment::getenv("BASIS_TEST_VAR", "dflt"), "dflt");
  EXPECT_EQ(Environment::getenv("BASIS_TEST_VAR", nullptr), nullptr);
  // A variable set to the empty string counts as set, so getenv returns "" and not the default.
  ScopedEnv empty("BASIS_TEST_VAR", "");
  EXPECT_STREQ(Environment::getenv("BASIS_TEST_VAR", "dflt"), "");
}

TEST(Environment, PutenvKeepsTheCallersString) {
  ScopedEnv restore("BASIS_TEST_PUT", nullptr);
  // The array is static because the environment keeps a pointer into it after putenv, so it must
  // outlive the test.
  static char entry[32];
  strcpy(entry, "BASIS_TEST_PUT=one");
  EXPECT_TRUE(Environment::putenv(entry));
  EXPECT_STREQ(Environment::getenv("BASIS_TEST_PUT", nullptr), "one");
  // "BASIS_TEST_PUT=" is 15 characters, so index 15 is the 'o' of "one"; changing it to 'x' shows
  // that getenv reads the caller's buffer.
  entry[15] = 'x';
  EXPECT_STREQ(Environment::getenv("BASIS_TEST_PUT", nullptr), "xne");
}

TEST(Environment, GlobalDirFallsBackWhenEmptyOrUnset) {
  const struct {
    const char* dir;
    const char* qorDir;
    const char* expected;
  } cases[] = {
      {"/g", "/q", "/g"}, {"", "/q", "/q"}, {nullptr, "/q", "/q"},
      {nullptr, nullptr, nullptr}, {"", "", ""},
  };
  for (const auto& c : cases) {
    // Both variables are restored at the end of each row. An empty DIR_GLOBAL is handled like an
    // unset one, but when both are empty the result is "".
    ScopedEnv d("DIR_GLOBAL", c.dir), q("QOR_DIR_GLOBAL", c.qorDir);
    const char* got = Environment::getGlobalDir();
    if (c.expected == nullptr)
      EXPECT_EQ(got, nullptr);
    else
      EXPECT_STREQ(got, c.expected);
  }
}

TEST(Environment, ExecutableIsArgumentZero) {
  // glibc's own copy of argv[0] is the oracle.
  EXPECT_STREQ(Environment::getExecutable(false), program_invocation_name);
  const char* base = Environment::getExecutable(true);
  EXPECT_STREQ(base, program_invocation_short_name);
  // The second call returns the same pointer, not a freshly built string.
  EXPECT_EQ(Environment::getExecutable(true), base) << "kept from the first call";
}

}  // namespace
