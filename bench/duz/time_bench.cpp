// Time stamp text against glibc: duz::time_stamp::c_str against gmtime_r +
// strftime for the same "YYYY-MM-DD hh:mm:ss" text, and the stamp parser
// against strptime + timegm. Each iteration handles one stamp from a fixed
// mix over 1970..9999, so the reported time is the time per stamp.
#include "duz/time"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kMix = 1024;  // a power of two

const std::vector<uint64_t>& seconds_mix() {
  static const std::vector<uint64_t> v = [] {
    std::mt19937_64 rng(7);
    std::vector<uint64_t> out;
    for (std::size_t i = 0; i < kMix; ++i) out.push_back(rng() % (duz::TIME_max_sec + 1));
    return out;
  }();
  return v;
}

// Fraction of the i-th stamp of the mix when the benchmark writes one.
uint32_t fraction_of(uint64_t s) { return static_cast<uint32_t>(s * 2654435761u) & 0xFFFFFF; }

void BM_TimeStampToText(benchmark::State& state, bool with_micros) {
  std::vector<duz::time_stamp> stamps;
  for (uint64_t s : seconds_mix()) {
    stamps.emplace_back(s);
    if (with_micros) stamps.back().set_fraction(fraction_of(s));
  }
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(stamps[i++ & (kMix - 1)].c_str(buf, sizeof buf, duz::ISO));
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(BM_TimeStampToText, seconds, false);
BENCHMARK_CAPTURE(BM_TimeStampToText, micros, true);

void BM_GmtimeStrftime(benchmark::State& state) {
  const std::vector<uint64_t>& secs = seconds_mix();
  char buf[32];
  std::size_t i = 0;
  for (auto _ : state) {
    time_t t = static_cast<time_t>(secs[i++ & (kMix - 1)]);
    struct tm c;
    gmtime_r(&t, &c);
    benchmark::DoNotOptimize(strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &c));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GmtimeStrftime);

// With six digits of microseconds: strftime plus snprintf.
void BM_GmtimeStrftimeMicros(benchmark::State& state) {
  const std::vector<uint64_t>& secs = seconds_mix();
  char buf[40];
  std::size_t i = 0;
  for (auto _ : state) {
    uint64_t s = secs[i++ & (kMix - 1)];
    time_t t = static_cast<time_t>(s);
    struct tm c;
    gmtime_r(&t, &c);
    std::size_t n = strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &c);
    unsigned micros = static_cast<unsigned>((uint64_t(fraction_of(s)) * 1000000) >> 24);
    benchmark::DoNotOptimize(snprintf(buf + n, sizeof buf - n, ".%06u", micros));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GmtimeStrftimeMicros);

std::vector<std::vector<char>> texts() {
  std::vector<std::vector<char>> out;
  for (uint64_t s : seconds_mix()) {
    out.emplace_back(32);
    duz::time_stamp(s).c_str(out.back().data(), 32, duz::ISO);
  }
  return out;
}

void BM_TimeStampFromText(benchmark::State& state) {
  std::vector<std::vector<char>> t = texts();
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(duz::time_stamp(t[i++ & (kMix - 1)].data()).get_direct());
}
BENCHMARK(BM_TimeStampFromText);

void BM_StrptimeTimegm(benchmark::State& state) {
  std::vector<std::vector<char>> t = texts();
  std::size_t i = 0;
  for (auto _ : state) {
    struct tm c = {};
    strptime(t[i++ & (kMix - 1)].data(), "%Y-%m-%d %H:%M:%S", &c);
    benchmark::DoNotOptimize(timegm(&c));
  }
}
BENCHMARK(BM_StrptimeTimegm);

}  // namespace
