// The one timeout of an operation: started on the monotonic clock, "none"
// for 0 and all bits set, milliseconds left that fall with the clock and
// stop at 0.
#include "BasisClient/StopWatch.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

using support::StopWatch;

uint64_t monotonicMicroseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_nsec) / 1000u;
}

TEST(StopWatch, ReadsTheMonotonicClock) {
  const uint64_t before = monotonicMicroseconds();
  const uint64_t micro = StopWatch::nowMicroseconds();
  const uint64_t milli = StopWatch::nowMilliseconds();
  const uint64_t after = monotonicMicroseconds();
  EXPECT_LE(before, micro);
  EXPECT_LE(micro, after);
  EXPECT_LE(before / 1000, milli);
  EXPECT_LE(milli, after / 1000);
}

TEST(StopWatch, ZeroAndAllBitsMeanNoTimeout) {
  struct Case {
    uint32_t timeout;
    bool has;
  } cases[] = {{0, false}, {0xFFFFFFFFu, false}, {3600000, true}, {0xFFFFFFFEu, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.timeout);
    const uint64_t before = StopWatch::nowMilliseconds();
    const StopWatch watch(k.timeout);
    EXPECT_EQ(watch.hasTimeout(), k.has);
    EXPECT_FALSE(watch.expired());
    if (k.has) {
      const uint32_t left = watch.remaining();
      const uint64_t ran = StopWatch::nowMilliseconds() - before;  // at most
      EXPECT_LE(left, k.timeout);
      EXPECT_GE(uint64_t(left) + ran, k.timeout);
    } else {
      EXPECT_EQ(watch.remaining(), uint32_t(StopWatch::NO_TIMEOUT));
    }
  }
}

TEST(StopWatch, WhatIsLeftFallsWithTheClock) {
  using Clock = std::chrono::steady_clock;
  const auto ms = [](Clock::duration d) {
    return int64_t(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000;
  };
  const Clock::time_point t0 = Clock::now();
  const StopWatch watch(10000);
  const Clock::time_point t1 = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const Clock::time_point t2 = Clock::now();
  const int64_t left = watch.remaining();
  const Clock::time_point t3 = Clock::now();
  // The watch ran at least t2 - t1 and at most t3 - t0, give or take the
  // millisecond its clock counts in.
  EXPECT_LE(left, 10000 - ms(t2 - t1) + 1);
  EXPECT_GE(left, 10000 - ms(t3 - t0) - 1);
  EXPECT_LE(left, 10000 - 59);
}

TEST(StopWatch, OneRunOutFromTheStartHasATimeoutWithNothingLeft) {
  const StopWatch watch = StopWatch::runOut();
  EXPECT_TRUE(watch.hasTimeout());
  EXPECT_EQ(watch.remaining(), 0u);
  EXPECT_TRUE(watch.expired());
}

TEST(StopWatch, ARunOutTimeoutStaysAtZero) {
  const StopWatch watch(20);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(watch.remaining(), 0u);
  EXPECT_TRUE(watch.expired());
  const StopWatch copy = watch;  // a copy keeps the start
  EXPECT_TRUE(copy.expired());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(watch.remaining(), 0u);
}

}  // namespace
