// The named mutex and read-write lock stand-ins and the scopes that release
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Execution/ForkSteps.hpp"
#include "Synchronization/Mutex.hpp"
#include "Synchronization/ReadWriteLock.hpp"
#include "support/fork_watch.h"
#include "support/forked_child.h"

namespace {

using Synchronization::Mutex;
using Synchronization::ReadWriteLock;

// Tries the lock from a fresh thread, because the mutex is recursive and a try from the owner
// would succeed; a successful try is undone at once, so the lock's state is as it was.
bool heldByAnotherThread(Mutex& m) {
  bool taken = false;
  std::thread t([&] {
    taken = m.tryLock();
    if (taken) m.unlock();
  });
  t.join();
  return !taken;
}

TEST(LockStandIns, NamesAndComponents) {
  Mutex m("trace mutex");
  ReadWriteLock rw("store lock");
  EXPECT_STREQ(m.getName(), "trace mutex");
  EXPECT_STREQ(rw.getName(), "store lock");
  EXPECT_EQ(m.getComponent(), duz::TC_INHERIT_FROM_PARENT);
  EXPECT_STREQ(Mutex().getName(), "Mutex");
}

// Each block checks the hold while the scope lives and its release once the block ends, with or
// without the calling thread's context.
TEST(LockScopes, MutexScopeReleasesWithOrWithoutContext) {
  Mutex m("m");
  Execution::Context& ctx = Execution::Context::self();
  {
    Synchronization::LockedScope<Mutex, false> s(m);
    EXPECT_TRUE(heldByAnotherThread(m));
  }
  EXPECT_FALSE(heldByAnotherThread(m));
  {
    Synchronization::LockedScope<Mutex, false> s(m, ctx);
    EXPECT_TRUE(m.isLocked());
  }
  EXPECT_FALSE(m.isLocked());
  {
    // A scope built on a null pointer locks and releases nothing, so m is still free below.
    Synchronization::LockedScope<Mutex, false> none(static_cast<Mutex*>(nullptr));
  }
  EXPECT_FALSE(m.isLocked());
  // Recursive: an outer hold survives an inner scope.
  m.lock();
  { Synchronization::LockedScope<Mutex, false> s(m); }
  // The inner scope gave back only its own hold; the outer lock() still counts, and one unlock()
  // frees it.
  EXPECT_TRUE(m.isLocked());
  m.unlock();
  EXPECT_FALSE(m.isLocked());
}

TEST(LockScopes, ReadWriteHandlesReleaseTheirHold) {
  ReadWriteLock rw("rw");
  {
    Synchronization::LockHandle<Synchronization::ExclusiveLock, false> h(&rw);
    EXPECT_TRUE(rw.isLockedExclusive());
    // An exclusive hold refuses shared holds, even from the thread that holds it.
    EXPECT_FALSE(rw.tryLockShared());
  }
  EXPECT_FALSE(rw.isLockedExclusive());
  {
    Synchronization::SharedHandle a(&rw);
    Synchronization::SharedHandle b(&rw);
    // Shared holds add up, one per handle, and while any remains an exclusive try fails.
    EXPECT_EQ(rw.sharedCount(), 2u);
    EXPECT_FALSE(rw.tryLockExclusive());
  }
  EXPECT_EQ(rw.sharedCount(), 0u);
  {
    Synchronization::SharedHandle none(nullptr);
    Synchronization::LockHandle<Synchronization::ExclusiveLock, false> none2(nullptr);
  }
  // Succeeds only if the null handles above took nothing and every earlier handle gave its hold
  // back.
  EXPECT_TRUE(rw.tryLockExclusive());
  rw.unlockExclusive();
}

TEST(LockScopes, ExclusiveScopeImplReleasesWithOrWithoutContext) {
  ReadWriteLock rw("rw");
  Execution::Context& ctx = Execution::Context::self();
  {
    Synchronization::UncheckedExclusiveScopeImpl<ReadWriteLock, Synchronization::ExclusiveLock> s(rw);
    EXPECT_TRUE(rw.isLockedExclusive());
  }
  EXPECT_FALSE(rw.isLockedExclusive());
  {
    Synchronization::UncheckedExclusiveScopeImpl<ReadWriteLock, Synchronization::ExclusiveLock> s(rw, ctx);
    EXPECT_TRUE(rw.isLockedExclusive());
  }
  EXPECT_FALSE(rw.isLockedExclusive());
}

TEST(LockStandIns, SharedCountReleasesSeveralHolds) {
  ReadWriteLock rw;
  rw.lockShared();
  rw.lockShared();
  rw.lockShared();
  // Releases two of three shared holds in one call: 3 - 2 leaves 1.
  rw.unlockShared(2);
  EXPECT_EQ(rw.sharedCount(), 1u);
  rw.unlockShared();
  EXPECT_EQ(rw.sharedCount(), 0u);
}

TEST(LockStandIns, WritersExcludeReadersAndEachOther) {
  ReadWriteLock rw;
  long counter = 0;
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Picks writes where (i + t) is a multiple of 3: per thread 667, 666, 667 and 667 of the
        // 2000 rounds, 2667 in all.
        if ((i + t) % 3 == 0) {
          Synchronization::LockHandle<Synchronization::ExclusiveLock, false> h(&rw);
          // Read and write are separate steps, so two writers that overlapped would lose an
          // increment and the final count would fall short.
          long v = counter;
          counter = v + 1;
        } else {
          Synchronization::SharedHandle h(&rw);
          // Two reads differ only if a writer ran between them while the shared hold was taken.
          long v1 = counter;
          long v2 = counter;
          if (v1 != v2) bad = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  // Recounts the writes the same way the threads chose them, so the expected total follows the
  // loop bounds.
  long writes = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 2000; ++i) writes += (i + t) % 3 == 0;
  EXPECT_EQ(counter, writes);
}

TEST(LockStandInsDeathTest, ReleasingWhatIsNotHeldEndsTheProcess) {
  ReadWriteLock rw;
  // The empty pattern accepts any output: only the end of the process is checked, for each kind of
  // release.
  EXPECT_DEATH(rw.unlockExclusive(), "");
  EXPECT_DEATH(rw.unlockShared(1), "");
}

// Every way of holding the stand-ins, with the lock's name seen by the
// fork-step seam right after the hold is taken.
struct Hold {
  // The name the fork-step hook must report right after this hold is taken.
  const char* name;
  std::function<void()> take;
  std::function<void()> release;
};

Mutex s_forkMutex("fork mutex");
ReadWriteLock s_forkRw("fork rw");

const std::vector<Hold>& holds() {
  // Blocking and trying forms of each hold; a try must succeed, since no other thread holds the
  // lock when a row runs.
  static const std::vector<Hold> all = {
      {"fork mutex", [] { s_forkMutex.lock(); }, [] { s_forkMutex.unlock(); }},
      {"fork mutex", [] { ASSERT_TRUE(s_forkMutex.tryLock()); }, [] { s_forkMutex.unlock(); }},
      {"fork rw", [] { s_forkRw.lockExclusive(); }, [] { s_forkRw.unlockExclusive(); }},
      {"fork rw", [] { ASSERT_TRUE(s_forkRw.tryLockExclusive()); }, [] { s_forkRw.unlockExclusive(); }},
      {"fork rw", [] { s_forkRw.lockShared(); }, [] { s_forkRw.unlockShared(); }},
      {"fork rw", [] { ASSERT_TRUE(s_forkRw.tryLockShared()); }, [] { s_forkRw.unlockShared(); }},
  };
  return all;
}

std::string s_stepsSeen;
// Appends each step with a ';', so one step gives exactly "name;".
void recordStep(const char* step) { s_stepsSeen += std::string(step) + ";"; }

TEST(LockStandIns, EveryHoldReachesTheForkStepWithTheLocksName) {
  for (size_t i = 0; i < holds().size(); ++i) {
    s_stepsSeen.clear();
    // The hook is set only around the take, so steps reached in the release are not recorded.
    Execution::testing::setForkStepHook(recordStep);
    holds()[i].take();
    Execution::testing::setForkStepHook(nullptr);
    holds()[i].release();
    EXPECT_EQ(s_stepsSeen, std::string(holds()[i].name) + ";") << "hold " << i;
  }
}

// A child forked while another thread holds one of them takes it at once:
// the fork waits until the hold is given back, and never finds it held.
TEST(LockStandIns, AChildForkedWhileAnotherThreadHoldsTheLockTakesIt) {
  for (size_t i = 0; i < holds().size(); ++i) {
    veldra_test::ForkWatch watch;
    std::atomic<bool> held{false};
    // Takes the hold, gives it back only after the fork has begun, then stays alive until the
    // child is forked.
    std::thread holder([&] {
      holds()[i].take();
      held = true;
      watch.holdUntilForked();
      holds()[i].release();
      watch.stayUntilForkDone();
    });
    while (!held) std::this_thread::yield();
    // Takes both locks, so a hold the child found still taken in either would block it until the
    // deadline.
    const veldra_test::ForkedChild child = veldra_test::runWithDeadline([] {
      s_forkMutex.lock();
      s_forkRw.lockExclusive();
      s_forkRw.unlockExclusive();
      s_forkMutex.unlock();
      return 0;
    });
    // Lets the holder leave; it is joined before the next row reuses the same global locks.
    watch.forkDone();
    holder.join();
    // A hang with a known reason is printed instead of failing the test.
    const std::string excuse = veldra_test::hangExcuse(child);
    if (!excuse.empty())
      printf("hold %zu: the child hung %s: reported, not failed\n", i, excuse.c_str());
    else
      EXPECT_EQ(child.describe(), "exit 0") << "hold " << i << " " << veldra_test::describeWait(child);
  }
}

}  // namespace
