// duz::hash_map against std::unordered_map: insertion of 1M distinct integer
// keys into an empty map (growth included), and lookup of the same keys in
// a filled map. Keys are random or sequential; both maps start empty and
// take their memory from malloc (the library's fall-back allocator).
#include "duz/hash_map"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// One million distinct keys per run.
constexpr size_t kKeys = 1000000;

const std::vector<int>& keys(bool random) {
  // Random keys are kept only when new to the set, so generator repeats are skipped and the loop
  // can draw more than kKeys values. Seed 42 makes the set repeatable.
  static const std::vector<int> rnd = [] {
    std::mt19937 rng(42);
    std::unordered_set<int> seen;
    std::vector<int> out;
    while (out.size() < kKeys) {
      int k = static_cast<int>(rng());
      if (seen.insert(k).second) out.push_back(k);
    }
    return out;
  }();
  static const std::vector<int> seq = [] {
    std::vector<int> out;
    // Sequential keys 0 to 999999.
    for (size_t i = 0; i < kKeys; ++i) out.push_back(static_cast<int>(i));
    return out;
  }();
  // Both vectors are built on the first call, whichever kind is requested.
  return random ? rnd : seq;
}

void DuzInsert(benchmark::State& state) {
  const std::vector<int>& k = keys(state.range(0) != 0);
  for (auto _ : state) {
    // A fresh map each iteration makes the timing include growth from empty; destroying the map
    // also falls inside the timed loop.
    duz::hash_map<int, int> m(duz::allocator::global_allocator());
    for (int x : k) m.insert(x, x);
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void StdInsert(benchmark::State& state) {
  const std::vector<int>& k = keys(state.range(0) != 0);
  for (auto _ : state) {
    std::unordered_map<int, int> m;
    for (int x : k) m.insert(std::make_pair(x, x));
    benchmark::DoNotOptimize(m.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void DuzFind(benchmark::State& state) {
  const std::vector<int>& k = keys(state.range(0) != 0);
  duz::hash_map<int, int> m(duz::allocator::global_allocator());
  // The map is filled once before the loop, so only lookups are timed.
  for (int x : k) m.insert(x, x);
  for (auto _ : state) {
    int64_t sum = 0;
    // Every key was inserted, so find's result is dereferenced without a check; summing the values
    // keeps the lookups from being optimized away.
    for (int x : k) sum += m.find(x)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

void StdFind(benchmark::State& state) {
  const std::vector<int>& k = keys(state.range(0) != 0);
  std::unordered_map<int, int> m;
  for (int x : k) m.insert(std::make_pair(x, x));
  for (auto _ : state) {
    int64_t sum = 0;
    // Same lookup and sum as DuzFind, so the two timings compare directly.
    for (int x : k) sum += m.find(x)->second;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kKeys));
}

// Argument: 1 random keys, 0 sequential keys.
BENCHMARK(DuzInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(StdInsert)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(DuzFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(StdFind)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
