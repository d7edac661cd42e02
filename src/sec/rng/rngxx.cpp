// Public entry points of the random generator.
#include "sec/rng/rngxx.h"

#include <pthread.h>
#include <string.h>

#include <atomic>

#include "flat/atfork.h"
#include "flat/forkhold.h"
#include "flat/nocancel.h"
#include "krn/ha/haxx.h"
#include "krn/ha/haxxbytes.h"
#include "sec/rng/rngxxi.h"

void iRngResetPool();
void iRngResetTimer();

namespace {

using krn_ha::wipe;

// Serialises initialisation and every step whatever the thread layer's level:
// the layer's critical sections do not lock before ThrProcInit, and two
// threads that step from the same state would get the same bytes.
forkhold::Mutex rng_lock;
bool timer_chosen = false;  // under rng_lock
QOR_UINT timer_resolution = 0;
FILE* fRngTraceFile = nullptr;  // under the trace lock

// Forks that made this process, counted by the child handler; the state
// is renewed once for each before the next step (under rng_lock), so that
// a child never steps from the state its parent steps from.
std::atomic<unsigned> forks_made{0};
unsigned forks_renewed = 0;  // under rng_lock

void count_fork() { forks_made.fetch_add(1, std::memory_order_relaxed); }

// Held across a fork by its own handlers (flat/forkhold.h): its holders
// step the generator, sample timers and read the system's entropy, and may
// write a trace line; none waits for another thread.
__attribute__((constructor(FORKHOLD_KERNEL))) void holdRngLockAcrossForks() {
  ForkHold<&rng_lock>::registerHandlers();
  flat::registerForkHandlers(nullptr, nullptr, count_fork);
}

// No cancel acts under the lock (getrandom and the trace's writes are
// cancellation points): a step is never left half done, nor its bytes on
// the stack.
struct Locked {
  Locked() { rng_lock.lock(); }
  ~Locked() { rng_lock.unlock(); }
  const flat::NoCancel noCancel;
};

// One step into out, from a state renewed after any fork (no output when
// the renewal failed); the fork count the step saw.
unsigned step_after_forks(OctetString* out) {
  Locked hold;
  const unsigned forks = forks_made.load(std::memory_order_relaxed);
  out->noctets = 0;
  if (forks != forks_renewed) {
    if (iRng_RenewState() != 0) return forks;
    forks_renewed = forks;
  }
  iRng_RandomStep(out);
  return forks;
}

// Chooses the high-resolution timer once for both generators, under
// rng_lock: the choice is written only here, so that the samples of
// Rng_RealRandom, taken outside the lock, find it settled.
QOR_UINT choose_timer() {
  if (!timer_chosen) {
    __atomic_store_n(&timer_resolution, iRng_InitHighResTimer(), __ATOMIC_RELEASE);
    timer_chosen = true;
  }
  return timer_resolution;
}

}  // namespace

void iRngReset(void) {
  Locked hold;
  iRngResetPool();
  iRngResetTimer();
  timer_chosen = false;
  __atomic_store_n(&timer_resolution, 0u, __ATOMIC_RELAXED);
}

extern "C" {

QOR_UINT Rng_PseudoRandomInit(QOR_UINT bits, QOR_BOOL force) {
  if (bits < 40) bits = 40;
  if (bits > 256) bits = 256;
  if (iRng_GetPrngStrength() >= bits && !force) return __atomic_load_n(&timer_resolution, __ATOMIC_ACQUIRE);
  Locked hold;
  // Asked again under the lock: threads that start at once seed once.
  if (iRng_GetPrngStrength() >= bits && !force) return timer_resolution;
  choose_timer();
  iRng_SetPrngInitialized(1);
  iRng_FillEntropyPool(bits, 1);
  iRng_CompleteUpdate();
  // The system's entropy goes into the state besides the collected samples.
  QOR_RAW os[RNG_SYSTEM_ENTROPY];
  iRngSystemEntropy(os, sizeof os);
  QOR_RAW* state = const_cast<QOR_RAW*>(iRngState());
  for (int i = 0; i < RNG_STATE_SIZE; ++i) state[i] ^= os[i];
  wipe(os, sizeof os);
  RNG_TRACE(2, RNG_TRACE_SEPARATOR);
  RNG_TRACE(2, "%.64s() : Initialization of the Pseudo-RNG  (%u/%u/%u)\n", __func__, static_cast<unsigned>(bits),
            static_cast<unsigned>(iRng_GetPrngStrength()), 256u);
  RNG_TRACE(2, RNG_TRACE_SEPARATOR);
  return timer_resolution;
}

int Rng_PseudoRandom(QOR_RAW* buffer, QOR_UINT count) {
  if (!iRng_GetPrngInitialized()) {
    RNG_TRACE_ERR("%.64s() The Pseudo-RNG was not initialized.\n", __func__);
    return 1;
  }
  QOR_RAW area[RNG_OUTPUT_SIZE];
  OctetString out = {0, area};
  for (QOR_UINT done = 0; done < count;) {
    const unsigned forks = step_after_forks(&out);
    if (out.noctets == 0) {
      wipe(area, sizeof area);
      RNG_TRACE_ERR("%.64s() Error in function: 'iRng_RandomStep'.\n", __func__);
      return 2;
    }
    const QOR_UINT n = count - done < RNG_OUTPUT_SIZE ? count - done : RNG_OUTPUT_SIZE;
    memcpy(buffer + done, area, n);
    wipe(area, sizeof area);
    // A fork since the step (from a signal handler): the parent keeps these
    // bytes, the child draws its own in their place.
    if (forks_made.load(std::memory_order_relaxed) == forks) done += n;
  }
  return 0;
}

int Rng_PseudoRandomConvenience(QOR_RAW* buffer, QOR_UINT count) {
  Rng_PseudoRandomInit(128, 0);
  return Rng_PseudoRandom(buffer, count);
}

int Rng_RealRandom(QOR_RAW* buffer, QOR_UINT count) {
  {
    Locked hold;
    choose_timer();
  }
  QOR_UINT samples[128];
  int rc = 0;
  for (QOR_UINT done = 0; done < count;) {
    for (int i = 0; i < 128; i += 2) iRngSample(&samples[i], &samples[i + 1]);
    haxx_CTX ctx;
    if (haHashAll(&ctx, reinterpret_cast<QOR_RAW*>(samples), sizeof samples, HA_ALG_MD5, 0, 0) != 0) {
      wipe(&ctx, sizeof ctx);
      RNG_TRACE_ERR("%.64s() Hash-error in function: 'haHashAll'.\n", __func__);
      rc = 2;
      break;
    }
    const QOR_UINT n = count - done < 16 ? count - done : 16;
    memcpy(buffer + done, ctx.digest.md5, n);
    done += n;
    wipe(&ctx, sizeof ctx);
  }
  wipe(samples, sizeof samples);
  return rc;
}

void Rng_SetTracefile(FILE* file) {
  DpLock();
  fRngTraceFile = file;
  DpUnlock();
}

FILE* iRng_TraceFile(void) { return fRngTraceFile ? fRngTraceFile : tf; }

}  // extern "C"
