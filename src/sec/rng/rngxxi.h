// The generator's pool and step, its high-resolution timer and the seams its
// tests inject samples through. The callers of iRng_FillEntropyPool,
// iRng_CompleteUpdate and iRng_RandomStep hold the generator's lock.
#ifndef SEC_RNG_RNGXXI_H
#define SEC_RNG_RNGXXI_H

#include <stddef.h>
#include <stdio.h>

#include "flat/qortypes.h"
#include "krn/dptrc/dptrace.h"

#define RNG_POOL_SIZE 256
#define RNG_STATE_SIZE 32
#define RNG_OUTPUT_SIZE 16
#define RNG_SYSTEM_ENTROPY 32  // bytes of getrandom per seeding and per step

typedef struct {
  QOR_UINT noctets;
  QOR_RAW* octets;
} OctetString;

#ifdef __cplusplus
extern "C" {
#endif

// Fills the pool up to n counted samples (force: n fresh ones) and the rest
// with uncounted filler; the number counted.
QOR_UINT iRng_FillEntropyPool(QOR_UINT n, QOR_BOOL force);
// Folds the counted samples into the state (SHA-256, XOR) and empties the pool.
void iRng_CompleteUpdate(void);
// One step: 16 output bytes into out->octets; 0 or 2.
int iRng_RandomStep(OctetString* out);
// A new state from the state, the process id and fresh system entropy (a
// child of a fork, before its first step); 0, or 2 when the hash failed
// (the state is as it was). Nothing while not initialised.
int iRng_RenewState(void);
// One sample: clock() calls until its value changes, and the timer.
void iRng_GetRealRandom(QOR_UINT* counter, QOR_UINT* timer);
// Stores a sample when entropy is non-zero and the pool is not full; the count.
QOR_UINT iRng_AddRandomness(QOR_UINT sample, int entropy);
QOR_BOOL iRng_GetPrngInitialized(void);
void iRng_SetPrngInitialized(QOR_BOOL flag);
QOR_UINT iRng_GetPrngStrength(void);  // 0 while not initialised
int iRng_SetPrngStrength(QOR_UINT strength);  // 1 when not initialised
QOR_UINT iRng_HighResTimer(void);
QOR_UINT iRng_InitHighResTimer(void);

// Where the generator's trace lines go: the file of Rng_SetTracefile, else
// the program's default handle tf.
FILE* iRng_TraceFile(void);

#ifdef __cplusplus
}

// Trace statements of the generator: errors and warnings from level 1, with
// the location recorded.
#define RNG_TRACE_LEVEL_ONE(writer, ...)         \
  do {                                           \
    if (ct_level >= 1) {                         \
      DpLock();                                  \
      CTrcSaveLocation(__FILE__, __LINE__);      \
      writer(iRng_TraceFile(), __VA_ARGS__);     \
      DpUnlock();                                \
    }                                            \
  } while (0)
#define RNG_TRACE_ERR(...) RNG_TRACE_LEVEL_ONE(DpTrcErr, __VA_ARGS__)
#define RNG_TRACE_WARN(...) RNG_TRACE_LEVEL_ONE(DpTrcWarn, __VA_ARGS__)
#define RNG_TRACE(level, ...)                    \
  do {                                           \
    if (ct_level >= (level)) {                   \
      DpLock();                                  \
      DpTrc(iRng_TraceFile(), __VA_ARGS__);      \
      DpUnlock();                                \
    }                                            \
  } while (0)
#define RNG_TRACE_SEPARATOR "-----------------------------------------------------------\n"

// Test seams: where samples, step timer values and system entropy come from.
extern void (*iRngSample)(QOR_UINT* counter, QOR_UINT* timer);
extern QOR_UINT (*iRngStepTimer)(void);
extern void (*iRngSystemEntropy)(QOR_RAW* buffer, size_t length);
// Back to the state of a fresh process (the timer choice included).
void iRngReset(void);
QOR_UINT iRngCounted(void);
const QOR_RAW* iRngState(void);  // RNG_STATE_SIZE + 4 bytes
#endif

#endif
