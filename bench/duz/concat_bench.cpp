// A three-part concatenation (string + text + character) built into a new
// string, against std::string's + chain. Each iteration builds one result.
#include <benchmark/benchmark.h>

#include <string>

#include "duz/string_add"

namespace {

// Shorthand for the global allocator used by the duz benchmarks.
duz::allocator& ma() { return duz::allocator::global_allocator(); }

void BM_ConcatDuz(benchmark::State& st) {
  duz::allocator& a = ma();
  size_t n = size_t(st.range(0));
  // The n-character 's' string is built through a temporary std::string and copied via c_str into
  // a duz::string on allocator a.
  duz::string s(std::string(n, 's').c_str(), a);
  std::string text(n, 't');
  const char* t = text.c_str();
  for (auto _ : st) {
    // The result of s + t + '!' becomes a new string r of length 2n+1, e.g. 201 characters for
    // Arg(100).
    duz::string r(s + t + '!', a);
    benchmark::DoNotOptimize(r.c_str());
  }
}

void BM_ConcatStd(benchmark::State& st) {
  size_t n = size_t(st.range(0));
  std::string s(n, 's');
  std::string text(n, 't');
  const char* t = text.c_str();
  for (auto _ : st) {
    // s + t creates a temporary std::string, and + '!' appends to that temporary before it becomes
    // r.
    std::string r = s + t + '!';
    benchmark::DoNotOptimize(r.data());
  }
}

// Three strings.
void BM_Concat3StringsDuz(benchmark::State& st) {
  duz::allocator& a = ma();
  size_t n = size_t(st.range(0));
  duz::string x(std::string(n, 'x').c_str(), a), y(std::string(n, 'y').c_str(), a),
      z(std::string(n, 'z').c_str(), a);
  for (auto _ : st) {
    // Joins three n-character strings into one of length 3n, e.g. 300 for Arg(100).
    duz::string r(x + y + z, a);
    benchmark::DoNotOptimize(r.c_str());
  }
}

void BM_Concat3StringsStd(benchmark::State& st) {
  size_t n = size_t(st.range(0));
  std::string x(n, 'x'), y(n, 'y'), z(n, 'z');
  for (auto _ : st) {
    std::string r = x + y + z;
    benchmark::DoNotOptimize(r.data());
  }
}

// The argument is n, the length of each string part.
BENCHMARK(BM_ConcatDuz)->Arg(10)->Arg(20)->Arg(100)->Arg(1000);
BENCHMARK(BM_ConcatStd)->Arg(10)->Arg(20)->Arg(100)->Arg(1000);
BENCHMARK(BM_Concat3StringsDuz)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_Concat3StringsStd)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
