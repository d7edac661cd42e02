/*
 * Tests the performance clock: tick differences that cross the 32-bit wrap, calibration values set
 * by hand or measured, the PFCLOCK variable choosing what pfclock counts and which POSIX clock
 * calibration reads, and the time-of-day fallback when the PfIClockGettime hook fails. Each test
 * starts with PFCLOCK empty and PfIReset called, so each one calibrates anew; TearDown puts back
 * the real clock hooks and the caller's PFCLOCK, then resets again.
 */
#include "krn/perf/pfclock.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <string>

#include "krn/perf/pfclock_int.h"

namespace {

// The time of day in microseconds, cut to the 32 bits of the counters.
QOR_UINT time_of_day_us() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Seconds times a million is formed in 64 bits and only then truncated, so the result wraps
  // exactly as the 32-bit counters do.
  return static_cast<QOR_UINT>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec));
}

// Whether counter value v was read between the readings first and last of
// the same 32-bit microsecond count, across its wrap.
bool read_between(QOR_UINT first, QOR_UINT v, QOR_UINT last) {
  // Both offsets are unsigned differences from first: first 0xFFFFFFF0, v 5 and last 0x10 give
  // 0x15 <= 0x20, true across the wrap.
  return static_cast<QOR_UINT>(v - first) <= static_cast<QOR_UINT>(last - first);
}

// Processor time of the calling thread in microseconds: what a calculation
// costs, however busy the machine.
uint64_t thread_cpu_us() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// Every test starts from a fresh process's clock state and environment.
class PfClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before unsetting so TearDown can restore the caller's value.
    saved_pfclock_ = getenv("PFCLOCK") ? getenv("PFCLOCK") : "";
    had_pfclock_ = getenv("PFCLOCK") != nullptr;
    unsetenv("PFCLOCK");
    PfIReset();
  }
  void TearDown() override {
    // Tests swap this hook for failing readers; it is restored before PfIReset so the next
    // calibration reads the real clock.
    PfIClockGettime = clock_gettime;
    PfIClockGetres = clock_getres;
    if (had_pfclock_) setenv("PFCLOCK", saved_pfclock_.c_str(), 1);
    else unsetenv("PFCLOCK");
    PfIReset();
  }
  std::string saved_pfclock_;
  bool had_pfclock_ = false;
};

TEST_F(PfClock, DifferencesCrossTheWrapAndRefuseReversedPairs) {
  struct Case {
    QOR_UINT t1, t2, want;
  } const cases[] = {
      {0xFFFFFFFFu - 295, 200, 496}, {5, 4, 0},           {100, 250, 150},
      {0, 0xFFF0BDBFu, 0xFFF0BDBFu}, {0, 0xFFF0BDC0u, 0}, {7, 7, 0},
  };
  // In the first case, 295 steps reach 0xFFFFFFFF, one more wraps to 0, then 200 more: 496. A
  // second value below the first, or a difference of 0xFFF0BDC0 or more, gives 0.
  for (const Case& c : cases) EXPECT_EQ(pfclock_diff(c.t1, c.t2), c.want) << c.t1 << " " << c.t2;
  struct timeval a = {10, 900000}, b = {12, 100000};
  // 12.100000 s minus 10.900000 s is 1200000 microseconds; the reversed pair is not refused but
  // wraps to the unsigned negative.
  EXPECT_EQ(timeval_diff(&a, &b), 1200000u);
  EXPECT_EQ(timeval_diff(&b, &a), static_cast<QOR_UINT>(-1200000));
}

