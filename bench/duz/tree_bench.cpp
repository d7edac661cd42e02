// The red-black duz::map against std::map: insertion of 200k random integer
// keys into an empty map, and lookup of the same keys in a filled map. Both
// take their memory from malloc (the library's fall-back allocator).
#include "duz/map"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace {

// The keys come from a seeded generator, and a key may be drawn twice.
constexpr size_t kKeys = 200000;

// Built once and shared, so every run inserts and looks up the same keys in the same order.
const std::vector<int>& keys() {
  static const std::vector<int> k = [] {
    std::mt19937 rng(42);
    std::vector<int> out;
    for (size_t i = 0; i < kKeys; ++i) out.push_back(static_cast<int>(rng()));
    return out;
  }();
  return k;
}

void DuzMapInsert(benchmark::State& state) {
  for (auto _ : state) {
    // The map is made and destroyed inside the loop, so each iteration times a fill from empty
    // plus the teardown.
    duz::map<int, int> m(duz::allocator::global_allocator());
    for (int x : keys()) m.insert(x, x);
    benchmark::DoNotOptimize(m.size());
  }
  // Items are keys, so the reported rate is keys per second rather than fills per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void StdMapInsert(benchmark::State& state) {
  for (auto _ : state) {
    std::map<int, int> m;
    for (int x : keys()) m.emplace(x, x);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void DuzMapFind(benchmark::State& state) {
  duz::map<int, int> m(duz::allocator::global_allocator());
  for (int x : keys()) m.insert(x, x);
  for (auto _ : state) {
    int64_t sum = 0;
    // Every key looked up was inserted above, so ->second is read without a check.
    for (int x : keys()) sum += m.find(x)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void StdMapFind(benchmark::State& state) {
  std::map<int, int> m;
  for (int x : keys()) m.emplace(x, x);
  for (auto _ : state) {
    int64_t sum = 0;
    for (int x : keys()) sum += m.find(x)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

BENCHMARK(DuzMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(DuzMapFind)->Unit(benchmark::kMillisecond);
BENCHMARK(StdMapFind)->Unit(benchmark::kMillisecond);

}  // namespace
