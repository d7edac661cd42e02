/*
 * Checks only that a pointer is four or eight bytes wide.
 */
#include <gtest/gtest.h>
TEST(Placeholder, WordSize) { EXPECT_TRUE(sizeof(void*) == 4 || sizeof(void*) == 8); }
