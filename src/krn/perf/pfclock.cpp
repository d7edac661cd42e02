// Performance clock.
#include "krn/perf/pfclock.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "krn/perf/pfclock_int.h"

// Every POSIX clock read and resolution query goes through these two pointers, which start at the
// C library functions; choose_posix_clock and read_posix call them instead of the library
// directly.
int (*PfIClockGettime)(clockid_t, struct timespec*) = clock_gettime;
int (*PfIClockGetres)(clockid_t, struct timespec*) = clock_getres;

namespace {

// Signature shared by pfclock1 and pfclock2, the two counters a selection can hold.
typedef QOR_UINT (*CounterFn)(void);

// 2^32 microseconds is about 4294.97 seconds; the constant keeps the whole seconds.
constexpr QOR_UINT kTimeOfDayInterval = 4294;  // seconds until the time-of-day counter wraps
constexpr QOR_UINT kReversedDiff = 0xFFF0BDC0u;
// Tries per call in read_posix; after this many failures it returns 0.
constexpr int kReadAttempts = 50;
// Calibration: short delays keep it to a few milliseconds; the tolerance of
// the check measurement scales the 499 ticks per 150 ms of a long one.
constexpr QOR_UINT kCalibrationDelayUs = 200;
// Largest difference, in ticks, between the check measurement and elapsed microseconds times rate
// / 10 for which adjust_clock accepts a rate at once.
constexpr QOR_UINT kCheckTolerance = 3;
// Rounds of measure-then-check in adjust_clock; when no round passes the check, the rate whose
// check came closest is used.
constexpr int kCalibrationPasses = 3;

struct PosixClock {
  clockid_t id;
  const char* name;
};
// Tried in this order by choose_posix_clock; the entry with id -1 ends the list and is never read.
const PosixClock kPosixClocks[] = {
    {CLOCK_PROCESS_CPUTIME_ID, "POSIX FAST PROCESS CPUTIME CLOCK (CLOCK_PROCESS_CPUTIME_ID)"},
    {CLOCK_MONOTONIC, "POSIX MONOTONIC CLOCK (CLOCK_MONOTONIC)"},
    {CLOCK_REALTIME, "POSIX REALTIME CLOCK (CLOCK_REALTIME)"},
    {static_cast<clockid_t>(-1), "ERROR: NO POSIX CLOCK AVAILABLE !!!"},
};

// -1 until the first clock use runs choose_posix_clock; PfIReset sets it back.
clockid_t posix_clock_source = -1;
bool time_of_day_fallback = false;  // no POSIX clock could be read

// A null counter means none is chosen yet: pfclock, PfStatisticClock and PfRuntimeClock fill it
// from the environment on their first call, and the PfSet functions overwrite it.
CounterFn pf_act_clock = nullptr;
CounterFn pf_act_stat_clock = nullptr;
CounterFn pf_act_runtime_clock = nullptr;

// Rate in tenths of ticks per microsecond and its rounded whole value; the defaults 10 and 1
// describe a microsecond counter until calibration replaces them.
QOR_UINT pfclks_per_mu10 = 10;
QOR_UINT pfclks_per_mu = 1;
// Reading cost in tenths of a tick and rounded to whole ticks, as set by pfset_adjust.
QOR_UINT pfclk_null_time10 = 0;
QOR_UINT pfclk_null_time = 0;
// Nonzero once calibration has started or pfset_adjust ran; calibrate_if_needed calibrates only
// while it is 0.
int pfset_called = 0;
// Largest counter value before a wrap, used by wrap_diff; adjust_clock lowers it to 0x80000000
// while it measures, and set_limits_from_rate sets it from the rate.
QOR_UINT max_pfclock_val = 0xFFFFFFFFu;
QOR_UINT max_interval_sec = kTimeOfDayInterval;
const QOR_ULLONG max_pfnanoclock_val = UINT64_MAX;
// Previous reading for PfTime2 calls that pass a null last.
QOR_UINT pftime_last = 0;

// Only the exact, case-sensitive words "qor_clock" and "gettimeofday" are recognised; an unset
// variable gives pfclock1, and any other value is reported on stderr and also gives pfclock1.
CounterFn counter_from_env(const char* name) {
  const char* v = getenv(name);
  if (!v || strcmp(v, "qor_clock") == 0) return pfclock1;
  if (strcmp(v, "gettimeofday") == 0) return pfclock2;
  fprintf(stderr, "*** ERROR => bad %s variable >%s<\n", name, v);
  return pfclock1;
}

// Picks the first readable clock of the list; the process CPU-time clock only
// when "PFCLOCK" asks for the internal clock. With none, the time of day
// stands in instead of ending the process.
void choose_posix_clock() {
  // The CPU-time clock is allowed only when clock_getcpuclockid succeeds for this process and
  // PFCLOCK equals "qor_clock" ignoring case, so "QOR_CLOCK" enables it here, while
  // counter_from_env reports that spelling as bad.
  bool allow_cpu = false;
  clockid_t cpu;
  if (clock_getcpuclockid(0, &cpu) != 0) {
    fprintf(stderr, "POSIX_CLOCK: System tells us not to use the fastest CPU clock (%d) - it will probably be unreliable!\n",
            static_cast<int>(CLOCK_PROCESS_CPUTIME_ID));
  } else {
    const char* v = getenv("PFCLOCK");
    if (v && strcasecmp(v, "qor_clock") == 0) {
      fprintf(stderr, "POSIX_CLOCK: I will try to use the fast internal CPU clock (%d) due to environment variable PFCLOCK=qor_clock\n",
              static_cast<int>(CLOCK_PROCESS_CPUTIME_ID));
      allow_cpu = true;
    }
  }
  for (const PosixClock& c : kPosixClocks) {
    if (c.id == static_cast<clockid_t>(-1)) break;
    if (c.id == CLOCK_PROCESS_CPUTIME_ID && !allow_cpu) continue;
    struct timespec ts;
    // A clock is taken only when a real read succeeds; one that fails is skipped and the next in
    // the list is tried.
    if (PfIClockGettime(c.id, &ts) == 0) {
      posix_clock_source = c.id;
      return;
    }
  }
  fprintf(stderr, "POSIX_CLOCK: NO POSIX CLOCK FOUND. Exitting...\n");
  // From here on pfnanoclock and PfNanoClockResolution use gettimeofday; CLOCK_REALTIME is stored
  // so the source no longer reads -1 and selection is not repeated.
  time_of_day_fallback = true;
  posix_clock_source = CLOCK_REALTIME;
}

// Every path that reads the POSIX clock calls this first, so selection runs once, on the first
// reading.
void ensure_posix_clock() {
  if (posix_clock_source == static_cast<clockid_t>(-1)) choose_posix_clock();
}

// Microseconds are scaled to nanoseconds, so the last three digits are always zero.
QOR_ULLONG time_of_day_ns() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<QOR_ULLONG>(tv.tv_sec) * 1000000000u + static_cast<QOR_ULLONG>(tv.tv_usec) * 1000u;
}

