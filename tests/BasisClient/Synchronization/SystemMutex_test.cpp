// Spin lock and recursive system mutexes with real threads.
#include "BasisClient/Synchronization/SystemMutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Synchronization/SpinLock.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "support/skip.h"

namespace {

using Synchronization::SystemMutex;
using Synchronization::TimedSystemMutex;
using Synchronization::impl::SpinLock;
using basis_test::ScopedThrowingAssertHandler;

// A held mutex handed to another thread is unlocked by a thread that did not
// lock the POSIX mutex; ThreadSanitizer reports exactly that, so the hand-over
// checks do not run under it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
// The hand-over steps below are skipped under ThreadSanitizer.
constexpr bool kThreadSanitizer = false;
#endif

// Runs f on its own thread and waits for it.
template <class F>
void onOtherThread(F f) {
  // Joining before returning keeps everything that f captured by reference alive while f runs.
  std::thread t(f);
  t.join();
}

// Several threads add to a plain counter under the lock.
template <class Lock>
long countUnder(Lock& lock, int threads, int rounds) {
  long counter = 0;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (int i = 0; i < rounds; ++i) {
        lock.lock();
        // The read and the write are separate steps, so without exclusion increments are lost, and
        // the total falls short of threads × rounds.
        long v = counter;
        counter = v + 1;
        lock.unlock();
      }
    });
  for (auto& w : workers) w.join();
  return counter;
}

TEST(SpinLock, TryLockAndUnlock) {
  SpinLock lock;
  EXPECT_TRUE(lock.tryLock());
  EXPECT_FALSE(lock.tryLock());
  onOtherThread([&] { EXPECT_FALSE(lock.tryLock()); });
  onOtherThread([&] { lock.unlock(); });  // any thread may release it
  EXPECT_TRUE(lock.tryLock());
  lock.unlock();
}

TEST(SpinLock, WritersExcludeEachOther) {
  SpinLock lock;
  // 4 threads × 20000 rounds = 80000.
  EXPECT_EQ(countUnder(lock, 4, 20000), 80000);
}

TEST(SpinLock, UnlockOfAFreeLockIsFatal) {
  ScopedThrowingAssertHandler handler;
  SpinLock lock;
  try {
    lock.unlock();
    ADD_FAILURE() << "returned";
  } catch (const Diagnose::AssertError& e) {
    // The assert names the failed condition: the lock word was not in its used state.
    EXPECT_STREQ(e.get_msgarg_by_name("condition"), "m_count == SpinLockUsed");
  }
  // The rejected unlock left the lock free, so it can still be taken.
  EXPECT_TRUE(lock.tryLock()) << "the word stayed free";
  lock.unlock();
}

