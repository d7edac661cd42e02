// Memory and error foundation: the allocator front end against malloc/free,
// raising and catching an exception with two message arguments against
// std::runtime_error with a formatted std::string, and the accessor of a
// registered error definition.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "duz/allocator"
#include "duz/error_code"
#include "duz/stdexcept"

namespace {

void BM_MallocFree(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  for (auto _ : state) {
    // The argument is the block size: 16, 256 or 4096 bytes.
    void* p = std::malloc(n);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(256)->Arg(4096);

void BM_AllocatorFrontEnd(benchmark::State& state) {
  const size_t n = size_t(state.range(0));
  duz::allocator& a = duz::allocator::global_allocator();
  for (auto _ : state) {
    // Each iteration allocates and frees one block, so at most one block is live at a time.
    void* p = a.allocate(n);
    benchmark::DoNotOptimize(p);
    a.deallocate(p);
  }
}
BENCHMARK(BM_AllocatorFrontEnd)->Arg(16)->Arg(256)->Arg(4096);

void BM_StdRuntimeErrorFormatted(benchmark::State& state) {
  int idx = 0;
  for (auto _ : state) {
    // idx changes each iteration so the message text differs; for idx 5 it reads "Index 5 out of
    // range [0, 4)".
    ++idx;
    try {
      throw std::runtime_error("Index " + std::to_string(idx) + " out of range [0, " +
                               std::to_string(idx - 1) + ")");
    } catch (const std::runtime_error& e) {
      benchmark::DoNotOptimize(e.what());
    }
  }
}
BENCHMARK(BM_StdRuntimeErrorFormatted);

void BM_DuzRuntimeErrorTwoArguments(benchmark::State& state) {
  int idx = 0;
  for (auto _ : state) {
    try {
      // The error carries the source location and error code; two named integer arguments are
      // attached with << and it is then thrown with tThrow.
      duz::runtime_error e(__FILE__, __LINE__, duz::ERR_DUZ_OUTOFRANGE);
      ++idx;
      e << duz::message_argument<int>("IDX", idx) << duz::message_argument<int>("END", idx - 1);
      duz::tThrow(e);
    } catch (const duz::runtime_error& e) {
      benchmark::DoNotOptimize(e.what());
      // The caught error is marked processed after its text is read.
      e.mark_processed();
    }
  }
}
BENCHMARK(BM_DuzRuntimeErrorTwoArguments);

void BM_ErrorDefinitionAccessor(benchmark::State& state) {
  // Takes the address of the returned definition, so only the accessor call is timed.
  for (auto _ : state) benchmark::DoNotOptimize(&duz__ERR_DUZ_OUTOFRANGE());
}
BENCHMARK(BM_ErrorDefinitionAccessor);

}  // namespace
