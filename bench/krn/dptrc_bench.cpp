// Developer trace: the cost of a trace statement that writes nothing, and of
// one that writes a line, for comparison.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include "krn/dptrc/dptrace.h"

namespace {

FILE* sink() {
  static FILE* f = fopen("/dev/null", "w");
  return f;
}

FILE* component(char letter, int level) {
  static bool ready = false;
  if (!ready) {
    CTrcSetFp(sink(), 0);
    ready = true;
  }
  FILE* h = nullptr;
  CTrcNewComp(letter, &h, nullptr);
  const int saved = ct_level;
  ct_level = 0;
  CTrcSetParam(h, CTP_LEVEL, level);
  ct_level = saved;
  return h;
}

// The statement as callers write it: the global level is 0 (the state of
// tracectl and of every client that never switches the trace on).
void BM_StatementSwitchedOff(benchmark::State& state) {
  FILE* h = component('B', 2);
  ct_level = 0;
  int i = 0;
  for (auto _ : state) {
    benchmark::ClobberMemory();  // the level is read afresh, as between calls
    if (ct_level >= 2) {
      DpLock();
      DpTrc(h, "value %d\n", i);
      DpUnlock();
    }
    ++i;
  }
}
BENCHMARK(BM_StatementSwitchedOff);

// A statement at global level 2 through a component of the given level, with
// the given writer; no time stamps.
template <void (*Writer)(FILE*, const QOR_UC*, ...)>
void run_statement(benchmark::State& state, char letter, int level) {
  FILE* h = component(letter, level);
  ct_level = 2;
  ct_time_res = 0;
  int i = 0;
  for (auto _ : state) {
    if (ct_level >= 2) {
      DpLock();
      Writer(h, "value %d\n", i);
      DpUnlock();
    }
    ++i;
  }
  ct_level = 0;
}

// The global level lets the statement through, the component's level stops
// it in the writer: lock, handle resolution, unlock.
void BM_StatementComponentOff(benchmark::State& state) { run_statement<DpTrc>(state, 'C', 1); }
BENCHMARK(BM_StatementComponentOff);

// A line written to /dev/null.
void BM_StatementWritten(benchmark::State& state) { run_statement<DpTrcNoTiNoThr>(state, 'W', 2); }
BENCHMARK(BM_StatementWritten);

}  // namespace