TEST(SpinLock, AWaiterGetsTheLockAfterTheHoldersUnlock) {
  SpinLock lock;
  lock.lock();
  std::atomic<bool> got(false);
  std::thread waiter([&] {
    lock.lock();
    got = true;
    lock.unlock();
  });
  // 5 ms gives the waiter time to reach lock. It must not get the lock while the main thread holds
  // it.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(got.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

TEST(SystemMutex, StorageHoldsThePosixObjects) {
  // MutexStorage is exactly one pthread_mutex_t, and SystemMutex adds two pointer-sized fields to
  // it.
  EXPECT_EQ(sizeof(Synchronization::impl::MutexStorage), sizeof(pthread_mutex_t));
  EXPECT_EQ(sizeof(SystemMutex), 2 * sizeof(void*) + sizeof(pthread_mutex_t));
}

TEST(SystemMutex, RecursiveLocksHoldUntilTheLastUnlock) {
  SystemMutex m;
  m.lock();
  m.lock();
  EXPECT_TRUE(m.tryLock()) << "the owner's tryLock raises the count";
  // Three levels are held. At each level, another thread's tryLock fails, and then one unlock is
  // done.
  for (int held = 3; held > 0; --held) {
    onOtherThread([&] { EXPECT_FALSE(m.tryLock()) << held; });
    m.unlock();
  }
  onOtherThread([&] {
    EXPECT_TRUE(m.tryLock());
    m.unlock();
  });
  EXPECT_FALSE(m.isInUse());
}

TEST(SystemMutex, WritersExcludeEachOther) {
  SystemMutex m;
  EXPECT_EQ(countUnder(m, 4, 20000), 80000);
}

TEST(SystemMutex, UnlockByAnotherThreadIsReportedAndChangesNothing) {
  SystemMutex m;
  m.lock();
  m.lock();
  onOtherThread([&] {
    ScopedThrowingAssertHandler handler;
    try {
      // An unlock from a thread that does not own the mutex is reported under
      // ERR_SYS_MTX_LOCKED_BY_OTHER with no condition text; the message ends in " 2" while the
      // owner holds two levels.
      m.unlock();
      ADD_FAILURE() << "returned";
    } catch (const Diagnose::AssertError& e) {
      EXPECT_TRUE(e.is_identified_by(Synchronization::ERR_SYS_MTX_LOCKED_BY_OTHER));
      const std::string text = basis_test::messageOf(e);
      EXPECT_EQ(text.rfind("Error in SystemMutex locked by other thread/task ", 0), 0u) << text;
      EXPECT_EQ(text.substr(text.size() - 2), " 2") << text;
      EXPECT_STREQ(e.get_msgarg_by_name("condition"), "");
    }
  });
  // The rejected unlock changed nothing: both levels are still held.
  onOtherThread([&] { EXPECT_FALSE(m.tryLock()); });
  m.unlock();
  m.unlock();
  EXPECT_FALSE(m.isInUse());
}

TEST(SystemMutex, DetachAndAttachHandAHeldMutexOver) {
  SystemMutex m;
  m.lock();
  m.lock();
  {
    ScopedThrowingAssertHandler handler;
    // Detaching is refused while the mutex is locked twice, and attaching is refused without a
    // prior detach.
    EXPECT_THROW(m.detachFromCurrentContext(), Diagnose::AssertError) << "locked twice";
    EXPECT_THROW(m.attachToCurrentContext(), Diagnose::AssertError) << "not detached";
  }
  m.unlock();
  // Under ThreadSanitizer, the last level is released here before the test is skipped, so the
  // mutex is left free.
  if (kThreadSanitizer) {
    m.unlock();
    VELDRA_SKIP_BY_DESIGN("the hand-over unlocks from another thread, which ThreadSanitizer reports");
  }
  // With exactly one level held, the mutex can be detached and then attached and unlocked by
  // another thread.
  m.detachFromCurrentContext();
  onOtherThread([&] {
    m.attachToCurrentContext();
    m.unlock();
  });
  // The other thread's unlock freed the mutex.
  EXPECT_TRUE(m.tryLock());
  m.unlock();
}

TEST(TimedSystemMutex, TimedWaitLock) {
  TimedSystemMutex m;
  // timedWaitLock returns false when it acquires the mutex and true on time-out; the owner's
  // second call raises the count instead of waiting.
  EXPECT_FALSE(m.timedWaitLock(0)) << "free: locked";
  EXPECT_FALSE(m.timedWaitLock(1000)) << "owner: count raised";
  onOtherThread([&] {
    const auto t0 = std::chrono::steady_clock::now();
    // The owner holds the mutex, so this thread times out after at least 1000 µs and still cannot
    // lock.
    EXPECT_TRUE(m.timedWaitLock(1000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::microseconds(1000));
    EXPECT_FALSE(m.tryLock());
  });
  m.unlock();
  m.unlock();
  // 3 threads × 5000 rounds = 15000.
  EXPECT_EQ(countUnder(m, 3, 5000), 15000);
  if (kThreadSanitizer)
    VELDRA_SKIP_BY_DESIGN("the hand-over unlocks from another thread, which ThreadSanitizer reports");
  // The other thread locks and then detaches, leaving the mutex held for the main thread to attach
  // and unlock.
  onOtherThread([&] {
    EXPECT_FALSE(m.timedWaitLock(1000));
    m.detachFromCurrentContext();
  });
  m.attachToCurrentContext();
  m.unlock();
}

TEST(LockedScope, HoldsForTheScopeAndIgnoresANullLock) {
  SystemMutex m;
  {
    Synchronization::SystemMutexScope scope(m);
    onOtherThread([&] { EXPECT_FALSE(m.tryLock()); });
    // The nested scope locks the same mutex a second time, which the recursive mutex allows.
    Synchronization::UncheckedSystemMutexScope nested(&m);
  }
  onOtherThread([&] {
    EXPECT_TRUE(m.tryLock());
    m.unlock();
  });
  // A scope built from a null pointer locks nothing and releases nothing.
  Synchronization::SystemMutexScope none(static_cast<SystemMutex*>(nullptr));
}

}  // namespace
