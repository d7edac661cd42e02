// Locks of first initialisations against fork(): a child forked while
// another thread holds one takes it at once; the forking thread's own hold
// survives in its child; locks taken for the first time by threads that race
// a fork are all free in the child.
#include "BasisClient/Execution/InitMutex.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/RunOnce.hpp"
#include "support/forked_child.h"

namespace {

using Execution::InitMutex;

InitMutex s_held("test/held");

// A child that fails or hangs for good fails the test, unless it hung where
// the code under test has no part (DECISIONS.md).
void expectChildEnded(const veldra_test::ForkedChild& child, const std::string& what) {
  const std::string excuse = veldra_test::hangExcuse(child);
  if (!excuse.empty()) {
    std::printf("%s: the child hung %s: reported, not failed\n", what.c_str(), excuse.c_str());
    return;
  }
  EXPECT_EQ(child.describe(), "exit 0") << what << ", " << veldra_test::describeWait(child);
}

TEST(InitMutex, AChildForkedWhileAnotherThreadHoldsItTakesItAtOnce) {
  std::atomic<bool> holding(false), release(false);
  std::thread holder([&] {
    Execution::InitMutexScope hold(s_held);
    EXPECT_TRUE(Execution::insideInitialisation());
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!holding) std::this_thread::yield();
  EXPECT_FALSE(Execution::insideInitialisation());
  expectChildEnded(veldra_test::runForkedChild([] {
                     Execution::InitMutexScope hold(s_held);
                     return s_held.heldByCaller() && Execution::insideInitialisation();
                   }),
                   "held by another thread");
  release = true;
  holder.join();
}

TEST(InitMutex, TheForkingThreadKeepsItsHoldInItsChild) {
  s_held.lock();
  s_held.lock();
  expectChildEnded(veldra_test::runForkedChild([] {
                     if (!s_held.heldByCaller() || !Execution::insideInitialisation()) return false;
                     s_held.unlock();
                     s_held.unlock();
                     if (s_held.heldByCaller() || Execution::insideInitialisation()) return false;
                     // Free now: another thread of the child takes it.
                     bool taken = false;
                     std::thread other([&] {
                       Execution::InitMutexScope hold(s_held);
                       taken = s_held.heldByCaller();
                     });
                     other.join();
                     return taken;
                   }),
                   "held by the forking thread");
  EXPECT_TRUE(s_held.heldByCaller());
  s_held.unlock();
  EXPECT_TRUE(Execution::insideInitialisation());
  s_held.unlock();
  EXPECT_FALSE(Execution::insideInitialisation());
}

// Locks taken for the first time (registered then) by threads while the
// main thread forks: whatever moment each fork hits, the child takes every
// lock at once.
InitMutex s_fresh[] = {InitMutex("test/fresh0"),  InitMutex("test/fresh1"),  InitMutex("test/fresh2"),
                       InitMutex("test/fresh3"),  InitMutex("test/fresh4"),  InitMutex("test/fresh5"),
                       InitMutex("test/fresh6"),  InitMutex("test/fresh7"),  InitMutex("test/fresh8"),
                       InitMutex("test/fresh9"),  InitMutex("test/fresh10"), InitMutex("test/fresh11"),
                       InitMutex("test/fresh12"), InitMutex("test/fresh13"), InitMutex("test/fresh14"),
                       InitMutex("test/fresh15")};
const int kFresh = int(sizeof s_fresh / sizeof s_fresh[0]);

TEST(InitMutex, LocksTakenForTheFirstTimeDuringForksAreFreeInTheChildren) {
  std::atomic<int> next(0);
  std::atomic<bool> stop(false);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      while (!stop) {
        const int i = next.fetch_add(1);
        if (i >= kFresh) {
          // All registered: go on taking them, so that forks meet holders.
          Execution::InitMutexScope hold(s_fresh[i % kFresh]);
          std::this_thread::yield();
          continue;
        }
        Execution::InitMutexScope hold(s_fresh[i]);
        std::this_thread::yield();
      }
    });
  for (int f = 0; f < 12; ++f) {
    expectChildEnded(veldra_test::runForkedChild([] {
                       for (InitMutex& m : s_fresh) {
                         Execution::InitMutexScope hold(m);
                         if (!m.heldByCaller()) return false;
                       }
                       return true;
                     }),
                     "fork " + std::to_string(f));
  }
  stop = true;
  for (std::thread& t : threads) t.join();
}

}  // namespace
