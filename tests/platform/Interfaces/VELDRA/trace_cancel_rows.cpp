// The client runtime's trace file in the table of cancelled calls
// (Interfaces/CancelPaths_test.cpp): a line written and the file closed,
// cancelled at every cancellation point the calls reach. The profile
// directory's test seam points into a temporary folder, never the real home.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "Interfaces/VELDRA/impl/ClientRuntime.hpp"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/run_program.h"

namespace client_trace_cancel_rows {
namespace {

const veldra_test::TempDir s_dir("trace-cancel");

std::string traceFile() { return s_dir.file("client.prt"); }

VELDRA::ClientRuntime& runtime() {
  static const std::string s_home = s_dir.file("home");
  static const bool s_made = ::mkdir(s_home.c_str(), 0700) == 0;
  (void)s_made;
  SecureStore::UserProfile::testing::overrideHomeDirectory(s_home.c_str());
  return *VELDRA::GetClientRuntime(nullptr, 0);
}

const char kLine[] = "a trace line";

const veldra_test::CancelPathRow s_write{{
    "ClientTraceWrite",
    [] {
      std::remove(traceFile().c_str());
      ASSERT_TRUE(runtime().getTraceWriter().setFileName(traceFile().c_str()));
    },
    [] {
      runtime().writeln(kLine, sizeof kLine - 1);
      runtime().closeTraceWriter();
    },
    [] { EXPECT_EQ(veldra_test::readFile(traceFile()), std::string(kLine) + "\n"); },
}};

}  // namespace
}  // namespace client_trace_cancel_rows
