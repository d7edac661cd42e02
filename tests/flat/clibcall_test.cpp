// The C library's locking calls (flat/clibcall.h) across fork(): a child
// forked while the library's threads convert times and look users up,
// also during the process's first lookup, finds none of the C library's
// locks held.
#include "flat/clibcall.h"

#include <pwd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "krn/thr/thruxi.h"
#include "support/child.h"
#include "support/forked_child.h"

namespace {

constexpr int kChildren = 40;

// What each child does: the library's time call and lookup, and the C
// library's own; 0 once all have returned (a missing entry is no failure).
int convertAndLookUp(int) {
  const time_t now = time(nullptr);
  struct tm local;
  if (ThrTsdLocaltime(&now) == nullptr || localtime_r(&now, &local) == nullptr) return 1;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  (void)getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found);
  (void)ThrTsdGetpwuid(getuid());
  return 0;
}

// The process's first lookup is the first of the looking-up thread's,
// unless the library made it at load.
VELDRA_CHILD_TEST(ClibCallForkChild, ForksWhileThreadsLookUpAndConvert) {
  std::atomic<bool> lookingUp{false}, stop{false};
  std::thread looker([&] {
    lookingUp = true;
    while (!stop) (void)ThrTsdGetpwuid(getuid());
  });
  std::thread converter([&] {
    while (!stop) {
      const time_t now = time(nullptr);
      (void)ThrTsdLocaltime(&now);
    }
  });
  while (!lookingUp) std::this_thread::yield();
  const std::vector<veldra_test::ForkedChild> children = veldra_test::runAtOnce(kChildren, convertAndLookUp);
  stop = true;
  looker.join();
  converter.join();
  int hung = 0;
  for (const veldra_test::ForkedChild& child : children) {
    if (child.hung() && veldra_test::hangExcuse(child).empty()) ++hung;
    veldra_test::expectFinished(child);
  }
  EXPECT_EQ(hung, 0) << "of " << kChildren << " children";
}

// The lookups slowed by a preloaded library that only changes timing: the C
// library's allocations wait, also those it makes while it holds the name
// service's module-list and action locks in the process's first lookup.
TEST(ClibCallFork, ChildrenOfForksDuringTheFirstUserLookupFinish) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  const veldra_test::ProgramResult r = veldra_test::runChildWithDeadline(
      "ClibCallForkChild.ForksWhileThreadsLookUpAndConvert",
      {std::string("LD_PRELOAD=") + SLOW_LIBC_MALLOC_LIBRARY, "VELDRA_SLOW_LIBC_MALLOC_US=5000",
       std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") + ":verify_asan_link_order=0"});
  VELDRA_EXPECT_CHILD_PASSED(r);
}

}  // namespace