// seconds * 10^9 + nanoseconds of fn on the chosen clock; 0 after 50 failures.
QOR_ULLONG read_posix(int (*fn)(clockid_t, struct timespec*), const char* what) {
  for (int i = 0; i < kReadAttempts; ++i) {
    struct timespec ts;
    int ret = fn(posix_clock_source, &ts);
    if (ret == 0) return static_cast<QOR_ULLONG>(ts.tv_sec) * 1000000000u + static_cast<QOR_ULLONG>(ts.tv_nsec);
    fprintf(stderr, "POSIX_CLOCK: ERROR in %s() !!!!! (ret = %d)\n", what, ret);
  }
  return 0;
}

// Called after the rate changes. The interval is the counter span in seconds, capped at the
// time-of-day wrap: at rate 1, UINT64_MAX / 10^6 is about 1.8e13 seconds, so the result is 4294.
void set_limits_from_rate() {
  max_pfclock_val = static_cast<QOR_UINT>(UINT64_MAX / pfclks_per_mu);
  QOR_ULLONG sec = UINT64_MAX / 1000000u / pfclks_per_mu;
  max_interval_sec = sec < kTimeOfDayInterval ? static_cast<QOR_UINT>(sec) : kTimeOfDayInterval;
}

// Rounds tenths to the nearest whole number: 14 gives 1, 15 gives 2.
QOR_UINT rounded_tenth(QOR_UINT v10) { return (v10 + 5) / 10; }

// Lazy calibration entry used by pfclock1 and by the pfget getters that calibrate.
void calibrate_if_needed() {
  if (!pfset_called) init_globals();
}

