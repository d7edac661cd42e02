// The client runtime's trace as text: what its trace writer puts into a
// trace file of a temporary folder while an action runs with the given
// trace options, and tables of such actions with the text each must
// leave. Every trace is off before and after.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Interfaces/VELDRA/impl/client_runtime_support.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace runtime_test {

inline std::string traceWhile(const char* options, const std::function<void()>& action) {
  TraceState state;
  veldra_test::TempDir tmp("runtime-trace");
  const std::string file = tmp.file("trace.prt");
  EXPECT_TRUE(runtime().getTraceWriter().setFileName(file.c_str()));
  runtime().setTraceOptions(options);
  action();
  runtime().setTraceOptions("");
  return veldra_test::readFile(file);
}

// One row of a trace table: what runs, with which trace options, and the
// whole text the trace holds afterwards.
struct TraceCase {
  const char* what;
  const char* options;
  std::function<void()> action;
  const char* text;
};

inline void expectTraces(const std::vector<TraceCase>& cases) {
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(traceWhile(c.options, c.action), c.text);
  }
}

}  // namespace runtime_test
