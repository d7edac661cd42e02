// Test seams of the performance clock.
#ifndef KRN_PERF_PFCLOCK_INT_H
#define KRN_PERF_PFCLOCK_INT_H

#include <time.h>

#include "krn/perf/pfclock.h"

// The POSIX clock calls; tests put failing stand-ins here.
extern int (*PfIClockGettime)(clockid_t, struct timespec*);
extern int (*PfIClockGetres)(clockid_t, struct timespec*);
// Forgets selections, the chosen POSIX clock and the calibration.
void PfIReset(void);
// The chosen POSIX clock (-1: none yet; CLOCK_REALTIME also stands for the
// time of day when no POSIX clock could be read).
clockid_t PfIPosixClock(void);
QOR_UINT PfIMaxClockValue(void);

#endif