TEST_F(PfClock, SetValuesReplaceTheCalibration) {
  // Both arguments are in tenths: 25 rounds to 3 ticks per microsecond and 14 to a null time of 1.
  EXPECT_EQ(pfset_adjust(25, 14), 0);
  EXPECT_EQ(pfget1_clks_per_mu(), 3u);
  EXPECT_EQ(pfget2_clks_per_mu10(), 25u);
  EXPECT_EQ(pfget3_clk_null_time(), 1u);
  EXPECT_EQ(pfget4_clk_null_time10(), 14u);
  QOR_UINT rate, cost;
  EXPECT_EQ(pfget5_adjust(&rate, &cost), 0);
  EXPECT_EQ(rate, 3u);
  EXPECT_EQ(cost, 1u);
  EXPECT_EQ(PfIMaxClockValue(), static_cast<QOR_UINT>(UINT64_MAX / 3));
  pfset_adjust(4, 0);  // rounds to 0 ticks per microsecond: at least 1
  EXPECT_EQ(pfget1_clks_per_mu(), 1u);
  EXPECT_EQ(PfIMaxClockValue(), 0xFFFFFFFFu);
  // At 1 tick per microsecond, 0xFFFFFFFF ticks divided by a million gives 4294.
  EXPECT_EQ(PfClock1Interval(), 4294u);
}

TEST_F(PfClock, CalibrationOfTheMonotonicCounterIsQuickAndExact) {
  QOR_UINT rate10 = 0, cost10 = 0;
  EXPECT_EQ(pfget6_adjust10(&rate10, &cost10), 0);
  EXPECT_EQ(rate10, 10u);  // nothing measured yet
  // Reading the rate below is what starts the calibration, so its processor time is measured
  // around it.
  const uint64_t cpu_before = thread_cpu_us();
  EXPECT_GE(pfget2_clks_per_mu10(), 9u);
  EXPECT_LE(pfget2_clks_per_mu10(), 11u);
  EXPECT_LT(thread_cpu_us() - cpu_before, 500000u);  // well under a second of processor time
  // With PFCLOCK unset the calibration reads the monotonic clock, whose rate comes out at about 10
  // tenths, 1 tick, per microsecond.
  EXPECT_EQ(PfIPosixClock(), CLOCK_MONOTONIC);
  EXPECT_EQ(pfget1_clks_per_mu(), 1u);
  EXPECT_EQ(PfIntervalSize(PF_QOR_CLOCK), 4294u);
  EXPECT_EQ(PfIntervalSize(PF_GETTIMEOFDAY), 4294u);
  EXPECT_EQ(PfIntervalSize(static_cast<PF_CLOCK_TYPE>(7)), 0u);
  EXPECT_EQ(PfNanoClockInterval(), UINT64_MAX / 1000000000u);
  EXPECT_GT(PfNanoClockResolution(), 0u);
}

