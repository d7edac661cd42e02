// Every public reader and writer of the library, cancelled at each
// cancellation point it reaches (support/cancel_calls.h): the call finishes,
// the cancel acts after it, no descriptor and no memory is left, and a later
// call gives the right value. The rows are registered by the files beside.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "Interfaces/SecureStore/impl/UserProfilePath.hpp"
#include "support/cancel_calls.h"
#include "support/environment.h"
#include "support/forked_child.h"
#include "support/lock_waits.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace cancel_paths_test {
namespace {

using veldra_test::CancelledCall;
using veldra_test::CancelPath;

// The rows' home (see cancel_calls.h): a folder of the program's own, made
// before the first row runs and removed after the last.
class RowsHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_.reset(new veldra_test::TempDir("cancel-paths"));
    ASSERT_FALSE(folder_->path().empty());
    home_ = folder_->path() + "/home";
    ASSERT_EQ(mkdir(home_.c_str(), 0700), 0);
    env_.set("HOME", home_.c_str());
    env_.unset("ODBCINI");
    env_.unset("KRO_USE_IDENT");
    SecureStore::UserProfile::testing::overrideHomeDirectory(home_.c_str());
  }
  void TearDown() override {
    SecureStore::UserProfile::testing::overrideHomeDirectory(nullptr);
    env_.restore();
    folder_.reset();
  }

 private:
  std::unique_ptr<veldra_test::TempDir> folder_;
  std::string home_;
  veldra_test::EnvScope env_;
};

::testing::Environment* const s_home = ::testing::AddGlobalTestEnvironment(new RowsHome);

std::vector<std::string> rowNames() {
  std::vector<std::string> names;
  for (const CancelPath& path : veldra_test::cancelPaths()) names.push_back(path.name);
  std::sort(names.begin(), names.end());
  return names;
}

const CancelPath& pathNamed(const std::string& name) {
  for (const CancelPath& path : veldra_test::cancelPaths())
    if (path.name == name) return path;
  std::abort();
}

// Memory left unreachable since the last look (the address sanitizer's
// builds; always false elsewhere).
bool leaked() {
#if defined(__SANITIZE_ADDRESS__)
  return __lsan_do_recoverable_leak_check() != 0;
#else
  return false;
#endif
}

class CancelPaths : public ::testing::TestWithParam<std::string> {};

TEST_P(CancelPaths, ACancelAtAnyPointActsAfterTheCallAndLeavesNothing) {
  const CancelPath& path = pathNamed(GetParam());
  // In a child: a cancel that acts in a destructor ends the process.
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
    // Once uncancelled, so that first uses are made; the points are those
    // of the later calls.
    if (path.prepare) path.prepare();
    path.call();
    if (path.check) path.check();
    if (path.prepare) path.prepare();
    const int points = veldra_test::cancelPointsOf(path.call);
    if (path.check) path.check();
    EXPECT_GT(points, 0) << "the call reached no cancellation point";
    const bool leakedBefore = leaked();
    for (int n = 0; n <= points && !::testing::Test::HasFailure(); ++n) {
      if (path.prepare) path.prepare();
      std::fprintf(stderr, "cancel at point %d of %d\n", n, points);
      const int before = veldra_test::openDescriptors();
      const CancelledCall run = veldra_test::runCancelledAtPoint(n, path.call);
      EXPECT_TRUE(run.requested) << "point " << n << " of " << points << " never reached";
      EXPECT_TRUE(run.finishedBody) << "the cancel acted inside the call: at " << run.point;
      EXPECT_TRUE(run.endedCancelled) << "the cancel at " << run.point << " never acted";
      EXPECT_EQ(veldra_test::openDescriptors(), before) << "a descriptor left by a cancel at " << run.point;
      if (path.check) path.check();
    }
    if (!leakedBefore) {
      EXPECT_FALSE(leaked()) << "memory left unfreed by the cancelled calls";
    }
    return true;
  });
  EXPECT_EQ(child.describe(), "exit 0")
      << (child.describe() == "signal 6" ? "a cancel ended the process (acted in a destructor?)" : "");
}

INSTANTIATE_TEST_SUITE_P(Every, CancelPaths, ::testing::ValuesIn(rowNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace cancel_paths_test
