// Running a check in a child process of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// Runs `statement` in a forked child: it sees the process as it is now, and
// whatever it registers, counts or keeps for the process stays in the child,
// so the test passes alike when it runs first, after others or repeated.
// A failed expectation in the child fails the test with the child's output.
#define VELDRA_EXPECT_IN_CHILD(statement)                                 \
  EXPECT_EXIT(                                                            \
      {                                                                   \
        statement;                                                        \
        std::fflush(nullptr);                                             \
        std::_Exit(::testing::Test::HasFailure() ? 1 : 0);                \
      },                                                                  \
      ::testing::ExitedWithCode(0), "")
