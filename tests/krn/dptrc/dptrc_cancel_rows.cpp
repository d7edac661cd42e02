// The developer trace in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a trace file opened, written and
// closed, cancelled at every cancellation point the calls reach.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "krn/dptrc/dptrace.h"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace dptrc_cancel_rows {
namespace {

const veldra_test::TempDir s_dir("dptrc-cancel");

std::string traceFile() { return s_dir.file("dev_trace"); }

QORRETURN s_closed = -1;

const veldra_test::CancelPathRow s_file{{
    "DeveloperTraceFile",
    [] {
      std::remove(traceFile().c_str());
      s_closed = -1;
    },
    [] {
      FILE* trace = CTrcInit(traceFile().c_str(), 1, 2);
      DpTrcNoTiNoThr(trace, "a trace line\n");
      s_closed = CTrcFileClose(trace);
    },
    [] {
      EXPECT_EQ(s_closed, 0);
      const std::string text = veldra_test::readFile(traceFile());
      EXPECT_NE(text.find("trc file: \"dev_trace\""), std::string::npos) << text;
      const std::string last = "a trace line\n";
      EXPECT_TRUE(text.size() >= last.size() && text.compare(text.size() - last.size(), last.size(), last) == 0)
          << text;
    },
}};

}  // namespace
}  // namespace dptrc_cancel_rows
