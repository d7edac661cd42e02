// The copy-on-write string against std::string: copies of short, medium and
// long strings on one allocator, appending short pieces, and a short needle
// searched in 4 KiB. Each iteration is one copy, one built string or one
// search.
#include "duz/string"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

duz::allocator& ma() { return duz::allocator::global_allocator(); }

std::string letters(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char('a' + rng() % 26);
  return s;
}

void BM_CopyDuz(benchmark::State& st) {
  duz::allocator& a = ma();  // callers hold their allocator
  duz::string src(letters(size_t(st.range(0)), 1).c_str(), a);
  for (auto _ : st) {
    duz::string c(src, a);
    benchmark::DoNotOptimize(c.c_str());
  }
}
void BM_CopyStd(benchmark::State& st) {
  std::string src = letters(size_t(st.range(0)), 1);
  for (auto _ : st) {
    std::string c(src);
    benchmark::DoNotOptimize(c.data());
  }
}
BENCHMARK(BM_CopyDuz)->Arg(10)->Arg(40)->Arg(1000);
BENCHMARK(BM_CopyStd)->Arg(10)->Arg(40)->Arg(1000);

// 64 pieces of 1 to 8 characters appended to an empty string.
const char* const kPieces[] = {"a", "bc", "def", "ghij", "klmno", "pqrstu", "vwxyzab", "cdefghij"};

void BM_AppendDuz(benchmark::State& st) {
  duz::allocator& a = ma();
  for (auto _ : st) {
    duz::string s(a);
    for (int i = 0; i < 64; ++i) s.append(kPieces[i & 7], size_t((i & 7) + 1));
    benchmark::DoNotOptimize(s.c_str());
  }
}
void BM_AppendStd(benchmark::State& st) {
  for (auto _ : st) {
    std::string s;
    for (int i = 0; i < 64; ++i) s.append(kPieces[i & 7], size_t((i & 7) + 1));
    benchmark::DoNotOptimize(s.data());
  }
}
BENCHMARK(BM_AppendDuz);
BENCHMARK(BM_AppendStd);

// A 6-character needle found only at the end of 4 KiB of letters.
std::string haystack() {
  std::string h = letters(4096 - 6, 7);
  h += "zzqzzq";
  return h;
}

void BM_FindDuz(benchmark::State& st) {
  duz::string h(haystack().c_str(), ma());
  for (auto _ : st) benchmark::DoNotOptimize(h.find("zzqzzq"));
}
void BM_FindStd(benchmark::State& st) {
  std::string h = haystack();
  for (auto _ : st) benchmark::DoNotOptimize(h.find("zzqzzq"));
}
BENCHMARK(BM_FindDuz);
BENCHMARK(BM_FindStd);

}  // namespace