// Forward distance from last to now on a counter that wraps after max_pfclock_val. With the
// maximum 0xFFFFFFFF, last 0xFFFFFFF0 and now 5 give 15 + 5 + 1 = 21. The 64-bit sum keeps maximum
// + 1 from overflowing.
QOR_UINT wrap_diff(QOR_UINT last, QOR_UINT now) {
  if (now >= last) return now - last;
  return static_cast<QOR_UINT>(static_cast<QOR_ULLONG>(max_pfclock_val) - last + now + 1);
}

}  // namespace

// Puts every piece of state back to its initial value, so the next reading selects a clock and
// calibrates again.
void PfIReset(void) {
  posix_clock_source = -1;
  time_of_day_fallback = false;
  pf_act_clock = pf_act_stat_clock = pf_act_runtime_clock = nullptr;
  pfclks_per_mu10 = 10;
  pfclks_per_mu = 1;
  pfclk_null_time10 = pfclk_null_time = 0;
  pfset_called = 0;
  max_pfclock_val = 0xFFFFFFFFu;
  max_interval_sec = kTimeOfDayInterval;
  pftime_last = 0;
}

clockid_t PfIPosixClock(void) { return posix_clock_source; }
QOR_UINT PfIMaxClockValue(void) { return max_pfclock_val; }

extern "C" {

QOR_UINT pfclock(void) {
  // The selection is made once; later changes to PFCLOCK have no effect until PfSetClock or
  // PfIReset.
  if (!pf_act_clock) pf_act_clock = counter_from_env("PFCLOCK");
  return pf_act_clock();
}

QOR_UINT PfStatisticClock(void) {
  if (!pf_act_stat_clock) pf_act_stat_clock = counter_from_env("PFSTATCLOCK");
  return pf_act_stat_clock();
}

QOR_UINT PfRuntimeClock(PF_CLOCK_TYPE type) {
  switch (type) {
    // PF_DEFAULT_CLOCK keeps its own lazily chosen selection, separate from pfclock's, although
    // both read PFCLOCK.
    case PF_DEFAULT_CLOCK:
      if (!pf_act_runtime_clock) pf_act_runtime_clock = counter_from_env("PFCLOCK");
      return pf_act_runtime_clock();
    case PF_GETTIMEOFDAY: return pfclock2();
    case PF_QOR_CLOCK: return pfclock1();
  }
  return 0;
}

int PfSetClock(PF_CLOCK_TYPE type) {
  // PF_DEFAULT_CLOCK and unknown types leave the current selection unchanged; 0 is returned in
  // every case.
  if (type == PF_GETTIMEOFDAY) pf_act_clock = pfclock2;
  else if (type == PF_QOR_CLOCK) pf_act_clock = pfclock1;
  return 0;
}

int PfSetStatisticClock(PF_CLOCK_TYPE type) {
  if (type == PF_GETTIMEOFDAY) pf_act_stat_clock = pfclock2;
  else if (type == PF_QOR_CLOCK) pf_act_stat_clock = pfclock1;
  return 0;
}

int PfSetRuntimeClock(PF_CLOCK_TYPE type) {
  if (type == PF_GETTIMEOFDAY) pf_act_runtime_clock = pfclock2;
  else if (type == PF_DEFAULT_CLOCK || type == PF_QOR_CLOCK) pf_act_runtime_clock = pfclock1;
  return 0;
}

// Anything other than pfclock1, including no selection yet, is reported as PF_GETTIMEOFDAY.
PF_CLOCK_TYPE PfGetStatisticClock(void) { return pf_act_stat_clock == pfclock1 ? PF_QOR_CLOCK : PF_GETTIMEOFDAY; }
PF_CLOCK_TYPE PfGetRuntimeClock(void) { return pf_act_runtime_clock == pfclock1 ? PF_QOR_CLOCK : PF_GETTIMEOFDAY; }

QOR_UINT pfclock1(void) {
  calibrate_if_needed();
  // The nanosecond reading is divided down to microseconds and cut to 32 bits, so the counter
  // wraps every 2^32 microseconds.
  return static_cast<QOR_UINT>(pfnanoclock() / 1000u);
}

QOR_UINT pfclock2(void) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  // Keeps the low 32 bits of the microsecond time, so it wraps about every 4295 seconds.
  return static_cast<QOR_UINT>(static_cast<QOR_ULLONG>(tv.tv_sec) * 1000000u + static_cast<QOR_ULLONG>(tv.tv_usec));
}

