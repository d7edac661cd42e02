// Helpers for multi-threaded Google Benchmark runs.
//
// PinnedThread pins each thread of a run to a processor of its own: thread
// i to the i-th processor the process may run on (taskset picks the set), a
// run of one thread too, so that it compares with the threads of a run of
// two. The calling thread's former set comes back when the scope ends
// (thread 0 is the runner's own thread, which goes on to other benchmarks).
// A run of more threads than processors is left alone.
//
// CallsPerSecond counts the calls of the run per second of each thread's
// own processor time, added up over the threads: the calls per second the
// threads make when each has a core to itself, as a machine shared with
// other work cannot show in real time. Threads that slow each other down
// (a cache line that both write) spend more processor time a call.
#ifndef BENCH_SUPPORT_PINNED_THREADS_H
#define BENCH_SUPPORT_PINNED_THREADS_H

#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

namespace bench_support {

class PinnedThread {
 public:
  explicit PinnedThread(const benchmark::State& state) {
    if (pthread_getaffinity_np(pthread_self(), sizeof m_former, &m_former) != 0) return;
    int seen = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &m_former) || seen++ != state.thread_index()) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      m_pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
      return;
    }
  }
  ~PinnedThread() {
    if (m_pinned) pthread_setaffinity_np(pthread_self(), sizeof m_former, &m_former);
  }
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t m_former;
  bool m_pinned = false;
};

// Made before the benchmark loop; report() after it sets the counter
// "calls_per_s" (summed over the threads by Google Benchmark).
class CallsPerSecond {
 public:
  CallsPerSecond() : m_start(threadSeconds()) {}
  void report(benchmark::State& state) const {
    const double seconds = threadSeconds() - m_start;
    if (seconds > 0) state.counters["calls_per_s"] = benchmark::Counter(double(state.iterations()) / seconds);
  }

 private:
  static double threadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
  }
  double m_start;
};

}  // namespace bench_support

#endif
