// The runs of cancel_calls.h; the interposed calls are in cancel_calls_libc.c.
#include "support/cancel_calls.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Holds the kernel thread id, so interposed calls that other threads make are never counted.
std::atomic<long> s_thread{0};  // the thread being run; 0: none
std::atomic<int> s_reached{0};
// A point of -1 never matches a count, so the run only counts its points.
std::atomic<int> s_point{-1};
std::atomic<bool> s_requested{false};
char s_where[64];

long threadId() { return syscall(SYS_gettid); }

}  // namespace

extern "C" void veldra_cancel_point_reached(const char* name) {
  const long self = s_thread.load();
  if (self == 0 || self != threadId()) return;
  // Counting starts at 1; point 0 is requested in runMain before the call begins.
  const int n = ++s_reached;
  // s_requested makes sure the cancel is requested once only, even if the count reaches the point
  // again.
  if (n == s_point.load() && !s_requested.load()) {
    std::snprintf(s_where, sizeof s_where, "%s #%d", name, n);
    s_requested = true;
    pthread_cancel(pthread_self());
  }
}

namespace {

struct Run {
  const std::function<void()>* call;
  veldra_test::CancelledCall* result;
};

void* runMain(void* argument) {
  Run* run = static_cast<Run*>(argument);
  s_thread = threadId();
  if (s_point.load() == 0) {
    std::snprintf(s_where, sizeof s_where, "start");
    s_requested = true;
    pthread_cancel(pthread_self());
  }
  (*run->call)();
  run->result->finishedBody = true;
  // The id is cleared before the thread ends, so calls made while it ends are not counted. When
  // the cancel acts inside the call, the id is cleared after the join instead.
  s_thread = 0;
  pthread_testcancel();
  return nullptr;
}

}  // namespace

namespace veldra_test {

std::vector<CancelPath>& cancelPaths() {
  // A function-local static, so rows added from other files while the program loads always find
  // the vector already built.
  static std::vector<CancelPath> paths;
  return paths;
}

CancelledCall runCancelledAtPoint(int point, const std::function<void()>& call) {
  CancelledCall result;
  s_reached = 0;
  s_point = point;
  s_requested = false;
  s_where[0] = '\0';
  Run run{&call, &result};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, runMain, &run) != 0) return result;
  void* ended = nullptr;
  pthread_join(thread, &ended);
  s_thread = 0;
  result.requested = s_requested.load();
  result.endedCancelled = ended == PTHREAD_CANCELED;
  result.points = s_reached.load();
  result.point = s_where;
  return result;
}

}  // namespace veldra_test
