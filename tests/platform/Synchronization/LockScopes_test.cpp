// The named mutex and read-write lock stand-ins and the scopes that release
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "BasisClient/Execution/Context.hpp"
#include "Synchronization/Mutex.hpp"
#include "Synchronization/ReadWriteLock.hpp"

namespace {

using Synchronization::Mutex;
using Synchronization::ReadWriteLock;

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
    Synchronization::LockedScope<Mutex, false> none(static_cast<Mutex*>(nullptr));
  }
  EXPECT_FALSE(m.isLocked());
  // Recursive: an outer hold survives an inner scope.
  m.lock();
  { Synchronization::LockedScope<Mutex, false> s(m); }
  EXPECT_TRUE(m.isLocked());
  m.unlock();
  EXPECT_FALSE(m.isLocked());
}

TEST(LockScopes, ReadWriteHandlesReleaseTheirHold) {
  ReadWriteLock rw("rw");
  {
    Synchronization::LockHandle<Synchronization::ExclusiveLock, false> h(&rw);
    EXPECT_TRUE(rw.isLockedExclusive());
    EXPECT_FALSE(rw.tryLockShared());
  }
  EXPECT_FALSE(rw.isLockedExclusive());
  {
    Synchronization::SharedHandle a(&rw);
    Synchronization::SharedHandle b(&rw);
    EXPECT_EQ(rw.sharedCount(), 2u);
    EXPECT_FALSE(rw.tryLockExclusive());
  }
  EXPECT_EQ(rw.sharedCount(), 0u);
  {
    Synchronization::SharedHandle none(nullptr);
    Synchronization::LockHandle<Synchronization::ExclusiveLock, false> none2(nullptr);
  }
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
        if ((i + t) % 3 == 0) {
          Synchronization::LockHandle<Synchronization::ExclusiveLock, false> h(&rw);
          long v = counter;
          counter = v + 1;
        } else {
          Synchronization::SharedHandle h(&rw);
          long v1 = counter;
          long v2 = counter;
          if (v1 != v2) bad = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad);
  long writes = 0;
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 2000; ++i) writes += (i + t) % 3 == 0;
  EXPECT_EQ(counter, writes);
}

TEST(LockStandInsDeathTest, ReleasingWhatIsNotHeldEndsTheProcess) {
  ReadWriteLock rw;
  EXPECT_DEATH(rw.unlockExclusive(), "");
  EXPECT_DEATH(rw.unlockShared(1), "");
}

}  // namespace
