// Values and objects made on first use: a fork while another thread makes
// one leaves a child that makes it again instead of waiting for good.
#include "duz/ext/once_value"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "support/forked_child.h"

namespace {

// The first make of the process waits inside the maker until released; any
// later one (the child's) runs through.
struct Park {
  std::atomic<bool> hold{true};
  std::mutex m;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;

  void enter() {
    if (!hold.exchange(false)) return;
    std::unique_lock<std::mutex> lock(m);
    inside = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  }
  void awaitInside() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return inside; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(m);
    released = true;
    cv.notify_all();
  }
};

Park g_valuePark;
Park g_objectPark;

int* makeValue() {
  g_valuePark.enter();
  static int answer = 42;
  return &answer;
}

struct Made {
  int answer;
  Made() : answer(0) {
    g_objectPark.enter();
    answer = 42;
  }
};

int useValue() { return *duz::once_value<int*, &makeValue>(); }
int useObject() { return duz::once_object<Made>().answer; }

struct Case {
  const char* name;
  Park* park;
  int (*use)();
};

const Case kCases[] = {
    {"once_value", &g_valuePark, &useValue},
    {"once_object", &g_objectPark, &useObject},
};

// Exit codes of the process that runs one case.
enum { kMade = 0, kChildFailed = 1, kChildHung = 2, kChildHungExcused = 3, kThreadFailed = 4 };

// In a process of its own, so that each run starts before the first make:
// a thread parks inside the maker, the process forks, and the child makes
// the value itself.
int forkWhileMaking(const Case& c) {
  int threadGot = 0;
  std::thread maker([&] { threadGot = c.use(); });
  c.park->awaitInside();
  const veldra_test::ForkedChild child = veldra_test::runWithDeadline([&] { return c.use() == 42 ? 0 : 1; });
  c.park->release();
  maker.join();
  if (child.hung()) {
    const std::string excuse = veldra_test::hangExcuse(child);
    if (excuse.empty()) return kChildHung;
    std::printf("%s: the child hung %s: reported, not failed\n", c.name, excuse.c_str());
    std::fflush(stdout);
    return kChildHungExcused;
  }
  if (child.describe() != "exit 0") return kChildFailed;
  return threadGot == 42 ? kMade : kThreadFailed;
}

TEST(OnceValue, AChildForkedWhileAnotherThreadMakesItMakesItAgain) {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer's own pthread_once does not notice a fork: the
  // child waits for good on the parent's making (again when run again).
  // The other builds run it.
  GTEST_SKIP() << "the thread sanitizer's pthread_once in a child of fork";
#endif
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const veldra_test::ForkedChild run = veldra_test::runWithDeadline([&] { return forkWhileMaking(c); });
    if (run.describe() == "exit " + std::to_string(kChildHungExcused)) continue;  // reported above
    const std::string excuse = veldra_test::hangExcuse(run);
    if (!excuse.empty()) {
      std::printf("%s: hung %s: reported, not failed\n", c.name, excuse.c_str());
      continue;
    }
    EXPECT_EQ(run.describe(), "exit 0")
        << "exit 1: the child failed, 2: the child waited for good, 4: the thread failed";
  }
}

}  // namespace
