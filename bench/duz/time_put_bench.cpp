// Time formatting against glibc: duz::time_put writing "%Y-%m-%d %H:%M:%S"
// through a stream buffer against strftime of the same pattern into a
// character array, both in the "C" locale. Each iteration writes one time
// from a fixed mix of broken-down times, so the reported time is the time
// per text.
#include "duz/time_put"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "duz/base/impl/locale/locale_impl.h"

namespace {

constexpr std::size_t kMix = 1024;  // a power of two
const char kPattern[] = "%Y-%m-%d %H:%M:%S";

const std::vector<tm>& tm_mix() {
  static const std::vector<tm> v = [] {
    std::mt19937_64 rng(11);
    std::vector<tm> out;
    for (std::size_t i = 0; i < kMix; ++i) {
      time_t s = time_t(rng() % 4102444800ull);
      tm t;
      gmtime_r(&s, &t);
      out.push_back(t);
    }
    return out;
  }();
  return v;
}

// Writes into a fixed array and rewinds on every text, as a stream over a
// caller's buffer would.
class ArrayBuf : public duz::streambuf {
 public:
  void rewind() { setp(buf_, buf_ + sizeof buf_); }
  const char* data() const { return buf_; }

 private:
  char buf_[64];
};

class BenchIos : public duz::ios_base {};

void BM_TimePutPattern(benchmark::State& state) {
  const std::vector<tm>& mix = tm_mix();
  duz::time_put<char> facet(0, duz::impl::Locale::locale_allocator());
  BenchIos ios;
  ArrayBuf out;
  const char* pattern_end = kPattern + std::strlen(kPattern);
  std::size_t i = 0;
  for (auto _ : state) {
    out.rewind();
    facet.put(&out, ios, ' ', &mix[i++ & (kMix - 1)], kPattern, pattern_end);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TimePutPattern);

void BM_Strftime(benchmark::State& state) {
  const std::vector<tm>& mix = tm_mix();
  char buf[64];
  std::size_t i = 0;
  for (auto _ : state) {
    std::size_t n = strftime(buf, sizeof buf, kPattern, &mix[i++ & (kMix - 1)]);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Strftime);

}  // namespace
