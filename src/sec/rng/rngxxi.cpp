// Entropy pool and generator step.
#include "sec/rng/rngxxi.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include "krn/ha/haxx.h"
#include "krn/ha/haxxbytes.h"

namespace {

using krn_ha::wipe;

QOR_UINT EntropyPool[RNG_POOL_SIZE];
volatile QOR_UINT nValuesInEntropyPool = 0;
// Bytes 0..31 the secret state; 32..35 take the word shifted out of it.
QOR_RAW RandomPoolPlusUINT[RNG_STATE_SIZE + 4];
QOR_BOOL bPrngInitialized = 0;
QOR_UINT PrngStrength = 128;
bool shift_next = true;  // steps alternate: shift the timer in, or pool it
unsigned long steps_total = 0;  // steps since the process started, for the trace

// getrandom, repeated until the buffer is full; zeros remain only when the
// system has no getrandom at all.
void system_entropy(QOR_RAW* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    ssize_t n = getrandom(buffer + done, length - done, 0);
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno != EINTR) break;
  }
  if (done < length) memset(buffer + done, 0, length - done);
}

void sample_from_clock(QOR_UINT* counter, QOR_UINT* timer) { iRng_GetRealRandom(counter, timer); }

}  // namespace

void (*iRngSample)(QOR_UINT*, QOR_UINT*) = sample_from_clock;
QOR_UINT (*iRngStepTimer)(void) = iRng_HighResTimer;
void (*iRngSystemEntropy)(QOR_RAW*, size_t) = system_entropy;

void iRngResetPool() {
  memset(EntropyPool, 0, sizeof EntropyPool);
  nValuesInEntropyPool = 0;
  wipe(RandomPoolPlusUINT, sizeof RandomPoolPlusUINT);
  __atomic_store_n(&bPrngInitialized, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&PrngStrength, 128u, __ATOMIC_RELAXED);
  shift_next = true;
  steps_total = 0;
}

QOR_UINT iRngCounted(void) { return nValuesInEntropyPool; }
const QOR_RAW* iRngState(void) { return RandomPoolPlusUINT; }

