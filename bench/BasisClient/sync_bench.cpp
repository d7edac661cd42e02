// The runtime's locks and semaphores against the POSIX objects under them,
// and the time-stamp text against localtime_r + strftime + snprintf.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "BasisClient/Diagnose/DiagTopic.hpp"
#include "BasisClient/Synchronization/SpinLock.hpp"
#include "BasisClient/Synchronization/SystemMutex.hpp"
#include "BasisClient/Synchronization/SystemSemaphore.hpp"
#include "BasisClient/Timer.hpp"

namespace {

// Uncontended lock and unlock on one thread, so the figure is the fast path only; the two pthread
// mutex benchmarks after it are its references.
void BM_SystemMutex(benchmark::State& state) {
  Synchronization::SystemMutex m;
  for (auto _ : state) {
    m.lock();
    m.unlock();
  }
}
BENCHMARK(BM_SystemMutex);

// The recursive type is set through an attribute object before init. This makes it the POSIX
// counterpart closest to SystemMutex in behaviour, with no contention in the loop.
void BM_PthreadMutexRecursive(benchmark::State& state) {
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
}
BENCHMARK(BM_PthreadMutexRecursive);

// The static initializer gives a default-type mutex with no attribute object. It is the cheapest
// POSIX baseline of the three.
void BM_PthreadMutexPlain(benchmark::State& state) {
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
}
BENCHMARK(BM_PthreadMutexPlain);

// The runtime's own spin lock, taken and released with no second thread competing for it.
void BM_SpinLock(benchmark::State& state) {
  Synchronization::impl::SpinLock lock;
  for (auto _ : state) {
    lock.lock();
    lock.unlock();
  }
}
BENCHMARK(BM_SpinLock);

void BM_PthreadSpinLock(benchmark::State& state) {
  pthread_spinlock_t lock;
  // PTHREAD_PROCESS_PRIVATE limits the lock to threads of this process, matching how the spin lock
  // above is used.
  pthread_spin_init(&lock, PTHREAD_PROCESS_PRIVATE);
  for (auto _ : state) {
    pthread_spin_lock(&lock);
    pthread_spin_unlock(&lock);
  }
  pthread_spin_destroy(&lock);
}
BENCHMARK(BM_PthreadSpinLock);

void BM_SystemSemaphore(benchmark::State& state) {
  // The count starts at 0. Each wait is met by the signal just before it, so the loop never blocks
  // and measures the signal-then-wait pair.
  Synchronization::SystemSemaphore s(0);
  for (auto _ : state) {
    s.signal();
    s.wait();
  }
}
BENCHMARK(BM_SystemSemaphore);

void BM_PosixSemaphore(benchmark::State& state) {
  sem_t s;
  // The second argument 0 keeps the semaphore within the process, and the start value 0 mirrors
  // the SystemSemaphore setup above.
  sem_init(&s, 0, 0);
  for (auto _ : state) {
    sem_post(&s);
    sem_wait(&s);
  }
  sem_destroy(&s);
}
BENCHMARK(BM_PosixSemaphore);

// Stamps one millisecond apart, as a trace writes them.
const uint64_t kStart = 1765375509123456ull;

void zone() {
  // The third argument 1 overwrites any TZ already set. tzset makes the C library reread it, so
  // both formatters below work in the same zone with the same offset rules.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
}

void BM_FormatTimestamp(benchmark::State& state) {
  zone();
  char buf[64];
  uint64_t stamp = kStart;
  for (auto _ : state) {
    // ISO form with microsecond precision. The stamp grows by 1000 microseconds per iteration, so
    // the text differs on each call and cannot be reused.
    benchmark::DoNotOptimize(Basis::Timer::formatTimestamp(
        stamp, buf, sizeof buf, Basis::Timer::TF_FORM_ISO | Basis::Timer::TF_PREC_USEC));
    stamp += 1000;
  }
}
BENCHMARK(BM_FormatTimestamp);

void BM_LocaltimeStrftimeSnprintf(benchmark::State& state) {
  zone();
  char buf[64];
  uint64_t stamp = kStart;
  for (auto _ : state) {
    // The stamp is in microseconds: dividing by 1000000 gives whole seconds, and the remainder
    // gives the fraction. For example, 3500000 gives t = 3 and ".500000".
    const time_t t = time_t(stamp / 1000000);
    struct tm tm;
    localtime_r(&t, &tm);
    size_t n = strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    // tm_gmtoff is in seconds east of UTC. For 3600, the hours are 1 and the minutes 0, giving
    // "+01:00". For -12600, the hours are -3 and labs gives 12600 % 3600 / 60 = 30, giving
    // "-03:30".
    snprintf(buf + n, sizeof buf - n, ".%06u%+03ld:%02ld", unsigned(stamp % 1000000),
             tm.tm_gmtoff / 3600, labs(tm.tm_gmtoff) % 3600 / 60);
    benchmark::DoNotOptimize(buf);
    stamp += 1000;
  }
}
BENCHMARK(BM_LocaltimeStrftimeSnprintf);

// Lookup of the runtime's topic among the registered ones.
void BM_TopicFindByKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Diagnose::DiagTopic::findByKey("Basis"));
}
BENCHMARK(BM_TopicFindByKey);

void BM_TopicFindByKeyNoCase(benchmark::State& state) {
  // The same key spelt in upper case, so only a comparison that ignores case can find it.
  for (auto _ : state) benchmark::DoNotOptimize(Diagnose::DiagTopic::findByKeyNoCase("BASIS"));
}
BENCHMARK(BM_TopicFindByKeyNoCase);

}  // namespace
