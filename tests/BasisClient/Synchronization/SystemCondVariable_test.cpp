// Condition variable over the recursive mutex, semaphores and events, with
// real threads and short time-outs.
#include "BasisClient/Synchronization/SystemCondVariable.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "BasisClient/Synchronization/SystemEvent.hpp"
#include "BasisClient/Synchronization/SystemSemaphore.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "krn/thr/thread_state.h"
#include "support/child.h"

namespace {

using namespace Synchronization;
using Clock = std::chrono::steady_clock;

// A timeout in microseconds that only a hang reaches.
const uint64_t kHangMicroseconds = uint64_t(std::chrono::microseconds(basis_test::kHangLimit).count());

// The waiter holds the recursive mutex three levels deep. wait must release all three, or the main
// thread's lock could never succeed.
TEST(SystemCondVariable, AWaiterGetsItsRecursionCountBack) {
  SystemMutex m;
  SystemCondVariable cv;
  bool ready = false;
  std::atomic<bool> waiting(false);
  std::thread waiter([&] {
    m.lock();
    m.lock();
    m.lock();
    waiting = true;
    while (!ready) cv.wait(m);
    // Three unlocks are needed again.
    m.unlock();
    // Two unlocks leave one level held, so a tryLock from another thread must fail.
    m.unlock();
    std::thread probe([&] { EXPECT_FALSE(m.tryLock()); });
    probe.join();
    m.unlock();
  });
  while (!waiting) std::this_thread::yield();
  m.lock();  // possible only while the waiter waits
  ready = true;
  // ready is set under the mutex before the signal; the waiter's loop checks ready again, so a
  // spurious wakeup just waits again.
  cv.signal();
  m.unlock();
  waiter.join();
  // The waiter's third unlock freed the mutex completely.
  EXPECT_TRUE(m.tryLock());
  m.unlock();
}

TEST(SystemCondVariable, TimedWait) {
  SystemMutex m;
  SystemCondVariable cv;
  m.lock();
  m.lock();
  const auto t0 = Clock::now();
  // timedWait returns true on time-out. The mutex is held twice while it waits 1000 µs.
  EXPECT_TRUE(cv.timedWait(m, 1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  // After the time-out, this thread holds m again, so another thread's tryLock fails.
  std::thread probe([&] { EXPECT_FALSE(m.tryLock()) << "held again"; });
  probe.join();
  bool flag = false;
  // The signaller can lock only while the main thread is inside timedWait, which releases m.
  std::thread signaller([&] {
    m.lock();
    flag = true;
    cv.broadcast();
    m.unlock();
  });
  while (!flag) EXPECT_FALSE(cv.timedWait(m, 0));
  // The loop above expects false on every pass with a time-out of 0, so 0 waits without a limit;
  // the flag check guards against a wakeup before the signaller ran.
  signaller.join();
  m.unlock();
  // Two unlocks match the two locks taken at the start of the test.
  m.unlock();
}

TEST(SystemCondVariable, WaitWithoutTheMutexIsFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  SystemMutex m;
  SystemCondVariable cv;
  // Both forms of wait require the caller to hold m. The assert fires before anything blocks, and
  // the handler turns it into an exception.
  EXPECT_THROW(cv.wait(m), Diagnose::AssertError);
  EXPECT_THROW(cv.timedWait(m, 10), Diagnose::AssertError);
}

TEST(SystemSemaphore, CountsUnits) {
  SystemTimedSemaphore s(2);
  EXPECT_FALSE(s.isInUse());
  // A request for 3 units fails as a whole when only 2 are there.
  EXPECT_FALSE(s.tryWait(3)) << "only 2 there";
  EXPECT_TRUE(s.tryWait(2)) << "the failed try gave its units back";
  EXPECT_FALSE(s.tryWait());
  EXPECT_TRUE(s.isInUse());
  // A request for 0 units succeeds even when none are left.
  EXPECT_TRUE(s.tryWait(0));
  // signal(3) adds three units, which are then taken one at a time until none remain.
  s.signal(3);
  EXPECT_TRUE(s.tryWait());
  EXPECT_TRUE(s.tryWait());
  EXPECT_TRUE(s.tryWait());
  EXPECT_FALSE(s.tryWait());
}

TEST(SystemSemaphore, TimedWaits) {
  SystemTimedSemaphore s(0);
  auto t0 = Clock::now();
  // With no units, the wait times out after at least 1000 µs and returns true.
  EXPECT_TRUE(s.timedWait(1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  s.signal();
  t0 = Clock::now();
  EXPECT_TRUE(s.timedWait(1000, 3)) << "only one unit";
  EXPECT_TRUE(s.tryWait()) << "the unit taken was given back";
  EXPECT_FALSE(s.tryWait());
  const pid_t waiter = veldra_test::callingThreadId();
  std::thread poster([&] {
    // Posting exactly two units only after the main thread sleeps in its two-unit wait means the
    // wait must be woken, not merely find the units ready.
    EXPECT_TRUE(veldra_test::waitUntilAsleep(waiter)) << "the wait for two units did not sleep";
    s.signal(2);
  });
  // The time-out is reached only by a hang, so false means the two units woke the wait.
  EXPECT_FALSE(s.timedWait(kHangMicroseconds, 2));
  poster.join();
  std::thread poster2([&] { s.signal(); });
  // A time-out of 0 waits without a limit, so this returns false once poster2's unit arrives.
  EXPECT_FALSE(s.timedWait(0));
  poster2.join();
}

TEST(SystemSemaphore, ProducersAndConsumers) {
  SystemSemaphore s(0);
  std::atomic<int> consumed(0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) {
        s.wait();
        ++consumed;
      }
    });
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      for (int k = 0; k < 1000; ++k) s.signal();
    });
  for (auto& t : threads) t.join();
  // 3 producers × 1000 signals = 3000 units, and 3 consumers × 1000 waits take them all, so no
  // unit is left over.
  EXPECT_EQ(consumed.load(), 3000);
  EXPECT_FALSE(s.tryWait());
}

// Destruction succeeds whatever the value: the fatal path would end the
// child instead of letting it exit normally.
TEST(SystemSemaphore, DestroyedWithUnitsLeft) {
  // Each count runs in its own child process, so deleting with units left is checked for 0, 1 and
  // 5 units.
  for (int units : {0, 1, 5}) {
    VELDRA_EXPECT_IN_CHILD(([units] {
      auto* s = new SystemTimedSemaphore(uint64_t(units));
      EXPECT_TRUE(s->tryWait(uint64_t(units))) << units << " units are there";
      EXPECT_FALSE(s->tryWait());
      // Returns the units taken, so the semaphore is deleted still holding them.
      s->signal(uint64_t(units));
      delete s;
    }()));
  }
}

TEST(SystemEvent, AutoResetWakesOneWaitAtATime) {
  // The arguments are auto-reset and initially raised, as the immediate wait and the lowered state
  // after it show.
  SystemEvent e(true, true);
  e.wait();  // returns at once and lowers it
  EXPECT_FALSE(e.isSet());
  // The wait above lowered the event, so this one times out.
  EXPECT_TRUE(e.timedWait(1000));
  std::atomic<int> woken(0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      e.wait();
      ++woken;
    });
  // set returns false while the event is still raised, so each of the three sets retries until a
  // waiter has taken the previous one; three sets release three waiters.
  for (int i = 0; i < 3; ++i) {
    while (!e.set()) std::this_thread::yield();
  }
  for (auto& w : waiters) w.join();
  EXPECT_EQ(woken.load(), 3);
}

