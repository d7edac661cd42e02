// The cost of the crypto libraries' call guard: a near-empty function called
// through a Bound (the ForkGate entered and left, the closed flag, the
// thread's arming, the fork-step seam) against the same function called
// under a pthread_rwlock read lock, by one thread and by two at once; and by
// two threads pinned to processors of their own, also in calls per second
// of processor time against one thread (support/pinned_threads.h).
#include <benchmark/benchmark.h>
#include <pthread.h>

#include "Crypto/Provider/CallGuard.hpp"
#include "support/pinned_threads.h"

namespace {

using Crypto::Provider::Bound;

__attribute__((noinline)) int nearlyNothing(int x) {
  benchmark::ClobberMemory();
  return x + 1;
}

// Both sides call through a pointer the compiler cannot see through.
Bound<int (*)(int), -1> s_bound;
const bool s_bound_set = (s_bound = nearlyNothing, true);
int (*volatile s_plain)(int) = nearlyNothing;
pthread_rwlock_t s_rwlock = PTHREAD_RWLOCK_INITIALIZER;

void BM_GuardedCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    x = s_bound(x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_GuardedCall)->Threads(1)->Threads(2);

void BM_RwlockReadCall(benchmark::State& state) {
  int (*const call)(int) = s_plain;
  int x = 0;
  for (auto _ : state) {
    pthread_rwlock_rdlock(&s_rwlock);
    x = call(x);
    pthread_rwlock_unlock(&s_rwlock);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_RwlockReadCall)->Threads(1)->Threads(2);

void BM_GuardedCallPinned(benchmark::State& state) {
  bench_support::PinnedThread pin(state);
  const bench_support::CallsPerSecond rate;
  int x = 0;
  for (auto _ : state) {
    x = s_bound(x);
    benchmark::DoNotOptimize(x);
  }
  rate.report(state);
}
BENCHMARK(BM_GuardedCallPinned)->Threads(1)->Threads(2);

void BM_RwlockReadCallPinned(benchmark::State& state) {
  bench_support::PinnedThread pin(state);
  int (*const call)(int) = s_plain;
  int x = 0;
  for (auto _ : state) {
    pthread_rwlock_rdlock(&s_rwlock);
    x = call(x);
    pthread_rwlock_unlock(&s_rwlock);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_RwlockReadCallPinned)->Threads(2);

}  // namespace
