// A thread of the test that stops at a step of the code under test until
// another thread's fork has been made there, whatever the fork gate does.
//
//   veldra_test::ForkWatch watch;                 // before the thread starts
//   ...at the step, on that thread: watch.holdUntilForked();
//   ...at its end, on that thread: watch.stayUntilForkDone();
//   const ForkedChild child = runWithDeadline(...);  // on another thread
//   watch.forkDone();                             // then join the thread
//
// holdUntilForked waits until a fork begun after the watch was made has
// been made (its parent handler ran), so a child meets the step's state as
// the thread had it there. A thread inside Execution::ForkGate holds every
// fork off until it leaves: it waits only until the fork has begun, and the
// fork then waits for it. The handlers are registered after the gate's, so
// they see a fork begin before the gate makes it wait.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

#include "BasisClient/Execution/ForkGate.hpp"

namespace veldra_test {

class ForkWatch {
 public:
  ForkWatch() {
    static const bool registered = [] {
      // The gate registers its handlers on its first entry.
      { Execution::ForkGateScope setUp; }
      return pthread_atfork(&ForkWatch::prepare, &ForkWatch::parent, nullptr) == 0;
    }();
    (void)registered;
    begunAtStart_ = begun().load();
    madeAtStart_ = made().load();
  }

  // The thread that forked is done with its fork.
  void forkDone() { done_ = true; }
  // Called last on the stopping thread: it stays alive until the fork is
  // done, since the thread sanitizer in a child reports a thread of the
  // parent that ended and was not joined yet as leaked.
  void stayUntilForkDone() const {
    while (!done_.load()) std::this_thread::yield();
  }

  // Called on the stopping thread (never in a child: it would wait for a
  // fork of its own). Waits without a limit: the other thread forks.
  void holdUntilForked() const {
    while (made().load() == madeAtStart_ && !(Execution::ForkGate::inside() && begun().load() != begunAtStart_))
      std::this_thread::yield();
  }

 private:
  static std::atomic<unsigned>& begun() {
    static std::atomic<unsigned> n{0};
    return n;
  }
  static std::atomic<unsigned>& made() {
    static std::atomic<unsigned> n{0};
    return n;
  }
  static void prepare() { ++begun(); }
  static void parent() { ++made(); }

  unsigned begunAtStart_;
  unsigned madeAtStart_;
  std::atomic<bool> done_{false};
};

}  // namespace veldra_test
