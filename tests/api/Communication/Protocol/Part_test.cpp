#include "api/Communication/Protocol/Part.hpp"

#include <gtest/gtest.h>

namespace {
TEST(Part, Placeholder) { EXPECT_TRUE(true); }
}  // namespace
