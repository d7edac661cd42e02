// Performance clock: cheap interval counters.
//
// Two 32-bit wrapping counters: the time-of-day counter (seconds * 10^6 +
// microseconds of gettimeofday) and the POSIX counter (nanoseconds of the
// chosen POSIX clock / 1000), a 64-bit nanosecond clock, differences across
// the wrap, a choice of counter by the variables "PFCLOCK" and "PFSTATCLOCK"
// ("qor_clock" or "gettimeofday"), and a calibration of the counter's rate
// and reading cost. The first reading that needs the calibration runs it; it
// takes a few milliseconds. Selections and calibration values are plain
// process-wide variables: the first use is expected before threads read the
// clocks.
#ifndef KRN_PERF_PFCLOCK_H
#define KRN_PERF_PFCLOCK_H

#include <sys/time.h>
#include <time.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum { PF_DEFAULT_CLOCK = 0, PF_GETTIMEOFDAY = 1, PF_QOR_CLOCK = 2 } PF_CLOCK_TYPE;

QOR_UINT pfclock(void);            // counter chosen by "PFCLOCK"
QOR_UINT PfStatisticClock(void);   // counter chosen by "PFSTATCLOCK"
// PF_DEFAULT_CLOCK: the runtime counter (chosen by "PFCLOCK"); the named
// counter otherwise; 0 for any other type.
QOR_UINT PfRuntimeClock(PF_CLOCK_TYPE type);
int PfSetClock(PF_CLOCK_TYPE type);
int PfSetStatisticClock(PF_CLOCK_TYPE type);
int PfSetRuntimeClock(PF_CLOCK_TYPE type);  // PF_DEFAULT_CLOCK is the POSIX counter
PF_CLOCK_TYPE PfGetStatisticClock(void);
PF_CLOCK_TYPE PfGetRuntimeClock(void);

QOR_UINT pfclock1(void);  // POSIX counter; calibrates on first use
QOR_UINT pfclock2(void);  // time-of-day counter
void pfclock3(time_t* seconds, long* microseconds);
// Nanoseconds of the chosen POSIX clock; 0 when it cannot be read.
QOR_ULLONG pfnanoclock(void);
QOR_ULLONG PfNanoClockResolution(void);
QOR_ULLONG PfNanoClockInterval(void);  // the nanosecond clock's range in seconds

// t2 - t1 across one wrap at the counter's largest value; a difference of
// 0xFFF0BDC0 (2^32 - 10^6) or more is taken for a reversed pair and gives 0.
QOR_UINT pfclock_diff(QOR_UINT t1, QOR_UINT t2);
QOR_UINT timeval_diff(const struct timeval* earlier, const struct timeval* later);
// Reads PfRuntimeClock(type); *diff is the ticks since *last (0 when *last is
// 0); the reading becomes *last. A null last uses one process-wide value.
int PfTime2(PF_CLOCK_TYPE type, QOR_UINT* last, QOR_UINT* diff);
int PfTime(PF_CLOCK_TYPE type, QOR_UINT* diff);
QOR_UINT PfClock2Interval(void);  // 4294 s
QOR_UINT PfClock1Interval(void);
QOR_UINT PfIntervalSize(PF_CLOCK_TYPE type);  // seconds; 0 for unknown types

// Busy-waits until more than usec microseconds of the time of day passed.
QOR_UINT delay_usec(QOR_UINT usec);
QOR_UINT clock_null_time(void);  // reading cost, tenths of a tick
QOR_UINT adjust_clock(void);     // rate, ticks per microsecond * 10
int pfinit_clock(QOR_UINT* rate10, QOR_UINT* cost10);
void init_globals(void);
int pfset_adjust(QOR_UINT rate10, QOR_UINT cost10);
QOR_UINT pfget1_clks_per_mu(void);
QOR_UINT pfget2_clks_per_mu10(void);
QOR_UINT pfget3_clk_null_time(void);
QOR_UINT pfget4_clk_null_time10(void);
int pfget5_adjust(QOR_UINT* rate, QOR_UINT* cost);
int pfget6_adjust10(QOR_UINT* rate10, QOR_UINT* cost10);

#ifdef __cplusplus
}
#endif

#endif