TEST(SystemEvent, ManualResetStaysRaised) {
  SystemEvent e(false, false);
  EXPECT_FALSE(e.reset()) << "lowered already";
  // Every waiter sleeps in its wait before the event is raised: one set
  // must wake them all.
  std::atomic<pid_t> tids[3] = {{0}, {0}, {0}};
  std::atomic<int> woken(0);
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&, i] {
      tids[i] = veldra_test::callingThreadId();
      e.wait();
      ++woken;
    });
  for (auto& tid : tids) {
    while (tid == 0) std::this_thread::yield();
    EXPECT_TRUE(veldra_test::waitUntilAsleep(tid)) << "a waiter is not asleep";
  }
  EXPECT_EQ(woken.load(), 0);
  // set returns true only when it changes the state, so a second set on a raised event returns
  // false.
  EXPECT_TRUE(e.set());
  EXPECT_FALSE(e.set()) << "raised already";
  const auto deadline = Clock::now() + basis_test::kHangLimit;
  while (woken < 3 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(woken.load(), 3) << "one set wakes every waiter";
  while (woken < 3) {  // lets the ones left behind end
    e.reset();
    e.set();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto& w : waiters) w.join();
  EXPECT_TRUE(e.isSet());
  // A manual-reset event stays raised, so this wait returns false at once and leaves it raised.
  EXPECT_FALSE(e.timedWait(1000));
  EXPECT_TRUE(e.isSet());
  e.waitReset();
  EXPECT_FALSE(e.isSet()) << "waitReset lowers a manual-reset event";
  const auto t0 = Clock::now();
  // waitReset lowered the event, so this wait times out after at least 1000 µs.
  EXPECT_TRUE(e.timedWaitReset(1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  EXPECT_FALSE(e.isSet());
  std::thread setter([&] { e.set(); });
  // A time-out of 0 waits without a limit until the setter's set arrives.
  EXPECT_FALSE(e.timedWait(0));
  setter.join();
  EXPECT_TRUE(e.reset());
}

TEST(SimpleSystemEvent, WaitsAndTimesOut) {
  // The arguments are auto-reset and not raised, so the first wait times out.
  SimpleSystemEvent e(true, false);
  const auto t0 = Clock::now();
  EXPECT_TRUE(e.timedWait(1000));
  EXPECT_GE(Clock::now() - t0, std::chrono::microseconds(1000));
  std::thread setter([&] { e.set(); });
  EXPECT_FALSE(e.timedWait(kHangMicroseconds));
  setter.join();
  EXPECT_TRUE(e.timedWait(1000)) << "the wait lowered it";
  SimpleSystemEvent manual(false, true);
  // manual starts raised and is manual-reset, so this wait returns at once and the event stays
  // raised until reset.
  manual.wait();
  EXPECT_FALSE(manual.timedWait(1000));
  manual.reset();
  EXPECT_TRUE(manual.timedWait(1000));
}

}  // namespace
