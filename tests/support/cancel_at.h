// A writer's thread cancelled (pthread_cancel, the default deferred type) at
// one step of its store, for tests that a cancel acts only where a store
// waits and never ends the process. The step is the n-th passage of the
// writer's thread through one of FileAccess's test seams, or the start of
// the store (the cancel is then pending when it begins).
//
//   const veldra_test::CancelledRun run = veldra_test::runCancelledAt(
//       {FileAccess::testing::TEMPORARY_LOCKED, 1}, [&] { rc = store(); });
//   EXPECT_TRUE(run.requested);       // the step was reached
//   EXPECT_TRUE(run.finishedBody);    // the store ran to its end
//   EXPECT_TRUE(run.endedCancelled);  // the cancel acted after it
//
// A cancel that acts inside a destructor ends the process (std::terminate):
// run it in a child (forked_child.h). The seam hook is the process's own
// while a run lasts.
#pragma once

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "BasisClient/IO/FileAccess/FileReplacement.hpp"

namespace veldra_test {

// Where the cancel comes: the passage-th time the writer's thread passes
// seam; passage 0: before the store begins.
struct CancelStep {
  FileAccess::testing::Seam seam;
  int passage;
};

struct CancelledRun {
  bool requested = false;       // the step was reached and the cancel requested
  bool finishedBody = false;    // the body returned (the cancel did not act inside it)
  bool endedCancelled = false;  // the thread ended by the cancel
  bool waited = false;          // the writer passed waitFor (see runCancelledAt)
};

namespace cancel_at_impl {

struct State {
  std::atomic<pid_t> writer{0};
  std::atomic<int> seam{-1};
  std::atomic<int> passage{0};
  std::atomic<int> passed{0};
  std::atomic<bool> requested{false};
  std::atomic<int> waitFor{-1};
  std::atomic<bool> waiting{false};
};

inline State& state() {
  static State s;
  return s;
}

inline pid_t threadId() { return pid_t(::syscall(SYS_gettid)); }

inline void hook(FileAccess::testing::Seam seam, const char*) {
  State& s = state();
  if (threadId() != s.writer.load()) return;
  if (int(seam) == s.waitFor.load()) s.waiting = true;
  if (int(seam) != s.seam.load() || s.requested.load()) return;
  if (++s.passed == s.passage.load()) {
    s.requested = true;
    pthread_cancel(pthread_self());
  }
}

struct Run {
  std::function<void()> body;
  CancelledRun* result;
};

inline void* writerMain(void* argument) {
  Run* run = static_cast<Run*>(argument);
  State& s = state();
  s.writer = threadId();
  if (s.passage.load() == 0) {
    s.requested = true;
    pthread_cancel(pthread_self());
  }
  run->body();
  run->result->finishedBody = true;
  pthread_testcancel();
  return nullptr;
}

}  // namespace cancel_at_impl

// Runs body on a thread of its own that is cancelled at step; whileWaiting
// (null: none) runs on the calling thread once the writer has passed
// waitFor, by default the start of a lock wait (at most seconds later: it
// is not run then). The thread is joined.
inline CancelledRun runCancelledAt(const CancelStep& step, const std::function<void()>& body,
                                   const std::function<void()>& whileWaiting = nullptr,
                                   FileAccess::testing::Seam waitFor = FileAccess::testing::LOCK_WAIT_BEGINS,
                                   int seconds = 60) {
  using namespace cancel_at_impl;
  State& s = state();
  s.writer = 0;
  s.seam = int(step.seam);
  s.passage = step.passage;
  s.passed = 0;
  s.requested = false;
  s.waiting = false;
  s.waitFor = int(waitFor);
  CancelledRun result;
  Run run{body, &result};
  FileAccess::testing::setSeamHook(hook);
  pthread_t thread;
  if (pthread_create(&thread, nullptr, writerMain, &run) != 0) {
    FileAccess::testing::setSeamHook(nullptr);
    return result;
  }
  if (whileWaiting) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!s.waiting.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (s.waiting.load()) whileWaiting();
  }
  void* ended = nullptr;
  pthread_join(thread, &ended);
  FileAccess::testing::setSeamHook(nullptr);
  result.requested = s.requested.load();
  result.endedCancelled = ended == PTHREAD_CANCELED;
  result.waited = s.waiting.load();
  return result;
}

}  // namespace veldra_test