TEST_F(PfClock, CounterFollowsTheVariable) {
  setenv("PFCLOCK", "gettimeofday", 1);
  testing::internal::CaptureStderr();
  const QOR_UINT tod = time_of_day_us();
  const QOR_UINT v = pfclock();
  const QOR_UINT runtime = PfRuntimeClock(PF_DEFAULT_CLOCK);
  const QOR_UINT after = time_of_day_us();
  // The time of day, not a monotonic count.
  EXPECT_TRUE(read_between(tod, v, after)) << tod << " " << v << " " << after;
  EXPECT_TRUE(read_between(v, runtime, after)) << v << " " << runtime << " " << after;
  EXPECT_EQ(PfGetRuntimeClock(), PF_GETTIMEOFDAY);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  PfIReset();
  setenv("PFCLOCK", "QOR_CLOCK", 1);
  testing::internal::CaptureStderr();
  // One pfclock call runs both choices: the counter's refuses this value, the calibration's
  // accepts it.
  pfclock();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("*** ERROR => bad PFCLOCK variable >QOR_CLOCK<\n"), std::string::npos) << err;
  // The calibration's choice ignores case and takes the CPU-time clock.
  EXPECT_NE(err.find("POSIX_CLOCK: I will try to use the fast internal CPU clock (2) due to environment variable "
                     "PFCLOCK=qor_clock\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(PfIPosixClock(), CLOCK_PROCESS_CPUTIME_ID);
  EXPECT_EQ(PfRuntimeClock(static_cast<PF_CLOCK_TYPE>(9)), 0u);
}

TEST_F(PfClock, SettersAndGettersNameTheCounter) {
  EXPECT_EQ(PfGetStatisticClock(), PF_GETTIMEOFDAY);  // nothing selected yet
  PfSetStatisticClock(PF_QOR_CLOCK);
  EXPECT_EQ(PfGetStatisticClock(), PF_QOR_CLOCK);
  PfSetStatisticClock(PF_DEFAULT_CLOCK);  // changes nothing
  EXPECT_EQ(PfGetStatisticClock(), PF_QOR_CLOCK);
  PfSetRuntimeClock(PF_DEFAULT_CLOCK);
  EXPECT_EQ(PfGetRuntimeClock(), PF_QOR_CLOCK);
  PfSetRuntimeClock(PF_GETTIMEOFDAY);
  EXPECT_EQ(PfGetRuntimeClock(), PF_GETTIMEOFDAY);
}

TEST_F(PfClock, TimeGivesZeroFirstThenTheElapsedTicks) {
  // 10 tenths and a null time of 0 make one tick a microsecond with nothing subtracted, so diff
  // compares directly with time_of_day_us.
  pfset_adjust(10, 0);
  QOR_UINT diff = 99;
  const QOR_UINT before = time_of_day_us();
  EXPECT_EQ(PfTime(PF_GETTIMEOFDAY, &diff), 0);
  EXPECT_EQ(diff, 0u);
  delay_usec(2000);
  EXPECT_EQ(PfTime(PF_GETTIMEOFDAY, &diff), 0);
  const QOR_UINT after = time_of_day_us();
  EXPECT_GT(diff, 2000u);
  EXPECT_LE(diff, static_cast<QOR_UINT>(after - before));  // microseconds, at most the time between
  QOR_UINT last = 0xFFFFFFF0u;  // across the wrap
  // PfTime2 replaces last with the current reading and counts 16 steps from 0xFFFFFFF0 to the
  // wrap; a reading of 100 gives a diff of 116, hence last + 16.
  PfTime2(PF_GETTIMEOFDAY, &last, &diff);
  EXPECT_EQ(diff, last + 16u);
}

// Fails every reading, as if no POSIX clock existed.
int failing_clock(clockid_t, struct timespec*) { return -1; }
// Lets only the process CPU-time clock read, so a choice that tries it succeeds and any other
// fails.
int cpu_only(clockid_t id, struct timespec* ts) { return id == CLOCK_PROCESS_CPUTIME_ID ? clock_gettime(id, ts) : -1; }

TEST_F(PfClock, WithoutAPosixClockTheTimeOfDayStandsIn) {
  PfIClockGettime = failing_clock;
  testing::internal::CaptureStderr();
  struct timeval before, after;
  gettimeofday(&before, nullptr);
  const QOR_ULLONG ns = pfnanoclock();
  gettimeofday(&after, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "POSIX_CLOCK: NO POSIX CLOCK FOUND. Exitting...\n");
  const auto in_ns = [](const struct timeval& tv) {
    return static_cast<QOR_ULLONG>(tv.tv_sec) * 1000000000u + static_cast<QOR_ULLONG>(tv.tv_usec) * 1000u;
  };
  EXPECT_GE(ns, in_ns(before));  // the time of day
  EXPECT_LE(ns, in_ns(after));
  // Microsecond steps, 1000 ns, since the time of day is the source.
  EXPECT_EQ(PfNanoClockResolution(), 1000u);
  EXPECT_GT(pfclock1(), 0u);  // calibrates and reads without ending the process
}

TEST_F(PfClock, FailedReadingsAreReportedFiftyTimes) {
  PfIClockGettime = cpu_only;  // the choice skips the CPU clock, then everything fails
  // The mixed case still reaches the calibration's CPU-time choice, the only clock cpu_only lets
  // through.
  setenv("PFCLOCK", "Qor_Clock", 1);
  testing::internal::CaptureStderr();
  pfnanoclock();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(PfIPosixClock(), CLOCK_PROCESS_CPUTIME_ID);
  PfIClockGettime = failing_clock;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pfnanoclock(), 0u);
  const std::string err = testing::internal::GetCapturedStderr();
  const std::string line = "POSIX_CLOCK: ERROR in get_posix_nanoseconds() !!!!! (ret = -1)\n";
  size_t count = 0;
  for (size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 50u);
  // The size check shows that nothing but these 50 lines was printed.
  EXPECT_EQ(err.size(), 50 * line.size());
}

}  // namespace
