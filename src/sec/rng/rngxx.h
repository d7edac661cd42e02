// Random generator: pseudo-random bytes from a 32-byte secret state, seeded
// and reseeded from timing jitter (clock() granules and a high-resolution
// timer) and from the operating system's entropy (getrandom), which it also
// draws on in every step.
//
// Results: 0 success, 1 not initialised, 2 a hash failed. Output buffers may
// hold the bytes of the steps that succeeded before a failure. Steps are
// serialised by a process-wide lock, so threads never draw from the same
// state.
#ifndef SEC_RNG_RNGXX_H
#define SEC_RNG_RNGXX_H

#include <stdio.h>

#include "flat/qortypes.h"

#ifdef __cplusplus
extern "C" {
#endif

// Initialises with at least 128 bits (once per process), then fills count
// bytes. The entry point for keys, salts and padding.
int Rng_PseudoRandomConvenience(QOR_RAW* buffer, QOR_UINT count);
// Seeds with `bits` (clamped to 40..256) fresh samples unless that strength
// was reached and force is 0. Returns the high-resolution timer's resolution.
QOR_UINT Rng_PseudoRandomInit(QOR_UINT bits, QOR_BOOL force);
// count bytes, 16 per generator step.
int Rng_PseudoRandom(QOR_RAW* buffer, QOR_UINT count);
// count bytes straight from samples (64 samples per 16 bytes), independent of
// the generator state; slow.
int Rng_RealRandom(QOR_RAW* buffer, QOR_UINT count);
// The file the generator's trace lines go to.
void Rng_SetTracefile(FILE* file);

#ifdef __cplusplus
}
#endif

#endif
