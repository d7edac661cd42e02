// Execution contexts: system contexts of foreign threads (pool, heap,
// recycling), context states and their scopes, milliSleep.
#include "BasisClient/Execution/Context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "BasisClient/Execution/ForkSteps.hpp"
#include "BasisClient/Execution/Thread.hpp"
#include "BasisClient/Execution/impl/SystemContext.hpp"
#include "BasisClient/support/basis_test_support.h"
#include "krn/thr/thread_state.h"
#include "support/emulation.h"
#include "support/forked_child.h"
#include "support/skip.h"

namespace {

using Execution::Context;
using Execution::ContextState;
using Execution::ContextStateScope;
using Execution::impl::SystemContext;

// A context that is no system context and no thread.
class PlainContext : public Context {
 public:
  PlainContext() : Context("plain", Context_Task) {}
  Execution::ContextID getContextID() const override { return 7; }
  void suspendForSynchronization(bool) override {}
  bool timedSuspendForSynchronization(uint64_t, bool) override { return false; }
  void resumeForSynchronization(Context&) override {}
  void resumeForSynchronizationShared(Context&) override {}
  using Context::setState;
};

TEST(ContextState, NamesAndIdentity) {
  const struct {
    const ContextState& state;
    const char* name;
  } cases[] = {
      {ContextState::Unknown, "Unknown"},          {ContextState::Initialized, "Initialized"},
      {ContextState::Starting, "Starting"},        {ContextState::Running, "Running"},
      {ContextState::Suspended, "Suspended"},      {ContextState::Terminating, "Terminating"},
      {ContextState::Terminated, "Terminated"},    {ContextState::NetworkRead, "Network Read"},
      {ContextState::NetworkWrite, "Network Write"}, {ContextState::NetworkConnect, "Network Connect"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.state.getStateName(), c.name);
    for (const auto& d : cases) EXPECT_EQ(&c == &d, c.state == d.state) << c.name << " " << d.name;
  }
}

TEST(ContextStateScope, NestedScopesRestoreTheStateTheyFound) {
  Context& me = Context::self();
  ASSERT_EQ(me.getState(), ContextState::Running);
  {
    ContextStateScope connect(me, ContextState::NetworkConnect);
    EXPECT_STREQ(me.getState().getStateName(), "Network Connect");
    {
      ContextStateScope write(me, ContextState::NetworkWrite);
      EXPECT_STREQ(me.getState().getStateName(), "Network Write");
    }
    EXPECT_EQ(me.getState(), ContextState::NetworkConnect);
    {
      ContextStateScope read(me, ContextState::NetworkRead);
      EXPECT_STREQ(me.getState().getStateName(), "Network Read");
    }
  }
  EXPECT_EQ(me.getState(), ContextState::Running);
}

TEST(ContextStateScope, OnlyTheCallingThreadsOwnContext) {
  basis_test::ScopedThrowingAssertHandler handler;
  Context* other = nullptr;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread t([&] {
    Context& c = Context::self();
    std::unique_lock<std::mutex> lock(m);
    other = &c;
    cv.notify_all();
    cv.wait(lock, [&] { return done; });
  });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return other != nullptr; });
  }
  {
    // Disabled: no change, no check of the thread.
    ContextStateScope disabled(*other, ContextState::NetworkRead, false);
    EXPECT_EQ(other->getState(), ContextState::Running);
  }
  EXPECT_EQ(other->getState(), ContextState::Running);
  try {
    ContextStateScope wrong(*other, ContextState::NetworkRead);
    ADD_FAILURE() << "a scope on another thread's context";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_THAT(basis_test::messageOf(e), ::testing::HasSubstr("context.isCurrentExecutionContext()"));
  }
  EXPECT_EQ(other->getState(), ContextState::Running);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  cv.notify_all();
  t.join();
}

TEST(SystemContext, AForeignThreadGetsARunningSystemContext) {
  std::thread([] {
    Context& c = Context::self();
    // "<SYSTEM>" when new; a reused context keeps the name it had.
    EXPECT_NE(c.getExecutionContextName(), nullptr);
    EXPECT_EQ(c.getContextType(), Context::Context_Unknown);
    EXPECT_EQ(c.getContextID(), 0u);
    EXPECT_EQ(c.getState(), ContextState::Running);
    EXPECT_TRUE(c.isCurrentExecutionContext());
    EXPECT_EQ(&Context::self(), &c);
    auto* sys = dynamic_cast<SystemContext*>(&c);
    ASSERT_NE(sys, nullptr);
    // The kernel id is that of the thread that built the context (a reused
    // one keeps it); the handle is the current owner's.
    EXPECT_NE(sys->getThreadID(), 0u);
    EXPECT_TRUE(pthread_equal(sys->getThreadHandle(), pthread_self()));
    EXPECT_EQ(Execution::Thread::selfFast(), nullptr);
    EXPECT_EQ(Execution::Thread::selfPtr(), nullptr);
  }).join();
}

