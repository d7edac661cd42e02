// Trace statements and the current execution context. The program counts
// calls of the allocator (malloc and friends, which operator new and every
// duz allocator end in) and of pthread_mutex_lock, and reports them per
// statement: an inactive statement must show 0 of both.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <pthread.h>
#include <stddef.h>

#include "BasisClient/Diagnose/TraceStream.hpp"
#include "BasisClient/Execution/Context.hpp"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace {
unsigned long g_allocations = 0;
unsigned long g_locks = 0;
}  // namespace

extern "C" {
void* malloc(size_t n) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_malloc(n);
}
void* calloc(size_t n, size_t m) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_calloc(n, m);
}
void* realloc(void* p, size_t n) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  *p = __libc_memalign(a, n);
  return *p != nullptr ? 0 : 12;
}
void* aligned_alloc(size_t a, size_t n) {
  __atomic_add_fetch(&g_allocations, 1, __ATOMIC_RELAXED);
  return __libc_memalign(a, n);
}
int pthread_mutex_lock(pthread_mutex_t* m) {
  typedef int (*Lock)(pthread_mutex_t*);
  static Lock real = reinterpret_cast<Lock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
  __atomic_add_fetch(&g_locks, 1, __ATOMIC_RELAXED);
  return real(m);
}
}

namespace {

// Allocator calls and locks per iteration, measured around the loop only.
class Counted {
 public:
  explicit Counted(benchmark::State& state)
      : state_(state),
        allocations_(__atomic_load_n(&g_allocations, __ATOMIC_RELAXED)),
        locks_(__atomic_load_n(&g_locks, __ATOMIC_RELAXED)) {}
  ~Counted() {
    const double n = double(state_.iterations());
    state_.counters["allocs/stmt"] =
        double(__atomic_load_n(&g_allocations, __ATOMIC_RELAXED) - allocations_) / n;
    state_.counters["locks/stmt"] = double(__atomic_load_n(&g_locks, __ATOMIC_RELAXED) - locks_) / n;
  }

 private:
  benchmark::State& state_;
  unsigned long allocations_, locks_;
};

// TRACE_BASIS stands at Trace_Fatal: an Error statement is inactive.
void BM_InactiveTraceStatement(benchmark::State& state) {
  const char* text = "connection refused";
  int rc = 111;
  {
    Counted counted(state);
    for (auto _ : state) {
      Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
      ts << "Thread: " << text << " creation error: " << rc;
      benchmark::DoNotOptimize(&ts);
    }
  }
}
BENCHMARK(BM_InactiveTraceStatement);

void BM_InactiveTraceStatementConstructionOnly(benchmark::State& state) {
  Counted counted(state);
  for (auto _ : state) {
    Diagnose::TraceStream ts(TRACE_BASIS, Diagnose::Trace_Error, __FILE__, __LINE__);
    benchmark::DoNotOptimize(&ts);
  }
}
BENCHMARK(BM_InactiveTraceStatementConstructionOnly);

// For comparison: an active statement without a handler (formatted, then
// dropped).
Diagnose::TraceTopic s_active = {{7, "bench.active", "bench", Diagnose::DiagTopic::Kind_Trace,
                                  nullptr, nullptr, nullptr, {}}};

void BM_ActiveTraceStatementNoHandler(benchmark::State& state) {
  s_active.m_Topic.init();
  const char* text = "connection refused";
  int rc = 111;
  Counted counted(state);
  for (auto _ : state) {
    Diagnose::TraceStream ts(s_active, Diagnose::Trace_Error, __FILE__, __LINE__);
    ts << "Thread: " << text << " creation error: " << rc;
    benchmark::DoNotOptimize(&ts);
  }
}
BENCHMARK(BM_ActiveTraceStatementNoHandler);

void BM_CurrentContext(benchmark::State& state) {
  Execution::Context::self();  // the thread's context exists before the loop
  for (auto _ : state) benchmark::DoNotOptimize(&Execution::Context::self());
}
BENCHMARK(BM_CurrentContext);

}  // namespace
