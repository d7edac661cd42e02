// Linked into every test program: the locale variables of the caller's
// environment are cleared before the first test and restored after the last,
// so that no test sees LC_NUMERIC, LC_MESSAGES, LC_ALL or LANG it did not set.
#include <gtest/gtest.h>

#include "support/environment.h"

namespace {

class CleanLocaleEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { scope_.clearLocaleVars(); }
  void TearDown() override { scope_.restore(); }

 private:
  veldra_test::EnvScope scope_;
};

::testing::Environment* const registered =
    ::testing::AddGlobalTestEnvironment(new CleanLocaleEnvironment);

}  // namespace