// Threads that take a context and hold it until released.
class ContextHolders {
 public:
  ~ContextHolders() {
    for (size_t i = 0; i < threads_.size(); ++i) end(i);
  }
  // Starts a thread, returns its context once it has one.
  Context* add() {
    std::unique_lock<std::mutex> lock(m_);
    const size_t i = threads_.size();
    contexts_.push_back(nullptr);
    release_.push_back(false);
    threads_.emplace_back([this, i] {
      Context* c = &Context::self();
      std::unique_lock<std::mutex> lock(m_);
      contexts_[i] = c;
      cv_.notify_all();
      cv_.wait(lock, [&] { return release_[i]; });
    });
    cv_.wait(lock, [&] { return contexts_[i] != nullptr; });
    return contexts_[i];
  }
  // Ends thread i; its context is back in the free list afterwards.
  void end(size_t i) {
    {
      std::lock_guard<std::mutex> lock(m_);
      release_[i] = true;
    }
    cv_.notify_all();
    if (threads_[i].joinable()) threads_[i].join();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;
  std::vector<Context*> contexts_;
  std::vector<bool> release_;
};

// Needs a process of its own: the pool is handed out once per process.
void poolThenHeapThenRecycled() {
  if (SystemContext::poolSlotsHandedOut() != 0 || SystemContext::freeListLength() != 0) {
    std::fprintf(stderr, "not a fresh process\n");
    std::_Exit(2);
  }
  int failures = 0;
  auto check = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  {
    ContextHolders holders;
    Context* pool[4];
    for (int i = 0; i < 4; ++i) {
      pool[i] = holders.add();
      check(SystemContext::isPoolContext(pool[i]), "the first four are pool contexts");
      check(SystemContext::poolSlotsHandedOut() == uint32_t(i + 1), "one slot each");
      check(std::strcmp(pool[i]->getExecutionContextName(), "<SYSTEM>") == 0, "named <SYSTEM>");
      check(pool[i]->getContextID() == 0, "context id 0");
    }
    pool[1]->setExecutionContextName("renamed");
    Context* heap = holders.add();
    check(!SystemContext::isPoolContext(heap), "the fifth is a heap context");
    holders.end(1);
    check(SystemContext::freeListLength() == 1, "an ended thread's context is in the free list");
    check(pool[1]->getState() == ContextState::Terminated, "a returned context is Terminated");
    Context* again = holders.add();
    check(again == pool[1], "the returned context is handed out first");
    check(again->getState() == ContextState::Running, "and runs again");
    check(std::strcmp(again->getExecutionContextName(), "renamed") == 0, "keeping its name");
    check(SystemContext::freeListLength() == 0, "the free list is empty again");
    holders.end(4);
    holders.end(5);
    Context* latest = holders.add();
    check(latest == again, "last in, first out");
    Context* next = holders.add();
    check(next == heap, "then the heap context");
    Context* fresh = holders.add();
    check(!SystemContext::isPoolContext(fresh) && fresh != heap, "then a new heap context");
    check(SystemContext::poolSlotsHandedOut() == 4, "the pool stays at four");
  }
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(SystemContextDeathTest, PoolThenHeapThenRecycledContexts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(poolThenHeapThenRecycled(), ::testing::ExitedWithCode(0), "^" VELDRA_DEATH_END);
}

TEST(SystemContext, DestroyingTheCurrentContextLeavesNone) {
  std::thread([] {
    auto* plain = new PlainContext();
    plain->setState(ContextState::Starting);
    plain->initializeExecutionContext();
    EXPECT_TRUE(plain->isCurrentExecutionContext());
    EXPECT_EQ(&Context::self(), plain);
    delete plain;
    EXPECT_EQ(Execution::impl::TLSInstance, nullptr);
    Context& fresh = Context::self();
    EXPECT_NE(&fresh, plain);
    EXPECT_EQ(fresh.getContextType(), Context::Context_Unknown);
    EXPECT_EQ(fresh.getState(), ContextState::Running);
  }).join();
}

TEST(SystemContext, InitialisingAContextInAnotherStateIsFatal) {
  basis_test::ScopedThrowingAssertHandler handler;
  PlainContext plain;
  try {
    plain.initializeExecutionContext();
    ADD_FAILURE() << "no assertion";
  } catch (const Diagnose::AssertError& e) {
    EXPECT_THAT(basis_test::messageOf(e),
                ::testing::HasSubstr("getState() == ContextState::Starting"));
  }
}

TEST(SystemContext, RecycleReturnsOnlySystemContexts) {
  PlainContext plain;
  Context* p = &plain;
  Context::recycleSystemContext(p);
  EXPECT_EQ(p, &plain);
  std::thread([] {
    Context* c = &Context::self();
    Context* kept = c;
    const size_t before = SystemContext::freeListLength();
    Context::recycleSystemContext(c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(kept->getState(), ContextState::Terminated);
    EXPECT_EQ(SystemContext::freeListLength(), before + 1);
    // The thread's pointer still names the recycled context; it is not used
    // again on this thread, and its exit does not return it a second time.
  }).join();
}

TEST(SystemContextDeathTest, UseWhileBeingObtainedIsFatal) {
  EXPECT_EXIT(
      {
        basis_test::noCoreFiles();
        Execution::impl::TLSInstance = Execution::impl::invalidContextMarker();
        Context::self();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

TEST(MilliSleep, SleepsAtLeastTheTimeAsked) {
  const auto t0 = std::chrono::steady_clock::now();
  Execution::milliSleep(0);
  const auto t1 = std::chrono::steady_clock::now();
  Execution::milliSleep(30);
  const auto t2 = std::chrono::steady_clock::now();
  // A zero sleep returns without waiting: the bound only tells a hang.
  EXPECT_LT(t1 - t0, basis_test::kHangLimit);
  EXPECT_GE(t2 - t1, std::chrono::milliseconds(30));
}

// Set while the test thread sleeps; the handler notes a signal that came
// meanwhile.
std::atomic<bool> g_sleeping{false}, g_interrupted{false};
void noteInterruption(int) {
  if (g_sleeping) g_interrupted = true;
}

// The signal comes once the sleeping thread is seen asleep. A round in which
// the sleep ended first was lost to a slow machine and is run again with a
// longer sleep.
TEST(MilliSleep, AnInterruptedSleepGoesOnWithTheTimeLeft) {
  if (veldra_test::running_emulated()) VELDRA_SKIP_BY_DESIGN("signal delivery into nanosleep differs under emulation");
  struct sigaction sa = {}, old;
  sa.sa_handler = noteInterruption;  // no SA_RESTART: nanosleep fails with EINTR
  sigaction(SIGUSR1, &sa, &old);
  const pthread_t sleeper = pthread_self();
  const pid_t sleeperId = veldra_test::callingThreadId();
  bool interrupted = false;
  for (uint64_t ms = 60; !interrupted && ms <= uint64_t(60) << 9; ms *= 2) {
    std::atomic<bool> slept{false};
    g_interrupted = false;
    g_sleeping = true;
    std::thread t([&] {
      if (veldra_test::waitUntilAsleep(sleeperId, [&] { return slept.load(); })) pthread_kill(sleeper, SIGUSR1);
    });
    const auto t0 = std::chrono::steady_clock::now();
    Execution::milliSleep(ms);
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    g_sleeping = false;
    slept = true;
    t.join();
    EXPECT_GE(elapsed, std::chrono::milliseconds(ms));
    interrupted = g_interrupted;
  }
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(interrupted) << "every round lost: the sleep always ended before the signal came";
}

// A fork while another thread holds the free list's lock waits until it is
// given back, so the child can take it. The holding thread stays inside
// long enough for the fork to begin meanwhile; the outcome does not depend
// on it.

std::atomic<bool> g_holdingFreelist{false};
thread_local bool t_holdFreelist = false;

void holdAtFreelistStep(const char* step) {
  if (!t_holdFreelist || std::strcmp(step, "Execution/ContextFreelist") != 0) return;
  g_holdingFreelist = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST(SystemContext, ForkWhileAnotherThreadHoldsTheFreeListLeavesItFree) {
  g_holdingFreelist = false;
  Execution::testing::setForkStepHook(holdAtFreelistStep);
  const veldra_test::ForkedChild child = veldra_test::forkWhileAnotherThreadHolds(
      [] {
        t_holdFreelist = true;
        SystemContext::freeListLength();
      },
      [] { return g_holdingFreelist.load(); },
      [] {
        SystemContext::freeListLength();
        return 0;
      },
      [] { g_holdingFreelist = false; });
  Execution::testing::setForkStepHook(nullptr);
  veldra_test::expectFinished(child);
}

}  // namespace
