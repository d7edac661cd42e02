// The one-shot barrier: either order of signal and wait, reuse, misuse.
#include "BasisClient/Synchronization/Barrier.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Execution/Context.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "krn/thr/thread_state.h"
#include "support/emulation.h"

namespace {

using Synchronization::Barrier;
using ::testing::MatchesRegex;

// Installs a throwing assert handler, so misuse comes back as the assert's message text; returns
// "no failure" when f returns normally.
std::string failureOf(void (*f)(Barrier&), Barrier& b) {
  basis_test::ScopedThrowingAssertHandler handler;
  try {
    f(b);
  } catch (const Diagnose::AssertError& e) {
    return basis_test::messageOf(e);
  }
  return "no failure";
}

TEST(Barrier, SignalBeforeWaitReturnsAtOnce) {
  Barrier b;
  // The signal comes first, so the wait below must find the barrier already signalled and return
  // without sleeping.
  b.signal();
  b.wait();
  // Completed: a further signal or wait is misuse, a reset makes it fresh.
  EXPECT_EQ(failureOf([](Barrier& x) { x.signal(); }, b),
            "Invalid use of barrier: signaled twice, context 0x0000000000000002 "
            "(<signal_and_waited>)");
  // After both signal and wait, the message names state <signal_and_waited>; after the reset and
  // one signal below, it names <signal_before_wait>.
  EXPECT_EQ(failureOf([](Barrier& x) { x.wait(); }, b),
            "Invalid use of barrier: already waited, context 0x0000000000000002 "
            "(<signal_and_waited>)");
  // resetForReuse makes the completed barrier fresh, so the next signal is accepted.
  b.resetForReuse();
  b.signal();
  EXPECT_EQ(failureOf([](Barrier& x) { x.signal(); }, b),
            "Invalid use of barrier: signaled twice, context 0x0000000000000001 "
            "(<signal_before_wait>)");
  // Completes the second cycle. Without it, b would be destroyed signalled but not waited, which
  // the death test below shows to be fatal.
  b.wait();
}

TEST(Barrier, TheWaiterSleepsUntilTheSignal) {
  for (int round = 0; round < 3; ++round) {
    Barrier b;
    std::atomic<bool> signalled{false}, woke{false};
    std::atomic<pid_t> waiterId{0};
    std::thread waiter([&] {
      // The id is published before the wait, so the loop that follows can spin until it is nonzero
      // and then watch this thread.
      waiterId = veldra_test::callingThreadId();
      b.wait();
      EXPECT_TRUE(signalled);
      woke = true;
    });
    while (waiterId == 0) Execution::yield();
    // The waiter must be asleep inside wait before any signal; the woke check after it confirms
    // that the wait did not return early.
    EXPECT_TRUE(veldra_test::waitUntilAsleep(waiterId, [&] { return woke.load(); }));
    EXPECT_FALSE(woke);
    // signalled is set before signal, so the waiter's check holds only if its wait ended because
    // of this signal.
    signalled = true;
    b.signal();
    waiter.join();
    EXPECT_TRUE(woke);
  }
}

TEST(Barrier, AThreadObjectWaitsOnItsOwnSemaphore) {
  class Waiter : public Execution::Thread {
   public:
    Waiter(Barrier& b) : Execution::Thread("waiter"), b_(b) {}
    bool run(ThreadRC&) override {
      b_.wait();
      return true;
    }
    Barrier& b_;
  };
  Barrier b;
  Waiter w(b);
  ASSERT_TRUE(w.start());
  // Either order of signal and wait is valid, as the first test shows, so the 5 ms only makes it
  // likely that the thread is already sleeping.
  Execution::milliSleep(5);
  b.signal();
  Execution::Thread::ThreadRC rc;
  EXPECT_TRUE(w.join(rc));
  EXPECT_EQ(rc, 0);
}

TEST(Barrier, ResetWhileAWaiterIsRegisteredIsMisuse) {
  Barrier b;
  std::atomic<pid_t> waiterId{0};
  std::thread waiter([&] {
    Execution::Context::self().setExecutionContextName("the-waiter");
    waiterId = veldra_test::callingThreadId();
    b.wait();
    Execution::Context::self().setExecutionContextName("<SYSTEM>");  // as the next user expects
  });
  while (waiterId == 0) Execution::yield();
  // Asleep after it named itself: inside wait, registered with the barrier.
  EXPECT_TRUE(veldra_test::waitUntilAsleep(waiterId));
  // The waiter is inside wait, so a reset is rejected, and the message carries the waiter's
  // context name; the context value varies, hence the regex.
  EXPECT_THAT(failureOf([](Barrier& x) { x.resetForReuse(); }, b),
              MatchesRegex("Invalid use of barrier: cannot be reset while being used, context "
                           "0x[0-9a-f]{16} \\(the-waiter\\)"));
  // Releasing the waiter completes signal and wait, so the reset after the join is accepted.
  b.signal();
  waiter.join();
  b.resetForReuse();
}

TEST(BarrierDeathTest, DestroyedSignalledButNotWaitedIsFatal) {
  // With debug break on, destroying a barrier that was signalled but never waited aborts the child
  // with SIGABRT and the quoted message.
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
        {
          Barrier b;
          b.signal();
        }
      },
      ::testing::KilledBySignal(SIGABRT),
      "Invalid use of barrier: not signaled and waited in destructor, context "
      "0x0000000000000001 \\(<signal_before_wait>\\)");
  // A fresh one goes silently.
  { Barrier fresh; }
}

}  // namespace
