// The kernel's random generator in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a draw cancelled at its system entropy
// read finishes its step, and the next draw gives new bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "sec/rng/rngxx.h"
#include "support/cancel_calls.h"

namespace rng_cancel_rows {
namespace {

QOR_RAW s_drawn[2][32];

const veldra_test::CancelPathRow s_draw{{
    "KernelRandomBytes",
    [] { std::memset(s_drawn, 0, sizeof s_drawn); },
    [] { EXPECT_EQ(Rng_PseudoRandomConvenience(s_drawn[0], sizeof s_drawn[0]), 0); },
    [] {
      EXPECT_EQ(Rng_PseudoRandomConvenience(s_drawn[1], sizeof s_drawn[1]), 0);
      EXPECT_NE(std::memcmp(s_drawn[0], s_drawn[1], sizeof s_drawn[0]), 0) << "the same bytes twice";
    },
}};

}  // namespace
}  // namespace rng_cancel_rows
