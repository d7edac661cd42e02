// What the fork gate costs a lock: a gated Synchronization::Mutex (the gate
// entered and left around a recursive SystemMutex, the fork-step seam)
// against a plain pthread_mutex_t and against its SystemMutex alone, by one
// thread; and the gated mutex by two threads, each on a mutex of its own and
// pinned to a processor of its own, against one thread, in calls per second
// of processor time (support/pinned_threads.h); the plain mutex the same
// way, for the machine's own scaling.
//
// The process has another thread from the start, as a host has: the C
// library's locks of a process with one thread skip their atomic
// instructions, so a run of one thread before the first threaded run would
// measure a cheaper plain mutex than one after it.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <unistd.h>

#include "Synchronization/Mutex.hpp"
#include "support/pinned_threads.h"

namespace {

void* parked(void*) {
  for (;;) pause();
  return nullptr;
}

bool startParkedThread() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, parked, nullptr) != 0) return false;
  pthread_detach(thread);
  return true;
}
const bool s_parked = startParkedThread();

// One mutex a thread, each on cache lines of its own.
struct alignas(128) OwnMutex {
  Synchronization::Mutex mutex{"bench/own"};
};
OwnMutex s_gated[2];

void BM_GatedMutex(benchmark::State& state) {
  bench_support::PinnedThread pin(state);
  Synchronization::Mutex& m = s_gated[state.thread_index() % 2].mutex;
  const bench_support::CallsPerSecond rate;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
  rate.report(state);
}
BENCHMARK(BM_GatedMutex)->Threads(1)->Threads(2);

// The gated mutex's own lock without the gate: what the gate adds.
void BM_SystemMutex(benchmark::State& state) {
  Synchronization::SystemMutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_SystemMutex)->Threads(1);

struct alignas(128) OwnPosixMutex {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
};
OwnPosixMutex s_plain[2];

// Also by two threads: how far the machine itself lets two threads scale.
void BM_PthreadMutexPlain(benchmark::State& state) {
  bench_support::PinnedThread pin(state);
  pthread_mutex_t& m = s_plain[state.thread_index() % 2].mutex;
  const bench_support::CallsPerSecond rate;
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  rate.report(state);
}
BENCHMARK(BM_PthreadMutexPlain)->Threads(1)->Threads(2);

}  // namespace
