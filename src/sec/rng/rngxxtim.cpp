// High-resolution timer of the random generator.
#include <time.h>

#include "krn/perf/pfclock.h"
#include "sec/rng/rngxxi.h"

namespace {
// The two flags pick the sample source: pfnanoclock when bUsePfnanoclockTimer is set, else pfclock
// while bUseDefaultHrTimer is set, else the process CPU-time clock. The starting values give
// pfclock until iRng_InitHighResTimer chooses.
QOR_BOOL bUsePfnanoclockTimer = 0;
QOR_BOOL bUseDefaultHrTimer = 1;
}  // namespace

// Puts back the starting choice (pfclock), so a later iRng_InitHighResTimer chooses afresh.
void iRngResetTimer() {
  bUsePfnanoclockTimer = 0;
  bUseDefaultHrTimer = 1;
}

extern "C" {

QOR_UINT iRng_HighResTimer(void) {
  QOR_UINT r;
  if (bUsePfnanoclockTimer) {
    const QOR_ULLONG v = pfnanoclock();
    // Folds the 64-bit count into 32 bits by XORing the quotient and remainder by 0xFFFFFFFF; v =
    // 4294967301 gives quotient 1 and remainder 6, so r = 7.
    r = static_cast<QOR_UINT>((v / 0xFFFFFFFFu) ^ (v % 0xFFFFFFFFu));
  } else if (bUseDefaultHrTimer) {
    return pfclock();
  } else {
    struct timespec ts = {0, 0};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    r = static_cast<QOR_UINT>(ts.tv_nsec) ^ static_cast<QOR_UINT>(ts.tv_sec);
  }
  // A zero sample from either branch is replaced by pfclock's value.
  return r != 0 ? r : pfclock();
}

QOR_UINT iRng_InitHighResTimer(void) {
  QOR_UINT result = 0;
  struct timespec res;
  // The CPU-time clock is taken only when its resolution is at most 1000 ns; the result is then
  // ticks per second, so 1 ns gives 1000000000.
  if (clock_getres(CLOCK_PROCESS_CPUTIME_ID, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0 &&
      res.tv_nsec <= 1000) {
    bUseDefaultHrTimer = 0;
    result = static_cast<QOR_UINT>(1000000000 / res.tv_nsec);
  }
  pfclock1();
  const QOR_ULLONG nano_res = PfNanoClockResolution();
  // A zero resolution gives rate 0 and threshold 0, which never exceeds result, so pfnanoclock is
  // not chosen then.
  const QOR_ULLONG rate = nano_res ? 1000000000u / nano_res : 0;
  const double threshold = 0.99 * static_cast<double>(rate);
  RNG_TRACE(2, "%.64s() :          Resolution of pfnanoclock-timer: %u  (threshold: %u)\n", __func__,
            static_cast<unsigned>(rate), static_cast<unsigned>(threshold));
  // pfnanoclock wins only when 99% of its rate beats the rate found so far. A 1 ns CPU clock
  // (1000000000) against a 1 ns pfnanoclock (threshold 990000000) keeps the CPU clock.
  if (threshold > static_cast<double>(result)) {
    bUsePfnanoclockTimer = 1;
    result = static_cast<QOR_UINT>(rate);
    if (rate > 1000000) bUseDefaultHrTimer = 0;
  }
  // Runs when neither clock turned the default off; it also overwrites result when pfnanoclock was
  // chosen at 1000000 ticks per second or fewer.
  if (bUseDefaultHrTimer) {
    PfSetClock(PF_QOR_CLOCK);
    pfclock();
    QOR_UINT size = PfIntervalSize(PF_QOR_CLOCK);
    if (size != 0) {
      result = 0xFFFFFFFFu / size;
      if (result > 1000000) {
        RNG_TRACE_WARN("%.64s() : A better high-resolution timer (res=%u) is available but not implemented.\n",
                       __func__, static_cast<unsigned>(result));
        result = 1000000;
      }
    } else {
      // When the QOR clock reports no interval size, gettimeofday is tried; if that size is zero
      // too, result keeps its earlier value.
      PfSetClock(PF_GETTIMEOFDAY);
      pfclock();
      size = PfIntervalSize(PF_GETTIMEOFDAY);
      if (size != 0) result = 0xFFFFFFFFu / size;
    }
  }
  pfclock();  // settles the counter iRng_HighResTimer falls back on
  RNG_TRACE(2, "%.64s() : Use pfnanoclock timer = %d;   Use default timer = %d;   Resolution of timer: %u\n", __func__,
            bUsePfnanoclockTimer, bUseDefaultHrTimer, static_cast<unsigned>(result));
  RNG_TRACE(2, RNG_TRACE_SEPARATOR);
  return result;
}

}  // extern "C"
