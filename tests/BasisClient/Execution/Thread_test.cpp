// Threads: names, results, suspended start, join and forget, misuse.
#include "BasisClient/Execution/Thread.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "BasisClient/DebugBreak.hpp"
#include "BasisClient/Diagnose/RuntimeErrors.hpp"
#include "BasisClient/Execution/RunOnce.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "BasisClient/support/trace_recorder.h"
#include "duz/stdexcept"
#include "support/emulation.h"

namespace {

using Execution::ContextState;
using Execution::Thread;

// A thread whose body is a function; counts destroy() calls.
class FunctionThread : public Thread {
 public:
  // A null body makes run() report success. The name goes straight to Thread, so a null name is
  // allowed here (see the unnamed case below).
  explicit FunctionThread(const char* name, std::function<bool(ThreadRC&)> body = nullptr)
      : Thread(name), body_(std::move(body)) {}
  // ran is set before the body is called, so a test can see that the thread has started even while
  // the body is still spinning or sleeping.
  bool run(ThreadRC& rc) override {
    ran = true;
    return body_ ? body_(rc) : true;
  }
  // Counts instead of deleting. Objects on the stack stay valid after their thread ends, and the
  // tests poll destroyed to learn when the end-of-thread hook has been reached.
  void destroyObject() override { ++destroyed; }
  std::atomic<bool> ran{false};
  std::atomic<int> destroyed{0};