void pfclock3(time_t* seconds, long* microseconds) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  *seconds = tv.tv_sec;
  *microseconds = static_cast<long>(tv.tv_usec);
}

QOR_ULLONG pfnanoclock(void) {
  ensure_posix_clock();
  if (time_of_day_fallback) return time_of_day_ns();
  return read_posix(PfIClockGettime, "get_posix_nanoseconds");
}

QOR_ULLONG PfNanoClockResolution(void) {
  ensure_posix_clock();
  // gettimeofday counts in microseconds, so the fallback reports 1000 ns.
  if (time_of_day_fallback) return 1000;
  return read_posix(PfIClockGetres, "get_posix_nanosecond_resolution");
}

// UINT64_MAX / 10^9 gives 18446744073 seconds.
QOR_ULLONG PfNanoClockInterval(void) { return max_pfnanoclock_val / 1000000000u; }

QOR_UINT pfclock_diff(QOR_UINT t1, QOR_UINT t2) {
  QOR_UINT d = wrap_diff(t1, t2);
  // Example: t1 = 100 and t2 = 50 with the 32-bit maximum give 2^32 - 50, which is above the
  // limit, so 0.
  return d >= kReversedDiff ? 0 : d;
}

QOR_UINT timeval_diff(const struct timeval* earlier, const struct timeval* later) {
  long long us = (static_cast<long long>(later->tv_sec) - earlier->tv_sec) * 1000000LL +
                 (static_cast<long long>(later->tv_usec) - earlier->tv_usec);
  return static_cast<QOR_UINT>(us);
}

int PfTime2(PF_CLOCK_TYPE type, QOR_UINT* last, QOR_UINT* diff) {
  if (!last) last = &pftime_last;
  QOR_UINT now = PfRuntimeClock(type);
  // A *last of 0 counts as no earlier reading, so the first call reports 0 ticks.
  QOR_UINT d = *last == 0 ? 0 : wrap_diff(*last, now);
  if (diff) *diff = d;
  *last = now;
  return 0;
}

int PfTime(PF_CLOCK_TYPE type, QOR_UINT* diff) { return PfTime2(type, nullptr, diff); }

QOR_UINT PfClock2Interval(void) { return kTimeOfDayInterval; }

QOR_UINT PfClock1Interval(void) {
  // Read only to trigger calibration, which sets max_interval_sec from the rate.
  pfclock1();
  return max_interval_sec;
}

QOR_UINT PfIntervalSize(PF_CLOCK_TYPE type) {
  if (type == PF_GETTIMEOFDAY) return kTimeOfDayInterval;
  if (type == PF_QOR_CLOCK) return PfClock1Interval();
  return 0;
}

// Returns the elapsed microseconds, at least usec + 1, measured with timeval_diff on each check.
QOR_UINT delay_usec(QOR_UINT usec) {
  struct timeval start, now;
  gettimeofday(&start, nullptr);
  QOR_UINT passed;
  do {
    gettimeofday(&now, nullptr);
    passed = timeval_diff(&start, &now);
  } while (passed <= usec);
  return passed;
}

// Over 200 passes, it times 20 further readings after a first one and keeps the smallest span of
// at most 159 ticks. Halving the span turns ticks per 20 readings into tenths of a tick per
// reading: 40 ticks give 20, two ticks each. The result is 0 when no pass stays within 159.
QOR_UINT clock_null_time(void) {
  QOR_UINT best = UINT32_MAX;
  for (int pass = 0; pass < 200; ++pass) {
    QOR_UINT first = pfclock(), last = first;
    for (int i = 0; i < 20; ++i) last = pfclock();
    QOR_UINT d = pfclock_diff(first, last);
    if (d <= 159 && d < best) best = d;
  }
  return best == UINT32_MAX ? 0 : best / 2;  // 20 readings, in tenths of one
}