extern "C" {

// A sample waits for any change of clock(), a few microseconds: waiting for a
// 10 ms granule of processor time per sample would cost 0.6 s for a seeding
// of 128 samples, and the operating system's entropy carries the seeding.
void iRng_GetRealRandom(QOR_UINT* counter, QOR_UINT* timer) {
  const clock_t first = clock();
  QOR_UINT calls = 1;
  while (clock() == first && calls < 0xFFFFFFFFu) ++calls;
  *counter = calls;
  *timer = iRng_HighResTimer();
}

QOR_UINT iRng_AddRandomness(QOR_UINT sample, int entropy) {
  QOR_UINT n = nValuesInEntropyPool;
  if (entropy && n < RNG_POOL_SIZE) {
    EntropyPool[n] = sample;
    nValuesInEntropyPool = ++n;
  }
  return n;
}

QOR_BOOL iRng_GetPrngInitialized(void) { return __atomic_load_n(&bPrngInitialized, __ATOMIC_ACQUIRE); }
void iRng_SetPrngInitialized(QOR_BOOL flag) { __atomic_store_n(&bPrngInitialized, flag, __ATOMIC_RELEASE); }

QOR_UINT iRng_GetPrngStrength(void) {
  return iRng_GetPrngInitialized() ? __atomic_load_n(&PrngStrength, __ATOMIC_ACQUIRE) : 0;
}

int iRng_SetPrngStrength(QOR_UINT strength) {
  if (!iRng_GetPrngInitialized()) return 1;
  __atomic_store_n(&PrngStrength, strength, __ATOMIC_RELEASE);
  return 0;
}

static void raise_strength(QOR_UINT n) {
  if (iRng_GetPrngInitialized() && __atomic_load_n(&PrngStrength, __ATOMIC_ACQUIRE) < n) iRng_SetPrngStrength(n);
}

QOR_UINT iRng_FillEntropyPool(QOR_UINT n, QOR_BOOL force) {
  if (n > RNG_POOL_SIZE) n = RNG_POOL_SIZE;
  QOR_UINT i;
  if (force) {
    memset(EntropyPool, 0, sizeof EntropyPool);
    if (iRng_GetPrngInitialized()) iRng_SetPrngStrength(n);
    i = 0;
  } else {
    const QOR_UINT counted = nValuesInEntropyPool;
    if (n < counted) return counted;
    memset(EntropyPool + counted, 0, (n - counted) * sizeof(QOR_UINT));
    raise_strength(n);
    i = counted;
  }
  while (i < n) {
    QOR_UINT counter, timer;
    iRngSample(&counter, &timer);
    EntropyPool[i++] = counter;
    if (i < RNG_POOL_SIZE) EntropyPool[i++] = timer;
  }
  nValuesInEntropyPool = n;
  // Uncounted filler from a private seed (the time and the system's entropy):
  // seeding glibc's rand with the time would repeat between runs and change
  // the host program's rand sequence.
  unsigned int seed = static_cast<unsigned int>(time(nullptr));
  unsigned int extra = 0;
  iRngSystemEntropy(reinterpret_cast<QOR_RAW*>(&extra), sizeof extra);
  seed ^= extra;
  for (QOR_UINT k = n; k < RNG_POOL_SIZE; ++k) EntropyPool[k] = static_cast<QOR_UINT>(rand_r(&seed));
  wipe(&seed, sizeof seed);
  return n;
}

void iRng_CompleteUpdate(void) {
  const QOR_UINT counted = nValuesInEntropyPool;
  haxx_CTX ctx;
  if (haHashAll(&ctx, reinterpret_cast<QOR_RAW*>(EntropyPool), counted * 4, HA_ALG_SHA256, 0, 0) != 0) {
    wipe(&ctx, sizeof ctx);
    RNG_TRACE_ERR("%.64s() Hash-error in function: 'haHashAll'.\n", __func__);
    return;
  }
  for (int i = 0; i < RNG_STATE_SIZE; ++i) RandomPoolPlusUINT[i] ^= ctx.digest.sha256[i];
  wipe(&ctx, sizeof ctx);
  raise_strength(counted);
  wipe(EntropyPool, sizeof EntropyPool);
  nValuesInEntropyPool = 0;
}

int iRng_RenewState(void) {
  if (!iRng_GetPrngInitialized()) return 0;
  QOR_RAW input[RNG_STATE_SIZE + sizeof(pid_t) + RNG_SYSTEM_ENTROPY];
  memcpy(input, RandomPoolPlusUINT, RNG_STATE_SIZE);
  const pid_t pid = getpid();
  memcpy(input + RNG_STATE_SIZE, &pid, sizeof pid);
  iRngSystemEntropy(input + RNG_STATE_SIZE + sizeof pid, RNG_SYSTEM_ENTROPY);
  haxx_CTX ctx;
  const int rc = haHashAll(&ctx, input, sizeof input, HA_ALG_SHA256, 0, 0);
  wipe(input, sizeof input);
  if (rc == 0) {
    memcpy(RandomPoolPlusUINT, ctx.digest.sha256, RNG_STATE_SIZE);
  } else {
    RNG_TRACE_ERR("%.64s() : SHA-256 hash alg. returned with returncode: %d\n", __func__, rc);
  }
  wipe(&ctx, sizeof ctx);
  return rc == 0 ? 0 : 2;
}

int iRng_RandomStep(OctetString* out) {
  out->noctets = 0;
  ++steps_total;
  if (nValuesInEntropyPool >= 128) {
    iRng_CompleteUpdate();
    RNG_TRACE(3, "RANDOM: Did CompleteUpdate after %lu calls, size: %d, values in entropy-pool = %u\n", steps_total,
              RNG_POOL_SIZE, static_cast<unsigned>(nValuesInEntropyPool));
  }
  haxx_CTX ctx;
  int rc = haHashAll(&ctx, RandomPoolPlusUINT, RNG_STATE_SIZE, HA_ALG_MD5, 0, 0);
  if (rc != 0) {
    wipe(&ctx, sizeof ctx);
    RNG_TRACE_ERR("%.64s() : MD5 hash alg. returned with returncode: %d\n", __func__, rc);
    return 2;
  }
  memcpy(out->octets, ctx.digest.md5, RNG_OUTPUT_SIZE);
  out->noctets = RNG_OUTPUT_SIZE;

  const QOR_UINT timer = iRngStepTimer();
  if (shift_next) {
    memmove(RandomPoolPlusUINT + 4, RandomPoolPlusUINT, RNG_STATE_SIZE);
    memcpy(RandomPoolPlusUINT, &timer, 4);
  } else {
    iRng_AddRandomness(timer, 1);
  }
  shift_next = !shift_next;

  // New state: SHA-256 of the 36 bytes followed by fresh system entropy.
  QOR_RAW input[RNG_STATE_SIZE + 4 + RNG_SYSTEM_ENTROPY];
  memcpy(input, RandomPoolPlusUINT, RNG_STATE_SIZE + 4);
  iRngSystemEntropy(input + RNG_STATE_SIZE + 4, RNG_SYSTEM_ENTROPY);
  rc = haHashAll(&ctx, input, sizeof input, HA_ALG_SHA256, 0, 0);
  wipe(input, sizeof input);
  if (rc != 0) {
    iRng_SetPrngInitialized(0);
    wipe(&ctx, sizeof ctx);
    RNG_TRACE_ERR("%.64s() : SHA-256 hash alg. returned with returncode: %d\n", __func__, rc);
    return 2;
  }
  memcpy(RandomPoolPlusUINT, ctx.digest.sha256, RNG_STATE_SIZE);
  wipe(&ctx, sizeof ctx);
  return 0;
}

}  // extern "C"