 private:
  std::function<bool(ThreadRC&)> body_;
};

// A null name becomes "unnamed-Thread", and 40 characters are cut to the first 31. Renaming
// changes the very string getThreadName returns, since the two pointers compare equal. Before
// start the context ID is 0.
TEST(Thread, NamesAreCutTo31CharactersOrDefaulted) {
  FunctionThread unnamed(nullptr);
  EXPECT_STREQ(unnamed.getThreadName(), "unnamed-Thread");
  EXPECT_STREQ(unnamed.getExecutionContextName(), "unnamed-Thread");
  const std::string forty(40, 'x');
  FunctionThread longName(forty.c_str());
  EXPECT_EQ(std::string(longName.getThreadName()), forty.substr(0, 31));
  FunctionThread renamed("first");
  renamed.setExecutionContextName("second");
  EXPECT_STREQ(renamed.getExecutionContextName(), "second");
  EXPECT_EQ(renamed.getExecutionContextName(), renamed.getThreadName());
  EXPECT_EQ(renamed.getContextType(), Execution::Context::Context_Thread);
  EXPECT_EQ(renamed.getState(), ContextState::Initialized);
  EXPECT_EQ(renamed.getContextID(), 0u);
}

// true yields 0 even if the body wrote rc. false yields -1 unless the body set rc, and then that
// value (42) comes back. rc starts at 99 to prove join overwrites it.
TEST(Thread, RunResultsAndTheThreadsOwnContext) {
  const struct {
    std::function<bool(Thread::ThreadRC&)> body;
    Thread::ThreadRC expected;
  } cases[] = {
      {[](Thread::ThreadRC&) { return true; }, 0},
      {[](Thread::ThreadRC&) { return false; }, -1},
      {[](Thread::ThreadRC& rc) { rc = 42; return false; }, 42},
      {[](Thread::ThreadRC& rc) { rc = 42; return true; }, 0},
  };
  for (const auto& c : cases) {
    FunctionThread t("results", c.body);
    ASSERT_TRUE(t.start());
    EXPECT_NE(t.getThreadID(), 0u);
    EXPECT_EQ(t.getContextID(), t.getThreadID());
    Thread::ThreadRC rc = 99;
    EXPECT_TRUE(t.join(rc));
    EXPECT_EQ(rc, c.expected);
    EXPECT_TRUE(t.ran);
    // Each run calls destroyObject once, by the time join returns.
    EXPECT_EQ(t.destroyed, 1);
    EXPECT_EQ(t.getState(), ContextState::Terminated);
    // After join the state is Terminated and the stored handle is reset to 0.
    EXPECT_EQ(t.threadHandle(), pthread_t(0));
  }
}

TEST(Thread, TheThreadIsItsOwnContextAndIsNamed) {
  std::atomic<bool> ok{false};
  std::string systemName;
  FunctionThread* self = nullptr;
  FunctionThread t("worker-7", [&](Thread::ThreadRC&) {
    // The kernel's thread name fits in 16 bytes plus the terminating NUL. "worker-7" is short
    // enough to come back whole.
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    systemName = name;
    ok = &Execution::Context::self() == self && Thread::selfFast() == self &&
         Thread::selfPtr() == self && self->getState() == ContextState::Running &&
         Thread::getCurrentThreadID() == self->getThreadID();
    return true;
  });
  // Must be set before start(), because the body reads self on the new thread.
  self = &t;
  ASSERT_TRUE(t.start());
  Thread::ThreadRC rc;
  ASSERT_TRUE(t.join(rc));
  EXPECT_TRUE(ok);
  EXPECT_EQ(systemName, "worker-7");
}

TEST(Thread, StartedSuspendedRunsOnlyAfterResume) {
  FunctionThread t("suspended");
  ASSERT_TRUE(t.start(Thread::Suspended));
  // The 20 ms would be enough for an unsuspended thread to run. The body must still not have
  // started, until the caller's context resumes it.
  Execution::milliSleep(20);
  EXPECT_FALSE(t.ran);
  t.resumeForSynchronization(Execution::Context::self());
  Thread::ThreadRC rc;
  ASSERT_TRUE(t.join(rc));
  EXPECT_TRUE(t.ran);
}

// ScopedThrowingAssertHandler turns assertions into Diagnose::AssertError exceptions so they can
// be caught. A second start while running returns false and traces an error. Once joined, the
// state is Terminated and start asserts, because only an Initialized context may start.
TEST(Thread, StartingTwiceFailsOrIsFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  std::atomic<bool> go{false};
  // The body spins until go, so the thread is certainly still running when start is called again.
  FunctionThread t("twice", [&](Thread::ThreadRC&) {
    while (!go) Execution::yield();
    return true;
  });
  ASSERT_TRUE(t.start());
  {
    basis_test::ScopedTraceRecorder trace(Diagnose::Trace_Error);
    EXPECT_FALSE(t.start());
    EXPECT_EQ(trace.handler->all(), "Thread 'twice' already running\n");
  }
  EXPECT_TRUE(t.isAlive());
  go = true;
  Thread::ThreadRC rc;
  ASSERT_TRUE(t.join(rc));
  EXPECT_FALSE(t.isAlive());
  try {
    t.start();
    ADD_FAILURE() << "restart after join";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_THAT(basis_test::messageOf(e),
                ::testing::StartsWith("Context state should be initialized or terminated but is "
                                      "Terminated.; $condition$=state == ContextState::Initialized"));
  }
}

// The handler is installed inside the body, because the assertion is raised on the thread that
// tries to join itself. The thread then returns normally and the outer join succeeds.
TEST(Thread, JoiningOneselfIsReportedAsPossibleDeadlock) {
  std::string message;
  FunctionThread t("selfjoin", [&](Thread::ThreadRC&) {
    basis_test::ScopedThrowingAssertHandler handler;
    Thread* me = Thread::selfFast();
    try {
      Thread::ThreadRC rc;
      me->join(rc);
    } catch (const Diagnose::AssertError& e) {
      EXPECT_EQ(e.error_no(), Execution::ERR_EXEC_THREAD_JOIN_ERR.error_no());
      message = basis_test::messageOf(e);
    }
    return true;
  });
  ASSERT_TRUE(t.start());
  Thread::ThreadRC rc;
  ASSERT_TRUE(t.join(rc));
  EXPECT_EQ(message, "Thread join error: possible deadlock; getCurrentThreadID() != m_threadID");
}

// A detached thread cannot be joined, yet the heap object must outlive it. So the test waits for
// destroyObject, then for Terminated, then a short sleep, before deleting.
TEST(Thread, JoiningADetachedThreadIsFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  std::atomic<bool> go{false};
  auto* t = new FunctionThread("detached", [&](Thread::ThreadRC&) {
    while (!go) Execution::yield();
    return true;
  });
  ASSERT_TRUE(t->start(Thread::Detached));
  try {
    Thread::ThreadRC rc;
    t->join(rc);
    ADD_FAILURE() << "joined a detached thread";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_EQ(basis_test::messageOf(e), "Thread join error: thread is detached; m_detached == 0");
  }
  // The thread's end destroys the object: wait for destroy(), then free it.
  go = true;
  while (t->destroyed == 0) Execution::yield();
  while (t->getState() != ContextState::Terminated) Execution::yield();
  EXPECT_EQ(t->threadHandle(), pthread_t(0));
  Execution::milliSleep(5);  // the ending thread is past its last use of the object
  delete t;
}

// forget() on a terminated thread calls destroyObject at once and clears the handle, and a second
// forget() does nothing. On a running thread, destruction waits until the body returns.
TEST(Thread, ForgetDestroysAStoppedThreadAtOnceAndARunningOneAtItsEnd) {
  {
    FunctionThread t("stopped");
    ASSERT_TRUE(t.start());
    while (t.getState() != ContextState::Terminated) Execution::yield();
    t.forget();
    EXPECT_EQ(t.destroyed, 1);
    EXPECT_EQ(t.threadHandle(), pthread_t(0));
    t.forget();  // already detached: nothing
    EXPECT_EQ(t.destroyed, 1);
  }
  std::atomic<bool> go{false};
  FunctionThread t("running", [&](Thread::ThreadRC&) {
    while (!go) Execution::yield();
    return true;
  });
  ASSERT_TRUE(t.start());
  t.forget();
  EXPECT_EQ(t.destroyed, 0);
  go = true;
  while (t.destroyed == 0) Execution::yield();
  EXPECT_EQ(t.threadHandle(), pthread_t(0));
  Execution::milliSleep(5);  // the ending thread is past its last use of the object
}

class ThreadDeathTest : public ::testing::Test {};

// Each EXPECT_EXIT block runs in a separate process. With DBR_ON, an exception escaping the body
// aborts with SIGABRT. A duz exception is reported with the Thread.cpp location and its text; a
// non-standard type such as int is reported as an unknown exception.
TEST_F(ThreadDeathTest, AnEscapingExceptionEndsTheProcess) {
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
        FunctionThread t("thrower", [](Thread::ThreadRC&) -> bool {
          throw duz::runtime_error(__FILE__, __LINE__, "from the body");
        });
        t.start();
        Thread::ThreadRC rc;
        t.join(rc);
      },
      ::testing::KilledBySignal(SIGABRT), "Crash at [^\n]*Thread\\.cpp:[0-9]+\nReason:\n.*from the body");
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
        FunctionThread t("thrower", [](Thread::ThreadRC&) -> bool { throw 5; });
        t.start();
        Thread::ThreadRC rc;
        t.join(rc);
      },
      ::testing::KilledBySignal(SIGABRT), "Unhandled unknown exception");
}

// The wait on ran ensures the thread is live and inside its 1000 ms sleep, so the delete meets a
// non-null handle and aborts.
TEST_F(ThreadDeathTest, DestroyingARunningThreadObjectIsFatal) {
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Basis::DebugConfiguration::setDebugBreakOption(Basis::DebugConfiguration::DBR_ON);
        auto* t = new FunctionThread("running", [](Thread::ThreadRC&) {
          Execution::milliSleep(1000);
          return true;
        });
        t->start();
        while (!t->ran) Execution::yield();
        delete t;
      },
      ::testing::KilledBySignal(SIGABRT), "Thread handle is not null");
}

}  // namespace
