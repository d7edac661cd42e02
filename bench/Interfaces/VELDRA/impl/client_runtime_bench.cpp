// The client runtime's hot calls against their floors: the trace check with
// the flag word 0 and the update check with nothing changed against a
// relaxed atomic load, nextCounter against std::atomic<uint32_t>::fetch_add,
// lockMutex/releaseMutex against a recursive POSIX mutex. The runtime is
// called through its interface, as the client library calls it.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Interfaces/VELDRA/impl/runtime_home.h"

namespace {

runtime_home::RuntimeHome s_home("client_runtime_bench");

using runtime_home::clientRuntime;
// As the client library calls it: through the runtime interface.
VELDRA::Runtime& runtime() { return clientRuntime(); }

std::atomic<uint32_t> s_word(0);

void BM_RelaxedLoad(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(s_word.load(std::memory_order_relaxed));
}
BENCHMARK(BM_RelaxedLoad);

void BM_TraceCheckWordZero(benchmark::State& state) {
  VELDRA::Runtime& r = runtime();
  clientRuntime().setTraceOptions(static_cast<const char*>(nullptr));
  for (auto _ : state) benchmark::DoNotOptimize(r.getTaskTraceContext());
}
BENCHMARK(BM_TraceCheckWordZero);

void BM_CheckTraceUpdateUnchanged(benchmark::State& state) {
  VELDRA::ClientRuntime& r = clientRuntime();
  r.checkTraceUpdate();
  for (auto _ : state) r.checkTraceUpdate();
}
BENCHMARK(BM_CheckTraceUpdateUnchanged);

void BM_AtomicFetchAdd(benchmark::State& state) {
  std::atomic<uint32_t> counter(0);
  for (auto _ : state) benchmark::DoNotOptimize(counter.fetch_add(1) + 1);
}
BENCHMARK(BM_AtomicFetchAdd);

void BM_NextCounter(benchmark::State& state) {
  VELDRA::Runtime& r = runtime();
  VELDRA::Runtime::Error error;
  VELDRA::Runtime::CounterHandle counter = nullptr;
  r.createCounter(counter, r.global_allocator(), error);
  for (auto _ : state) benchmark::DoNotOptimize(r.nextCounter(counter));
  r.destroyCounter(counter, r.global_allocator(), error);
}
BENCHMARK(BM_NextCounter);

void BM_RecursivePthreadMutex(benchmark::State& state) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &attr);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  pthread_mutex_destroy(&m);
  pthread_mutexattr_destroy(&attr);
}
BENCHMARK(BM_RecursivePthreadMutex);

void BM_LockReleaseMutex(benchmark::State& state) {
  VELDRA::Runtime& r = runtime();
  VELDRA::Runtime::MutexHandle m = nullptr;
  r.createMutex(m, r.global_allocator());
  for (auto _ : state) {
    r.lockMutex(m);
    r.releaseMutex(m);
  }
  r.destroyMutex(m, r.global_allocator());
}
BENCHMARK(BM_LockReleaseMutex);

}  // namespace
