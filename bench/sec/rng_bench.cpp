// Random generator: the first draw of a process (seeding included) and later
// draws of 32 bytes, against the system's getrandom.
#include <benchmark/benchmark.h>
#include <sys/random.h>

#include "krn/perf/pfclock_int.h"
#include "sec/rng/rngxx.h"
#include "sec/rng/rngxxi.h"

namespace {

// Each iteration puts the generator and the performance clock back to the
// state of a fresh process: timer choice, calibration, sampling, first step.
void BM_FirstDraw(benchmark::State& state) {
  QOR_RAW buf[32];
  for (auto _ : state) {
    state.PauseTiming();
    iRngReset();
    PfIReset();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Rng_PseudoRandomConvenience(buf, sizeof buf));
  }
}
BENCHMARK(BM_FirstDraw)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_LaterDraw32(benchmark::State& state) {
  QOR_RAW buf[32];
  Rng_PseudoRandomConvenience(buf, sizeof buf);
  for (auto _ : state) benchmark::DoNotOptimize(Rng_PseudoRandomConvenience(buf, sizeof buf));
}
BENCHMARK(BM_LaterDraw32);

void BM_Getrandom32(benchmark::State& state) {
  unsigned char buf[32];
  for (auto _ : state) benchmark::DoNotOptimize(getrandom(buf, sizeof buf, 0));
}
BENCHMARK(BM_Getrandom32);

}  // namespace
