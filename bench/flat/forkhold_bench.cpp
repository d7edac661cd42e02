// A fork's latency while threads of the program are busy in the library,
// against a fork while none is. The busy threads take the locks that a
// fork's own handlers hold (flat/forkhold.h): two copy a named locale made
// once and make and drop facets by name (the locale catalogue's locks: one
// name the kept locale holds, looked up under the shared hold and let go
// under the exclusive one; one name nothing else holds, whose platform
// object is made and destroyed under the exclusive hold), one draws random
// bytes (the generator's lock), one reads the environment in 16 bits and
// makes and deletes a key of the kernel's thread layer (its locks). The busy
// work keeps no memory: every locale body is kept for the process's life,
// so a loop making named locales would grow without bound and each fork
// would copy its gigabytes.
//
// Each run makes kForks forks; the child ends at once. Counters, of the
// fork call's time in the parent: median_ms, p99_ms (99th percentile,
// nearest rank) and worst_ms. The benchmark's own time is the 99th
// percentile (manual time); the ratio rows compare the counters
// (bench/ratios.tsv).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "duz/ctype_byname"
#include "duz/locale"
#include "duz/numpunct_byname"
#include "flat/nlsui1_sys.h"
#include "flat/nlsui1.h"
#include "krn/thr/thrxx.h"
#include "sec/rng/rngxx.h"

namespace {

constexpr int kForks = 300;

using Clock = std::chrono::steady_clock;

void useLocales(const duz::locale& kept, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_relaxed)) {
    duz::locale copy(kept);
    benchmark::DoNotOptimize(copy.c_name());
    duz::ctype_byname<char> held("C.UTF-8", 0);
    duz::numpunct_byname<char> unheld("POSIX", 0);
    benchmark::DoNotOptimize(held.is(duz::ctype_base::alpha, 'a'));
    benchmark::DoNotOptimize(unheld.decimal_point());
  }
}

void drawBytes(const std::atomic<bool>& stop) {
  QOR_RAW bytes[32];
  while (!stop.load(std::memory_order_relaxed)) Rng_PseudoRandomConvenience(bytes, sizeof bytes);
}

void useEnvironmentAndKeys(const std::atomic<bool>& stop) {
  QOR_UTF16 name[16];
  Utf8sToU2s(name, "PATH", 16);
  while (!stop.load(std::memory_order_relaxed)) {
    benchmark::DoNotOptimize(getenvU16(name));
    THR_KEY_TYPE key = THR_INVALID_KEY;
    if (ThrKeyGet(&key, nullptr) == THR_ERR_OK) ThrKeyDel(&key);
  }
}

double rankMs(std::vector<double>& values, size_t rank) {
  std::sort(values.begin(), values.end());
  return values[std::min(rank, values.size()) - 1];
}

void BM_Fork(benchmark::State& state) {
  const bool busy = state.range(0) != 0;
  ThrProcInit();
  static const duz::locale kept("C.UTF-8");
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    if (busy) {
      threads.emplace_back(useLocales, std::cref(kept), std::cref(stop));
      threads.emplace_back(useLocales, std::cref(kept), std::cref(stop));
      threads.emplace_back(drawBytes, std::cref(stop));
      threads.emplace_back(useEnvironmentAndKeys, std::cref(stop));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::vector<double> times;
    bool failed = false;
    for (int i = 0; i < kForks && !failed; ++i) {
      const auto start = Clock::now();
      const pid_t pid = fork();
      if (pid == 0) _exit(0);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      failed = pid < 0 || waitpid(pid, nullptr, 0) != pid;
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    if (failed) {
      state.SkipWithError("fork failed");
      return;
    }
    const double p99 = rankMs(times, (times.size() * 99 + 99) / 100);
    state.SetIterationTime(p99 / 1000.0);
    state.counters["p99_ms"] = p99;
    state.counters["median_ms"] = rankMs(times, times.size() / 2 + 1);
    state.counters["worst_ms"] = rankMs(times, times.size());
  }
}
BENCHMARK(BM_Fork)->ArgName("busy")->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