// Measures rate10 against gettimeofday. The average cost of one gettimeofday call over 1000 calls,
// in whole microseconds, is added to each elapsed time.
QOR_UINT adjust_clock(void) {
  max_pfclock_val = 0x80000000u;
  struct timeval t0, t1;
  gettimeofday(&t0, nullptr);
  for (int i = 0; i < 1000; ++i) gettimeofday(&t1, nullptr);
  const QOR_UINT tod_cost = timeval_diff(&t0, &t1) / 1000;
  QOR_UINT best = 10, best_diff = UINT32_MAX;
  for (int pass = 0; pass < kCalibrationPasses; ++pass) {
    pfclks_per_mu = 1;
    pfclks_per_mu10 = 10;
    QOR_UINT rate = UINT32_MAX;
    for (int i = 0; i < 3; ++i) {
      QOR_UINT c0 = pfclock();
      gettimeofday(&t0, nullptr);
      delay_usec(kCalibrationDelayUs);
      QOR_UINT c1 = pfclock();
      gettimeofday(&t1, nullptr);
      QOR_ULLONG ticks = pfclock_diff(c0, c1);
      // Ticks * 100 / microseconds, rounded to tenths: 2000 ticks over 198 + 2 µs give 1000, and
      // (1000 + 5) / 10 = 100, ten ticks per microsecond. The smallest of three samples is kept.
      QOR_ULLONG r = (ticks * 100 / (timeval_diff(&t0, &t1) + tod_cost) + 5) / 10;
      if (r < rate) rate = static_cast<QOR_UINT>(r);
    }
    pfclks_per_mu10 = rate;
    pfclks_per_mu = rounded_tenth(rate) ? rounded_tenth(rate) : 1;
    QOR_UINT c0 = pfclock();
    gettimeofday(&t0, nullptr);
    delay_usec(kCalibrationDelayUs);
    QOR_UINT c1 = pfclock();
    gettimeofday(&t1, nullptr);
    // A second delay checks the rate; a difference of at most kCheckTolerance ticks from the
    // expected count accepts it at once.
    long long expected = static_cast<long long>(timeval_diff(&t0, &t1)) * rate / 10;
    long long diff = static_cast<long long>(pfclock_diff(c0, c1)) - expected;
    QOR_UINT d = static_cast<QOR_UINT>(diff < 0 ? -diff : diff);
    if (d <= kCheckTolerance) return rate;
    if (d < best_diff) {
      best_diff = d;
      best = rate;
    }
  }
  return best;
}

int pfinit_clock(QOR_UINT* rate10, QOR_UINT* cost10) {
  ensure_posix_clock();
  // Set before adjust_clock: its pfclock calls reach pfclock1, whose calibrate_if_needed would
  // otherwise start calibration again from inside itself.
  pfset_called = 1;
  QOR_UINT rate = adjust_clock();
  pfclks_per_mu10 = rate;
  pfclks_per_mu = rounded_tenth(rate) ? rounded_tenth(rate) : 1;
  set_limits_from_rate();
  QOR_UINT cost = clock_null_time();
  if (rate10) *rate10 = rate;
  if (cost10) *cost10 = cost;
  return 0;
}

void init_globals(void) {
  QOR_UINT rate10 = 10, cost10 = 0;
  // The measured values go back through pfset_adjust, which also stores the rounded cost.
  pfinit_clock(&rate10, &cost10);
  pfset_adjust(rate10, cost10);
}

// Can also impose a known rate and cost without measuring; it marks calibration as done, so none
// runs later.
int pfset_adjust(QOR_UINT rate10, QOR_UINT cost10) {
  pfclks_per_mu10 = rate10;
  pfclk_null_time10 = cost10;
  pfclks_per_mu = rounded_tenth(rate10) ? rounded_tenth(rate10) : 1;
  pfclk_null_time = rounded_tenth(cost10);
  pfset_called = 1;
  set_limits_from_rate();
  return 0;
}

QOR_UINT pfget1_clks_per_mu(void) {
  calibrate_if_needed();
  return pfclks_per_mu;
}

QOR_UINT pfget2_clks_per_mu10(void) {
  calibrate_if_needed();
  return pfclks_per_mu10;
}

QOR_UINT pfget3_clk_null_time(void) {
  calibrate_if_needed();
  return pfclk_null_time;
}

QOR_UINT pfget4_clk_null_time10(void) {
  calibrate_if_needed();
  return pfclk_null_time10;
}

int pfget5_adjust(QOR_UINT* rate, QOR_UINT* cost) {
  *rate = pfget1_clks_per_mu();
  *cost = pfget3_clk_null_time();
  return 0;
}

// Unlike the other getters it does not calibrate, so before calibration it returns the defaults 10
// and 0.
int pfget6_adjust10(QOR_UINT* rate10, QOR_UINT* cost10) {
  *rate10 = pfclks_per_mu10;
  *cost10 = pfclk_null_time10;
  return 0;
}

}  // extern "C"
