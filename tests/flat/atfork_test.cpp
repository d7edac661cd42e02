#include "flat/atfork.h"

#include <gtest/gtest.h>

#include "support/forked_child.h"

namespace {

void nothing() {}

// Every handler of the library is in place before main; one registered
// later is a fault, which ends the process where a test reaches it.
TEST(RegisterForkHandlers, ARegistrationAfterLoadEndsTheProcess) {
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([] {
    flat::registerForkHandlers(nullptr, nullptr, nothing);
    return true;
  });
  EXPECT_EQ(child.describe(), "signal 6");
}

}  // namespace
