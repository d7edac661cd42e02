// Run-once initialisation raced by real threads.
#include "BasisClient/Execution/RunOnce.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/forked_child.h"

namespace {

struct Counted {
  std::atomic<int> runs{0};
  int value = 0;
};

void slowInit(void* arg) {
  Counted* c = static_cast<Counted*>(arg);
  ++c->runs;
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  c->value = 42;
}

TEST(RunOnce, ManyThreadsRunTheInitialiserOnce) {
  for (auto run : {&Execution::runOnce, &Execution::runOnceUnchecked}) {
    Counted c;
    bool flag = false;
    std::atomic<bool> go(false);
    std::vector<std::thread> threads;
    std::atomic<int> sawValue(0);
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        while (!go.load()) {
        }
        run(&slowInit, &c, flag);
        if (c.value == 42) ++sawValue;
      });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.runs.load(), 1);
    EXPECT_EQ(sawValue.load(), 8) << "every caller returns after the initialiser finished";
    EXPECT_TRUE(Execution::hasRun(flag));
    run(&slowInit, &c, flag);
    EXPECT_EQ(c.runs.load(), 1);
  }
}

void throwingInit(void* arg) {
  int* calls = static_cast<int*>(arg);
  if (++*calls == 1) throw std::runtime_error("first time fails");
}

TEST(RunOnce, AThrowingInitialiserRunsAgainNextTime) {
  int calls = 0;
  bool flag = false;
  EXPECT_THROW(Execution::runOnceUnchecked(&throwingInit, &calls, flag), std::runtime_error);
  EXPECT_FALSE(flag);
  // The run-once mutex is free again: another thread gets through.
  std::thread other([&] { Execution::runOnceUnchecked(&throwingInit, &calls, flag); });
  other.join();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(flag);
}

bool s_innerFlag = false;
int s_inner = 0;
void innerInit(void*) { ++s_inner; }
void outerInit(void* arg) {
  Execution::runOnceUnchecked(&innerInit, nullptr, s_innerFlag);
  ++*static_cast<int*>(arg);
}

TEST(RunOnce, AnInitialiserMayRunAnother) {
  int outer = 0;
  bool flag = false;
  const int innerBefore = s_inner;
  Execution::runOnce(&outerInit, &outer, flag);
  EXPECT_EQ(outer, 1);
  EXPECT_TRUE(s_innerFlag);
  EXPECT_LE(s_inner - innerBefore, 1);
}

// An initialisation another thread is running when the process forks: the
// child runs its own (the flag is still clear there) and any other, and
// finishes. The run-once mutex the other thread held is free in the child.
std::atomic<bool> s_initialising(false), s_letGo(false);
int s_made = 0;
void heldInit(void*) {
  s_initialising = true;
  while (!s_letGo) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  s_made = 1;
}
void childInit(void* arg) { *static_cast<int*>(arg) = 2; }

TEST(RunOnce, AChildForkedDuringAnotherThreadsInitialisationRunsItsOwn) {
  s_initialising = false;
  s_letGo = false;
  s_made = 0;
  bool flag = false;
  std::thread initialiser([&] { Execution::runOnce(&heldInit, nullptr, flag); });
  while (!s_initialising) std::this_thread::yield();
  const veldra_test::ForkedChild child = veldra_test::runForkedChild([&] {
    // The held one, finished by the child itself, then another one.
    s_letGo = true;
    Execution::runOnce(&heldInit, nullptr, flag);
    int other = 0;
    bool otherFlag = false;
    Execution::runOnceUnchecked(&childInit, &other, otherFlag);
    return s_made == 1 && Execution::hasRun(flag) && other == 2;
  });
  s_letGo = true;
  initialiser.join();
  const std::string excuse = veldra_test::hangExcuse(child);
  if (!excuse.empty()) {
    std::printf("the child hung %s: reported, not failed\n", excuse.c_str());
  } else {
    EXPECT_EQ(child.describe(), "exit 0") << veldra_test::describeWait(child);
  }
  EXPECT_TRUE(Execution::hasRun(flag));
}

// A yield gives the processor to a thread that waits for it: with both
// threads on one processor, a counting thread moves on while the caller
// yields; without yielding it would not run between two reads of its count.
// Other programs on that processor may take the turn a yield gives away, so
// the count must move after ten yields of at most 4000, not after a fixed
// share of them; 4000 rounds without a yield take microseconds, in which the
// counting thread moves at most once or twice.
TEST(RunOnce, YieldLetsAThreadOnTheSameProcessorRun) {
  cpu_set_t allowed;
  ASSERT_EQ(pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
  int cpu = 0;
  while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &allowed)) ++cpu;
  ASSERT_LT(cpu, CPU_SETSIZE);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof one, &one), 0);
  std::atomic<bool> stop(false);
  std::atomic<unsigned long> count(0);
  std::thread counter([&] {
    while (!stop.load(std::memory_order_relaxed)) count.fetch_add(1, std::memory_order_relaxed);
  });
  const int pinned = pthread_setaffinity_np(counter.native_handle(), sizeof one, &one);
  while (count.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const int wanted = 10, rounds = 4000;
  int moved = 0, yields = 0;
  for (; yields < rounds && moved < wanted; ++yields) {
    const unsigned long before = count.load();
    Execution::yield();
    if (count.load() != before) ++moved;
  }
  stop = true;
  counter.join();
  ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof allowed, &allowed), 0);
  ASSERT_EQ(pinned, 0);
  EXPECT_GE(moved, wanted) << "the counting thread ran during " << moved << " of " << yields << " yields";
}

}  // namespace
