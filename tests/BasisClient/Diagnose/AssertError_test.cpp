#include "BasisClient/Diagnose/AssertError.hpp"

#include <gtest/gtest.h>

#include "duz/error_code"

namespace {

TEST(AssertError, RaisedThroughTheTemplateAsItsOwnType) {
  const Diagnose::AssertError e(__FILE__, 42, duz::ERR_DUZ_ASSERT_ERROR, nullptr);
  try {
    duz::tThrow(e);
  } catch (const Diagnose::AssertError& caught) {
    EXPECT_EQ(caught.error_no(), duz__ERR_DUZ_ASSERT_ERROR().error_no());
    EXPECT_EQ(caught.line(), 42);
    return;
  } catch (...) {
  }
  ADD_FAILURE() << "not caught as Diagnose::AssertError";
}

TEST(AssertError, CaughtAsALogicError) {
  EXPECT_THROW(duz::tThrow(Diagnose::AssertError(__FILE__, 7, duz::ERR_DUZ_ASSERT_ERROR, nullptr)),
               duz::logic_error);
}

}  // namespace
