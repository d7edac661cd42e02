// A call cancelled (pthread_cancel, the default deferred type) at each
// cancellation point it reaches: the C library's file calls are interposed
// (cancel_calls.cpp, linked into the test program), and the n-th one that
// the call's own thread makes requests the cancel just before it runs. A
// library that acts on a cancel only where it waits finishes the call, and
// the cancel acts after it; one that acts inside a destructor ends the
// process (std::terminate): run it in a child (forked_child.h).
//
//   const int points = veldra_test::cancelPointsOf(call);      // none cancelled
//   for (int n = 0; n <= points; ++n) {
//     const veldra_test::CancelledCall run = veldra_test::runCancelledAtPoint(n, call);
//     EXPECT_TRUE(run.finishedBody) << run.point;   // "close #3": where it came
//     EXPECT_TRUE(run.endedCancelled) << run.point;
//   }
//
// Point 0 is the start of the call: the cancel is pending when it begins.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace veldra_test {

struct CancelledCall {
  bool requested = false;       // the point was reached and the cancel requested
  bool finishedBody = false;    // the call returned (the cancel did not act inside it)
  bool endedCancelled = false;  // the thread ended by the cancel
  int points = 0;               // cancellation points the call reached
  std::string point;            // where the cancel was requested: "start", "read #2"
};

// Runs call on a thread of its own, cancelled at its point-th interposed
// call (0: at its start; -1: never), and joins it.
CancelledCall runCancelledAtPoint(int point, const std::function<void()>& call);

// The interposed calls call makes on its own thread when nothing cancels it.
inline int cancelPointsOf(const std::function<void()>& call) { return runCancelledAtPoint(-1, call).points; }

// One public reader or writer of the library, a row of the one table that
// CancelPaths_test.cpp runs: prepare makes its files afresh before each run
// (may be empty), call is the public call, run on the cancelled thread, and
// check (gtest expectations) runs after each run: a later call gives the
// right value, nothing is left behind. Rows run with HOME and the profile
// directory's home (its test seam) naming a temporary folder of the
// program, ODBCINI and KRO_USE_IDENT unset: no row reaches the real home.
struct CancelPath {
  std::string name;
  std::function<void()> prepare;
  std::function<void()> call;
  std::function<void()> check;
};

std::vector<CancelPath>& cancelPaths();

// Adds a row at load: const veldra_test::CancelPathRow row{{"DsnLoad", ...}};
struct CancelPathRow {
  explicit CancelPathRow(CancelPath path) { cancelPaths().push_back(std::move(path)); }
};

}  // namespace veldra_test
